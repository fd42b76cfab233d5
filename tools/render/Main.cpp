// kavrel-render: renders audio files (or the built-in demo) through the KAVREL MOD Free VST 3
// bundle, hosted the way a DAW hosts it. Run with --help for the options.

#include "Console.h"
#include "DemoSignal.h"
#include "HostedPlugin.h"
#include "RenderJob.h"
#include "RenderOptions.h"
#include "RenderPresets.h"
#include "VstPresetFile.h"

#include <iostream>

namespace kavrel::render
{
    namespace
    {
        constexpr int exitOk = 0;
        constexpr int exitFailed = 1;
        constexpr int exitUsage = 2;

        // Inputs longer than this show progress even when stderr is not a terminal.
        constexpr double progressThresholdSeconds = 10.0;

        // One whole line on stderr; stdout is flushed first so the two never mix within a line.
        void printToStderr (const juce::String& kind, const juce::String& message)
        {
            std::cout.flush();
            std::cerr << ("kavrel-render: " + kind + ": " + message + "\n").toStdString() << std::flush;
        }

        int fail (const juce::String& message, int status = exitFailed)
        {
            printToStderr ("error", message);
            return status;
        }

        juce::String formatPeak (float peak)
        {
            const auto decibels = peak > 0.0f ? juce::String (juce::Decibels::gainToDecibels (peak, -1000.0f), 2) : juce::String ("-inf");
            return decibels + " dBFS (" + juce::String (peak, 6) + ")";
        }

        juce::String formatLayout (int numChannels, double sampleRate, juce::int64 numSamples)
        {
            return juce::String (numChannels == 1 ? "mono" : "stereo") + ", " + juce::String (juce::roundToInt (sampleRate)) + " Hz, " + juce::String ((double) numSamples / sampleRate, 3) + " s";
        }

        bool wantsProgress (const RenderJobReport& report)
        {
            return (double) report.inputLength / report.sampleRate > progressThresholdSeconds || isStderrTerminal();
        }

        void printWarnings (const RenderJobReport& report, const juce::File& output)
        {
            for (const auto& warning : report.warnings)
                printToStderr ("warning", warning);

            if (report.numClipped > 0)
                printToStderr ("warning", juce::String (report.numClipped) + " samples beyond full scale were clipped in \"" + output.getFullPathName() + "\" (output peak " + formatPeak (report.stats.outputPeak) + "); --bits 32 keeps them");
        }

        // The plug-in loaded for the demo's layout with the command line's settings: what listing
        // the plug-in and checking a batch's settings once need.
        juce::Result loadForDemo (HostedPlugin& plugin, const RenderOptions& options, const juce::File& bundle)
        {
            if (auto result = plugin.load (bundle, DemoSignal::sampleRate, options.blockSize); result.failed())
                return result;

            if (auto result = plugin.setChannelCount (DemoSignal::numChannels); result.failed())
                return result;

            return applySettings (plugin, options);
        }

        int listPlugin (const RenderOptions& options, const juce::File& bundle)
        {
            HostedPlugin plugin;

            if (auto result = loadForDemo (plugin, options, bundle); result.failed())
                return fail (result.getErrorMessage());

            std::cout << "Plug-in: " << plugin.getIdentity() << "\n"
                      << "Bundle:  " << bundle.getFullPathName() << "\n"
                      << "Parameters:\n"
                      << plugin.describeParameters()
                      << "Factory presets (--preset): " << getRenderPresetNames().joinIntoString (", ") << std::endl;
            return exitOk;
        }

        // The command line's settings into a .vstpreset file, written by the SDK's preset writer
        // from the plug-in's own state; nothing is rendered.
        int saveVstPreset (const RenderOptions& options, const juce::File& bundle)
        {
            HostedPlugin plugin;

            if (auto result = loadForDemo (plugin, options, bundle); result.failed())
                return fail (result.getErrorMessage());

            // One block hands every setting to the audio module, whose state the preset holds.
            plugin.prepare (DemoSignal::sampleRate, options.blockSize, nullptr);
            plugin.release();

            juce::MemoryBlock contents;

            if (auto result = plugin.saveVstPreset (contents); result.failed())
                return fail (result.getErrorMessage());

            const auto file = resolvePath (options.saveVstPresetPath);

            if (auto result = writeVstPresetFile (file, contents, options.force); result.failed())
                return fail (result.getErrorMessage());

            std::cout << "Plug-in:  " << plugin.getIdentity() << " (" << bundle.getFullPathName() << ")\n"
                      << "Settings: " << plugin.describeSettings() << "\n"
                      << "Wrote " << file.getFullPathName() << " (VST 3 preset, " << (int) contents.getSize() << " bytes)" << std::endl;
            return exitOk;
        }

        // One input (or the demo) into one output file, with the full report.
        int renderSingle (const RenderOptions& options, const juce::File& bundle)
        {
            RenderJob job;
            job.demo = options.rendersDemo();
            job.input = job.demo ? juce::File() : resolvePath (options.inputPaths[0]);
            job.output = resolvePath (options.outputPath);

            RunFiles runFiles;
            RenderJobReport report;

            auto onStarted = [&] (const RenderJobReport& started)
            {
                std::cout << "Plug-in:  " << started.pluginIdentity << " (" << bundle.getFullPathName() << ")\n"
                          << "Settings: " << started.settings << "\n"
                          << "Input:    " << started.inputDescription << ", " << formatLayout (started.numChannels, started.sampleRate, started.inputLength)
                          << std::endl;
                return wantsProgress (started);
            };

            if (auto result = runRenderJob (options, bundle, job, runFiles, onStarted, report); result.failed())
                return fail (result.getErrorMessage());

            printWarnings (report, job.output);
            std::cout << "Input peak:  " << formatPeak (report.stats.inputPeak) << "\n"
                      << "Output peak: " << formatPeak (report.stats.outputPeak) << "\n"
                      << "Wrote " << job.output.getFullPathName() << " (" << formatLayout (report.numChannels, report.sampleRate, report.stats.outputLength)
                      << ", " << report.encoding.describe() << ", including " << juce::String ((double) report.tailSamples / report.sampleRate, 3)
                      << " s tail)" << std::endl;
            return exitOk;
        }

        // Every input into `folder` under its own name. A file that fails is reported and
        // skipped; the others still render.
        int renderBatch (const RenderOptions& options, const juce::File& bundle, const juce::File& folder)
        {
            // A bad plug-in or setting would fail every file alike: say it once.
            {
                HostedPlugin plugin;

                if (auto result = loadForDemo (plugin, options, bundle); result.failed())
                    return fail (result.getErrorMessage());

                std::cout << "Plug-in:  " << plugin.getIdentity() << " (" << bundle.getFullPathName() << ")\n"
                          << "Settings: " << plugin.describeSettings() << "\n"
                          << "Output:   " << folder.getFullPathName() << std::endl;
            }

            RunFiles runFiles;

            for (const auto& path : options.inputPaths)
                runFiles.inputs.push_back (resolvePath (path));

            FileFormat forcedFormat;
            const auto hasForcedFormat = findFormatByName (options.formatName, forcedFormat);
            const auto total = (int) runFiles.inputs.size();
            juce::StringArray failed;

            for (int i = 0; i < total; ++i)
            {
                RenderJob job;
                job.input = runFiles.inputs[(size_t) i];
                job.output = folder.getChildFile (hasForcedFormat ? job.input.getFileNameWithoutExtension() + "." + getInfo (forcedFormat).extension
                                                                  : job.input.getFileName());

                const auto prefix = "[" + juce::String (i + 1) + "/" + juce::String (total) + "] " + options.inputPaths[i];
                RenderJobReport report;

                const auto result = runRenderJob (
                    options, bundle, job, runFiles, [] (const RenderJobReport& started)
                    { return wantsProgress (started); },
                    report);

                if (result.failed())
                {
                    std::cout << prefix << ": failed" << std::endl;
                    fail (options.inputPaths[i] + ": " + result.getErrorMessage());
                    failed.add (options.inputPaths[i]);
                    continue;
                }

                std::cout << prefix << " -> " << job.output.getFullPathName() << " (" << formatLayout (report.numChannels, report.sampleRate, report.stats.outputLength)
                          << ", " << report.encoding.describe() << ", peak " << formatPeak (report.stats.outputPeak) << ")" << std::endl;
                printWarnings (report, job.output);
            }

            std::cout << "Rendered " << (total - failed.size()) << " of " << total << " files into " << folder.getFullPathName()
                      << (failed.isEmpty() ? juce::String() : "; failed: " + failed.joinIntoString (", ")) << std::endl;
            return failed.isEmpty() ? exitOk : exitFailed;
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

            const auto bundle = options.pluginPath.isNotEmpty() ? resolvePath (options.pluginPath) : HostedPlugin::getDefaultBundle();

            if (options.listOnly)
                return listPlugin (options, bundle);

            if (options.saveVstPresetPath.isNotEmpty())
                return saveVstPreset (options, bundle);

            if (! options.rendersDemo())
            {
                const auto output = resolvePath (options.outputPath);

                if (output.isDirectory())
                    return renderBatch (options, bundle, output);

                if (options.outputPath.endsWithChar ('/') || options.outputPath.endsWithChar (juce::File::getSeparatorChar()))
                    return fail ("the output folder does not exist: \"" + output.getFullPathName() + "\"");

                if (options.inputPaths.size() > 1)
                    return fail ("with several inputs, -o must name an existing folder, not \"" + output.getFullPathName() + "\"");
            }

            return renderSingle (options, bundle);
        }
    } // namespace
} // namespace kavrel::render

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const kavrel::render::Utf8Console console;

    return kavrel::render::run (kavrel::render::getCommandLineArguments (argc, argv));
}
