// kavrel-snapshot [options] OUT.png
//
// Renders the editor of a fresh processor, as a host window shows it after opening, into a PNG
// of round(1080 S) x round(560 S) pixels. Needs a display (run it under xvfb-run on a headless
// machine). Exit codes: 0 written, 1 rendering or writing failed, 2 bad arguments.
//
//   --scale S        window scale, 0.5 to 1.3 (default 0.85, the size a new window opens at)
//   --type NAME      Chorus, Flanger, Phaser or Tremolo
//   --rate HZ        0.05 to 10
//   --depth PERCENT  0 to 100
//   --mix PERCENT    0 to 100
//   --play SECONDS   first process this long (up to 60 s) of a 1 kHz sine at half scale
//                    through the processor at 48 kHz, so the graph and the meters show a
//                    running effect
//   --browser VIEW   with the preset browser open: "browsing" shows My Presets with two
//                    example presets, "naming" its save-name entry (a scratch preset file,
//                    never the user's own)
#include "Editor/KavrelModAudioProcessorEditor.h"
#include "Processor/KavrelModAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>

namespace
{
    constexpr int designWidth = 1080, designHeight = 560;

    void printUsage()
    {
        std::cerr << "usage: kavrel-snapshot [--scale S] [--type NAME] [--rate HZ] [--depth PERCENT]\n"
                     "                      [--mix PERCENT] [--play SECONDS] [--browser browsing|naming] OUT.png\n"
                     "  S: window scale, 0.5 to 1.3 (default 0.85); NAME: Chorus, Flanger, Phaser, Tremolo\n";
    }

    struct Options
    {
        double scale = 0.85;
        juce::StringPairArray parameters; // parameter id -> value in its own unit (type: index)
        double playSeconds = 0.0;
        juce::String browser; // empty, "browsing" or "naming"
        juce::File output;
    };

    // A plain decimal number within [low, high]; false (with a message) otherwise.
    bool readNumber (const juce::String& option, const juce::String& text, double low, double high, double& result)
    {
        const auto t = text.trim();

        if (t.isEmpty() || ! t.containsOnly ("0123456789.") || t.indexOfChar ('.') != t.lastIndexOfChar ('.'))
        {
            std::cerr << "kavrel-snapshot: " << option << " is not a number: " << text << "\n";
            return false;
        }

        result = t.getDoubleValue();

        if (result < low || result > high)
        {
            std::cerr << "kavrel-snapshot: " << option << " must lie between " << low << " and " << high << "\n";
            return false;
        }

        return true;
    }

    // False, with a message, when the arguments are not usable.
    bool parseArguments (const juce::StringArray& args, Options& options)
    {
        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];

            const auto isValueOption = arg == "--scale" || arg == "--type" || arg == "--rate" || arg == "--depth"
                                       || arg == "--mix" || arg == "--play" || arg == "--browser";

            if (isValueOption)
            {
                if (++i >= args.size())
                {
                    std::cerr << "kavrel-snapshot: " << arg << " needs a value\n";
                    return false;
                }

                const auto& value = args[i];
                double number = 0.0;

                if (arg == "--type")
                {
                    const auto index = typeChoices.indexOf (value.trim(), true);

                    if (index < 0)
                    {
                        std::cerr << "kavrel-snapshot: unknown type " << value << " ("
                                  << typeChoices.joinIntoString (", ") << ")\n";
                        return false;
                    }

                    options.parameters.set (kavrel::ids::type, juce::String (index));
                }
                else if (arg == "--browser")
                {
                    if (value != "browsing" && value != "naming")
                    {
                        std::cerr << "kavrel-snapshot: --browser takes browsing or naming\n";
                        return false;
                    }

                    options.browser = value;
                }
                else if (arg == "--scale")
                {
                    if (! readNumber (arg, value, 0.5, 1.3, options.scale))
                        return false;
                }
                else if (arg == "--rate")
                {
                    if (! readNumber (arg, value, 0.05, 10.0, number))
                        return false;

                    options.parameters.set (kavrel::ids::rate, juce::String (number));
                }
                else if (arg == "--depth" || arg == "--mix")
                {
                    if (! readNumber (arg, value, 0.0, 100.0, number))
                        return false;

                    options.parameters.set (arg == "--depth" ? kavrel::ids::depth : kavrel::ids::mix,
                                            juce::String (number));
                }
                else if (! readNumber (arg, value, 0.0, 60.0, options.playSeconds))
                {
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

    // Processes seconds of a 1 kHz sine at half scale, in 512-frame blocks at 48 kHz.
    void play (KavrelModAudioProcessor& processor, double seconds)
    {
        constexpr double sampleRate = 48000.0;
        constexpr int blockLength = 512;

        processor.setPlayConfigDetails (2, 2, sampleRate, blockLength);
        processor.prepareToPlay (sampleRate, blockLength);

        juce::AudioBuffer<float> buffer (2, blockLength);
        juce::MidiBuffer midi;
        const auto totalFrames = (juce::int64) std::llround (seconds * sampleRate);

        for (juce::int64 frame = 0; frame < totalFrames; frame += blockLength)
        {
            for (int i = 0; i < blockLength; ++i)
            {
                const auto x = 0.5f
                               * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * (double) (frame + i)
                                                   / sampleRate);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }

            processor.processBlock (buffer, midi);
        }
    }

    // A folder of its own in the temporary folder for the browser's example presets.
    struct ScratchFolder
    {
        juce::File folder =
            juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kavrel-snapshot", {});
        ScratchFolder() { (void) folder.createDirectory(); }
        ~ScratchFolder() { (void) folder.deleteRecursively(); }
    };

    int renderSnapshot (const Options& options)
    {
        ScratchFolder scratch;
        const auto processorOwner =
            options.browser.isEmpty()
                ? std::make_unique<KavrelModAudioProcessor>()
                : std::make_unique<KavrelModAudioProcessor> (scratch.folder.getChildFile ("UserPresets.xml"));
        auto& processor = *processorOwner;

        if (options.browser.isNotEmpty())
        {
            for (const auto& [factoryIndex, name] : { std::pair { 1, "Wide Lead" }, std::pair { 3, "Slow Sweep" } })
            {
                processor.selectFactoryPreset (factoryIndex);
                processor.presetStore.savePreset (name);
            }

            processor.selectFactoryPreset (0);
        }

        for (const auto& id : options.parameters.getAllKeys())
            if (auto* parameter = processor.parameters.getParameter (id))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (options.parameters[id].getFloatValue()));

        if (options.playSeconds > 0.0)
            play (processor, options.playSeconds);

        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());

        if (editor == nullptr)
        {
            std::cerr << "kavrel-snapshot: the processor made no editor\n";
            return 1;
        }

        // One message-loop pass of about half a second: the editor's first ticks run, as in a
        // window that has just opened.
        juce::Timer::callAfterDelay (500, [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        juce::MessageManager::getInstance()->runDispatchLoop();

        const auto width = juce::roundToInt (designWidth * options.scale);
        const auto height = juce::roundToInt ((double) designHeight * width / designWidth);
        editor->setSize (width, height);

        // The graph refreshes itself only while on screen; this window never is.
        auto* modEditor = dynamic_cast<KavrelModAudioProcessorEditor*> (editor.get());

        if (auto* graph = modEditor != nullptr
                              ? dynamic_cast<ModGraph*> (modEditor->getCanvas().findChildWithID ("graph"))
                              : nullptr)
            graph->refresh();

        if (auto* panelChild = modEditor != nullptr
                                   ? dynamic_cast<PresetPanel*> (modEditor->findChildWithID ("presetPanel"))
                                   : nullptr;
            panelChild != nullptr && options.browser.isNotEmpty())
        {
            auto& panel = *panelChild;
            panel.show();
            panel.showCategory (panel.getCategories().size() - 1);

            if (options.browser == "naming")
                panel.beginNameEntry();
        }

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
        std::cout << options.output.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight()
                  << ")\n";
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
