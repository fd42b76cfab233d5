// kavrel-snapshot [--scale S] OUT.png
//
// Renders the editor of a fresh processor, as a host window shows it after opening, into a PNG
// of round(1080 S) x round(560 S) pixels. S is the window scale, 0.5 to 1.3 (default 0.85, the
// size a new window opens at). Needs a display (run it under xvfb-run on a headless machine).
// Exit codes: 0 written, 1 rendering or writing failed, 2 bad arguments.
#include "Processor/KavrelModAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
    constexpr int designWidth = 1080, designHeight = 560;

    void printUsage()
    {
        std::cerr << "usage: kavrel-snapshot [--scale S] OUT.png\n"
                     "  S: window scale, 0.5 to 1.3 (default 0.85)\n";
    }

    struct Options
    {
        double scale = 0.85;
        juce::File output;
    };

    // False, with a message, when the arguments are not usable.
    bool parseArguments (const juce::StringArray& args, Options& options)
    {
        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];

            if (arg == "--scale")
            {
                if (++i >= args.size())
                {
                    std::cerr << "kavrel-snapshot: --scale needs a value\n";
                    return false;
                }

                const auto text = args[i].trim();

                if (! text.containsOnly ("0123456789.") || text.isEmpty())
                {
                    std::cerr << "kavrel-snapshot: scale is not a number: " << text << "\n";
                    return false;
                }

                options.scale = text.getDoubleValue();

                if (options.scale < 0.5 || options.scale > 1.3)
                {
                    std::cerr << "kavrel-snapshot: scale must lie between 0.5 and 1.3\n";
                    return false;
                }
            }
            else if (arg.startsWith ("-"))
            {
                std::cerr << "kavrel-snapshot: unknown option " << arg << "\n";
                return false;
            }
            else if (options.output == juce::File())
            {
                options.output = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
            }
            else
            {
                std::cerr << "kavrel-snapshot: more than one output file\n";
                return false;
            }
        }

        if (options.output == juce::File())
        {
            std::cerr << "kavrel-snapshot: no output file\n";
            return false;
        }

        return true;
    }

    int renderSnapshot (const Options& options)
    {
        KavrelModAudioProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());

        if (editor == nullptr)
        {
            std::cerr << "kavrel-snapshot: the processor made no editor\n";
            return 1;
        }

        // One message-loop pass of about half a second: the editor's first ticks run, as in a
        // window that has just opened.
        juce::Timer::callAfterDelay (500, []
                                     { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        juce::MessageManager::getInstance()->runDispatchLoop();

        const auto width = juce::roundToInt (designWidth * options.scale);
        const auto height = juce::roundToInt ((double) designHeight * width / designWidth);
        editor->setSize (width, height);

        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        editor.reset();

        (void) options.output.getParentDirectory().createDirectory();
        juce::FileOutputStream out (options.output);

        if (! out.openedOk() || ! out.setPosition (0) || ! out.truncate().wasOk())
        {
            std::cerr << "kavrel-snapshot: cannot write " << options.output.getFullPathName() << "\n";
            return 1;
        }

        juce::PNGImageFormat png;

        if (! png.writeImageToStream (image, out))
        {
            std::cerr << "kavrel-snapshot: PNG encoding failed\n";
            return 1;
        }

        out.flush();
        std::cout << options.output.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
        return 0;
    }
}

int main (int argc, char** argv)
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.contains ("--help") || args.contains ("-h"))
    {
        printUsage();
        return 0;
    }

    Options options;

    if (! parseArguments (args, options))
    {
        printUsage();
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    return renderSnapshot (options);
}
