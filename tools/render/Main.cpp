// kavrel-render: renders audio files (or the built-in demo) through the KAVREL MOD Free VST 3
// bundle, hosted the way a DAW hosts it. Run with --help for the options.

#include "Console.h"
#include "DemoSignal.h"
#include "HostedPlugin.h"
#include "RenderJob.h"
#include "RenderOptions.h"
#include "RenderPresets.h"
#include "VstPresetFile.h"

#include <atomic>
#include <iostream>
#include <memory>
#include <vector>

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
            const auto decibels =
                peak > 0.0f ? juce::String (juce::Decibels::gainToDecibels (peak, -1000.0f), 2) : juce::String ("-inf");
            return decibels + " dBFS (" + juce::String (peak, 6) + ")";
        }

        juce::String formatLayout (int numChannels, double sampleRate, juce::int64 numSamples)
        {
            return juce::String (numChannels == 1 ? "mono" : "stereo") + ", "
                   + juce::String (juce::roundToInt (sampleRate)) + " Hz, "
                   + juce::String ((double) numSamples / sampleRate, 3) + " s";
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
                printToStderr ("warning", juce::String (report.numClipped)
                                              + " samples beyond full scale were clipped in \""
                                              + output.getFullPathName() + "\" (output peak "
                                              + formatPeak (report.stats.outputPeak) + "); --bits 32 keeps them");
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
                      << "Wrote " << file.getFullPathName() << " (VST 3 preset, " << (int) contents.getSize()
                      << " bytes)" << std::endl;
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
                          << "Input:    " << started.inputDescription << ", "
                          << formatLayout (started.numChannels, started.sampleRate, started.inputLength) << std::endl;
                return wantsProgress (started);
            };

            if (auto result = runRenderJob (options, bundle, job, runFiles, onStarted, report); result.failed())
                return fail (result.getErrorMessage());

            printWarnings (report, job.output);
            std::cout << "Input peak:  " << formatPeak (report.stats.inputPeak) << "\n"
                      << "Output peak: " << formatPeak (report.stats.outputPeak) << "\n"
                      << "Wrote " << job.output.getFullPathName() << " ("
                      << formatLayout (report.numChannels, report.sampleRate, report.stats.outputLength) << ", "
                      << report.encoding.describe() << ", including "
                      << juce::String ((double) report.tailSamples / report.sampleRate, 3) << " s tail)" << std::endl;
            return exitOk;
        }

        // The files done of a batch, rewritten in place on a terminal (stderr), else nothing.
        class BatchProgressLine
        {
        public:
            explicit BatchProgressLine (int totalFiles) : total (totalFiles), active (isStderrTerminal()) {}

            void show (int done)
            {
                if (active)
                    std::cerr << "\rRendering: " << done << "/" << total << " files done" << std::flush;
            }

            // Off the screen, before a line of the run is printed.
            void clear()
            {
                if (active)
                    std::cerr << "\r" << std::string (40, ' ') << "\r" << std::flush;
            }

            bool isActive() const noexcept { return active; }

        private:
            const int total;
            const bool active;
        };

        // Every input into `folder` under its own name. A file that fails is reported and
        // skipped; the others still render. Up to `jobs` files render at once, each through its
        // own plug-in instance on a worker thread; the lines, and what a failing file does to the
        // ones after it, are those of rendering them one after the other.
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
            const auto workers =
                juce::jlimit (1, total, options.jobs > 0 ? options.jobs : juce::SystemStats::getNumCpus());
            BatchProgressLine progress (total);

            struct Slot
            {
                RenderJob job;
                std::unique_ptr<PreparedRenderJob> prepared = std::make_unique<PreparedRenderJob>();
                RenderJobReport report;
                juce::Result result = juce::Result::ok();
                std::atomic<bool> rendered { false }; // set by the worker when render() returns
                bool running = false;                 // handed to a worker, plug-in not yet released
            };

            std::vector<std::unique_ptr<Slot>> slots;

            for (int i = 0; i < total; ++i)
            {
                auto slot = std::make_unique<Slot>();
                slot->job.input = runFiles.inputs[(size_t) i];
                slot->job.output = folder.getChildFile (hasForcedFormat ? slot->job.input.getFileNameWithoutExtension()
                                                                              + "." + getInfo (forcedFormat).extension
                                                                        : slot->job.input.getFileName());
                slots.push_back (std::move (slot));
            }

            // Per-file progress only for one file at a time, and not over the batch's own line.
            const auto onStarted = [workers, &progress] (const RenderJobReport& started)
            { return workers == 1 && ! progress.isActive() && wantsProgress (started); };

            juce::StringArray failed;
            juce::WaitableEvent anyRendered;
            juce::ThreadPool pool (workers);
            int nextToPrepare = 0, nextToReport = 0, running = 0, finished = 0;
            progress.show (0);

            // Lines in input order, each file's once it and every file before it are done.
            const auto report = [&] (int i)
            {
                auto& slot = *slots[(size_t) i];
                const auto prefix =
                    "[" + juce::String (i + 1) + "/" + juce::String (total) + "] " + options.inputPaths[i];

                if (slot.result.wasOk() && slot.rendered)
                    slot.result = slot.prepared->finish (runFiles);

                slot.prepared.reset(); // its input closed, an unfinished temporary file deleted
                progress.clear();

                if (slot.result.failed())
                {
                    std::cout << prefix << ": failed" << std::endl;
                    fail (options.inputPaths[i] + ": " + slot.result.getErrorMessage());
                    failed.add (options.inputPaths[i]);
                }
                else
                {
                    std::cout << prefix << " -> " << slot.job.output.getFullPathName() << " ("
                              << formatLayout (slot.report.numChannels, slot.report.sampleRate,
                                               slot.report.stats.outputLength)
                              << ", " << slot.report.encoding.describe() << ", peak "
                              << formatPeak (slot.report.stats.outputPeak) << ")" << std::endl;
                    printWarnings (slot.report, slot.job.output);
                }

                progress.show (finished);
            };

            // A file may be checked only once every earlier file with the same output is done:
            // whether that one succeeds decides whether this one may write.
            const auto waitsForEarlierOutput = [&] (int i)
            {
                for (int j = nextToReport; j < i; ++j)
                    if (slots[(size_t) j]->job.output == slots[(size_t) i]->job.output)
                        return true;

                return false;
            };

            while (nextToReport < total)
            {
                while (nextToPrepare < total && running < workers && ! waitsForEarlierOutput (nextToPrepare))
                {
                    auto& slot = *slots[(size_t) nextToPrepare++];
                    slot.result = slot.prepared->prepare (options, bundle, slot.job, runFiles, onStarted, slot.report);

                    if (slot.result.failed())
                    {
                        ++finished;
                        continue;
                    }

                    slot.running = true;
                    ++running;
                    pool.addJob (
                        [&slot, &anyRendered]
                        {
                            slot.result = slot.prepared->render();
                            slot.rendered = true;
                            anyRendered.signal();
                        });
                    HostedPlugin::unloadKeptInstance();
                }

                // Worker done: its plug-in goes at once, so no more instances exist than workers.
                for (auto& slot : slots)
                    if (slot->running && slot->rendered)
                    {
                        slot->prepared->releasePlugin();
                        slot->running = false;
                        --running;
                        progress.show (++finished);
                    }

                const auto& head = *slots[(size_t) nextToReport];

                if (nextToReport < nextToPrepare && ! head.running)
                {
                    report (nextToReport++);
                    continue;
                }

                anyRendered.wait (100);
            }

            progress.clear();
            std::cout << "Rendered " << (total - failed.size()) << " of " << total << " files into "
                      << folder.getFullPathName()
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

            const auto bundle =
                options.pluginPath.isNotEmpty() ? resolvePath (options.pluginPath) : HostedPlugin::getDefaultBundle();

            if (options.listOnly)
                return listPlugin (options, bundle);

            if (options.saveVstPresetPath.isNotEmpty())
                return saveVstPreset (options, bundle);

            if (! options.rendersDemo())
            {
                const auto output = resolvePath (options.outputPath);

                if (output.isDirectory())
                    return renderBatch (options, bundle, output);

                if (options.outputPath.endsWithChar ('/')
                    || options.outputPath.endsWithChar (juce::File::getSeparatorChar()))
                    return fail ("the output folder does not exist: \"" + output.getFullPathName() + "\"");

                if (options.inputPaths.size() > 1)
                    return fail ("with several inputs, -o must name an existing folder, not \""
                                 + output.getFullPathName() + "\"");
            }

            return renderSingle (options, bundle);
        }
    } // namespace
} // namespace kavrel::render

int main (int argc, char* argv[])
{
    kavrel::render::HostedPlugin::hideDisplay();
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const kavrel::render::Utf8Console console;

    return kavrel::render::HostedPlugin::endRun (
        kavrel::render::run (kavrel::render::getCommandLineArguments (argc, argv)));
}
