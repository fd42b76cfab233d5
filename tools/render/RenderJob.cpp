/*
 * Takes one render from checked options to a finished output file, in three steps that have to run
 * in order on one PreparedRenderJob. prepare() opens the input as a RenderSource, checks the
 * output, sets up the plug-in and opens a temporary file; render() runs the source through the
 * plug-in into the writer; finish() moves the result to its final name. The steps share one
 * heap-allocated State, which also keeps pointers to the caller's options and report, so both must
 * outlive the last step. A failed juce::Result from any step ends the sequence.
 */
#include "RenderJob.h"

#include "DemoSignal.h"
#include "OutputSafety.h"
#include "RenderPresets.h"
#include "SoundFileReader.h"
#include "SoundFileWriter.h"
#include "VstPresetFile.h"

#include <optional>

namespace kavrel::render
{
    namespace
    {
        juce::String quoted (const juce::File& file) { return "\"" + file.getFullPathName() + "\""; }

        // The open input: a file being read or the demo buffer, behind one RenderSource.
        struct OpenedInput
        {
            // The callbacks in `source` capture the reader or the demo buffer by reference, so an
            // OpenedInput must stay at one address once openInput() has filled it. State, held by
            // unique_ptr, gives it that fixed place.
            SoundFileReader reader;
            juce::AudioBuffer<float> demo;
            RenderSource source;
            juce::String description;
        };

        // Hides from the later steps whether the audio is a file or the demo. For a file, `source`
        // is filled after the last check, so a refused input leaves no callbacks behind.
        juce::Result openInput (const RenderJob& job, OpenedInput& input)
        {
            if (job.demo)
            {
                input.demo = DemoSignal::create();
                input.source.numChannels = input.demo.getNumChannels();
                input.source.sampleRate = DemoSignal::sampleRate;
                input.source.lengthInSamples = input.demo.getNumSamples();
                input.source.read =
                    [&demo = input.demo] (juce::AudioBuffer<float>& destination, juce::int64 start, int numSamples)
                {
                    // The destination decides how many channels are copied, so it may not have
                    // more than source.numChannels. The cast loses nothing for a range inside the
                    // demo, whose length is itself an int.
                    for (int c = 0; c < destination.getNumChannels(); ++c)
                        destination.copyFrom (c, 0, demo, c, (int) start, numSamples);

                    return true;
                };
                input.description = "built-in demo";
                return juce::Result::ok();
            }

            const auto& file = job.input;

            // existsAsFile() below is false for a folder too and would report it as not found.
            if (file.isDirectory())
                return juce::Result::fail ("the input is a folder, not an audio file: " + quoted (file));

            if (! file.existsAsFile())
                return juce::Result::fail ("input file not found: " + quoted (file));

            if (auto result = input.reader.open (file); result.failed())
                return result;

            const auto numChannels = input.reader.getNumChannels();

            if (numChannels < 1 || numChannels > 2)
                return juce::Result::fail (quoted (file) + " has " + juce::String (numChannels)
                                           + " channels; only mono and stereo files are supported");

            if (input.reader.getSampleRate() < 1000.0 || input.reader.getSampleRate() > 768000.0)
                return juce::Result::fail (quoted (file) + " has an unsupported sample rate of "
                                           + juce::String (input.reader.getSampleRate()) + " Hz");

            if (input.reader.getLengthInSamples() <= 0)
                return juce::Result::fail (quoted (file) + " holds no audio (0 samples)");

            input.source.numChannels = numChannels;
            input.source.sampleRate = input.reader.getSampleRate();
            input.source.lengthInSamples = input.reader.getLengthInSamples();
            input.source.read =
                [&reader = input.reader] (juce::AudioBuffer<float>& destination, juce::int64 start, int numSamples)
            { return reader.read (destination, start, numSamples); };
            // The demo leaves this callback empty, since its read has no failing path.
            input.source.describeReadError = [&reader = input.reader] { return reader.getLastError(); };
            input.description = quoted (file) + " (" + input.reader.getFormatDescription() + ")";
            return juce::Result::ok();
        }

        // The output may replace neither an input of this run nor an output this run wrote, and
        // an existing file only with --force.
        juce::Result checkOutput (const RenderOptions& options, const RenderJob& job, const RunFiles& runFiles)
        {
            const auto& file = job.output;

            if (file.isDirectory())
                return juce::Result::fail ("the output is a folder: " + quoted (file));

            if (! file.getParentDirectory().isDirectory())
                return juce::Result::fail ("the output folder does not exist: " + quoted (file.getParentDirectory()));

            // isSameFile() is false when either file is missing, so a new output name passes this
            // test and the two loops below. They come before the --force test, which keeps --force
            // from replacing an input.
            if (! job.demo && isSameFile (file, job.input))
                return juce::Result::fail ("the output " + quoted (file)
                                           + " is the input file; choose another output name");

            // In a batch an output can land on an input that another job has yet to read: with the
            // output folder "out" and the inputs a.wav and out/a.wav, the first job would write
            // over the second one's input.
            for (const auto& input : runFiles.inputs)
                if (isSameFile (file, input))
                    return juce::Result::fail ("the output " + quoted (file) + " is the input " + quoted (input)
                                               + " of this run; choose another folder");

            // Inputs of the same name from two folders, such as x/kick.wav and y/kick.wav, get the
            // same name in an output folder. Once finish() has recorded the first, the second
            // fails here even with --force.
            for (const auto& [written, from] : runFiles.written)
                if (isSameFile (file, written))
                    return juce::Result::fail ("the output " + quoted (file) + " was already written from "
                                               + quoted (from) + " in this run");

            // exists() follows a link, so a link whose target is gone counts as missing;
            // isSymbolicLink() makes that case need --force as well.
            if ((file.exists() || file.isSymbolicLink()) && ! options.force)
                return juce::Result::fail ("the output " + quoted (file) + " exists; use --force (-f) to replace it");

            return juce::Result::ok();
        }
    } // namespace

    // A relative path is taken from the current working directory; an absolute one comes back as
    // it is, because getChildFile() then ignores the base folder.
    juce::File resolvePath (const juce::String& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    // A format given by name wins over the extension: "--format flac" with out.wav asks for FLAC
    // data in a file called out.wav.
    juce::Result chooseOutputEncoding (const RenderOptions& options, const juce::File& output, OutputEncoding& encoding)
    {
        FileFormat format;

        if (options.formatName.isNotEmpty())
        {
            if (! findFormatByName (options.formatName, format))
                return juce::Result::fail ("unknown format \"" + options.formatName + "\" (formats: " + getFormatNames()
                                           + ")");
        }
        else if (! findFormatForFile (output, format))
        {
            return juce::Result::fail ("cannot tell the output format from the name " + quoted (output)
                                       + " (use .wav, .aif, .aiff, .aifc, .flac, .ogg or .w64, or --format)");
        }

        return chooseEncoding (format, options.bitsPerSample, options.dither, encoding);
    }

    // Applies the broadest source first, so that later steps override earlier ones: preset file,
    // factory preset, single settings in command-line order, then bypass. With "--preset Tremolo
    // --rate 5", any rate the preset sets is replaced by 5. The first failure returns at once and
    // leaves the settings made so far in the plug-in.
    juce::Result applySettings (HostedPlugin& plugin, const RenderOptions& options)
    {
        if (options.vstPresetPath.isNotEmpty())
        {
            const auto file = resolvePath (options.vstPresetPath);
            juce::MemoryBlock contents;

            if (auto result = readVstPresetFile (file, contents); result.failed())
                return result;

            if (auto result = plugin.loadVstPreset (contents); result.failed())
                return juce::Result::fail ("\"" + file.getFullPathName() + "\": " + result.getErrorMessage());
        }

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

    //==============================================================================
    struct PreparedRenderJob::State
    {
        // Borrowed from the caller, like `report`; `job` is a copy.
        const RenderOptions* options = nullptr;
        RenderJob job;
        RenderJobReport* report = nullptr;
        OpenedInput input;
        std::unique_ptr<HostedPlugin> plugin = std::make_unique<HostedPlugin>();
        // Empty until the input's sample rate is known. The plug-in is then given its address, so
        // it must not be emplaced again while the plug-in is in use.
        std::optional<RenderPlayHead> playHead;
        std::optional<juce::TemporaryFile> temporary;
        SoundFileWriter writer; // after the temporary file: closed before that is deleted
        bool showProgress = false;
        bool rendered = false;
    };

    PreparedRenderJob::PreparedRenderJob() = default;
    PreparedRenderJob::~PreparedRenderJob() = default;

    juce::Result PreparedRenderJob::prepare (const RenderOptions& options, const juce::File& bundle,
                                             const RenderJob& job, const RunFiles& runFiles,
                                             const std::function<bool (const RenderJobReport&)>& onStarted,
                                             RenderJobReport& report)
    {
        // State exists from the first prepare() on, failed or not, so another attempt needs a new
        // PreparedRenderJob.
        jassert (state == nullptr);
        report = {};
        state = std::make_unique<State>();
        auto& s = *state;
        s.options = &options;
        s.job = job;
        s.report = &report;

        // Needs just the options and the output's name, so a wrong format fails before an input is
        // opened or a plug-in loaded.
        if (auto result = chooseOutputEncoding (options, job.output, report.encoding); result.failed())
            return result;

        if (report.encoding.format == FileFormat::ogg && options.bitsPerSample != 0)
            report.warnings.add (
                "--bits does not apply to Ogg Vorbis (a lossy format without a sample depth); ignored");

        if (auto result = openInput (job, s.input); result.failed())
            return result;

        if (auto result = checkOutput (options, job, runFiles); result.failed())
            return result;

        const auto sampleRate = s.input.source.sampleRate;
        const auto numChannels = s.input.source.numChannels;

        // The plug-in takes its rate and channel count from the input, which therefore has to be
        // open by now. The settings follow, so they are in place before prepare() and before the
        // settings text and the tail length are asked for below.
        if (auto result = s.plugin->load (bundle, sampleRate, options.blockSize); result.failed())
            return result;

        if (auto result = s.plugin->setChannelCount (numChannels); result.failed())
            return result;

        if (auto result = applySettings (*s.plugin, options); result.failed())
            return result;

        s.playHead.emplace (sampleRate, options.bpm, options.ppq);
        s.plugin->prepare (sampleRate, options.blockSize, &*s.playHead);

        report.pluginIdentity = s.plugin->getIdentity();
        report.settings = s.plugin->describeSettings();
        report.inputDescription = s.input.description;
        report.numChannels = numChannels;
        report.sampleRate = sampleRate;
        report.inputLength = s.input.source.lengthInSamples;
        // render() reads this field back as the tail length to render, so the caller must not
        // reset the report between the two calls.
        report.tailSamples = s.plugin->getTailSamples (sampleRate);

        // Without a callback there is no progress. The output file is not open yet, so prepare()
        // can still fail after onStarted has run.
        s.showProgress = onStarted != nullptr && onStarted (report);

        // Everything goes to a temporary file beside the output, moved into place only when
        // complete; on failure the temporary file is deleted and an existing output stays as it
        // was. It is named and opened here, on the message thread: JUCE draws the name from a
        // shared random generator, and libsndfile keeps the last open error in a global.
        s.temporary.emplace (s.job.output);
        return s.writer.open (s.temporary->getFile(), report.encoding, sampleRate, numChannels);
    }

    juce::Result PreparedRenderJob::render()
    {
        jassert (state != nullptr && ! state->rendered);
        auto& s = *state;
        auto& report = *s.report;
        // Marks an attempt, not a success. When render() fails the caller has to drop the job, as
        // finish() does not look at that result.
        s.rendered = true;

        // The qualified name is needed because a plain render() inside this class finds the member
        // function.
        if (auto result =
                kavrel::render::render (*s.plugin, *s.playHead, s.input.source, s.writer, s.options->blockSize,
                                        report.tailSamples, s.showProgress, report.stats);
            result.failed())
            return result;

        // Closing can bring up a write error that no earlier call reported, so its result counts
        // before the file may be moved. The file also has to be closed before finish() renames it.
        if (auto result = s.writer.close(); result.failed())
            return juce::Result::fail ("writing " + quoted (s.job.output)
                                       + " failed (disk full?): " + result.getErrorMessage());

        report.numClipped = s.writer.getNumClipped();
        return juce::Result::ok();
    }

    // May be called before prepare() or more than once, since it then finds no plug-in and does
    // nothing. render() cannot run after it.
    void PreparedRenderJob::releasePlugin()
    {
        if (state != nullptr && state->plugin != nullptr)
        {
            state->plugin->release();
            state->plugin.reset();
        }
    }

    juce::Result PreparedRenderJob::finish (RunFiles& runFiles)
    {
        jassert (state != nullptr && state->rendered && state->temporary.has_value());
        auto& s = *state;
        releasePlugin();

        // Another program may have created the output since checkOutput() looked, so the --force
        // choice is passed on and tested again by the move itself. After a successful move the
        // temporary name is gone and its destructor has nothing to delete.
        if (auto result = moveIntoPlace (s.temporary->getFile(), s.job.output, s.options->force); result.failed())
            return result;

        // Recorded after the move has worked, so a failed job does not block the name for a later
        // one.
        runFiles.written.emplace_back (s.job.output, s.job.input);
        return juce::Result::ok();
    }

    juce::Result runRenderJob (const RenderOptions& options, const juce::File& bundle, const RenderJob& job,
                               RunFiles& runFiles, const std::function<bool (const RenderJobReport&)>& onStarted,
                               RenderJobReport& report)
    {
        // Being local, it is destroyed on each early return, which removes the temporary file.
        PreparedRenderJob prepared;

        if (auto result = prepared.prepare (options, bundle, job, runFiles, onStarted, report); result.failed())
            return result;

        if (auto result = prepared.render(); result.failed())
            return result;

        return prepared.finish (runFiles);
    }
} // namespace kavrel::render
