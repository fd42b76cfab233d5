/*
 * Exercises UserPresetStore through real files in scratch folders. Its tests call savePreset,
 * removePreset or applyPreset and then compare up to three views that must agree: the return
 * value, the list in memory and the names in the file, often followed by a fresh store that reads
 * the same path. Parameter values are edited beforehand so that a value coming from a preset can
 * be told from the one already set. Later tests put several stores on one file, first within this
 * process and then in child processes that rerun this test binary with its settings passed in
 * environment variables.
 */
#include "PresetTestSupport.h"
#include "TestSupport.h"

#include "Common/Platform.h"
#include "Common/SafeXml.h"

#include <cstdlib>

using namespace kavrel::test;

struct UserPresetStoreTest : ProcessorFixture
{
    // A reference to the store inside the processor, so a save captures the parameters that
    // editValue changes on p.
    UserPresetStore& store = p.presetStore;
    juce::File file = scratch.presetFile();
};

TEST_F (UserPresetStoreTest, TheFileIsTheDefaultTextFormatWithNoRootAttributesInPresets)
{
    // Only depth is edited. The mix of 50.0, rate of 0.5 and type of 0.0 expected below are what
    // the untouched processor holds.
    editValue (p, "depth", 75.0f);
    p.markUserPreset ("Alpha");
    // These properties sit on the root of the live state. The expected PARAMS element has no
    // attributes, so a save that copied the root as it stands would fail the comparison.
    p.parameters.state.setProperty ("updateCheckOff", true, nullptr);
    p.parameters.state.setProperty ("updateDismissed", "1.2.0", nullptr);

    ASSERT_TRUE (store.savePreset ("Alpha"));

    // Compared character for character, so indentation, CRLF line ends, the order of the
    // parameters and the form of the numbers are all fixed here. A change in any of them fails
    // this test even if the file still loads.
    const juce::String expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                  "\r\n"
                                  "<UserPresets>\r\n"
                                  "  <Preset name=\"Alpha\">\r\n"
                                  "    <PARAMS>\r\n"
                                  "      <PARAM id=\"depth\" value=\"75.0\"/>\r\n"
                                  "      <PARAM id=\"mix\" value=\"50.0\"/>\r\n"
                                  "      <PARAM id=\"rate\" value=\"0.5\"/>\r\n"
                                  "      <PARAM id=\"type\" value=\"0.0\"/>\r\n"
                                  "    </PARAMS>\r\n"
                                  "  </Preset>\r\n"
                                  "</UserPresets>\r\n";

    EXPECT_EQ (file.loadFileAsString(), expected);
    EXPECT_EQ (filesIn (scratch.get()), juce::StringArray ({ "UserPresets.xml" }))
        << "a temporary or extra file was left behind";
}

TEST_F (UserPresetStoreTest, NamesAreTrimmedWhenSavedAndOtherwiseComparedExactly)
{
    struct Step
    {
        enum Kind
        {
            save,
            remove
        } kind;
        const char* name;
        bool result;
        // The whole list in order, not just the change. It is expected both in memory and on disk,
        // after refused steps as well.
        juce::StringArray namesAfter;
    };

    // The steps run in sequence on one store, so each row starts from the list the row above left.
    // Inserting or moving a row means updating namesAfter in those that follow. Case counts:
    // saving "lead" beside "Lead" adds a third entry, and removing "LEAD" matches neither.
    const Step steps[] {
        { Step::save, "  Lead  ", true, { "Lead" } },
        { Step::save, "Pad", true, { "Lead", "Pad" } },
        { Step::save, "lead", true, { "Lead", "Pad", "lead" } },
        { Step::save, "\tLead\n", true, { "Pad", "lead", "Lead" } }, // replaced and moved to the end
        { Step::save, "   ", false, { "Pad", "lead", "Lead" } },
        { Step::save, "", false, { "Pad", "lead", "Lead" } },
        { Step::save, "Two\nLines", false, { "Pad", "lead", "Lead" } }, // would not survive other XML readers
        { Step::remove, " Pad ", false, { "Pad", "lead", "Lead" } },    // not trimmed on removal
        { Step::remove, "LEAD", false, { "Pad", "lead", "Lead" } },
        { Step::remove, "Lead", true, { "Pad", "lead" } },
        { Step::save, "../../evil", true, { "Pad", "lead", "../../evil" } },
        { Step::save, "<a & \"b\">", true, { "Pad", "lead", "../../evil", "<a & \"b\">" } },
        { Step::remove, "Missing", false, { "Pad", "lead", "../../evil", "<a & \"b\">" } },
    };

    for (const auto& step : steps)
    {
        const auto what = juce::String (step.kind == Step::save ? "save " : "remove ") + "\"" + step.name + "\"";
        // The name goes in untrimmed, which leaves the trimming to the store: savePreset finds
        // "Lead" in "  Lead  ", while removePreset takes " Pad " literally and finds nothing.
        const auto result = step.kind == Step::save ? store.savePreset (step.name) : store.removePreset (step.name);

        EXPECT_EQ (result, step.result) << what;
        EXPECT_EQ (store.getPresetNames(), step.namesAfter) << what;
        EXPECT_EQ (namesOnDisk (file), step.namesAfter) << what << ": the file disagrees with the list";
    }

    EXPECT_EQ (filesIn (scratch.get()), juce::StringArray ({ "UserPresets.xml" }))
        << "a preset name reached the file system";

    // The last step is a refused removal, so its namesAfter is the final list of four. It includes
    // a name made of markup characters, which has to be escaped on writing to come back unchanged.
    UserPresetStore reread (p.parameters, file);
    EXPECT_EQ (reread.getPresetNames(), steps[std::size (steps) - 1].namesAfter) << "names did not survive the file";
}

TEST_F (UserPresetStoreTest, ABlankNameChangesNothingOnDisk)
{
    EXPECT_FALSE (store.savePreset (" \t "));
    // Also shows that building the processor and its store creates no file; only an accepted save
    // does.
    EXPECT_FALSE (file.exists()) << "a rejected save wrote the file";
    EXPECT_TRUE (store.getPresetNames().isEmpty());
}

TEST_F (UserPresetStoreTest, NamesAreTrimmedOfUnicodeWhiteSpaceAndRefusedWhenAFileCannotCarryThem)
{
    // Wraps the bytes as UTF-8 explicitly, because the plain juce::String constructor from const
    // char* is meant for ASCII. Passing u8 literals here relies on them being const char arrays,
    // as they are before C++20.
    const auto text = [] (const char* utf8) { return juce::String (juce::CharPointer_UTF8 (utf8)); };

    struct Case
    {
        const char* what;
        juce::String name;
        const char* stored; // null: refused
        // What findUnstorableCharacter must return for the trimmed name, with 0 for nothing found.
        // A 0 does not mean the name is accepted: a name of blanks alone has no bad character but
        // is refused because trimming leaves it empty.
        juce::juce_wchar unstorable;
    };

    // Position matters for control characters. The "\r\n" after "Lead" is trimmed away and the
    // name is accepted, while "\n" between "Lead" and "Two" stays and gets the name refused.
    const Case cases[] = {
        { "plain", "Lead", "Lead", 0 },
        { "ASCII blanks around it", " \t Lead \r\n", "Lead", 0 },
        { "ideographic spaces around it", text (u8"\u3000Lead\u3000"), "Lead", 0 },
        { "no-break, em and narrow spaces around it", text (u8"\u00a0\u2003Lead\u202f\u205f"), "Lead", 0 },
        { "an ideographic space alone", text (u8"\u3000"), nullptr, 0 },
        { "Unicode blanks only", text (u8"\u2028\u0085\u1680 \u3000"), nullptr, 0 },
        { "a blank inside", text (u8"Lead\u3000Two"), u8"Lead\u3000Two", 0 },
        { "a tab inside", "Lead\tTwo", nullptr, '\t' },
        { "a line break inside", "Lead\nTwo", nullptr, '\n' },
        { "another control character", "Lead\x01", nullptr, 1 },
        { "DEL", "Lead\x7f", nullptr, 0x7f },
        { "U+FFFF", juce::String ("Lead") + juce::String::charToString (0xffff), nullptr, 0xffff },
        { "U+FFFE", juce::String::charToString (0xfffe) + "Lead", nullptr, 0xfffe },
        { "Japanese and an astral character", text (u8"リード\U0001F3B8"), u8"リード\U0001F3B8", 0 },
    };

    for (const auto& c : cases)
    {
        // The search has to run on the trimmed name. On " \t Lead \r\n" itself it would meet the
        // tab at the edge, although that name can be stored.
        const auto trimmed = UserPresetStore::trimName (c.name);
        EXPECT_EQ (UserPresetStore::findUnstorableCharacter (trimmed), c.unstorable)
            << c.what << ": wrong character found";
        EXPECT_EQ (store.savePreset (c.name), c.stored != nullptr) << c.what;

        // An accepted name is last in the list even when it was there before, since saving again
        // moves it to the end.
        if (c.stored != nullptr)
            EXPECT_EQ (store.getPresetNames().strings.getLast(), text (c.stored))
                << c.what << ": stored under the wrong name";
    }

    // Six rows are accepted, but four of them trim to "Lead". The other two are the name with a
    // blank inside and the Japanese one, which makes three.
    EXPECT_EQ (store.getPresetNames().size(), 3)
        << "a refused name changed the list (the trimmed \"Lead\"s are one preset)";
    UserPresetStore reread (p.parameters, file);
    EXPECT_EQ (reread.getPresetNames(), store.getPresetNames()) << "the stored names did not come back from the file";
}

TEST_F (UserPresetStoreTest, AnUnusableFileIsBackedUpAndReplacedByTheNextSave)
{
    // Different ways to be unusable: no markup at all, well-formed XML with the wrong root, and a
    // file that breaks off inside an attribute.
    const char* unusable[] {
        "this is not XML",
        "<OtherRoot><Preset name=\"x\"/></OtherRoot>",
        "<UserPresets><Preset name=\"cut off",
        "",
    };

    for (const auto* contents : unusable)
    {
        SCOPED_TRACE (contents);
        // A new folder per round, so neither the preset file nor the backup of one round can
        // satisfy the checks of the next.
        ScratchFolder folder;
        const auto presetFile = folder.presetFile();
        presetFile.replaceWithText (contents);
        // Planted so that the check below proves an existing backup is overwritten, not merely
        // that some backup exists.
        presetFile.getSiblingFile ("UserPresets.xml.bak").replaceWithText ("an older backup");

        UserPresetStore loaded (p.parameters, presetFile);
        EXPECT_TRUE (loaded.getPresetNames().isEmpty());
        EXPECT_EQ (loaded.getBackupFile().getFileName(), "UserPresets.xml.bak");
        EXPECT_EQ (loaded.getBackupFile().loadFileAsString(), juce::String (contents))
            << "no fresh backup of the unusable file";
        EXPECT_EQ (presetFile.loadFileAsString(), juce::String (contents)) << "reading must leave the file in place";

        // The wrong-root file does contain a Preset named "x", so this also proves that nothing
        // was taken from under a foreign root.
        EXPECT_FALSE (loaded.removePreset ("x"));
        ASSERT_TRUE (loaded.savePreset ("Fresh"));
        EXPECT_EQ (namesOnDisk (presetFile), juce::StringArray ({ "Fresh" }));
        EXPECT_EQ (loaded.getBackupFile().loadFileAsString(), juce::String (contents)) << "the backup was lost";
    }
}

TEST_F (UserPresetStoreTest, AnEmptyListIsUsableAndNeedsNoBackup)
{
    // An empty list of names can mean an unusable file or a valid root without presets. Only the
    // first calls for a backup, so the store must tell the two apart.
    file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UserPresets/>\n");
    UserPresetStore loaded (p.parameters, file);

    EXPECT_TRUE (loaded.getPresetNames().isEmpty());
    EXPECT_FALSE (loaded.getBackupFile().exists());
}

TEST_F (UserPresetStoreTest, ApplyingAnOlderPresetGivesMissingOrUnreadableValuesTheirDefaults)
{
    file.replaceWithText (R"(<?xml version="1.0" encoding="UTF-8"?>
<UserPresets>
  <Preset name="Old"><PARAMS><PARAM id="type" value="1"/><PARAM id="rate" value="3.5"/><PARAM id="depth" value="nan"/><PARAM id="feedback" value="40"/></PARAMS></Preset>
  <Preset name="Odd"><PARAMS><PARAM id="type" value="2"/><PARAM id="rate"/><PARAM id="depth" value="inf"/><PARAM id="mix" value="-inf"/></PARAMS></Preset>
  <Preset name="Empty"/>
  <Other name="Old"/>
</UserPresets>)");

    UserPresetStore loaded (p.parameters, file);
    // Listing needs only a Preset element with a name, so "Empty" appears although it cannot be
    // applied. The element called Other is passed over.
    EXPECT_EQ (loaded.getPresetNames(), juce::StringArray ({ "Old", "Odd", "Empty" }));

    // Moves depth and mix off their defaults of 50, so that a value left alone by the preset would
    // show up as 90 or 10.
    editValue (p, "depth", 90.0f);
    editValue (p, "mix", 10.0f);

    ASSERT_TRUE (loaded.applyPreset ("Old"));
    // The order is type, rate, depth, mix. Type 1 and rate 3.5 come from the file; depth is "nan"
    // and mix is absent, so both become 50.
    expectSettings (p, { 1.0f, 3.5f, 50.0f, 50.0f }, "an older preset");
    EXPECT_EQ (p.undoManager.getUndoDescription(), "Preset");
    EXPECT_FALSE (p.parameters.state.getChildWithProperty ("id", "feedback").isValid()) << "a foreign id was applied";

    // One undo takes back the whole preset but not the two edits before it: depth returns to 90
    // and mix to 10. Applying must therefore form a single transaction of its own.
    ASSERT_TRUE (p.undoManager.undo());
    expectSettings (p, { 0.0f, 0.5f, 90.0f, 10.0f }, "after undoing the preset");

    // A preset is a whole sound: what it holds no usable number for comes from the default, the
    // same whatever was loaded before. ("inf" and "-inf" are not values a preset can mean.)
    ASSERT_TRUE (loaded.applyPreset ("Odd"));
    expectSettings (p, { 2.0f, 0.5f, 50.0f, 50.0f }, "a preset with a missing value and infinite ones");

    const auto before = settingsOf (p);
    EXPECT_FALSE (loaded.applyPreset ("Empty")) << "a preset without settings was applied";
    EXPECT_FALSE (loaded.applyPreset ("old"));
    expectSettings (p, before, "after failed applies");
}

TEST_F (UserPresetStoreTest, AFailedWriteReturnsFalseAndKeepsTheListForTheNextWrite)
{
    // A regular file where the folder should be: no folder can be made there, not even by root.
    const auto blocker = scratch.get().getChildFile ("blocked");
    ASSERT_TRUE (blocker.replaceWithText ("in the way"));
    const auto unreachable = blocker.getChildFile ("UserPresets.xml");

    // The parent of this path is a regular file, so loading finds nothing and writing cannot
    // succeed.
    UserPresetStore blocked (p.parameters, unreachable);

    // Here false means that the write failed, not that the name was refused. The list changes all
    // the same, and a caller cannot tell the two cases apart by the result alone.
    EXPECT_FALSE (blocked.savePreset ("One")) << "a failed write was reported as success";
    EXPECT_FALSE (blocked.savePreset ("Two"));
    EXPECT_EQ (blocked.getPresetNames(), juce::StringArray ({ "One", "Two" }))
        << "presets were lost with the failed write";
    EXPECT_FALSE (blocked.removePreset ("One"));
    EXPECT_EQ (blocked.getPresetNames(), juce::StringArray ({ "Two" }));
    EXPECT_EQ (blocker.loadFileAsString(), "in the way");

    // Once the folder can be made, the next write stores everything kept in memory.
    ASSERT_TRUE (blocker.deleteFile());
    // Nothing in the test makes the folder, so the save has to create it. "One" stays away because
    // its removal, though unwritten, was kept in memory too.
    ASSERT_TRUE (blocked.savePreset ("Three"));
    EXPECT_EQ (namesOnDisk (unreachable), juce::StringArray ({ "Two", "Three" }));
}

TEST_F (UserPresetStoreTest, TwoInstancesOnOneFileNeverDropOrRestoreEachOthersPresets)
{
    ScratchFolder otherFolder;
    KavrelModAudioProcessor second (otherFolder.presetFile());
    // Shares the file with the fixture's store but takes its values from the second processor, so
    // the two can save different settings under one name.
    UserPresetStore other (second.parameters, file);

    ASSERT_TRUE (store.savePreset ("Mine"));
    ASSERT_TRUE (other.savePreset ("Theirs"));
    EXPECT_EQ (namesOnDisk (file), juce::StringArray ({ "Mine", "Theirs" })) << "the second save dropped the first";

    ASSERT_TRUE (store.savePreset ("Mine too"));
    EXPECT_EQ (namesOnDisk (file), juce::StringArray ({ "Mine", "Theirs", "Mine too" }));
    EXPECT_EQ (store.getPresetNames(), namesOnDisk (file)) << "the list did not take in the other instance's save";

    // A removal in one instance stays removed when the other, which still listed it, saves.
    ASSERT_TRUE (other.removePreset ("Mine"));
    // This store last saw Mine, Theirs and Mine too. It must start from the file, now Theirs and
    // Mine too, and add only its own change; writing its old list back would revive "Mine".
    ASSERT_TRUE (store.savePreset ("Last"));
    EXPECT_EQ (namesOnDisk (file), juce::StringArray ({ "Theirs", "Mine too", "Last" }))
        << "a removed preset came back";

    // Removing what the other already removed still succeeds, and loses nothing else.
    ASSERT_TRUE (other.savePreset ("Extra"));
    EXPECT_TRUE (other.removePreset ("Mine too"));
    // The name is still in this store's list, which is what makes the removal a success. A name
    // that it never listed gives false.
    EXPECT_TRUE (store.removePreset ("Mine too")) << "removing a preset that another instance removed first failed";
    EXPECT_EQ (namesOnDisk (file), juce::StringArray ({ "Theirs", "Last", "Extra" }));

    // The same name saved by both: one preset, the last save's settings.
    editValue (p, "mix", 20.0f);
    editValue (second, "mix", 80.0f);
    ASSERT_TRUE (store.savePreset ("Shared"));
    ASSERT_TRUE (other.savePreset ("Shared"));
    EXPECT_EQ (namesOnDisk (file), juce::StringArray ({ "Theirs", "Last", "Extra", "Shared" }))
        << "one name, one preset";

    UserPresetStore reread (p.parameters, file);
    // The mix of p is still 20 here, so reading 80 afterwards can only come from the preset that
    // the other store saved last.
    ASSERT_TRUE (reread.applyPreset ("Shared"));
    EXPECT_NEAR (valueOf (p, "mix"), 80.0f, 1.0e-4f);
}

TEST_F (UserPresetStoreTest, ChangesThatFailedToWriteAreReplayedOntoTheOtherInstancesFile)
{
    const auto blocker = scratch.get().getChildFile ("shared");
    ASSERT_TRUE (blocker.replaceWithText ("in the way"));
    const auto sharedFile = blocker.getChildFile ("UserPresets.xml");

    UserPresetStore first (p.parameters, sharedFile);
    EXPECT_FALSE (first.savePreset ("Unwritten"));

    ASSERT_TRUE (blocker.deleteFile());
    UserPresetStore second (p.parameters, sharedFile);
    ASSERT_TRUE (second.savePreset ("Written"));

    // The save starts from the file, which holds Written, then repeats the pending Unwritten and
    // adds Later. That gives the order checked below: what is on disk first, then this store's
    // changes in the order they were made.
    ASSERT_TRUE (first.savePreset ("Later"));
    EXPECT_EQ (namesOnDisk (sharedFile), juce::StringArray ({ "Written", "Unwritten", "Later" }));
}

TEST_F (UserPresetStoreTest, WellFormedFilesEditedByHandAreListedAndKeptByTheNextSave)
{
    const juce::String preset (R"(<Preset name="Kept"><PARAMS><PARAM id="mix" value="20"/></PARAMS></Preset>)");

    // A count of 2 gives note0="0" note1="1" with a leading space. The names are numbered because
    // XML forbids repeating an attribute within one element.
    auto manyAttributes = [] (int count)
    {
        juce::String attributes;

        for (int i = 0; i < count; ++i)
            attributes << " note" << i << "=\"" << i << "\"";

        return attributes;
    };

    // Nested as deep as the reader allows: UserPresets, Preset and the extra levels below it.
    const auto deepest = kavrel::SafeXml::maximumDepth - 2;
    const auto deep = juce::String::repeatedString ("<x>", deepest) + juce::String::repeatedString ("</x>", deepest);

    struct Case
    {
        const char* what;
        juce::String text;
    };

    // Every row wraps the same preset, so one set of checks serves them all. In the row at the
    // attribute limit, one is subtracted to leave room for the name attribute that Preset already
    // has.
    const Case cases[] {
        { "processing instructions inside and after the root",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<UserPresets>\r\n  <?editor saved by hand?>\r\n  " + preset
              + "\r\n  <?x?>text\r\n</UserPresets>\r\n<?trailer?>\r\n" },
        { "an element with 40 attributes", "<UserPresets" + manyAttributes (40) + ">" + preset + "</UserPresets>" },
        { "an element with as many attributes as the reader takes",
          "<UserPresets>"
              + preset.replace ("<Preset ", "<Preset" + manyAttributes (kavrel::SafeXml::maximumAttributes - 1) + " ")
              + "</UserPresets>" },
        { "single quotes, tabs, comments and CDATA",
          "<UserPresets>\t<!-- mine -->" + preset.replace ("\"", "'") + "<![CDATA[ <notes> ]]>\t</UserPresets>" },
        { "nesting at the reader's limit",
          "<UserPresets>" + preset.replace ("</Preset>", deep + "</Preset>") + "</UserPresets>" },
        { "a byte order mark", juce::String::fromUTF8 ("\xef\xbb\xbf") + "<UserPresets>" + preset + "</UserPresets>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The false flags write UTF-8 without adding a byte order mark, and nullptr leaves line
        // ends as the row spells them. The file then holds exactly the text under test.
        ASSERT_TRUE (file.replaceWithText (c.text, false, false, nullptr));
        const auto backup = file.getSiblingFile ("UserPresets.xml.bak");
        // The rows share one folder, so a backup left from an earlier row would otherwise fail the
        // check below.
        backup.deleteFile();

        UserPresetStore loaded (p.parameters, file);
        EXPECT_EQ (loaded.getPresetNames(), juce::StringArray ({ "Kept" }))
            << "a well-formed file was read as unusable";
        EXPECT_FALSE (backup.exists()) << "a usable file was backed up as unusable";

        // From the second row on, mix would already be 20 from the row before, and applying could
        // do nothing unnoticed.
        editValue (p, "mix", 90.0f);
        ASSERT_TRUE (loaded.applyPreset ("Kept"));
        EXPECT_NEAR (valueOf (p, "mix"), 20.0f, 1.0e-4f);

        ASSERT_TRUE (loaded.savePreset ("New"));
        EXPECT_EQ (namesOnDisk (file), juce::StringArray ({ "Kept", "New" }))
            << "the next save dropped the hand-edited preset";
    }
}

namespace
{
    // Handed to the child processes of TwoProcessesSavingAtOnceKeepEveryPreset.
    const char* const childFileVariable = "KAVREL_PRESET_CHILD_FILE";
    const char* const childPrefixVariable = "KAVREL_PRESET_CHILD_PREFIX";
    // Holds the path of a file whose mere existence is the signal to begin.
    const char* const childStartVariable = "KAVREL_PRESET_CHILD_START";
    // Used by the children for saving and by the parent for the expected names. Both run the same
    // binary, so they cannot disagree about it.
    constexpr int presetsPerProcess = 25;
}

// The body of the child processes that the next test starts; on its own it only skips.
TEST (UserPresetStoreChild, SavesItsPresetsIntoTheSharedFile)
{
    const auto fileName = kavrel::platform::getEnvironmentVariable (childFileVariable);

    if (fileName.isEmpty())
        GTEST_SKIP() << "runs as a child process of UserPresetStoreTest.TwoProcessesSavingAtOnceKeepEveryPreset";

    const auto prefix = kavrel::platform::getEnvironmentVariable (childPrefixVariable);
    const juce::File start (kavrel::platform::getEnvironmentVariable (childStartVariable));

    ScratchFolder own;
    // The child's processor gets a preset file in its own folder, so only the separate store below
    // works on the shared one.
    KavrelModAudioProcessor p (own.presetFile());
    UserPresetStore store (p.parameters, juce::File (fileName));

    // Both processes begin at the same moment, so their saves overlap.
    for (int waited = 0; ! start.exists(); ++waited)
    {
        // At one millisecond or more per round, the child gives up after at least 20 seconds
        // instead of waiting forever if the parent stops before signalling.
        ASSERT_LT (waited, 20000) << "the start signal never came";
        juce::Thread::sleep (1);
    }

    for (int i = 0; i < presetsPerProcess; ++i)
        ASSERT_TRUE (store.savePreset (prefix + juce::String (i))) << "save " << i << " failed";
}

TEST_F (UserPresetStoreTest, TwoProcessesSavingAtOnceKeepEveryPreset)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    // Only a path so far. The file must not exist until both children are started, or the first
    // would run ahead without any overlap.
    const auto start = scratch.get().getChildFile ("start");
    const char* const prefixes[] { "First ", "Second " };
    std::vector<std::unique_ptr<juce::ChildProcess>> children;

    for (const auto* prefix : prefixes)
    {
        // A child inherits the environment as it is when started, so the variables must be set
        // before the launch, with a new prefix each time round.
        setenv (childFileVariable, file.getFullPathName().toRawUTF8(), 1);
        setenv (childPrefixVariable, prefix, 1);
        setenv (childStartVariable, start.getFullPathName().toRawUTF8(), 1);

        // The filter passed below matches the child suite alone, which keeps a child from running
        // this test and starting children of its own.
        children.push_back (std::make_unique<juce::ChildProcess>());
        ASSERT_TRUE (kavrel::test::startChildProcess (
            *children.back(), juce::StringArray { self.getFullPathName(), "--gtest_filter=UserPresetStoreChild.*" }))
            << "cannot start " << self.getFullPathName();
    }

    // Without this, the child test would no longer skip if it ran later in this process, and would
    // save into this test's file.
    unsetenv (childFileVariable);
    unsetenv (childPrefixVariable);
    unsetenv (childStartVariable);
    ASSERT_TRUE (start.create());

    for (auto& child : children)
    {
        // Reading returns once the child has closed its output, so the exit code is asked for
        // afterwards. A skipped test exits with 0 too, which is why the names are compared as
        // well.
        const auto output = child->readAllProcessOutput();
        EXPECT_EQ (child->getExitCode(), 0u) << "a child process failed:\n" << output;
    }

    juce::StringArray expected;

    for (const auto* prefix : prefixes)
        for (int i = 0; i < presetsPerProcess; ++i)
            expected.add (prefix + juce::String (i));

    auto onDisk = namesOnDisk (file);
    // How the two processes interleave differs from run to run, so both lists are sorted the same
    // way and only their content counts: 2 x 25 = 50 names.
    onDisk.sort (false);
    expected.sort (false);
    EXPECT_EQ (onDisk, expected) << "presets were lost while two processes saved at once";
}
