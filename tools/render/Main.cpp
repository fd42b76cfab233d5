// kavrel-render: renders a WAV file (or the built-in demo) through the KAVREL MOD Free VST 3
// bundle, hosted the way a DAW hosts it. Run with --help for the options.

#include "DemoSignal.h"
#include "RenderPresets.h"
#include "HostedPlugin.h"
#include "RenderOptions.h"
#include "Renderer.h"

#include <iostream>
#include <unistd.h>

namespace kavrel::render
{
    namespace
    {
        constexpr int exitOk = 0;
        constexpr int exitFailed = 1;
        constexpr int exitUsage = 2;

        // Inputs longer than this show progress even when stderr is not a terminal.
        constexpr double progressThresholdSeconds = 10.0;

        int fail (const juce::String& message, int status = exitFailed)
        {
            std::cerr << "kavrel-render: error: " << message << std::endl;
            return status;
        }

        juce::String formatPeak (float peak)
        {
            const auto decibels = peak > 0.0f ? juce::String (juce::Decibels::gainToDecibels (peak, -1000.0f), 2) : juce::String ("-inf");
            return decibels + " dBFS (" + juce::String (peak, 6) + ")";
        }

        juce::String formatLayout (int numChannels, double sampleRate, juce::int64 numSamples)
        {
            return juce::String (numChannels == 1 ? "mono" : "stereo") + ", " + juce::String (juce::roundToInt (sampleRate))
                 + " Hz, " + juce::String ((double) numSamples / sampleRate, 3) + " s";
        }

        juce::File resolve (const juce::String& path)
        {
            return juce::File::getCurrentWorkingDirectory().getChildFile (path);
        }

        // The open input: a WAV reader or the demo buffer, behind one RenderSource.
        struct OpenedInput
        {
            std::unique_ptr<juce::AudioFormatReader> reader;
            juce::AudioBuffer<float> demo;
            RenderSource source;
            juce::String description;
        };

        juce::Result openInput (const RenderOptions& options, OpenedInput& input)
        {
            if (options.rendersDemo())
            {
                input.demo = DemoSignal::create();
                input.source.numChannels = input.demo.getNumChannels();
                input.source.sampleRate = DemoSignal::sampleRate;
                input.source.lengthInSamples = input.demo.getNumSamples();
                input.source.read = [&demo = input.demo] (juce::AudioBuffer<float>& destination, juce::int64 start, int numSamples)
                {
                    for (int c = 0; c < destination.getNumChannels(); ++c)
                        destination.copyFrom (c, 0, demo, c, (int) start, numSamples);

                    return true;
                };
                input.description = "built-in demo";
                return juce::Result::ok();
            }

            const auto file = resolve (options.inputPath);

            if (file.isDirectory())
                return juce::Result::fail ("the input is a folder, not a WAV file: \"" + file.getFullPathName() + "\"");

            if (! file.existsAsFile())
                return juce::Result::fail ("input file not found: \"" + file.getFullPathName() + "\"");

            auto stream = std::make_unique<juce::FileInputStream> (file);

            if (! stream->openedOk())
                return juce::Result::fail ("cannot open the input \"" + file.getFullPathName() + "\": " + stream->getStatus().getErrorMessage());

            juce::WavAudioFormat wav;
            input.reader.reset (wav.createReaderFor (stream.release(), true));

            if (input.reader == nullptr)
                return juce::Result::fail ("cannot read \"" + file.getFullPathName() + "\": not a WAV file, or a WAV encoding that is not supported");

            const auto numChannels = (int) input.reader->numChannels;

            if (numChannels < 1 || numChannels > 2)
                return juce::Result::fail ("\"" + file.getFullPathName() + "\" has " + juce::String (numChannels)
                                           + " channels; only mono and stereo files are supported");

            if (input.reader->sampleRate < 1000.0 || input.reader->sampleRate > 768000.0)
                return juce::Result::fail ("\"" + file.getFullPathName() + "\" has an unsupported sample rate of " + juce::String (input.reader->sampleRate) + " Hz");

            input.source.numChannels = numChannels;
            input.source.sampleRate = input.reader->sampleRate;
            input.source.lengthInSamples = input.reader->lengthInSamples;
            input.source.read = [reader = input.reader.get()] (juce::AudioBuffer<float>& destination, juce::int64 start, int numSamples)
            {
                return reader->read (&destination, 0, numSamples, start, true, true);
            };
            input.description = "\"" + file.getFullPathName() + "\"";
            return juce::Result::ok();
        }

        juce::Result checkOutput (const RenderOptions& options)
        {
            const auto file = resolve (options.outputPath);

            if (file.isDirectory())
                return juce::Result::fail ("the output is a folder: \"" + file.getFullPathName() + "\"");

            if (! file.getParentDirectory().isDirectory())
                return juce::Result::fail ("the output folder does not exist: \"" + file.getParentDirectory().getFullPathName() + "\"");

            return juce::Result::ok();
        }

        juce::Result applySettings (HostedPlugin& plugin, const RenderOptions& options)
        {
            if (options.presetName.isNotEmpty())
            {
                std::vector<ParameterSetting> presetSettings;

                if (auto result = findPresetSettings (options.presetName, presetSettings); result.failed())
                    return result;

                for (const auto& setting : presetSettings)
                    if (auto result = plugin.setParameter (setting.name, setting.value); result.failed())
                        return juce::Result::fail ("preset \"" + options.presetName + "\": " + result.getErrorMessage());
            }

            for (const auto& setting : options.settings)
                if (auto result = plugin.setParameter (setting.name, setting.value); result.failed())
                    return result;

            if (options.bypass)
                return plugin.engageBypass();

            return juce::Result::ok();
        }

        int run (const juce::StringArray& arguments)
        {
            RenderOptions options;

            if (auto result = parseCommandLine (arguments, options); result.failed())
                return fail (result.getErrorMessage(), exitUsage);

            if (options.showHelp)
            {
                std::cout << getUsageText();
                return exitOk;
            }

            OpenedInput input;

            if (! options.listOnly)
            {
                if (auto result = openInput (options, input); result.failed())
                    return fail (result.getErrorMessage());

                if (auto result = checkOutput (options); result.failed())
                    return fail (result.getErrorMessage());
            }

            const auto sampleRate = options.listOnly ? DemoSignal::sampleRate : input.source.sampleRate;
            const auto numChannels = options.listOnly ? DemoSignal::numChannels : input.source.numChannels;
            const auto bundle = options.pluginPath.isNotEmpty() ? resolve (options.pluginPath) : HostedPlugin::getDefaultBundle();

            HostedPlugin plugin;

            if (auto result = plugin.load (bundle, sampleRate, options.blockSize); result.failed())
                return fail (result.getErrorMessage());

            if (auto result = plugin.setChannelCount (numChannels); result.failed())
                return fail (result.getErrorMessage());

            if (auto result = applySettings (plugin, options); result.failed())
                return fail (result.getErrorMessage());

            if (options.listOnly)
            {
                std::cout << "Plug-in: " << plugin.getIdentity() << "\n"
                          << "Bundle:  " << bundle.getFullPathName() << "\n"
                          << "Parameters:\n"
                          << plugin.describeParameters()
                          << "Factory presets (--preset): " << getRenderPresetNames().joinIntoString (", ") << std::endl;
                return exitOk;
            }

            const auto outputFile = resolve (options.outputPath);

            RenderPlayHead playHead (sampleRate, options.bpm, options.ppq);
            plugin.prepare (sampleRate, options.blockSize, &playHead);
            const auto tailSamples = plugin.getTailSamples (sampleRate);

            std::cout << "Plug-in:  " << plugin.getIdentity() << " (" << bundle.getFullPathName() << ")\n"
                      << "Settings: " << plugin.describeSettings() << "\n"
                      << "Input:    " << input.description << ", " << formatLayout (numChannels, sampleRate, input.source.lengthInSamples) << std::endl;

            // Everything goes to a temporary file beside the output, renamed only when complete;
            // on failure the temporary file is deleted and an existing output stays as it was.
            juce::TemporaryFile temporary (outputFile);
            RenderStats stats;

            {
                auto stream = temporary.getFile().createOutputStream();

                if (stream == nullptr)
                    return fail ("cannot write in \"" + outputFile.getParentDirectory().getFullPathName() + "\"");

                juce::WavAudioFormat wav;
                std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels,
                                                                                      options.bitsPerSample, {}, 0));

                if (writer == nullptr)
                    return fail ("cannot create a " + juce::String (options.bitsPerSample) + "-bit WAV file at " + juce::String (sampleRate) + " Hz");

                stream.release(); // now owned by the writer

                const auto showProgress = (double) input.source.lengthInSamples / sampleRate > progressThresholdSeconds
                                       || isatty (STDERR_FILENO) != 0;

                if (auto result = render (plugin, playHead, input.source, *writer, options.blockSize, tailSamples, showProgress, stats); result.failed())
                    return fail (result.getErrorMessage());

                if (! writer->flush())
                    return fail ("writing \"" + outputFile.getFullPathName() + "\" failed (disk full?)");
            }

            plugin.release();

            if (! temporary.overwriteTargetFileWithTemporary())
                return fail ("cannot replace \"" + outputFile.getFullPathName() + "\"");

            const auto format = options.bitsPerSample == 32 ? juce::String ("32-bit float") : juce::String (options.bitsPerSample) + "-bit PCM";

            std::cout << "Input peak:  " << formatPeak (stats.inputPeak) << "\n"
                      << "Output peak: " << formatPeak (stats.outputPeak) << "\n"
                      << "Wrote " << outputFile.getFullPathName() << " (" << formatLayout (numChannels, sampleRate, stats.outputLength)
                      << ", " << format << ", including " << juce::String ((double) tailSamples / sampleRate, 3) << " s tail)" << std::endl;
            return exitOk;
        }
    }
}

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    return kavrel::render::run (arguments);
}
