/*
 * Runs the render tool on several inputs with one output folder and checks the three things a
 * caller sees: exit status, printed lines and the files left on disk. Each test makes its inputs
 * in the scratch folder, calls render() with names relative to that folder, then reads back or
 * checksums what landed in the output folder. One bad or refused input must cost only its own
 * output, yet still turn the exit status to 1. The later tests build on this with name clashes,
 * --force and parallel jobs, where the bytes and the order of lines must not depend on the number
 * of jobs.
 */
#include "RenderToolFixture.h"

#include <sndfile.h>

using namespace kavrel::test;

namespace
{
    // Matches only at the start of a line, so a prefix quoted in the middle of a message is not
    // counted. Tests compare the result with an exact number, which catches repeated lines as well
    // as absent ones.
    int countLines (const juce::String& text, const juce::String& start)
    {
        int count = 0;

        for (const auto& line : juce::StringArray::fromLines (text))
            count += line.startsWith (start) ? 1 : 0;

        return count;
    }
} // namespace

class RenderBatch : public RenderToolTest
{
protected:
    // The base class must go first: it sets `folder` and empties it, so an output folder made
    // earlier would be deleted again.
    void SetUp() override
    {
        RenderToolTest::SetUp();
        outputs = folder.getChildFile ("rendered");
        ASSERT_TRUE (outputs.createDirectory().wasOk());
    }

    // Writes 8000 samples at 44.1 kHz. The name may contain a subfolder, which the tests create
    // beforehand. The check is an EXPECT because gtest's ASSERT macros return without a value and
    // cannot be used in a function that returns one.
    juce::File makeInput (const char* name, int format, int numChannels = 2)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (writeSoundFile (file, makeTestSignal (numChannels, 44100.0, 8000), 44100.0, format)) << name;
        return file;
    }

    // The folder the tests pass as "-o rendered"; its full path is what the tool prints in its
    // messages.
    juce::File outputs;
};

TEST_F (RenderBatch, OneUnreadableFileAmongThreeStopsNothingElse)
{
    makeInput ("a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    folder.getChildFile ("broken.wav").replaceWithText ("not audio at all\n");
    makeInput ("c.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1);

    const auto run = render ({ "--type", "Phaser", "--mix", "60", "-o", "rendered", "a.flac", "broken.wav", "c.aiff" });
    ASSERT_TRUE (run.exited) << run.describe();
    EXPECT_EQ (run.exitCode, 1) << "a failed file must make the exit status say so\n" << run.describe();

    // Exactly one error line also shows that neither good file was reported as failed.
    EXPECT_EQ (countLines (run.err, "kavrel-render: error: "), 1) << run.err;
    EXPECT_TRUE (run.err.contains ("kavrel-render: error: broken.wav: cannot read")) << run.err;
    // The number in brackets is the input's place on the command line, and a failed input keeps
    // its place: c.aiff is still 3 of 3.
    EXPECT_EQ (countLines (run.out, "[1/3] a.flac -> "), 1) << run.out;
    EXPECT_EQ (countLines (run.out, "[2/3] broken.wav: failed"), 1) << run.out;
    EXPECT_EQ (countLines (run.out, "[3/3] c.aiff -> "), 1) << run.out;
    EXPECT_TRUE (run.out.contains ("Rendered 2 of 3 files into " + outputs.getFullPathName() + "; failed: broken.wav"))
        << run.out;

    const auto flac = readSoundFile (outputs.getChildFile ("a.flac"));
    const auto aiff = readSoundFile (outputs.getChildFile ("c.aiff"));
    ASSERT_TRUE (flac.ok && aiff.ok) << "the good files were not rendered";
    EXPECT_EQ (flac.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_EQ (aiff.format, SF_FORMAT_AIFF | SF_FORMAT_FLOAT) << "an .aiff output defaults to 32-bit float (AIFF-C)";
    EXPECT_EQ (aiff.audio.getNumChannels(), 1);
    // 8000 input samples plus the 0.3 s tail, 13230 samples at 44.1 kHz, make 21230.
    EXPECT_EQ (flac.audio.getNumSamples(), expectedLength (8000, 44100.0));
    EXPECT_FALSE (outputs.getChildFile ("broken.wav").exists());
    // Hidden files count here too, since findFiles alone does not leave them out.
    EXPECT_EQ (outputs.getNumberOfChildFiles (juce::File::findFiles), 2) << "temporary files left behind";

    // Each file gets a fresh plug-in: the third, after a failure and another render, is exactly
    // what rendering it on its own gives.
    const auto alone = render ({ "--type", "Phaser", "--mix", "60", "c.aiff", "c-alone.aiff" });
    ASSERT_TRUE (succeeded (alone));
    EXPECT_EQ (checksumOf (folder.getChildFile ("c-alone.aiff")), checksumOf (outputs.getChildFile ("c.aiff")))
        << "a file rendered in a batch differs from the same file rendered alone";
}

TEST_F (RenderBatch, FormatOptionGivesEveryOutputItsExtension)
{
    // Neither input is a 16-bit FLAC, so container and bit depth in the outputs can only come from
    // the options.
    makeInput ("drums.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    makeInput ("bass.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1);

    const auto run = render ({ "--format", "flac", "--bits", "16", "-o", "rendered", "drums.wav", "bass.ogg" });
    ASSERT_TRUE (succeeded (run));
    EXPECT_TRUE (run.out.contains ("Rendered 2 of 2 files")) << run.out;

    for (auto* name : { "drums.flac", "bass.flac" })
    {
        const auto output = readSoundFile (outputs.getChildFile (name));
        ASSERT_TRUE (output.ok) << name << " missing";
        EXPECT_EQ (output.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << name;
    }
}

TEST_F (RenderBatch, RefusesPerFileAndLeavesEveryFileAsItWas)
{
    // rendered/a.wav is an input and also where a.wav would go: neither may be written over,
    // force or not; b.wav exists in the folder and needs --force.
    makeInput ("a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    makeInput ("b.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    makeInput ("rendered/a.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    makeInput ("rendered/b.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // Taken after all four inputs exist, so any file the refused run adds, removes or alters shows
    // up as a difference.
    const auto before = snapshotOfFolder();
    // The forced run is meant to change b.wav, so the whole snapshot cannot be compared after it;
    // these two checksums follow each file separately.
    const auto inputBefore = checksumOf (outputs.getChildFile ("a.wav"));
    const auto oldOutput = checksumOf (outputs.getChildFile ("b.wav"));

    const auto run = render ({ "-o", "rendered", "a.wav", "rendered/a.wav", "b.wav" });
    ASSERT_TRUE (run.exited && run.exitCode == 1) << run.describe();
    // One refusal per input: a.wav would land on another input, rendered/a.wav on itself, and
    // b.wav on an existing file.
    EXPECT_EQ (countLines (run.err, "kavrel-render: error: "), 3) << run.err;
    EXPECT_TRUE (run.err.contains ("kavrel-render: error: a.wav: the output \""
                                   + outputs.getChildFile ("a.wav").getFullPathName() + "\" is the input"))
        << run.err;
    EXPECT_TRUE (run.err.contains ("kavrel-render: error: rendered/a.wav: the output \""
                                   + outputs.getChildFile ("a.wav").getFullPathName() + "\" is the input file"))
        << run.err;
    EXPECT_TRUE (run.err.contains ("b.wav\" exists; use --force (-f) to replace it")) << run.err;
    EXPECT_EQ (snapshotOfFolder(), before) << "a refused batch changed files";

    // With --force only b.wav is replaced; a.wav still cannot land on an input.
    const auto forced = render ({ "-f", "-o", "rendered", "a.wav", "rendered/a.wav", "b.wav" });
    ASSERT_TRUE (forced.exited && forced.exitCode == 1) << forced.describe();
    EXPECT_EQ (countLines (forced.err, "kavrel-render: error: "), 2) << forced.err;
    EXPECT_TRUE (forced.out.contains ("Rendered 1 of 3 files")) << forced.out;
    // The old b.wav holds 8000 samples and a render adds the tail, so a replaced file cannot have
    // the same bytes.
    EXPECT_NE (checksumOf (outputs.getChildFile ("b.wav")), oldOutput) << "--force did not replace the existing output";
    EXPECT_EQ (checksumOf (outputs.getChildFile ("a.wav")), inputBefore) << "an input was written over";
}

TEST_F (RenderBatch, TwoInputsOfTheSameNameDoNotOverwriteEachOther)
{
    ASSERT_TRUE (folder.getChildFile ("take1").createDirectory().wasOk());
    ASSERT_TRUE (folder.getChildFile ("take2").createDirectory().wasOk());
    // Mono here and stereo below, so the channel count of the output tells which input it came
    // from.
    makeInput ("take1/vocal.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1);
    makeInput ("take2/vocal.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2);

    // Given -f, the tool may replace files from earlier runs, but the second vocal.wav must still
    // be refused because this same run wrote the first.
    const auto run = render ({ "-f", "-o", "rendered", "take1/vocal.wav", "take2/vocal.wav" });
    ASSERT_TRUE (run.exited && run.exitCode == 1) << run.describe();
    EXPECT_TRUE (run.err.contains ("was already written from")) << run.err;

    const auto output = readSoundFile (outputs.getChildFile ("vocal.wav"));
    ASSERT_TRUE (output.ok);
    EXPECT_EQ (output.audio.getNumChannels(), 1) << "the second input replaced the first one's output";
}

TEST_F (RenderBatch, FilesRenderedAtOnceGiveTheBytesAndLinesOfOneAfterTheOther)
{
    // Formats, channel counts and lengths that differ, a file that fails in the middle, and a
    // long file first, so that later ones finish before it when they render at once.
    {
        // Written directly because makeInput has a fixed length: 96000 samples are twelve times
        // its 8000.
        const auto file = folder.getChildFile ("long.wav");
        ASSERT_TRUE (
            writeSoundFile (file, makeTestSignal (2, 48000.0, 96000), 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_24));
    }
    makeInput ("b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1);
    makeInput ("c.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24);
    folder.getChildFile ("broken.wav").replaceWithText ("not audio at all\n");
    makeInput ("e.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1);
    makeInput ("f.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16);

    const juce::StringArray inputs { "long.wav", "b.flac", "c.aiff", "broken.wav", "e.wav", "f.w64" };

    // Each run gets an output folder of its own, so the second is not refused for existing files
    // and both sets remain for comparison.
    const auto runInto = [&] (const char* target, const char* jobs)
    {
        EXPECT_TRUE (folder.getChildFile (target).createDirectory().wasOk());
        juce::StringArray args { "--type", "Flanger", "--mix", "70", "--bits", "24", "-j", jobs, "-o", target };
        args.addArray (inputs);
        return render (args);
    };

    const auto serial = runInto ("serial", "1");
    const auto parallel = runInto ("parallel", "4");

    for (const auto* run : { &serial, &parallel })
    {
        ASSERT_TRUE (run->exited) << run->describe();
        // Status 1 is expected from both runs, because broken.wav fails in each.
        EXPECT_EQ (run->exitCode, 1) << run->describe();
    }

    // The same lines in the same order, apart from the folder's name.
    const auto withoutFolder = [this] (const juce::String& text, const char* target)
    { return text.replace (folder.getChildFile (target).getFullPathName(), "OUT"); };

    EXPECT_EQ (withoutFolder (parallel.out, "parallel"), withoutFolder (serial.out, "serial"));
    EXPECT_EQ (withoutFolder (parallel.err, "parallel"), withoutFolder (serial.err, "serial"));
    // Six lines for six inputs: the failed one gets its progress line too.
    EXPECT_EQ (countLines (parallel.out, "["), 6) << parallel.out;
    EXPECT_TRUE (parallel.out.contains ("Rendered 5 of 6 files into ")) << parallel.out;

    for (const auto* name : { "long.wav", "b.flac", "c.aiff", "e.wav", "f.w64" })
    {
        const auto a = folder.getChildFile ("serial").getChildFile (name),
                   b = folder.getChildFile ("parallel").getChildFile (name);
        // Existence comes first, so that the checksums below compare two real files.
        ASSERT_TRUE (a.existsAsFile() && b.existsAsFile()) << name;
        EXPECT_EQ (checksumOf (b), checksumOf (a)) << name << " differs from the one rendered alone";
    }

    EXPECT_FALSE (folder.getChildFile ("parallel/broken.wav").exists());
    // Six inputs less broken.wav leave five entries; folders are counted as well, hidden entries
    // are not.
    EXPECT_EQ (folder.getChildFile ("parallel")
                   .getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles),
               5)
        << "temporary files were left behind";
}
