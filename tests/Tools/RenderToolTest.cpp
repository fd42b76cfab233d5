/*
 * Runs the built kavrel-render on small files made for each test and checks exit status, printed
 * text, rendered audio and what is left in the scratch folder. The usual path is to write an
 * input, run the tool, assert how the run ended, then read the output back and compare. The
 * ASSERTs guard the checks after them, which would otherwise read a missing or short output.
 * Parameterized suites pair a table of cases with one test body, so a new case is mostly a new
 * table entry. The last test calls createNewFileForWriting directly instead of running the tool.
 */
#include "RenderToolFixture.h"

#include "render/SoundFileOpen.h"

#include <sndfile.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kavrel::test;

//==============================================================================
namespace
{
    // The name serves twice, as the suffix of the test's name and through PrintTo in failure
    // messages. GoogleTest accepts only letters, digits and underscores in a suffix and wants each
    // one unique within its suite, so a new row has to follow that.
    struct RoundTripCase
    {
        const char* name;
        int numChannels;
        double sampleRate;
        int blockSize;
        int outputBits;       // 32: float
        double seconds = 0.4; // input length, plus a few samples
    };

    void PrintTo (const RoundTripCase& c, std::ostream* os) { *os << c.name; }
} // namespace

class RenderRoundTrip : public RenderToolTest, public ::testing::WithParamInterface<RoundTripCase>
{};

TEST_P (RenderRoundTrip, ZeroMixPassesTheInputAndAddsTheTail)
{
    const auto& c = GetParam();
    // For mono48k this gives 19200 + 37 = 19237 frames, which is 37 blocks of 512 and 293 frames
    // more, so the input ends inside a block.
    const auto length = (int) (c.seconds * c.sampleRate) + 37; // not a multiple of any block size
    const auto input = writeInput ("in.wav", c.numChannels, c.sampleRate, length);
    const auto original = readWav (input);
    ASSERT_TRUE (original.ok);

    // Without dither a 16-bit output of a dry render is the input rounded (dither: RenderFormats).
    juce::StringArray arguments { "--type",
                                  "Tremolo",
                                  "--depth",
                                  "100",
                                  "--mix",
                                  "0",
                                  "--block",
                                  juce::String (c.blockSize),
                                  "--bits",
                                  juce::String (c.outputBits),
                                  input.getFullPathName(),
                                  "out.wav" };

    if (c.outputBits == 16)
        arguments.insert (0, "--no-dither");

    const auto rendered = renderWav (arguments);
    ASSERT_TRUE (succeeded (rendered));
    const auto& [run, output] = rendered;
    EXPECT_EQ (output.audio.getNumChannels(), c.numChannels) << "channel count changed";
    EXPECT_EQ (output.sampleRate, c.sampleRate) << "sample rate changed";
    EXPECT_EQ (output.bitsPerSample, c.outputBits);
    EXPECT_EQ (output.isFloat, c.outputBits == 32);
    ASSERT_EQ (output.audio.getNumSamples(), expectedLength (length, c.sampleRate))
        << "output is not input length + 0.3 s tail";

    // A 24-bit input lands on values a float output holds exactly; integer outputs round to their step.
    const auto tolerance = c.outputBits == 32 ? 0.0f : 1.0f / (float) (1 << (c.outputBits - 1));
    // The tolerance is one output step: 1 / 2^15, about 0.00003, for 16 bits and 1 / 2^23 for 24.
    // Float output must match exactly, and handling it apart also keeps the shift away from bit
    // 31, which a positive int cannot hold.
    EXPECT_LE (maxDifference (output.audio, original.audio, length), tolerance)
        << "mix 0 did not pass the input unchanged";

    const auto tailPeak = output.audio.getMagnitude (length, output.audio.getNumSamples() - length);
    EXPECT_EQ (tailPeak, 0.0f) << "the tail of a dry render of silence is not silent";

    // The input is expected to peak at 0.5, as makeTestSignal arranges: 20 log10 (0.5) = -6.02.
    // The output has to report the same figure, because at mix 0 the level must not move.
    EXPECT_TRUE (run.out.contains ("Input peak:  -6.02 dBFS")) << run.out;
    EXPECT_TRUE (run.out.contains ("Output peak: -6.02 dBFS")) << run.out;
    EXPECT_EQ (filesInFolder(), juce::StringArray ({ "in.wav", "out.wav" })) << "temporary files left behind";
}

// The rows combine mono and stereo, four sample rates, the three output depths and block sizes
// from 1 to 4096. At 44100 Hz the input has 17640 + 37 = 17677 frames, or 176 blocks of 100 with
// 77 left over. The last row is the long one, with 288037 frames.
INSTANTIATE_TEST_SUITE_P (
    Layouts, RenderRoundTrip,
    ::testing::Values (RoundTripCase { "mono48k", 1, 48000.0, 512, 32 },
                       RoundTripCase { "stereo48k", 2, 48000.0, 512, 32 },
                       RoundTripCase { "stereo44k1OddBlocks", 2, 44100.0, 100, 24 },
                       RoundTripCase { "mono96kSingleSamples", 1, 96000.0, 1, 32 },
                       RoundTripCase { "stereo22k05LargeBlocks", 2, 22050.0, 4096, 16 },
                       // Longer than the tool's read buffer and than its chunk buffers hold together.
                       RoundTripCase { "stereo48kSeveralSeconds", 2, 48000.0, 512, 32, 6.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

// The settings are a tremolo at its fastest rate, full depth and full mix, so a bypass that let
// even a little of the effect through would show. Zero tolerance demands identical samples, and
// the output must still be as long as that of a normal render, tail included.
TEST_F (RenderToolTest, HostBypassPassesTheInputWhateverTheSettings)
{
    const auto input = writeInput ("in.wav", 2, 48000.0, 24000);
    const auto original = readWav (input);

    const auto rendered = renderWav ({ "--bypass", "--type", "Tremolo", "--rate", "10", "--depth", "100", "--mix",
                                       "100", input.getFullPathName(), "out.wav" });
    ASSERT_TRUE (succeeded (rendered));
    const auto& [run, output] = rendered;
    EXPECT_TRUE (run.out.contains ("bypassed")) << run.out;
    ASSERT_EQ (output.audio.getNumSamples(), expectedLength (24000, 48000.0));
    EXPECT_EQ (maxDifference (output.audio, original.audio, 24000), 0.0f) << "bypassed audio changed";
}

TEST_F (RenderToolTest, WithoutInputRendersTheDemoIntoTheCurrentFolder)
{
    // With neither input nor output named, the tool makes its own signal and writes
    // kavrel-demo.wav into the folder it was started in. Mix 0 keeps that signal dry, so its
    // length and peak can be checked against fixed numbers.
    const auto run = runRenderTool ({ "--plugin", getBuiltBundle().getFullPathName(), "--mix", "0" }, folder);
    ASSERT_TRUE (succeeded (run));

    const auto demoFile = folder.getChildFile ("kavrel-demo.wav");
    EXPECT_TRUE (run.out.contains (demoFile.getFullPathName())) << "does not say where the demo went:\n" << run.out;

    const auto demo = readWav (demoFile);
    ASSERT_TRUE (demo.ok) << "no demo file";
    EXPECT_EQ (demo.audio.getNumChannels(), 2);
    EXPECT_EQ (demo.sampleRate, 48000.0);
    EXPECT_EQ (demo.audio.getNumSamples(), expectedLength (4 * 48000, 48000.0));
    EXPECT_NEAR (demo.audio.getMagnitude (0, demo.audio.getNumSamples()), 0.5f, 1.0e-4f) << "demo peak is not -6 dBFS";
    // The two level checks sit on different channels: the left over frames 0 to 47999, the right
    // over 144000 to 191999, the last second before the tail. A demo that is silent in one channel
    // or stops early fails at least one of them.
    EXPECT_GT (demo.audio.getRMSLevel (0, 0, 48000), 0.01f) << "the demo's first second is silent";
    EXPECT_GT (demo.audio.getRMSLevel (1, 3 * 48000, 48000), 0.01f) << "the demo's last second is silent";
}

TEST_F (RenderToolTest, DefaultBundleIsTheBuiltOneWhenNoneIsInstalled)
{
    // HOME is a scratch folder without ~/.vst3, so with no bundle in the system folders the
    // build tree's bundle is the one found.
#if ! JUCE_WINDOWS
    for (const auto* system : { "/usr/lib/vst3/KAVREL MOD Free.vst3", "/usr/local/lib/vst3/KAVREL MOD Free.vst3" })
        if (juce::File (system).exists())
            GTEST_SKIP() << "a bundle is installed system-wide (" << system << "), and the tool rightly takes it";
#endif

    const auto run = runRenderTool ({ "--list" }, folder);
    ASSERT_TRUE (succeeded (run));
    EXPECT_TRUE (run.out.contains (getBuiltBundle().getFullPathName())) << run.out;
}

TEST_F (RenderToolTest, DefaultBundleInTheUserFolderComesBeforeTheBuiltOne)
{
#if JUCE_WINDOWS
    GTEST_SKIP() << "Windows hosts have no per-user VST 3 folder";
#else
    // A HOME of this test's own whose ~/.vst3 holds the bundle (a link to the built one).
    const auto home = folder.getChildFile ("home");
    const auto installed = home.getChildFile (".vst3").getChildFile ("KAVREL MOD Free.vst3");
    ASSERT_TRUE (installed.getParentDirectory().createDirectory());
    ASSERT_TRUE (getBuiltBundle().createSymbolicLink (installed, false));

    // Copied into a string because the pointer from getenv may no longer be valid after setenv.
    // The child inherits this process's environment, so HOME has to be changed here, around the
    // run.
    const std::string previous = std::getenv ("HOME");
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    const auto run = runRenderTool ({ "--list" }, folder);
    // Put back before an ASSERT can leave the test, or later tests would look for bundles in this
    // one's folder.
    setenv ("HOME", previous.c_str(), 1);

    ASSERT_TRUE (succeeded (run));
    EXPECT_TRUE (run.out.contains (installed.getFullPathName())) << run.out;
#endif
}

TEST_F (RenderToolTest, ProgressShowsOnlyForLongInputs)
{
    // stderr is a file here, not a terminal.
    const auto shortInput = writeInput ("short.wav", 1, 8000.0, 8000 * 2);
    // Only the length differs, 2 s against 12 s, and 8 kHz keeps both files small. The length at
    // which progress starts lies somewhere between the two and is not pinned down here.
    const auto longInput = writeInput ("long.wav", 1, 8000.0, 8000 * 12);

    const auto quiet = render ({ shortInput.getFullPathName(), "short-out.wav" });
    ASSERT_TRUE (succeeded (quiet));
    EXPECT_FALSE (quiet.err.contains ("Rendering")) << quiet.err;

    const auto verbose = render ({ longInput.getFullPathName(), "long-out.wav" });
    ASSERT_TRUE (succeeded (verbose));
    EXPECT_TRUE (verbose.err.contains ("Rendering 50 %")) << verbose.err;
    EXPECT_TRUE (verbose.err.contains ("Rendering 100 %")) << verbose.err;
    EXPECT_FALSE (verbose.out.contains ("Rendering")) << "progress belongs on stderr";

    // The checks above cannot catch progress sent to the wrong stream: with both streams read,
    // runRenderTool files a line starting with "Rendering " under err wherever it came from. Here
    // stderr is discarded, so whatever arrives was written to stdout.
    const auto stdoutOnly = runRenderTool (
        { "--plugin", getBuiltBundle().getFullPathName(), longInput.getFullPathName(), "long-out-2.wav" }, folder,
        ToolStreams::stdoutOnly);
    ASSERT_TRUE (succeeded (stdoutOnly));
    EXPECT_TRUE (stdoutOnly.out.contains ("Wrote ")) << stdoutOnly.out;
    EXPECT_FALSE (stdoutOnly.out.contains ("Rendering")) << "progress went to stdout:\n" << stdoutOnly.out;
}

//==============================================================================
// The tremolo on a constant input draws its gain curve: with rate 1 Hz, depth 100 % and mix 100 %
// the left gain is 0.5 + 0.5 sin (2 pi t) from the first sample on (the LFO restarts when the
// transport starts playing, the settings are in place before it does), the right one 90 degrees
// ahead. Any block size gives the same curve.
namespace
{
    struct TremoloCase
    {
        const char* name;
        int numChannels;
        int blockSize;
    };

    void PrintTo (const TremoloCase& c, std::ostream* os) { *os << c.name; }
} // namespace

class RenderTremolo : public RenderToolTest, public ::testing::WithParamInterface<TremoloCase>
{};

TEST_P (RenderTremolo, DrawsTheLfoCurveFromTheFirstSample)
{
    const auto& c = GetParam();
    constexpr double sampleRate = 48000.0;
    constexpr int length = 60000; // 1.25 LFO cycles
    constexpr float level = 0.5f;

    juce::AudioBuffer<float> constant (c.numChannels, length);

    for (int ch = 0; ch < c.numChannels; ++ch)
        juce::FloatVectorOperations::fill (constant.getWritePointer (ch), level, length);

    ASSERT_TRUE (writeWav (folder.getChildFile ("in.wav"), constant, sampleRate, 32));

    const auto rendered = renderWav ({ "--type", "Tremolo", "--rate", "1", "--depth", "100", "--mix", "100", "--block",
                                       juce::String (c.blockSize), "in.wav", "out.wav" });
    ASSERT_TRUE (succeeded (rendered));
    const auto& output = rendered.output;
    ASSERT_EQ (output.audio.getNumChannels(), c.numChannels);
    ASSERT_EQ (output.audio.getNumSamples(), expectedLength (length, sampleRate));

    // Only the largest deviation is kept, with its place, so a wrong curve gives one message
    // instead of up to 120000.
    float worst = 0.0f;
    int worstAt = 0, worstChannel = 0;

    for (int ch = 0; ch < c.numChannels; ++ch)
    {
        // A quarter cycle is the right channel's 90 degrees. At frame 0 the left sine is 0, giving
        // 0.5 * 0.5 = 0.25, and the right one is 1, giving 0.5. At frame 36000, three quarters
        // through the cycle, the left falls to 0.
        const auto leadCycles = ch == 0 ? 0.0 : 0.25;

        for (int i = 0; i < length; ++i)
        {
            const auto lfo = std::sin (juce::MathConstants<double>::twoPi * (i / sampleRate + leadCycles));
            const auto expected = (float) (level * (0.5 + 0.5 * lfo));
            const auto error = std::abs (output.audio.getSample (ch, i) - expected);

            if (error > worst)
            {
                worst = error;
                worstAt = i;
                worstChannel = ch;
            }
        }
    }

    // The curve is steepest where the sine crosses zero, at 0.25 * 2 pi / 48000, about 0.000033
    // per frame. The limit therefore leaves room for rounding but not for a curve shifted by four
    // frames, which would be off by about 0.00013.
    EXPECT_LT (worst, 1.0e-4f) << "tremolo gain off by " << worst << " at sample " << worstAt << " of channel "
                               << worstChannel;
}

// The sizes make the input end at different places in a block: 60000 frames are 8571 blocks of 7
// with 3 left over, and 14 blocks of 4096 with 2656 left over. The LFO phase has to carry on
// across block borders for all of them to match one curve.
INSTANTIATE_TEST_SUITE_P (BlockSizes, RenderTremolo,
                          ::testing::Values (TremoloCase { "stereoBlock1", 2, 1 }, TremoloCase { "stereoBlock7", 2, 7 },
                                             TremoloCase { "stereoBlock64", 2, 64 },
                                             TremoloCase { "stereoBlock512", 2, 512 },
                                             TremoloCase { "stereoBlock4096", 2, 4096 },
                                             TremoloCase { "monoBlock512", 1, 512 }),
                          [] (const auto& info) { return std::string (info.param.name); });

// Every effect type, fully wet and deep, audibly changes the test signal; the same settings with
// the host bypass engaged do not (HostBypassPassesTheInputWhateverTheSettings).
class RenderEffectTypes : public RenderToolTest, public ::testing::WithParamInterface<const char*>
{};

// This shows only that each type does something: one sample that differs by more than 0.05, a
// tenth of the test signal's 0.5 peak, is enough. The shape of the effect is not checked here,
// apart from the peak staying below full scale.
TEST_P (RenderEffectTypes, ChangeTheSignal)
{
    const auto input = writeInput ("in.wav", 2, 48000.0, 48000);
    const auto original = readWav (input);

    const auto run =
        render ({ "--type", GetParam(), "--rate", "2", "--depth", "100", "--mix", "100", "in.wav", "out.wav" });
    ASSERT_TRUE (succeeded (run));

    const auto output = readWav (folder.getChildFile ("out.wav"));
    ASSERT_TRUE (output.ok);
    EXPECT_GT (maxDifference (output.audio, original.audio, 48000), 0.05f)
        << GetParam() << " left the signal as it was";
    EXPECT_LT (output.audio.getMagnitude (0, output.audio.getNumSamples()), 1.0f) << GetParam() << " output clips";
}

INSTANTIATE_TEST_SUITE_P (Types, RenderEffectTypes, ::testing::Values ("Chorus", "Flanger", "Phaser", "Tremolo"),
                          [] (const auto& info) { return std::string (info.param); });

//==============================================================================
// The value each option lands on, read back as the plug-in's own text.
namespace
{
    // An expected text is matched as the start of a line, so "Host bypass:" checks that the line
    // is there without fixing its state, while "Rate 0.50 Hz" fixes name, number and unit
    // together.
    struct SettingCase
    {
        const char* name;
        std::vector<const char*> arguments;
        std::vector<const char*> expectedLines; // "Name  Value" as --list prints them, spaces collapsed
    };

    void PrintTo (const SettingCase& c, std::ostream* os) { *os << c.name; }
} // namespace

class RenderSettings : public RenderToolTest, public ::testing::WithParamInterface<SettingCase>
{};

TEST_P (RenderSettings, LandOnThePluginsValues)
{
    juce::StringArray arguments { "--list" };

    for (auto* argument : GetParam().arguments)
        arguments.add (argument);

    const auto run = render (arguments);
    ASSERT_TRUE (succeeded (run));

    juce::StringArray lines;

    // Taken by value, since each line is rewritten. The inner loop repeats because one replace
    // only about halves a run of spaces: five become three, then two, then one. This keeps the
    // expected texts independent of the column widths --list uses.
    for (auto line : juce::StringArray::fromLines (run.out))
    {
        while (line.contains ("  "))
            line = line.replace ("  ", " ");

        lines.add (line.trim());
    }

    for (auto* expected : GetParam().expectedLines)
    {
        const auto found = std::any_of (lines.begin(), lines.end(),
                                        [&] (const juce::String& line) { return line.startsWith (expected); });
        EXPECT_TRUE (found) << "no line \"" << expected << "\" in\n" << run.out;
    }
}

// Some rows fix a rule as well as values. presetThenOverride gives --depth before --preset and
// still wants 70 %, so an explicit option must win even when the preset comes after it.
// typeInAnyCase and setByName require choices and parameter names to match regardless of case.
// topRate expects "10.0" with one decimal where the lower rates show two.
INSTANTIATE_TEST_SUITE_P (
    Options, RenderSettings,
    ::testing::Values (
        SettingCase { "defaults", {}, { "Type Chorus", "Rate 0.50 Hz", "Depth 50 %", "Mix 50 %", "Host bypass:" } },
        SettingCase { "tremolo",
                      { "--type", "Tremolo", "--rate", "5", "--depth", "40", "--mix", "100" },
                      { "Type Tremolo", "Rate 5.00 Hz", "Depth 40 %", "Mix 100 %" } },
        SettingCase { "typeInAnyCase", { "--type", "pHaSeR" }, { "Type Phaser" } },
        SettingCase { "flangerWithEquals", { "--type=Flanger", "--rate=0.2" }, { "Type Flanger", "Rate 0.20 Hz" } },
        SettingCase { "rangeEnds",
                      { "--rate", "0.05", "--depth", "0", "--mix", "100" },
                      { "Rate 0.05 Hz", "Depth 0 %", "Mix 100 %" } },
        SettingCase { "topRate", { "--rate", "10" }, { "Rate 10.0 Hz" } },
        SettingCase { "unitsAccepted", { "--rate", "2.5 Hz", "--depth", "75%" }, { "Rate 2.50 Hz", "Depth 75 %" } },
        SettingCase { "setByName", { "--set", "mix=25", "--set", "Type=Tremolo" }, { "Mix 25 %", "Type Tremolo" } },
        SettingCase {
            "preset", { "--preset", "wide chorus" }, { "Type Chorus", "Rate 0.35 Hz", "Depth 60 %", "Mix 60 %" } },
        SettingCase { "presetThenOverride",
                      { "--depth", "70", "--preset", "Tremolo" },
                      { "Type Tremolo", "Rate 5.00 Hz", "Depth 70 %", "Mix 100 %" } }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// Every failure and refusal: non-zero exit (no crash), one error line that names the problem, and
// every file as it was (checksums), no output left.
namespace
{
    // prepare is a function and not a ready list of arguments because it needs the scratch folder
    // of the running test: it creates the case's files there and returns the arguments that name
    // them. An empty array means the files could not be made, and the test skips the case.
    // expectedMessage may appear anywhere in err.
    struct ErrorCase
    {
        const char* name;
        std::function<juce::StringArray (const juce::File& folder)> prepare; // returns the arguments
        const char* expectedMessage;
        int expectedStatus;
    };

    void PrintTo (const ErrorCase& c, std::ostream* os) { *os << c.name; }
} // namespace

class RenderErrors : public RenderToolTest, public ::testing::WithParamInterface<ErrorCase>
{};

TEST_P (RenderErrors, FailCleanly)
{
    const auto& c = GetParam();
    const auto arguments = c.prepare (folder);

    if (arguments.isEmpty())
        GTEST_SKIP()
            << "this system cannot make the files the case needs (a symbolic link needs a privilege on Windows)";

    // Taken after prepare, so its files belong to the starting state, and before the run, so a
    // leftover temporary file or a touched input shows in the last comparison.
    const auto before = snapshotOfFolder();

    const auto run = runRenderTool (arguments, folder);

    ASSERT_TRUE (run.exited) << "the tool crashed: " << run.describe();
    EXPECT_EQ (run.exitCode, c.expectedStatus) << run.describe();
    EXPECT_TRUE (run.err.contains (c.expectedMessage)) << "expected \"" << c.expectedMessage << "\" in: " << run.err;
    EXPECT_TRUE (run.err.startsWith ("kavrel-render: error: ")) << run.err;
    // trimEnd drops the final newline, which fromLines would otherwise turn into an extra empty
    // line and count.
    EXPECT_EQ (juce::StringArray::fromLines (run.err.trimEnd()).size(), 1) << "not one error line:\n" << run.err;
    EXPECT_EQ (snapshotOfFolder(), before) << "files were created, changed or removed";
}

namespace
{
    juce::String bundle() { return getBuiltBundle().getFullPathName(); }

    juce::File writeSignal (const juce::File& folder, const char* name, int numChannels)
    {
        const auto file = folder.getChildFile (name);
        writeWav (file, makeTestSignal (numChannels, 48000.0, 4800), 48000.0, 24);
        return file;
    }

    // The render of in.wav into `output` with --force, which must still refuse to touch the input.
    juce::StringArray forcedOnto (const juce::File& folder, const juce::String& output)
    {
        writeSignal (folder, "in.wav", 2);
        return { "--plugin", bundle(), "--force", "in.wav", output };
    }

    juce::File writeFlac (const juce::File& folder, const char* name, double seconds)
    {
        const auto file = folder.getChildFile (name);
        writeSoundFile (file, makeTestSignal (2, 48000.0, (int) (seconds * 48000.0)), 48000.0,
                        SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
        return file;
    }

    juce::StringArray renderArgs (const juce::File& folder, juce::StringArray options)
    {
        // The bundle goes in first and "--plugin" then in front of it, so the pair ends up in the
        // right order. { "--depth", "150" } becomes --plugin, the bundle, --depth, 150, the path
        // of in.wav, out.wav.
        options.insert (0, bundle());
        options.insert (0, "--plugin");
        options.add (writeSignal (folder, "in.wav", 2).getFullPathName());
        options.add ("out.wav");
        return options;
    }
} // namespace

// The status separates two kinds of failure. 2 is expected where the command line itself is wrong,
// such as an unknown option, a bad value for --block or no output name. 1 is expected where a
// file, the plug-in or a parameter value is refused, so --block 0 gives 2 and --depth 150 gives 1.
// The cases built by forcedOnto pass --force, so their refusal cannot come from the plain check
// for an existing output.
INSTANTIATE_TEST_SUITE_P (
    Cases, RenderErrors,
    ::testing::Values (
        ErrorCase { "missingInput",
                    [] (const juce::File&) {
                        return juce::StringArray { "--plugin", bundle(), "nothing.wav", "out.wav" };
                    },
                    "input file not found", 1 },
        ErrorCase { "inputIsNotAudio",
                    [] (const juce::File& f)
                    {
                        f.getChildFile ("text.wav").replaceWithText ("this is not audio\n");
                        return juce::StringArray { "--plugin", bundle(), "text.wav", "out.wav" };
                    },
                    "cannot read \"", 1 },
        ErrorCase { "threeChannels",
                    [] (const juce::File& f)
                    {
                        writeSignal (f, "three.wav", 3);
                        return juce::StringArray { "--plugin", bundle(), "three.wav", "out.wav" };
                    },
                    "has 3 channels; only mono and stereo", 1 },
        ErrorCase { "outputIsTheInput", [] (const juce::File& f) { return forcedOnto (f, "in.wav"); },
                    "is the input file", 1 },
        ErrorCase { "outputIsTheInputSpelledWithDot", [] (const juce::File& f) { return forcedOnto (f, "./in.wav"); },
                    "is the input file", 1 },
        ErrorCase { "outputIsASymlinkToTheInput",
                    [] (const juce::File& f)
                    {
                        auto arguments = forcedOnto (f, "link.wav");
#if JUCE_WINDOWS
                        // Windows lets only some accounts make symbolic links (and Wine none).
                        std::error_code error;
                        // The overload with an error code reports failure instead of throwing,
                        // which lets the case return no arguments and be skipped.
                        std::filesystem::create_symlink ("in.wav", toPath (f.getChildFile ("link.wav")), error);

                        if (error)
                            return juce::StringArray();
#else
                        // The target is stored as written and resolved from the link's own folder,
                        // so link.wav leads to the in.wav beside it. A failure here throws and
                        // fails the test instead of skipping it.
                        std::filesystem::create_symlink ("in.wav", toPath (f.getChildFile ("link.wav")));
#endif
                        return arguments;
                    },
                    "is the input file", 1 },
        ErrorCase { "outputIsAHardLinkToTheInput",
                    [] (const juce::File& f)
                    {
                        auto arguments = forcedOnto (f, "hard.wav");
                        // A hard link is a second name for the same file, and nothing in its path
                        // leads back to in.wav. Comparing resolved paths would miss it, so the
                        // case demands that the tool recognise the file itself.
                        std::filesystem::create_hard_link (toPath (f.getChildFile ("in.wav")),
                                                           toPath (f.getChildFile ("hard.wav")));
                        return arguments;
                    },
                    "is the input file", 1 },
        ErrorCase { "batchIntoTheInputsFolder",
                    [] (const juce::File& f)
                    {
                        writeSignal (f, "in.wav", 2);
                        // Here -o names a folder, so the output takes the input's name inside it.
                        // In the input's own folder that is in.wav again.
                        return juce::StringArray { "--plugin", bundle(), "--force", "-o", ".", "in.wav" };
                    },
                    "is the input file", 1 },
        ErrorCase { "existingOutputWithoutForce",
                    [] (const juce::File& f)
                    {
                        writeSignal (f, "out.wav", 1);
                        return renderArgs (f, {});
                    },
                    "out.wav\" exists; use --force (-f) to replace it", 1 },
        ErrorCase { "unknownOutputExtension",
                    [] (const juce::File& f)
                    {
                        writeSignal (f, "in.wav", 2);
                        return juce::StringArray { "--plugin", bundle(), "in.wav", "out.mp3" };
                    },
                    "cannot tell the output format from the name", 1 },
        ErrorCase { "unknownFormatOption",
                    [] (const juce::File& f) {
                        return renderArgs (f, { "--format", "mp3" });
                    },
                    "invalid value \"mp3\" for --format", 2 },
        ErrorCase { "flacWith32Bits",
                    [] (const juce::File& f)
                    {
                        writeSignal (f, "in.wav", 2);
                        return juce::StringArray { "--plugin", bundle(), "--bits", "32", "in.wav", "out.flac" };
                    },
                    "FLAC holds 16 or 24 bits", 1 },
        ErrorCase { "truncatedFlac",
                    [] (const juce::File& f)
                    {
                        // Keeping the first third of the bytes leaves the header at the start of
                        // the file in place, so the damage lies in the audio data that follows.
                        // The snapshot comparison also requires that no partly written out.flac
                        // stays behind.
                        const auto flac = writeFlac (f, "cut.flac", 2.0);
                        juce::MemoryBlock bytes;
                        flac.loadFileAsData (bytes);
                        flac.replaceWithData (bytes.getData(), bytes.getSize() / 3);
                        return juce::StringArray { "--plugin", bundle(), "cut.flac", "out.flac" };
                    },
                    "truncated or damaged", 1 },
        ErrorCase { "zeroFrames",
                    [] (const juce::File& f)
                    {
                        // Written straight from an empty buffer, since makeTestSignal sets a
                        // sample and so needs at least one. The result is a WAV with a header and
                        // no frames.
                        writeWav (f.getChildFile ("empty.wav"), juce::AudioBuffer<float> (2, 0), 48000.0, 24);
                        return juce::StringArray { "--plugin", bundle(), "empty.wav", "out.wav" };
                    },
                    "holds no audio (0 samples)", 1 },
        ErrorCase { "fourChannelFlac",
                    [] (const juce::File& f)
                    {
                        writeSoundFile (f.getChildFile ("quad.flac"), makeTestSignal (4, 48000.0, 4800), 48000.0,
                                        SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
                        return juce::StringArray { "--plugin", bundle(), "quad.flac", "out.flac" };
                    },
                    "has 4 channels; only mono and stereo", 1 },
        ErrorCase { "severalInputsIntoAFile",
                    [] (const juce::File& f)
                    {
                        writeSignal (f, "a.wav", 2);
                        writeSignal (f, "b.wav", 2);
                        return juce::StringArray { "--plugin", bundle(), "-o", "out.wav", "a.wav", "b.wav" };
                    },
                    "with several inputs, -o must name an existing folder", 1 },
        ErrorCase { "batchFolderMissing",
                    [] (const juce::File& f)
                    {
                        writeSignal (f, "a.wav", 2);
                        // The trailing slash marks the name as a folder even with a single input.
                        // The tool must neither create that folder nor write a file called
                        // "rendered".
                        return juce::StringArray { "--plugin", bundle(), "-o", "rendered/", "a.wav" };
                    },
                    "the output folder does not exist", 1 },
        ErrorCase { "unknownType",
                    [] (const juce::File& f) {
                        return renderArgs (f, { "--type", "Wobble" });
                    },
                    "unknown Type \"Wobble\" (choose one of: Chorus, Flanger, Phaser, Tremolo)", 1 },
        ErrorCase { "depthAboveRange",
                    [] (const juce::File& f) {
                        return renderArgs (f, { "--depth", "150" });
                    },
                    "Depth 150 is out of range", 1 },
        ErrorCase { "rateBelowRange",
                    [] (const juce::File& f) {
                        return renderArgs (f, { "--rate", "0.01" });
                    },
                    "Rate 0.01 is out of range", 1 },
        ErrorCase { "rateNotANumber",
                    [] (const juce::File& f) {
                        return renderArgs (f, { "--rate", "fast" });
                    },
                    "invalid Rate \"fast\"", 1 },
        ErrorCase { "wrongUnit",
                    [] (const juce::File& f) {
                        // The unit is known but belongs to another parameter: "2.5 Hz" is accepted
                        // for --rate in RenderSettings. The number 50 is in range for Mix, so only
                        // the unit can cause the refusal.
                        return renderArgs (f, { "--mix", "50 Hz" });
                    },
                    "invalid Mix \"50 Hz\"", 1 },
        ErrorCase { "unknownParameter",
                    [] (const juce::File& f) {
                        return renderArgs (f, { "--set", "Feedback=10" });
                    },
                    "unknown parameter \"Feedback\" (parameters: Type, Rate, Depth, Mix)", 1 },
        ErrorCase { "unknownPreset",
                    [] (const juce::File& f) {
                        return renderArgs (f, { "--preset", "Jet" });
                    },
                    "unknown preset \"Jet\"", 1 },
        ErrorCase { "unknownOption",
                    [] (const juce::File& f) {
                        return renderArgs (f, { "--feedback", "3" });
                    },
                    "unknown option \"--feedback\"", 2 },
        ErrorCase { "blockSizeZero",
                    [] (const juce::File& f) {
                        return renderArgs (f, { "--block", "0" });
                    },
                    "invalid value \"0\" for --block", 2 },
        ErrorCase { "jobsZero",
                    [] (const juce::File& f) {
                        return renderArgs (f, { "-j", "0" });
                    },
                    "invalid value \"0\" for -j", 2 },
        ErrorCase { "jobsNotANumber",
                    [] (const juce::File& f) {
                        return renderArgs (f, { "--jobs", "all" });
                    },
                    "invalid value \"all\" for --jobs", 2 },
        ErrorCase { "tempoZero",
                    [] (const juce::File& f) {
                        return renderArgs (f, { "--bpm", "0" });
                    },
                    "invalid value \"0\" for --bpm", 2 },
        ErrorCase { "missingOutputName",
                    [] (const juce::File& f)
                    {
                        writeSignal (f, "in.wav", 1);
                        return juce::StringArray { "--plugin", bundle(), "in.wav" };
                    },
                    "no output file given", 2 },
        ErrorCase { "outputFolderMissing",
                    [] (const juce::File& f)
                    {
                        writeSignal (f, "in.wav", 2);
                        return juce::StringArray { "--plugin", bundle(), "in.wav", "no/such/folder/out.wav" };
                    },
                    "the output folder does not exist", 1 },
        ErrorCase { "pluginNotFound",
                    [] (const juce::File& f)
                    {
                        writeSignal (f, "in.wav", 2);
                        return juce::StringArray { "--plugin", "Missing.vst3", "in.wav", "out.wav" };
                    },
                    "plug-in not found", 1 },
        ErrorCase { "pluginNotLoadable",
                    [] (const juce::File& f)
                    {
                        // The bundle gets the folder layout of a VST 3 plug-in with a text file in
                        // place of its binary. The failure then comes from loading that binary and
                        // not from a missing bundle, as it does in pluginNotFound.
                        writeSignal (f, "in.wav", 2);
#if JUCE_WINDOWS
                        const auto binary = f.getChildFile ("Broken.vst3/Contents/x86_64-win/Broken.vst3");
#else
                        const auto binary = f.getChildFile ("Broken.vst3/Contents/x86_64-linux/Broken.so");
#endif
                        binary.getParentDirectory().createDirectory();
                        binary.replaceWithText ("not a shared object");
                        return juce::StringArray { "--plugin", "Broken.vst3", "in.wav", "out.wav" };
                    },
                    "could not load the plug-in", 1 }),
    [] (const auto& info) { return std::string (info.param.name); });

// --force permits the overwrite, so the old file survives only if the tool leaves it alone until a
// render has worked. The unknown type supplies the failure, and the folder listing shows that no
// temporary file was left either.
TEST_F (RenderToolTest, FailedRenderLeavesAnExistingOutputUntouched)
{
    const auto input = writeInput ("in.wav", 2, 48000.0, 4800);
    const auto output = folder.getChildFile ("out.wav");
    ASSERT_TRUE (output.replaceWithText ("previous render"));

    const auto run = render ({ "--force", "--type", "Wobble", input.getFullPathName(), output.getFullPathName() });
    ASSERT_TRUE (run.exited && run.exitCode != 0) << run.describe();
    EXPECT_EQ (output.loadFileAsString(), juce::String ("previous render"));
    EXPECT_EQ (filesInFolder(), juce::StringArray ({ "in.wav", "out.wav" }));
}

// The run also covers the named forms -i and -o in place of bare file names. The old content is
// plain text, so a readable WAV under the same name can only come from this render.
TEST_F (RenderToolTest, SuccessfulRenderReplacesAnExistingOutput)
{
    const auto input = writeInput ("in.wav", 1, 48000.0, 4800);
    const auto output = folder.getChildFile ("out.wav");
    ASSERT_TRUE (output.replaceWithText ("previous render"));

    const auto run = render ({ "-f", "-i", input.getFullPathName(), "-o", "out.wav" });
    ASSERT_TRUE (succeeded (run));
    EXPECT_TRUE (readWav (output).ok) << "the old output was not replaced";
    EXPECT_EQ (filesInFolder(), juce::StringArray ({ "in.wav", "out.wav" }));
}

#if JUCE_WINDOWS
// Windows keeps a file that another program holds open (without FILE_SHARE_DELETE) from being
// replaced: the render fails with one error line and the held file and its folder stay as they were.
TEST_F (RenderToolTest, AnOutputHeldOpenByAnotherProgramIsLeftAsItWas)
{
    writeInput ("in.wav", 2, 48000.0, 4800);
    const auto output = folder.getChildFile ("out.wav");
    ASSERT_TRUE (output.replaceWithText ("previous render"));
    const auto before = snapshotOfFolder();

    const auto held = CreateFileW (output.getFullPathName().toWideCharPointer(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE (held, INVALID_HANDLE_VALUE);
    const auto run = render ({ "--force", "in.wav", "out.wav" });
    // Closed before the ASSERTs, which may leave the test early, and before the snapshot reads the
    // folder again.
    CloseHandle (held);

    ASSERT_TRUE (run.exited) << run.describe();
    EXPECT_EQ (run.exitCode, 1) << run.describe();
    EXPECT_TRUE (run.err.startsWith ("kavrel-render: error: cannot replace \"" + output.getFullPathName() + "\": "))
        << run.err;
    EXPECT_EQ (juce::StringArray::fromLines (run.err.trimEnd()).size(), 1) << "not one error line:\n" << run.err;
    EXPECT_EQ (snapshotOfFolder(), before) << "files were created, changed or removed";
}
#endif

// Names beyond ASCII (here also beyond any Western code page) reach the tool on its command line,
// libsndfile opens them, and the tool's report names them in UTF-8.
TEST_F (RenderToolTest, FileNamesBeyondAsciiRenderAndAreReported)
{
    // CharPointer_UTF8 tells JUCE how to decode the bytes, because juce::String expects a plain
    // char literal to hold ASCII only.
    const juce::String inputName (juce::CharPointer_UTF8 ("Gr\u00fc\u00dfe \u97f3.wav"));
    const juce::String outputName (juce::CharPointer_UTF8 ("Ausgabe \u00e9\u97f3.flac"));
    const auto input = writeInput (inputName, 2, 48000.0, 4800);
    ASSERT_TRUE (input.existsAsFile());

    const auto flac = renderSoundFile ({ "--bits", "24", inputName, outputName }, outputName);
    ASSERT_TRUE (succeeded (flac));
    const auto& [run, rendered] = flac;

    const auto output = folder.getChildFile (outputName);
    EXPECT_EQ (rendered.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_EQ (rendered.audio.getNumSamples(), expectedLength (4800, 48000.0));
    EXPECT_TRUE (run.out.contains ("Wrote " + output.getFullPathName() + " (")) << run.out;
    EXPECT_TRUE (run.out.contains (input.getFullPathName())) << run.out;
    EXPECT_EQ (filesInFolder(), juce::StringArray (outputName, inputName)) << "temporary files left behind";

    // A missing input named so is reported by its name; the file that was to be replaced stays.
    const auto before = checksumOf (input);
    // The roles are swapped here: the first name has no file behind it, and the existing input
    // stands as the output. With -f a replacement would be allowed, so the unchanged checksum
    // shows that the missing input stopped the run before that file was touched.
    const auto missing = render ({ "-f", outputName.replace (".flac", ".wav"), inputName });
    ASSERT_TRUE (missing.exited) << missing.describe();
    EXPECT_EQ (missing.exitCode, 1) << missing.describe();
    EXPECT_TRUE (missing.err.contains ("input file not found: \""
                                       + folder.getChildFile (outputName.replace (".flac", ".wav")).getFullPathName()
                                       + "\""))
        << missing.err;
    EXPECT_EQ (checksumOf (input), before);
}

TEST_F (RenderToolTest, HelpDescribesUsage)
{
    const auto run = runRenderTool ({ "--help" }, folder);
    ASSERT_TRUE (succeeded (run));

    for (auto* option : { "--plugin", "--type", "--rate", "--depth", "--mix", "--bypass", "--block", "--bpm", "--ppq",
                          "--preset", "--list", "--bits", "--format", "--force", "--no-dither", "TPDF dither" })
        EXPECT_TRUE (run.out.contains (option)) << option << " missing from --help";
}

#if ! JUCE_WINDOWS
TEST_F (RenderToolTest, AnInputThatIsNotARegularFileIsRefusedAtOnce)
{
    const auto fifo = folder.getChildFile ("pipe.wav");
    // Opening a FIFO for reading normally blocks until someone opens it for writing, so a tool
    // that simply opened its input would hang here.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // Should the tool wait on the FIFO after all, a writer that comes after 20 s ends its wait,
    // so that the test fails instead of hanging.
    std::atomic<bool> finished { false };
    std::thread unblocker (
        [&]
        {
            const auto end = juce::Time::getMillisecondCounter() + 20000;

            while (! finished && juce::Time::getMillisecondCounter() < end)
                juce::Thread::sleep (10);

            // With O_NONBLOCK the open fails at once when no reader is there, so this thread
            // cannot get stuck itself. When one is waiting, the open and close let it go on to an
            // end of file. The 20 s lie well inside runRenderTool's 180 s, so a waiting tool is
            // released before the watchdog would kill it.
            if (! finished)
                if (const auto fd = open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
                    close (fd);
        });

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    const auto run = render ({ "pipe.wav", "out.wav" });
    const auto waited = juce::Time::getMillisecondCounterHiRes() - t0;
    // Set before the join, which would otherwise last until the 20 s are up. Both come ahead of
    // the ASSERT, because destroying a thread that is still joinable ends the whole test program.
    finished = true;
    unblocker.join();

    ASSERT_TRUE (run.exited) << run.describe();
    // The limit lies below the 20 s after which the FIFO is released, so a tool that had to be
    // released cannot pass.
    EXPECT_LT (waited, 15000.0) << "the tool waited on the FIFO";
    EXPECT_EQ (run.exitCode, 1) << run.describe();
    EXPECT_TRUE (run.err.contains ("\"" + fifo.getFullPathName() + "\" is not a regular file")) << run.err;
    EXPECT_EQ (filesInFolder(), juce::StringArray ({ "pipe.wav" })) << "a refused input left an output behind";
}
#endif

// The tool writes its output into a temporary file that it creates itself: whatever is already
// at that name (a file, or a link someone planted there) is neither followed nor truncated.
TEST_F (RenderToolTest, TheTemporaryOutputIsOnlyEverAFileTheToolCreated)
{
    const auto victim = folder.getChildFile ("victim.txt");
    ASSERT_TRUE (victim.replaceWithText ("keep me"));
    juce::String error;

    // Called in the test's own process, without the tool. A negative result means that no file was
    // opened, and the error text must name the path so that a user can tell which file was in the
    // way.
    EXPECT_LT (kavrel::render::createNewFileForWriting (victim, error), 0) << "an existing file was opened for writing";
    EXPECT_TRUE (error.contains (victim.getFullPathName())) << error;

#if ! JUCE_WINDOWS
    const auto planted = folder.getChildFile ("planted.wav");
    // The link leads to an existing file that could well be opened, so refusing it means that the
    // link's own name counts as taken.
    ASSERT_EQ (symlink (victim.getFullPathName().toRawUTF8(), planted.getFullPathName().toRawUTF8()), 0);
    EXPECT_LT (kavrel::render::createNewFileForWriting (planted, error), 0) << "a planted link was followed";
#endif

    EXPECT_EQ (victim.loadFileAsString(), "keep me") << "the file at the name was changed";

    const auto fresh = folder.getChildFile ("fresh.wav");
    // The counterpart to the refusals: a function that failed every time would pass the checks
    // above. The caller owns the descriptor and has to close it.
    const auto descriptor = kavrel::render::createNewFileForWriting (fresh, error);
    ASSERT_GE (descriptor, 0) << error;
    close (descriptor);
    EXPECT_TRUE (fresh.existsAsFile());
}
