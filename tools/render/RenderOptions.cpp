#include "RenderOptions.h"

#include "AudioFileFormat.h"
#include "Processor/ParameterLayout.h"

#include <cmath>
#include <cstdlib>

namespace kavrel::render
{
    namespace
    {
        // Whole text must be a finite decimal number.
        bool parseNumber (const juce::String& text, double& result)
        {
            const auto trimmed = text.trim();

            if (trimmed.isEmpty())
                return false;

            const auto utf8 = trimmed.toStdString();
            char* end = nullptr;
            const auto value = std::strtod (utf8.c_str(), &end);

            if (end == utf8.c_str() || *end != '\0' || ! std::isfinite (value))
                return false;

            result = value;
            return true;
        }

        juce::Result badValue (const juce::String& option, const juce::String& value, const juce::String& expected)
        {
            return juce::Result::fail ("invalid value \"" + value + "\" for " + option + " (expected " + expected + ")");
        }
    } // namespace

    juce::Result parseCommandLine (const juce::StringArray& arguments, RenderOptions& options)
    {
        juce::StringArray positional;
        juce::String inputOption;
        bool demoRequested = false;
        bool onlyPositionalFollow = false;

        for (int i = 0; i < arguments.size(); ++i)
        {
            auto argument = arguments[i];

            if (onlyPositionalFollow || ! argument.startsWith ("-") || argument == "-")
            {
                positional.add (argument);
                continue;
            }

            if (argument == "--")
            {
                onlyPositionalFollow = true;
                continue;
            }

            // "--rate=5" is the same as "--rate 5".
            juce::String inlineValue;
            bool hasInlineValue = false;

            if (argument.startsWith ("--") && argument.containsChar ('='))
            {
                inlineValue = argument.fromFirstOccurrenceOf ("=", false, false);
                argument = argument.upToFirstOccurrenceOf ("=", false, false);
                hasInlineValue = true;
            }

            auto takesValue = [&] (juce::String& value) -> juce::Result
            {
                if (hasInlineValue)
                {
                    value = inlineValue;
                    return juce::Result::ok();
                }

                if (i + 1 >= arguments.size())
                    return juce::Result::fail ("option " + argument + " needs a value");

                value = arguments[++i];
                return juce::Result::ok();
            };

            auto flag = [&] (bool& target) -> juce::Result
            {
                if (hasInlineValue)
                    return juce::Result::fail ("option " + argument + " takes no value");

                target = true;
                return juce::Result::ok();
            };

            juce::String value;
            auto result = juce::Result::ok();
            bool known = true;

            if (argument == "-h" || argument == "--help")
            {
                result = flag (options.showHelp);
            }
            else if (argument == "--list")
            {
                result = flag (options.listOnly);
            }
            else if (argument == "--bypass")
            {
                result = flag (options.bypass);
            }
            else if (argument == "-f" || argument == "--force")
            {
                result = flag (options.force);
            }
            else if (argument == "--no-dither")
            {
                bool noDither = false;
                result = flag (noDither);
                options.dither = ! noDither;
            }
            else if (argument == "--format")
            {
                result = takesValue (options.formatName);
                FileFormat ignored;

                if (result.wasOk() && ! findFormatByName (options.formatName, ignored))
                    result = badValue (argument, options.formatName, "one of " + getFormatNames());
            }
            else if (argument == "--demo")
            {
                result = flag (demoRequested);
            }
            else if (argument == "--plugin")
            {
                result = takesValue (options.pluginPath);
            }
            else if (argument == "-i" || argument == "--in")
            {
                result = takesValue (inputOption);

                if (result.wasOk() && inputOption.isEmpty())
                    result = juce::Result::fail ("option " + argument + " needs a file name");
            }
            else if (argument == "-o" || argument == "--out")
            {
                result = takesValue (options.outputPath);

                if (result.wasOk() && options.outputPath.isEmpty())
                    result = juce::Result::fail ("option " + argument + " needs a file name");
            }
            else if (argument == "--preset")
            {
                result = takesValue (options.presetName);
            }
            else if (argument == "--vstpreset" || argument == "--save-vstpreset")
            {
                auto& path = argument == "--vstpreset" ? options.vstPresetPath : options.saveVstPresetPath;
                result = takesValue (path);

                if (result.wasOk() && path.isEmpty())
                    result = juce::Result::fail ("option " + argument + " needs a file name");
            }
            else if (argument == "--set")
            {
                result = takesValue (value);

                if (result.wasOk())
                {
                    if (! value.containsChar ('=') || value.upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
                        result = badValue (argument, value, "NAME=VALUE");
                    else
                        options.settings.push_back ({ value.upToFirstOccurrenceOf ("=", false, false).trim(),
                                                      value.fromFirstOccurrenceOf ("=", false, false).trim() });
                }
            }
            else if (argument == "--block" || argument == "--bits")
            {
                result = takesValue (value);
                double number = 0.0;

                if (result.wasOk())
                {
                    const bool isBlock = argument == "--block";
                    const bool whole = parseNumber (value, number) && number == std::floor (number);

                    if (isBlock && whole && number >= 1.0 && number <= 16384.0)
                        options.blockSize = (int) number;
                    else if (! isBlock && whole && (number == 16.0 || number == 24.0 || number == 32.0))
                        options.bitsPerSample = (int) number;
                    else
                        result = badValue (argument, value, isBlock ? "a whole number of samples from 1 to 16384" : "16, 24 or 32");
                }
            }
            else if (argument == "-j" || argument == "--jobs")
            {
                result = takesValue (value);
                double number = 0.0;

                if (result.wasOk())
                {
                    if (parseNumber (value, number) && number == std::floor (number) && number >= 1.0 && number <= 256.0)
                        options.jobs = (int) number;
                    else
                        result = badValue (argument, value, "a whole number of files from 1 to 256");
                }
            }
            else if (argument == "--bpm")
            {
                result = takesValue (value);

                if (result.wasOk() && ! (parseNumber (value, options.bpm) && options.bpm >= 1.0 && options.bpm <= 999.0))
                    result = badValue (argument, value, "a tempo from 1 to 999 BPM");
            }
            else if (argument == "--ppq")
            {
                result = takesValue (value);

                if (result.wasOk() && ! parseNumber (value, options.ppq))
                    result = badValue (argument, value, "a position in quarter notes");
            }
            else
            {
                known = false;

                // --<id> for each host parameter, naming it as the host sees it.
                for (const auto& parameter : hostParameters)
                {
                    if (argument == "--" + juce::String (parameter.id))
                    {
                        known = true;
                        result = takesValue (value);

                        if (result.wasOk())
                            options.settings.push_back ({ parameter.name, value.trim() });
                    }
                }
            }

            if (! known)
                return juce::Result::fail ("unknown option \"" + argument + "\" (see --help)");

            if (result.failed())
                return result;
        }

        if (options.showHelp || options.listOnly)
            return juce::Result::ok();

        // Saving a preset renders nothing, so it takes no audio files.
        if (options.saveVstPresetPath.isNotEmpty())
        {
            if (demoRequested || inputOption.isNotEmpty() || options.outputPath.isNotEmpty() || ! positional.isEmpty())
                return juce::Result::fail ("--save-vstpreset writes only the preset: it takes no audio files");

            return juce::Result::ok();
        }

        // Files: "input output", "-i input -o output", or "-o FOLDER input1 input2 ..."; the demo
        // takes only an output. With -o every file name is an input; whether -o is a folder (a
        // batch) or a file is settled when the files are looked at.
        if (demoRequested && (inputOption.isNotEmpty() || (options.outputPath.isNotEmpty() && ! positional.isEmpty())))
            return juce::Result::fail ("--demo and an input file exclude each other");

        if (inputOption.isNotEmpty())
            options.inputPaths.add (inputOption);

        if (demoRequested)
        {
            if (positional.size() > 1 || (positional.size() == 1 && options.outputPath.isNotEmpty()))
                return juce::Result::fail ("too many file names: the demo takes only an output file");

            if (positional.size() == 1)
                options.outputPath = positional[0];
        }
        else if (options.outputPath.isNotEmpty())
        {
            options.inputPaths.addArray (positional);
        }
        else
        {
            if (inputOption.isEmpty() && positional.size() == 1)
                return juce::Result::fail ("no output file given for \"" + positional[0] + "\" (usage: kavrel-render [options] input output)");

            if (positional.size() > (inputOption.isEmpty() ? 2 : 1))
                return juce::Result::fail ("too many file names (usage: kavrel-render [options] input output, or -o FOLDER input1 input2 ...)");

            if (inputOption.isEmpty() && positional.size() == 2)
                options.inputPaths.add (positional[0]);

            if (! positional.isEmpty())
                options.outputPath = positional[positional.size() - 1];
        }

        if (! options.rendersDemo() && options.outputPath.isEmpty())
            return juce::Result::fail ("no output file given (use -o FILE or a second file name)");

        if (options.rendersDemo() && options.outputPath.isEmpty())
            options.outputPath = defaultDemoFileName;

        return juce::Result::ok();
    }

    juce::String getUsageText()
    {
        // The --plugin line names where the system's hosts look for VST 3 plug-ins
        // (HostedPlugin::getDefaultBundle).
#if JUCE_WINDOWS
        const char* const pluginOption = R"(      --plugin PATH    the .vst3 bundle (default: KAVREL MOD Free.vst3 in
                       %CommonProgramFiles%\VST3 when installed, else the one
                       in the build tree)
)";
#else
        const char* const pluginOption = R"(      --plugin PATH    the .vst3 bundle (default: KAVREL MOD Free.vst3 in ~/.vst3,
                       else in /usr/lib/vst3 or /usr/local/lib/vst3 when installed,
                       else the one in the build tree)
)";
#endif

        return juce::String (R"(Usage: kavrel-render [options] [input output]
       kavrel-render [options] -o FOLDER input1 input2 ...

Renders an audio file through the KAVREL MOD Free VST 3 plug-in, loaded through VST 3
hosting as a DAW loads it. Without an input file it renders a built-in demo
(4 s, stereo, 48 kHz) to kavrel-demo.wav in the current folder, or to -o FILE.

Inputs may be WAV (also WAVE_FORMAT_EXTENSIBLE and 32-bit float), AIFF/AIFF-C, FLAC,
Ogg Vorbis or W64, mono or stereo; the format is recognised by the content. The
output has the input's sample rate and channel count and is longer than the input
by the plug-in's tail (0.3 s). Its format follows the output's extension (.wav,
.aif/.aiff/.aifc, .flac, .ogg, .w64) unless --format says otherwise. Markers, loop
points and other metadata of the input are not carried over.

The output never replaces the input (under any name, link or hard link), and an
existing output file is replaced only with --force. It is written to a temporary
file next to the output and renamed when complete; on any error nothing is left.

Files:
  -i, --in FILE        input file (instead of the first file name)
  -o, --out FILE       output file (instead of the second file name); when FILE is a
                       folder, every file name given is an input, rendered into the
                       folder under its own name, one line per file and a summary; a
                       bad file does not stop the others
      --demo           render the built-in demo; a single file name is then the output
      --format NAME    output format: wav, wavex (WAVE_FORMAT_EXTENSIBLE), aiff (also
                       aifc), flac, ogg (Ogg Vorbis, lossy) or w64; in a batch the
                       outputs then get this format's extension
      --bits N         sample depth: 32 = 32-bit float (default; FLAC: 24 by default
                       and 16 or 24 only), 24 or 16 = integer PCM; Ogg Vorbis has none.
                       16 bits are written with TPDF dither (+-1 LSB triangular noise)
      --no-dither      round to 16 bits without dither
  -f, --force          replace an existing output file
  -j, --jobs N         in a batch, render N files at once, each through a plug-in
                       instance of its own (default: one per processor core); the lines
                       and the outputs are the same as rendering one after the other
      --save-vstpreset FILE
                       write the settings below as a VST 3 preset file instead of
                       rendering (hosts list .vstpreset files from their preset folders)

Plug-in:
)") + pluginOption +
               R"(      --list           print the plug-in, its parameters with their current values
                       (after the options below) and the factory presets, then exit

Settings (in the parameters' own units):
      --type NAME      Chorus, Flanger, Phaser or Tremolo (any letter case)
      --rate HZ        LFO rate, 0.05 to 10 Hz
      --depth PERCENT  0 to 100
      --mix PERCENT    wet share, 0 to 100 (0 passes the input unchanged)
      --set NAME=VALUE any parameter by its name, e.g. --set Rate=2.5
      --vstpreset FILE start from a VST 3 preset file (.vstpreset), e.g. one of the
                       factory presets installed with the plug-in or one a host saved;
                       --preset and single settings given too override it
      --preset NAME    start from a factory preset: Init, "Wide Chorus", "Soft Flanger",
                       "Classic Phaser", Tremolo; single settings given too override it
      --bypass         engage the host bypass (the plug-in's bypassed path runs)

Host:
      --block N        block size in samples (default 512)
      --bpm X          host tempo in BPM (default 120); the transport is playing
      --ppq Y          host position of the first sample in quarter notes (default 0)

  -h, --help           this text

Prints the input and output peaks. Progress goes to stderr for inputs longer than
10 s or when stderr is a terminal; a batch on a terminal shows the files done instead.

Exit status: 0 on success, 1 when rendering fails (file, plug-in or setting
errors; in a batch: when any file failed), 2 for a malformed command line.

Examples:
  kavrel-render --type Chorus  --rate 0.35 --depth 60 --mix 60 in.wav chorus.wav
  kavrel-render --type Flanger --rate 0.2  --depth 60 --mix 50 in.flac flanger.flac
  kavrel-render --type Phaser  --rate 0.4  --depth 60 --mix 50 in.aiff phaser.wav
  kavrel-render --type Tremolo --rate 5    --depth 40 --mix 100 in.wav tremolo.ogg
  kavrel-render --preset "Wide Chorus" --bits 24 -o rendered/ drums.wav bass.flac
  kavrel-render --vstpreset "Soft Flanger.vstpreset" --mix 30 in.wav out.wav
  kavrel-render --type Phaser --rate 0.1 --save-vstpreset "Slow Phaser.vstpreset"
)";
    }
} // namespace kavrel::render
