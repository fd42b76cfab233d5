// kavrel-render and VST 3 preset files: --save-vstpreset writes the command line's settings as a
// .vstpreset, --vstpreset applies one (the build's factory preset files, or one a host saved)
// before rendering; a file that is not a preset of this plug-in is refused and nothing is written.
#include "RenderToolFixture.h"

using namespace kavrel::test;

namespace
{
    // The directory macro comes from the build and must hold an absolute path, as juce::File
    // expects. The name is the preset's display name, spaces included, so "Wide Chorus" becomes
    // "Wide Chorus.vstpreset" in that directory.
    juce::File factoryPresetFile (const juce::String& name)
    {
        return juce::File (KAVREL_FACTORY_VSTPRESETS_DIR).getChildFile (name + ".vstpreset");
    }
} // namespace

// Takes one set of options through a full round trip: save, inspect the header, list, then render
// once from the options and once from the file. Each later stage reads the mine.vstpreset that the
// first one wrote, so the early checks are ASSERTs that end the test.
TEST_F (RenderToolTest, ASavedPresetGivesBackItsSettingsAndRendersLikeThem)
{
    const juce::StringArray settings { "--type", "Phaser", "--rate", "0.4", "--depth", "33", "--mix", "70" };

    // addArray changes the array in place, so each run extends its own copy and settings stays the
    // common starting point.
    auto save = settings;
    save.addArray ({ "--save-vstpreset", "mine.vstpreset" });
    const auto saved = render (save);
    ASSERT_TRUE (succeeded (saved));
    EXPECT_TRUE (saved.out.contains (folder.getChildFile ("mine.vstpreset").getFullPathName())) << saved.out;
    EXPECT_EQ (filesInFolder(), juce::StringArray ({ "mine.vstpreset" }))
        << "no preset file, or temporary files left behind";

    juce::MemoryBlock contents;
    ASSERT_TRUE (folder.getChildFile ("mine.vstpreset").loadFileAsData (contents));
    // A .vstpreset header is 48 bytes: the "VST3" mark (4), a version (4), the class ID as 32
    // ASCII characters and the chunk list offset (8). The size check must come first, because the
    // reads below touch bytes 0 to 39 without further bounds checks.
    ASSERT_GT (contents.getSize(), 48u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) contents.getData(), 4), "VST3") << "not a .vstpreset file";
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) contents.getData() + 8, 32), "ABCDEF019182FAEB5665786F51616C74")
        << "the preset names another class than the plug-in's audio module";

    const auto listed = render ({ "--vstpreset", "mine.vstpreset", "--list" });
    ASSERT_TRUE (succeeded (listed));

    // These are the values as the listing formats them, not as they were typed: 0.4 comes back as
    // "0.40 Hz" and 33 as "33 %".
    for (const auto* shown : { "Phaser", "0.40 Hz", "33 %", "70 %" })
        EXPECT_TRUE (listed.out.contains (shown)) << shown << " missing from\n" << listed.out;

    const auto input = writeInput ("in.wav", 2, 48000.0, 24000);
    auto direct = settings;
    direct.addArray ({ input.getFullPathName(), "direct.wav" });
    const auto renderedDirectly = renderWav (direct, "direct.wav");
    ASSERT_TRUE (succeeded (renderedDirectly));
    const auto renderedFromPreset =
        renderWav ({ "--vstpreset", "mine.vstpreset", input.getFullPathName(), "preset.wav" }, "preset.wav");
    ASSERT_TRUE (succeeded (renderedFromPreset));

    const auto& a = renderedDirectly.output;
    const auto& b = renderedFromPreset.output;
    // The comparison below runs over the length of a, so b must be just as long before its samples
    // are read.
    ASSERT_EQ (a.audio.getNumSamples(), b.audio.getNumSamples());
    // The tolerance is zero: a parameter rounded on its way through the file fails here as soon as
    // it alters one sample.
    EXPECT_EQ (maxDifference (a.audio, b.audio, a.audio.getNumSamples()), 0.0f)
        << "the preset does not render like its settings";

    // Settings after the preset override it.
    const auto overridden = render ({ "--vstpreset", "mine.vstpreset", "--mix", "10", "--list" });
    ASSERT_TRUE (succeeded (overridden));
    EXPECT_TRUE (overridden.out.contains ("10 %")) << overridden.out;
    EXPECT_TRUE (overridden.out.contains ("Phaser")) << overridden.out;
}

// The same name serves as file name and as --preset argument, so a factory file that is out of
// step with the tool's own preset shows up as a difference in the audio.
TEST_F (RenderToolTest, TheBuiltFactoryPresetFilesRenderLikeTheFactoryPresets)
{
    const auto input = writeInput ("in.wav", 2, 48000.0, 12000);

    for (const auto* name : { "Init", "Wide Chorus", "Soft Flanger", "Classic Phaser", "Tremolo" })
    {
        SCOPED_TRACE (name);
        const auto file = factoryPresetFile (name);
        ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();

        // Every round writes the same two output names, so --force is needed from the second
        // preset on.
        const auto fromFile = renderWav (
            { "--vstpreset", file.getFullPathName(), input.getFullPathName(), "file.wav", "--force" }, "file.wav");
        ASSERT_TRUE (succeeded (fromFile));
        const auto fromTable =
            renderWav ({ "--preset", name, input.getFullPathName(), "table.wav", "--force" }, "table.wav");
        ASSERT_TRUE (succeeded (fromTable));

        const auto& a = fromFile.output;
        const auto& b = fromTable.output;
        EXPECT_EQ (maxDifference (a.audio, b.audio, a.audio.getNumSamples()), 0.0f)
            << "the file does not hold the factory preset";
    }
}

TEST_F (RenderToolTest, AFileThatIsNoPresetOfThisPluginIsRefusedAndNothingIsWritten)
{
    const auto input = writeInput ("in.wav", 1, 48000.0, 4800);

    juce::MemoryBlock valid;
    ASSERT_TRUE (factoryPresetFile ("Tremolo").loadFileAsData (valid));

    // Returns the name it was given, so that a file can be created right inside the table of cases
    // below.
    const auto writeBytes = [this] (const juce::String& name, const void* data, size_t size)
    {
        const auto file = folder.getChildFile (name);

        if (size == 0)
            file.create(); // replaceWithData deletes a file it is to empty
        else
            file.replaceWithData (data, size);

        return name;
    };

    auto otherClass = valid;
    // Offset 8 is where the class ID starts, so this changes byte 20 of the file. All else equals
    // the valid preset, which ties the refusal to the class ID field.
    static_cast<char*> (otherClass.getData())[8 + 12] ^= 0x01; // one hex digit of the class ID

    juce::MemoryBlock huge (5 * 1024 * 1024);
    // The block starts with the right mark, so the refusal has to come from its size and not from
    // a missing "VST3".
    huge.copyFrom ("VST3", 0, 4);

    // Building this table also writes the files. The 60 bytes of the truncated one keep the whole
    // 48-byte header with the right class ID and lose what follows, hence a different message from
    // the empty file's.
    const struct
    {
        juce::String file;
        const char* message; // part of the error line
    } cases[] = {
        { "missing.vstpreset", "does not exist" },
        { input.getFileName(), "is not a VST 3 preset" },
        { writeBytes ("empty.vstpreset", "", 0), "is not a VST 3 preset" },
        { writeBytes ("truncated.vstpreset", valid.getData(), 60), "not a VST 3 preset of" },
        { writeBytes ("other.vstpreset", otherClass.getData(), otherClass.getSize()), "not a VST 3 preset of" },
        { writeBytes ("huge.vstpreset", huge.getData(), huge.getSize()), "too large" },
        { ".", "is a folder" },
    };

    // Taken only after the table has created its files; any earlier and they would count as
    // changes.
    const auto before = snapshotOfFolder();

    for (const auto& c : cases)
    {
        // Each file is tried with a render and with --list, since both have to load the preset
        // first.
        for (const auto& mode :
             { juce::StringArray { input.getFullPathName(), "out.wav" }, juce::StringArray { "--list" } })
        {
            auto arguments = mode;
            // Both inserts go to the front, so the file goes in first and the option lands before
            // it: --vstpreset, file, then the mode's arguments.
            arguments.insert (0, c.file);
            arguments.insert (0, "--vstpreset");
            const auto run = render (arguments);

            EXPECT_TRUE (run.exited && run.exitCode == 1) << c.file << ": " << run.describe();
            EXPECT_TRUE (run.err.startsWith ("kavrel-render: error: ") && run.err.contains (c.message))
                << c.file << ": " << run.err;
            EXPECT_EQ (snapshotOfFolder(), before) << c.file << ": files changed";
        }
    }
}

TEST_F (RenderToolTest, SavingAPresetReplacesAFileOnlyWithForceAndTakesNoAudioFiles)
{
    // Plain text that is no preset, so the "VST3" check at the end can only pass if the file was
    // really replaced.
    folder.getChildFile ("kept.vstpreset").replaceWithText ("mine");
    const auto before = snapshotOfFolder();

    const auto refused = render ({ "--type", "Tremolo", "--save-vstpreset", "kept.vstpreset" });
    EXPECT_TRUE (refused.exited && refused.exitCode == 1) << refused.describe();
    EXPECT_TRUE (refused.err.contains ("--force")) << refused.err;
    EXPECT_EQ (snapshotOfFolder(), before) << "an existing file was touched without --force";

    // Three ways of asking for audio along with a save. Exit code 2 marks a wrong combination of
    // arguments, while the file failures in this test give 1.
    for (const auto& extra : { juce::StringArray { "in.wav", "out.wav" }, juce::StringArray { "--demo" },
                               juce::StringArray { "-o", "out.wav" } })
    {
        auto arguments = extra;
        arguments.addArray ({ "--save-vstpreset", "new.vstpreset" });
        const auto run = render (arguments);
        EXPECT_TRUE (run.exited && run.exitCode == 2) << extra.joinIntoString (" ") << ": " << run.describe();
        EXPECT_EQ (snapshotOfFolder(), before);
    }

    // The unchanged snapshot also shows that the tool does not create the missing folder.
    const auto missingFolder = render ({ "--save-vstpreset", "no-such-folder/p.vstpreset" });
    EXPECT_TRUE (missingFolder.exited && missingFolder.exitCode == 1) << missingFolder.describe();
    EXPECT_EQ (snapshotOfFolder(), before);

    // The refused command again with --force added, so that option alone makes the difference.
    const auto replaced = render ({ "--type", "Tremolo", "--save-vstpreset", "kept.vstpreset", "--force" });
    ASSERT_TRUE (succeeded (replaced));
    EXPECT_EQ (filesInFolder(), juce::StringArray ({ "kept.vstpreset" })) << "temporary files left behind";
    EXPECT_TRUE (folder.getChildFile ("kept.vstpreset").loadFileAsString().startsWith ("VST3"));

    const auto listed = render ({ "--vstpreset", "kept.vstpreset", "--list" });
    EXPECT_TRUE (listed.out.contains ("Tremolo")) << listed.describe();
}
