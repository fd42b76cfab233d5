/*
 * Turns the command line into RenderOptions and builds the --help text, both from one table of
 * options. parseCommandLine() looks up each argument in the table and calls the row's handler,
 * which checks the value and stores it in the options or in a ParseState. File names are gathered
 * there first and sorted into inputs and output after the last argument, because their meaning
 * depends on whether -i, -o or --demo was given anywhere. getUsageText() prints the same rows
 * section by section. Nothing here opens a file or loads a plug-in, so values that need either are
 * checked later.
 */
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
            // strtod() stops at the first character it cannot use, so the test below has to see
            // that it took something and reached the end: "12" passes, "12ms" stops at the m and
            // fails. An overflowing "1e999" becomes infinite and is turned away by isfinite(), as
            // are "inf" and "nan".
            const auto value = std::strtod (utf8.c_str(), &end);

            if (end == utf8.c_str() || *end != '\0' || ! std::isfinite (value))
                return false;

            result = value;
            return true;
        }

        // Gives the handlers one wording for a refused value; `option` is the name as the user
        // typed it.
        juce::Result badValue (const juce::String& option, const juce::String& value, const juce::String& expected)
        {
            return juce::Result::fail ("invalid value \"" + value + "\" for " + option + " (expected " + expected
                                       + ")");
        }

        // A whole number from `low` to `high`.
        bool parseWholeNumber (const juce::String& text, double low, double high, int& result)
        {
            double number = 0.0;

            // The range is tested before the cast, so the int cannot overflow as long as both
            // limits fit one. The text is judged by its value: "512.0" and "5.12e2" both give 512,
            // while "512.5" differs from its floor and fails. On failure `result` keeps what it
            // held, so a handler can pass an option's field directly and its default survives.
            if (! parseNumber (text, number) || number != std::floor (number) || number < low || number > high)
                return false;

            result = (int) number;
            return true;
        }

        // What the command line gives beyond the options themselves: the file names, settled
        // once every argument is read.
        struct ParseState
        {
            // Refers to the caller's object, so an option takes effect there at once. The other
            // members last as long as the parse.
            RenderOptions& options;
            juce::StringArray positional;
            // Kept apart from options.inputPaths because the rules for the remaining file names
            // depend on whether -i was given.
            juce::String inputOption;
            bool demoRequested = false;
        };

        // Applies one option; `option` is the name as given ("-o" or "--out"), `value` its
        // argument (empty for a flag).
        using ApplyOption = juce::Result (*) (ParseState&, const juce::String& option, const juce::String& value);

        // The value of an option whose value names a file.
        juce::Result fileName (const juce::String& option, const juce::String& value, juce::String& target)
        {
            // An empty name can come from "--out=". Stored, it would look as if the option had not
            // been given, since these paths are tested with isNotEmpty() later.
            if (value.isEmpty())
                return juce::Result::fail ("option " + option + " needs a file name");

            target = value;
            return juce::Result::ok();
        }

        // --<id> for each host parameter, naming it as the host sees it.
        juce::Result setHostParameter (ParseState& state, const juce::String& option, const juce::String& value)
        {
            // One handler serves several table rows, so a row's long name has to be "--" followed
            // by the parameter's exact id; a name that matches no id adds nothing and still
            // succeeds. The value stays text and is handed to setParameter() in applySettings(),
            // so a bad one is not noticed while parsing.
            for (const auto& parameter : hostParameters)
                if (option == "--" + juce::String (parameter.id))
                    state.options.settings.push_back ({ parameter.name, value.trim() });

            return juce::Result::ok();
        }

        // Groups the rows for --help and has no effect on parsing. A new section also needs its
        // own describeOptions() call in getUsageText(), or its rows stay out of the help.
        enum class Section
        {
            files,
            plugin,
            settings,
            host,
            general
        };

        // One command-line option: its names, its argument (none for a flag), its --help text
        // (lines after the first are indented under it) and what it does.
        struct OptionSpec
        {
            Section section;
            const char* shortName; // "-o", or nullptr
            const char* longName;  // "--out"
            const char* argument;  // "FILE" as --help shows it; nullptr: a flag, which takes no value
            const char* help;
            // A plain function pointer, so the lambdas in the table cannot capture anything; what
            // they need has to come through ParseState.
            ApplyOption apply;
        };

        // The --plugin line names where the system's hosts look for VST 3 plug-ins
        // (HostedPlugin::getDefaultBundle).
#if JUCE_WINDOWS
        constexpr const char* pluginHelp = "the .vst3 bundle (default: KAVREL MOD Free.vst3 in\n"
                                           "%CommonProgramFiles%\\VST3 when installed, else the one\n"
                                           "in the build tree)";
#else
        // Typed by hand, so it has to be changed together with the search order it describes.
        constexpr const char* pluginHelp = "the .vst3 bundle (default: KAVREL MOD Free.vst3 in ~/.vst3,\n"
                                           "else in /usr/lib/vst3 or /usr/local/lib/vst3 when installed,\n"
                                           "else the one in the build tree)";
#endif

        // In --help order.
        const OptionSpec optionTable[] = {
            { Section::files, "-i", "--in", "FILE", "input file (instead of the first file name)",
              [] (ParseState& state, const juce::String& option, const juce::String& value)
              { return fileName (option, value, state.inputOption); } },

            { Section::files, "-o", "--out", "FILE",
              "output file (instead of the second file name); when FILE is a\n"
              "folder, every file name given is an input, rendered into the\n"
              "folder under its own name, one line per file and a summary; a\n"
              "bad file does not stop the others",
              [] (ParseState& state, const juce::String& option, const juce::String& value)
              { return fileName (option, value, state.options.outputPath); } },

            { Section::files, nullptr, "--demo", nullptr,
              "render the built-in demo; a single file name is then the output",
              [] (ParseState& state, const juce::String&, const juce::String&)
              {
                  // The flag itself does not reach RenderOptions; it steers the file-name rules in
                  // parseCommandLine(), which then add no input.
                  state.demoRequested = true;
                  return juce::Result::ok();
              } },

            { Section::files, nullptr, "--format", "NAME",
              "output format: wav, wavex (WAVE_FORMAT_EXTENSIBLE), aiff (also\n"
              "aifc), flac, ogg (Ogg Vorbis, lossy) or w64; in a batch the\n"
              "outputs then get this format's extension",
              [] (ParseState& state, const juce::String& option, const juce::String& value)
              {
                  state.options.formatName = value;
                  FileFormat ignored;

                  // The format found is thrown away. Looking it up here makes an unknown name a
                  // command-line error, before any file is touched; chooseOutputEncoding() looks
                  // it up again for the job.
                  if (! findFormatByName (value, ignored))
                      return badValue (option, value, "one of " + getFormatNames());

                  return juce::Result::ok();
              } },

            { Section::files, nullptr, "--bits", "N",
              "sample depth: 32 = 32-bit float (default; FLAC: 24 by default\n"
              "and 16 or 24 only), 24 or 16 = integer PCM; Ogg Vorbis has none.\n"
              "16 bits are written with TPDF dither (+-1 LSB triangular noise)",
              [] (ParseState& state, const juce::String& option, const juce::String& value)
              {
                  int bits = 0;

                  // The range alone would let 20 through, so the three depths are compared one by
                  // one. Whether the output format can hold the depth is left to
                  // chooseOutputEncoding(), as the output's name may still follow in the
                  // arguments.
                  if (! parseWholeNumber (value, 16.0, 32.0, bits) || (bits != 16 && bits != 24 && bits != 32))
                      return badValue (option, value, "16, 24 or 32");

                  state.options.bitsPerSample = bits;
                  return juce::Result::ok();
              } },

            { Section::files, nullptr, "--no-dither", nullptr, "round to 16 bits without dither",
              [] (ParseState& state, const juce::String&, const juce::String&)
              {
                  state.options.dither = false;
                  return juce::Result::ok();
              } },

            { Section::files, "-f", "--force", nullptr, "replace an existing output file",
              [] (ParseState& state, const juce::String&, const juce::String&)
              {
                  state.options.force = true;
                  return juce::Result::ok();
              } },

            { Section::files, "-j", "--jobs", "N",
              "in a batch, render N files at once, each through a plug-in\n"
              "instance of its own (default: one per processor core); the lines\n"
              "and the outputs are the same as rendering one after the other",
              [] (ParseState& state, const juce::String& option, const juce::String& value)
              {
                  // Written straight into the options, because a refused number leaves the field
                  // as it was.
                  if (! parseWholeNumber (value, 1.0, 256.0, state.options.jobs))
                      return badValue (option, value, "a whole number of files from 1 to 256");

                  return juce::Result::ok();
              } },

            { Section::files, nullptr, "--save-vstpreset", "FILE",
              "write the settings below as a VST 3 preset file instead of\n"
              "rendering (hosts list .vstpreset files from their preset folders)",
              [] (ParseState& state, const juce::String& option, const juce::String& value)
              { return fileName (option, value, state.options.saveVstPresetPath); } },

            { Section::plugin, nullptr, "--plugin", "PATH", pluginHelp,
              [] (ParseState& state, const juce::String&, const juce::String& value)
              {
                  state.options.pluginPath = value;
                  return juce::Result::ok();
              } },

            { Section::plugin, nullptr, "--list", nullptr,
              "print the plug-in, its parameters with their current values\n"
              "(after the options below) and the factory presets, then exit",
              [] (ParseState& state, const juce::String&, const juce::String&)
              {
                  state.options.listOnly = true;
                  return juce::Result::ok();
              } },

            { Section::settings, nullptr, "--type", "NAME", "Chorus, Flanger, Phaser or Tremolo (any letter case)",
              setHostParameter },
            { Section::settings, nullptr, "--rate", "HZ", "LFO rate, 0.05 to 10 Hz", setHostParameter },
            { Section::settings, nullptr, "--depth", "PERCENT", "0 to 100", setHostParameter },
            { Section::settings, nullptr, "--mix", "PERCENT", "wet share, 0 to 100 (0 passes the input unchanged)",
              setHostParameter },

            { Section::settings, nullptr, "--set", "NAME=VALUE", "any parameter by its name, e.g. --set Rate=2.5",
              [] (ParseState& state, const juce::String& option, const juce::String& value)
              {
                  // Splits at the first "=", so "Rate=2.5" gives "Rate" and "2.5", and a value may
                  // itself hold an equals sign. "--set=Rate=2.5" works too, since the parser has
                  // by then cut off the option's name at the first "=" and passes on the rest.
                  const auto name = value.upToFirstOccurrenceOf ("=", false, false).trim();

                  // Without an "=" the whole text would count as the name, so the missing sign
                  // needs a test of its own. "Rate=" passes with an empty value, which is left for
                  // setParameter() to judge.
                  if (! value.containsChar ('=') || name.isEmpty())
                      return badValue (option, value, "NAME=VALUE");

                  // Joins the same list as --rate and the other host parameters, in the order
                  // given: of "--rate 5 --set Rate=2.5" the second is applied last.
                  state.options.settings.push_back ({ name, value.fromFirstOccurrenceOf ("=", false, false).trim() });
                  return juce::Result::ok();
              } },

            { Section::settings, nullptr, "--vstpreset", "FILE",
              "start from a VST 3 preset file (.vstpreset), e.g. one of the\n"
              "factory presets installed with the plug-in or one a host saved;\n"
              "--preset and single settings given too override it",
              [] (ParseState& state, const juce::String& option, const juce::String& value)
              { return fileName (option, value, state.options.vstPresetPath); } },

            { Section::settings, nullptr, "--preset", "NAME",
              "start from a factory preset: Init, \"Wide Chorus\", \"Soft Flanger\",\n"
              "\"Classic Phaser\", Tremolo; single settings given too override it",
              [] (ParseState& state, const juce::String&, const juce::String& value)
              {
                  // Not looked up until applySettings(), so an unknown preset fails the render and
                  // not the parse.
                  state.options.presetName = value;
                  return juce::Result::ok();
              } },

            { Section::settings, nullptr, "--bypass", nullptr,
              "engage the host bypass (the plug-in's bypassed path runs)",
              [] (ParseState& state, const juce::String&, const juce::String&)
              {
                  state.options.bypass = true;
                  return juce::Result::ok();
              } },

            { Section::host, nullptr, "--block", "N", "block size in samples (default 512)",
              [] (ParseState& state, const juce::String& option, const juce::String& value)
              {
                  if (! parseWholeNumber (value, 1.0, 16384.0, state.options.blockSize))
                      return badValue (option, value, "a whole number of samples from 1 to 16384");

                  return juce::Result::ok();
              } },

            { Section::host, nullptr, "--bpm", "X", "host tempo in BPM (default 120); the transport is playing",
              [] (ParseState& state, const juce::String& option, const juce::String& value)
              {
                  // parseNumber() stores the number before the limits are tested: after "--bpm
                  // 1000" the field holds 1000 although the option is refused. The options are
                  // therefore fit for use only when parseCommandLine() has succeeded.
                  if (! (parseNumber (value, state.options.bpm) && state.options.bpm >= 1.0
                         && state.options.bpm <= 999.0))
                      return badValue (option, value, "a tempo from 1 to 999 BPM");

                  return juce::Result::ok();
              } },

            { Section::host, nullptr, "--ppq", "Y", "host position of the first sample in quarter notes (default 0)",
              [] (ParseState& state, const juce::String& option, const juce::String& value)
              {
                  // Any finite position is accepted, negative ones included. "--ppq -4" works
                  // because the parser takes the argument after an option as its value without
                  // looking at the dash.
                  if (! parseNumber (value, state.options.ppq))
                      return badValue (option, value, "a position in quarter notes");

                  return juce::Result::ok();
              } },

            { Section::general, "-h", "--help", nullptr, "this text",
              [] (ParseState& state, const juce::String&, const juce::String&)
              {
                  // Parsing goes on after this flag, so a mistake in a later argument is reported
                  // in place of the help.
                  state.options.showHelp = true;
                  return juce::Result::ok();
              } },
        };

        // Compares the count alone. When it fails, add a row for the new parameter and adjust the
        // number; after a renamed id the row's long name has to be changed by hand, as
        // setHostParameter() matches by it.
        static_assert (hostParameters.size() == 4, "every host parameter has its --<id> entry in the option table");

        // Names have to match in full and in letter case. There are no abbreviations, and a value
        // cannot be joined to a short name, so "-j4" is unknown. The pointer refers to the static
        // table and needs no owner.
        const OptionSpec* findOption (const juce::String& name)
        {
            for (const auto& option : optionTable)
                if (name == option.longName || (option.shortName != nullptr && name == option.shortName))
                    return &option;

            return nullptr;
        }

        // The --help lines of one section: the names and argument, then the help text from
        // column 23 (on a line of its own when the names reach it).
        juce::String describeOptions (Section section)
        {
            constexpr int helpColumn = 23;
            const auto indent = juce::String::repeatedString (" ", helpColumn);
            juce::String text;

            for (const auto& option : optionTable)
            {
                if (option.section != section)
                    continue;

                // Four spaces take the place of "-o, " where there is no short name, which keeps
                // the long names in one column.
                auto names =
                    juce::String ("  ")
                    + (option.shortName != nullptr ? juce::String (option.shortName) + ", " : juce::String ("    "))
                    + option.longName;

                if (option.argument != nullptr)
                    names << " " << option.argument;

                // The comparison is strict so that at least one space is left before the help
                // text. "  -i, --in FILE" has 15 characters and is padded to 23; "--save-vstpreset
                // FILE" with its six leading spaces has 27, so its text starts on the next line.
                text << (names.length() < helpColumn ? names.paddedRight (' ', helpColumn) : names + "\n" + indent);
                text << juce::String (option.help).replace ("\n", "\n" + indent) << "\n";
            }

            return text;
        }
    } // namespace

    // Reads all arguments first and applies the file-name rules afterwards, so options and names
    // may come in any order. `options` should arrive with its defaults: fields that are not
    // mentioned keep their values, and inputPaths is appended to. The first error ends the parse
    // and leaves earlier options applied.
    juce::Result parseCommandLine (const juce::StringArray& arguments, RenderOptions& options)
    {
        ParseState state { options };
        auto& positional = state.positional;
        auto& inputOption = state.inputOption;
        auto& demoRequested = state.demoRequested;
        bool onlyPositionalFollow = false;

        for (int i = 0; i < arguments.size(); ++i)
        {
            auto argument = arguments[i];

            // A single "-" counts as a file name, and so does everything after "--". That is how a
            // name with a leading dash can be given, as in "-- -take1.wav out.wav".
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
            juce::String value;
            // An empty value cannot serve as the sign: "--out=" has one, and without this flag the
            // next argument would be taken as the file name.
            bool hasInlineValue = false;

            // Short options are not split, so "-o=x.wav" is looked up whole and is unknown. A file
            // name such as "a=b.wav" has already been collected above.
            if (argument.startsWith ("--") && argument.containsChar ('='))
            {
                value = argument.fromFirstOccurrenceOf ("=", false, false);
                argument = argument.upToFirstOccurrenceOf ("=", false, false);
                hasInlineValue = true;
            }

            const auto* option = findOption (argument);

            if (option == nullptr)
                return juce::Result::fail ("unknown option \"" + argument + "\" (see --help)");

            // "--force=1" is an error, whereas in "--force 1" the 1 is read as a file name.
            if (option->argument == nullptr && hasInlineValue)
                return juce::Result::fail ("option " + argument + " takes no value");

            if (option->argument != nullptr && ! hasInlineValue)
            {
                if (i + 1 >= arguments.size())
                    return juce::Result::fail ("option " + argument + " needs a value");

                // Moving i on keeps the loop from reading the value again as an argument of its
                // own.
                value = arguments[++i];
            }

            if (auto result = option->apply (state, argument, value); result.failed())
                return result;
        }

        // Neither needs audio files, so the rules below are skipped and the names held in
        // ParseState are dropped.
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

        // Added before the other names, so "-o out -i a.wav b.wav" lists a.wav ahead of b.wav.
        if (inputOption.isNotEmpty())
            options.inputPaths.add (inputOption);

        if (demoRequested)
        {
            if (positional.size() > 1 || (positional.size() == 1 && options.outputPath.isNotEmpty()))
                return juce::Result::fail ("too many file names: the demo takes only an output file");

            // Without a name here or in -o, the path stays empty and gets the default at the end.
            if (positional.size() == 1)
                options.outputPath = positional[0];
        }
        else if (options.outputPath.isNotEmpty())
        {
            // The number of inputs is not limited here, because more than one is right for a
            // folder and the path has not been looked at yet.
            options.inputPaths.addArray (positional);
        }
        else
        {
            // A lone name could be meant as input or output, so it is refused; after -i it can be
            // nothing but the output and passes.
            if (inputOption.isEmpty() && positional.size() == 1)
                return juce::Result::fail ("no output file given for \"" + positional[0]
                                           + "\" (usage: kavrel-render [options] input output)");

            // Without -i two names are expected, input and output; with it just the output is left
            // to give.
            if (positional.size() > (inputOption.isEmpty() ? 2 : 1))
                return juce::Result::fail (
                    "too many file names (usage: kavrel-render [options] input output, or -o FOLDER input1 input2 ...)");

            if (inputOption.isEmpty() && positional.size() == 2)
                options.inputPaths.add (positional[0]);

            // The output is the last name in both forms. "in.wav out.wav" gives entry 0 as the
            // input and entry 1 as the output; "-i in.wav out.wav" leaves out.wav as the single
            // entry.
            if (! positional.isEmpty())
                options.outputPath = positional[positional.size() - 1];
        }

        // Catches "-i in.wav" with nothing after it, where no rule above has set an output.
        if (! options.rendersDemo() && options.outputPath.isEmpty())
            return juce::Result::fail ("no output file given (use -o FILE or a second file name)");

        // An empty command line also ends here and gets the demo under its default name.
        if (options.rendersDemo() && options.outputPath.isEmpty())
            options.outputPath = defaultDemoFileName;

        return juce::Result::ok();
    }

    // The option lines come from optionTable, so a new row in a listed section shows up by itself.
    // The text around them, with its figures, default names and examples, is typed by hand and has
    // to follow changes made elsewhere. The raw strings print their line breaks and spaces exactly
    // as they stand.
    juce::String getUsageText()
    {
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
)") + describeOptions (Section::files)
               + "\nPlug-in:\n" + describeOptions (Section::plugin) + "\nSettings (in the parameters' own units):\n"
               + describeOptions (Section::settings) + "\nHost:\n" + describeOptions (Section::host) + "\n"
               + describeOptions (Section::general) + R"(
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
