#include "RenderJob.h"

#include "DemoSignal.h"
#include "OutputSafety.h"
#include "RenderPresets.h"
#include "SoundFileReader.h"
#include "SoundFileWriter.h"
#include "VstPresetFile.h"

namespace kavrel::render
{
    namespace
    {
        juce::String quoted (const juce::File& file)
        {
            return "\"" + file.getFullPathName() + "\"";
        }

        // The open input: a file being read or the demo buffer, behind one RenderSource.
        struct OpenedInput
        {
            SoundFileReader reader;
            juce::AudioBuffer<float> demo;
            RenderSource source;
            juce::String description;
        };

        juce::Result openInput (const RenderJob& job, OpenedInput& input)
        {
            if (job.demo)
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

            const auto& file = job.input;

            if (file.isDirectory())
                return juce::Result::fail ("the input is a folder, not an audio file: " + quoted (file));

            if (! file.existsAsFile())
                return juce::Result::fail ("input file not found: " + quoted (file));

            if (auto result = input.reader.open (file); result.failed())
                return result;

            const auto numChannels = input.reader.getNumChannels();

            if (numChannels < 1 || numChannels > 2)
                return juce::Result::fail (quoted (file) + " has " + juce::String (numChannels) + " channels; only mono and stereo files are supported");

            if (input.reader.getSampleRate() < 1000.0 || input.reader.getSampleRate() > 768000.0)
                return juce::Result::fail (quoted (file) + " has an unsupported sample rate of " + juce::String (input.reader.getSampleRate()) + " Hz");

            if (input.reader.getLengthInSamples() <= 0)
                return juce::Result::fail (quoted (file) + " holds no audio (0 samples)");

            input.source.numChannels = numChannels;
            input.source.sampleRate = input.reader.getSampleRate();
            input.source.lengthInSamples = input.reader.getLengthInSamples();
            input.source.read = [&reader = input.reader] (juce::AudioBuffer<float>& destination, juce::int64 start, int numSamples)
            {
                return reader.read (destination, start, numSamples);
            };
            input.source.describeReadError = [&reader = input.reader]
            { return reader.getLastError(); };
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

            if (! job.demo && isSameFile (file, job.input))
                return juce::Result::fail ("the output " + quoted (file) + " is the input file; choose another output name");

            for (const auto& input : runFiles.inputs)
                if (isSameFile (file, input))
                    return juce::Result::fail ("the output " + quoted (file) + " is the input " + quoted (input) + " of this run; choose another folder");

            for (const auto& [written, from] : runFiles.written)
                if (isSameFile (file, written))
                    return juce::Result::fail ("the output " + quoted (file) + " was already written from " + quoted (from) + " in this run");

            if ((file.exists() || file.isSymbolicLink()) && ! options.force)
                return juce::Result::fail ("the output " + quoted (file) + " exists; use --force (-f) to replace it");

            return juce::Result::ok();
        }
    } // namespace

    juce::File resolvePath (const juce::String& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    juce::Result chooseOutputEncoding (const RenderOptions& options, const juce::File& output, OutputEncoding& encoding)
    {
        FileFormat format;

        if (options.formatName.isNotEmpty())
        {
            if (! findFormatByName (options.formatName, format))
                return juce::Result::fail ("unknown format \"" + options.formatName + "\" (formats: " + getFormatNames() + ")");
        }
        else if (! findFormatForFile (output, format))
        {
            return juce::Result::fail ("cannot tell the output format from the name " + quoted (output) + " (use .wav, .aif, .aiff, .aifc, .flac, .ogg or .w64, or --format)");
        }

        return chooseEncoding (format, options.bitsPerSample, options.dither, encoding);
    }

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

    juce::Result runRenderJob (const RenderOptions& options,
                               const juce::File& bundle,
                               const RenderJob& job,
                               RunFiles& runFiles,
                               const std::function<bool (const RenderJobReport&)>& onStarted,
                               RenderJobReport& report)
    {
        report = {};

        if (auto result = chooseOutputEncoding (options, job.output, report.encoding); result.failed())
            return result;

        if (report.encoding.format == FileFormat::ogg && options.bitsPerSample != 0)
            report.warnings.add ("--bits does not apply to Ogg Vorbis (a lossy format without a sample depth); ignored");

        OpenedInput input;

        if (auto result = openInput (job, input); result.failed())
            return result;

        if (auto result = checkOutput (options, job, runFiles); result.failed())
            return result;

        const auto sampleRate = input.source.sampleRate;
        const auto numChannels = input.source.numChannels;

        HostedPlugin plugin;

        if (auto result = plugin.load (bundle, sampleRate, options.blockSize); result.failed())
            return result;

        if (auto result = plugin.setChannelCount (numChannels); result.failed())
            return result;

        if (auto result = applySettings (plugin, options); result.failed())
            return result;

        RenderPlayHead playHead (sampleRate, options.bpm, options.ppq);
        plugin.prepare (sampleRate, options.blockSize, &playHead);

        report.pluginIdentity = plugin.getIdentity();
        report.settings = plugin.describeSettings();
        report.inputDescription = input.description;
        report.numChannels = numChannels;
        report.sampleRate = sampleRate;
        report.inputLength = input.source.lengthInSamples;
        report.tailSamples = plugin.getTailSamples (sampleRate);

        const auto showProgress = onStarted != nullptr && onStarted (report);

        // Everything goes to a temporary file beside the output, moved into place only when
        // complete; on failure the temporary file is deleted and an existing output stays as it was.
        juce::TemporaryFile temporary (job.output);

        {
            SoundFileWriter writer;

            if (auto result = writer.open (temporary.getFile(), report.encoding, sampleRate, numChannels); result.failed())
                return result;

            if (auto result = render (plugin, playHead, input.source, writer, options.blockSize, report.tailSamples, showProgress, report.stats); result.failed())
                return result;

            if (auto result = writer.close(); result.failed())
                return juce::Result::fail ("writing " + quoted (job.output) + " failed (disk full?): " + result.getErrorMessage());

            report.numClipped = writer.getNumClipped();
        }

        plugin.release();

        if (auto result = moveIntoPlace (temporary.getFile(), job.output, options.force); result.failed())
            return result;

        runFiles.written.emplace_back (job.output, job.input);
        return juce::Result::ok();
    }
} // namespace kavrel::render
