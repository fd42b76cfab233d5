// The preset file is never replaced by a list that lost presets, and never by anything but one
// rename: files that cannot be read, backups that cannot be written, links and folders in the way.
#include "PresetTestSupport.h"

#include "Common/SafeXml.h"

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <thread>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kavrel::test;

namespace
{
    // Its one preset, "Old", is the marker for the tests below: if the name is missing from the
    // file after a save, presets were lost.
    const char* const listWithOld = R"(<?xml version="1.0" encoding="UTF-8"?>
<UserPresets><Preset name="Old"><PARAMS><PARAM id="type" value="1.0"/></PARAMS></Preset></UserPresets>
)";

    // A preset list that starts well and is one byte beyond what the store reads.
    juce::MemoryBlock oversizedList()
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out << "<UserPresets><Preset name=\"Old\"/><!--";
        // The filler alone is as long as the limit, so the markup around it takes the block
        // beyond. It sits in a comment, which keeps the XML well formed and leaves size as the
        // sole reason to refuse it.
        out.writeRepeatedByte ('x', kavrel::SafeXml::presetFileLimits.maximumBytes);
        out << "--></UserPresets>";
        return block;
    }

    // Something at the preset file's place that cannot be read now and can be mended later.
    struct Obstacle
    {
        const char* what;
        std::function<bool (const juce::File&)> place; // false: not possible here
        // Asked while the obstacle is still in place, and must leave it there, because mend runs
        // afterwards.
        std::function<bool (const juce::File&)> isUntouched;
        // Must leave listWithOld readable at the path: the test then expects "Old" in the file.
        std::function<void (const juce::File&)> mend;
    };

    // Builds the obstacles this platform can offer. State that an obstacle needs between its steps
    // is held by shared_ptr, because std::function copies its callable and the copies must see the
    // same data.
    std::vector<Obstacle> unreadableFiles()
    {
        std::vector<Obstacle> obstacles;
        const auto oversized = std::make_shared<juce::MemoryBlock> (oversizedList());

        obstacles.push_back ({ "a file beyond the size limit",
                               [oversized] (const juce::File& f)
                               { return f.replaceWithData (oversized->getData(), oversized->getSize()); },
                               [oversized] (const juce::File& f)
                               {
                                   juce::MemoryBlock now;
                                   // Compares the whole content, so a file of equal length but
                                   // other bytes counts as changed.
                                   return f.loadFileAsData (now) && now == *oversized;
                               },
                               [] (const juce::File& f) { f.replaceWithText (listWithOld); } });

#if JUCE_WINDOWS
        // As a sync or virus-scanning tool holds it: open, with no sharing.
        auto held = std::make_shared<HANDLE> (INVALID_HANDLE_VALUE);
        // The handle is opened by place, checked by isUntouched and closed by mend. While it is
        // open with share mode 0 nobody else can open the file to read or write it, so a valid
        // handle is taken as proof that the content stayed.
        obstacles.push_back ({ "a file held open without sharing",
                               [held] (const juce::File& f)
                               {
                                   f.replaceWithText (listWithOld);
                                   *held = CreateFileW (f.getFullPathName().toWideCharPointer(), GENERIC_READ, 0,
                                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                                   return *held != INVALID_HANDLE_VALUE;
                               },
                               [held] (const juce::File&) { return *held != INVALID_HANDLE_VALUE; },
                               [held] (const juce::File&)
                               {
                                   // Has to happen before the store's last save, which needs to
                                   // read the file, and before the scratch folder goes.
                                   CloseHandle (*held);
                                   *held = INVALID_HANDLE_VALUE;
                               } });
#else
        // Opening a FIFO for reading waits for a writer: the store must neither wait nor read it.
        obstacles.push_back ({ "a FIFO",
                               [] (const juce::File& f) { return mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; },
                               [] (const juce::File& f)
                               {
                                   struct stat s
                                   {};
                                   // lstat and S_ISFIFO look at the entry itself without opening
                                   // it, so this check cannot block on the FIFO as a read would.
                                   return lstat (f.getFullPathName().toRawUTF8(), &s) == 0 && S_ISFIFO (s.st_mode);
                               },
                               [] (const juce::File& f)
                               {
                                   // The FIFO is removed first, so that the list goes into an
                                   // ordinary file of the same name.
                                   f.deleteFile();
                                   f.replaceWithText (listWithOld);
                               } });

        // No permission to read (root reads anyway, so only for other users).
        obstacles.push_back ({ "a file without read permission",
                               [] (const juce::File& f) {
                                   // Mode 0200 lets the owner write but not read: a store that
                                   // tried just the write would succeed and lose "Old". The user
                                   // check comes first, so for root no file is made and the case
                                   // is skipped.
                                   return geteuid() != 0 && f.replaceWithText (listWithOld)
                                          && chmod (f.getFullPathName().toRawUTF8(), 0200) == 0;
                               },
                               [] (const juce::File& f)
                               {
                                   // Reading is allowed for the length of the comparison and then
                                   // withdrawn again, so the file is left as unreadable as it was
                                   // found.
                                   chmod (f.getFullPathName().toRawUTF8(), 0600);
                                   const auto same = f.loadFileAsString() == juce::String (listWithOld);
                                   chmod (f.getFullPathName().toRawUTF8(), 0200);
                                   return same;
                               },
                               [] (const juce::File& f) { chmod (f.getFullPathName().toRawUTF8(), 0600); } });
#endif

        return obstacles;
    }
}

using PresetFileSafetyTest = ProcessorFixture;

TEST_F (PresetFileSafetyTest, AFileThatCannotBeReadIsLeftAloneAndSavesKeepTheirPresetsInMemory)
{
    for (const auto& obstacle : unreadableFiles())
    {
        SCOPED_TRACE (obstacle.what);
        ScratchFolder folder;
        const auto file = folder.presetFile();

        // False means the obstacle cannot be made here, for example the permission case under
        // root; the other cases still run.
        if (! obstacle.place (file))
            continue;

        UserPresetStore store (p.parameters, file);
        EXPECT_TRUE (store.getPresetNames().isEmpty());

        // The return value tells whether the file was written, not whether the change was taken.
        // "New" is added in memory, then removed, and "Newer" is added, so "Newer" alone remains
        // although all three calls return false.
        EXPECT_FALSE (store.savePreset ("New")) << "a save replaced a file that could not be read";
        EXPECT_FALSE (store.removePreset ("New"));
        EXPECT_FALSE (store.savePreset ("Newer"));
        EXPECT_EQ (store.getPresetNames(), juce::StringArray ({ "Newer" })) << "the changes were not kept in memory";
        EXPECT_TRUE (obstacle.isUntouched (file)) << "the file was changed";
        // The folder holds the one entry it started with, so a failed save has to clear away
        // whatever it wrote on the side.
        EXPECT_EQ (filesIn (folder.get()), juce::StringArray ({ "UserPresets.xml" }))
            << "a backup or temporary file was left";

        // Once the file can be read, its presets are kept and the changes made meanwhile join them.
        obstacle.mend (file);
        ASSERT_TRUE (store.savePreset ("Last"));
        // The file's own presets come first, then the pending changes in the order they were made.
        // "New" is absent because its removal was remembered too.
        EXPECT_EQ (namesOnDisk (file), juce::StringArray ({ "Old", "Newer", "Last" }));
    }
}

TEST_F (PresetFileSafetyTest, AnUnusableFileWhoseBackupCannotBeWrittenIsLeftAlone)
{
    ScratchFolder folder;
    const auto file = folder.presetFile();
    // Cut off in the middle of an attribute: the file can be read but not parsed. Unlike the
    // unreadable files above, it may be replaced, provided its content is first kept in the
    // backup.
    ASSERT_TRUE (file.replaceWithText ("<UserPresets><Preset name=\"cut off"));

    // A folder where the backup goes: it cannot be replaced by a file.
    const auto backup = file.getSiblingFile ("UserPresets.xml.bak");
    ASSERT_TRUE (backup.createDirectory().wasOk());

    UserPresetStore store (p.parameters, file);
    // The backup is a condition for the replacement: as it cannot be written, the save stops
    // before the damaged file is touched, and "New" stays in memory.
    EXPECT_FALSE (store.savePreset ("New")) << "the file was replaced without its backup";
    EXPECT_EQ (file.loadFileAsString(), "<UserPresets><Preset name=\"cut off");
    EXPECT_TRUE (backup.isDirectory());
    EXPECT_EQ (store.getPresetNames(), juce::StringArray ({ "New" }));

    ASSERT_TRUE (backup.deleteRecursively());
    ASSERT_TRUE (store.savePreset ("Next"));
    // The backup holds the damaged text exactly as it was, so it can still be repaired by hand.
    // The new list has no "Old", as nothing could be taken from the damaged file, but it does
    // include "New" from the failed save.
    EXPECT_EQ (backup.loadFileAsString(), "<UserPresets><Preset name=\"cut off");
    EXPECT_EQ (namesOnDisk (file), juce::StringArray ({ "New", "Next" }));
}

#if JUCE_WINDOWS
// Another instance reading the list, or a scanner looking at it, holds the file open for a moment
// (sharing it, as the store's own reads do); Windows refuses to replace a file while it is open.
// A save made in that moment waits for it; a file held for good is a clear failure that loses nothing.
TEST_F (PresetFileSafetyTest, AFileHeldOpenForAMomentIsReplacedOnceLetGo)
{
    ScratchFolder folder;
    const auto file = folder.presetFile();
    ASSERT_TRUE (file.replaceWithText (listWithOld));
    UserPresetStore store (p.parameters, file);

    // Opens with full sharing, unlike the obstacle above: the store can still read the list, and
    // it is the replacing that is held up.
    const auto open = [&file]
    {
        return CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    };

    const auto brief = open();
    ASSERT_NE (brief, INVALID_HANDLE_VALUE);
    // Lets go after 150 ms while this thread is inside savePreset, so the save can succeed only by
    // trying again for at least as long as the handle is open.
    std::thread letGo (
        [brief]
        {
            Sleep (150);
            CloseHandle (brief);
        });
    // Not fatal, so that join is reached whatever the outcome: destroying a std::thread that was
    // not joined ends the whole test program.
    EXPECT_TRUE (store.savePreset ("New")) << "a save failed on a file held open for a moment";
    letGo.join();
    EXPECT_EQ (namesOnDisk (file), juce::StringArray ({ "Old", "New" }));

    // Nothing releases this handle during the save, so savePreset has to give up by itself and
    // return false instead of waiting on.
    const auto held = open();
    ASSERT_NE (held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE (store.savePreset ("Newer")) << "a file held open for good cannot have been replaced";
    // Closed before the file is examined and before the last save, which would otherwise fail for
    // the same reason.
    CloseHandle (held);
    EXPECT_EQ (namesOnDisk (file), juce::StringArray ({ "Old", "New" }));
    EXPECT_EQ (filesIn (folder.get()), juce::StringArray ({ "UserPresets.xml" })) << "a temporary file was left";

    ASSERT_TRUE (store.savePreset ("Last")) << "the change kept in memory is written with the next save";
    // "Newer" comes before "Last": the failed save left it in memory and the next successful one
    // writes both.
    EXPECT_EQ (namesOnDisk (file), juce::StringArray ({ "Old", "New", "Newer", "Last" }));
}
#endif

TEST_F (PresetFileSafetyTest, AFolderInThePlaceOfTheFileIsAFailureAndStays)
{
    ScratchFolder folder;
    const auto file = folder.presetFile();
    // A folder can be neither read as a list nor replaced by a file, and it might hold something
    // of the user's, so the save must fail without deleting it.
    ASSERT_TRUE (file.createDirectory().wasOk());

    UserPresetStore store (p.parameters, file);
    EXPECT_FALSE (store.savePreset ("New"));
    EXPECT_TRUE (file.isDirectory()) << "the folder in the way was removed";
    // The folder itself is the one entry expected under this name.
    EXPECT_EQ (filesIn (folder.get()), juce::StringArray ({ "UserPresets.xml" })) << "a temporary file was left";
    EXPECT_EQ (store.getPresetNames(), juce::StringArray ({ "New" }));
}

#if ! JUCE_WINDOWS
// People link the preset file into a synced folder. A rename onto the link's own path would
// replace the link and leave the synced copy behind, so the store has to work out the target and
// replace that.
TEST_F (PresetFileSafetyTest, ASymbolicLinkIsWrittenThroughToTheFileItNames)
{
    struct Case
    {
        const char* what;
        bool targetExists;
        bool relative;
    };

    const Case cases[] {
        { "a link to a file", true, false },
        { "a relative link", true, true },
        { "a link to a file not made yet", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScratchFolder folder;
        const auto file = folder.presetFile();
        // In a folder of its own, so that leftovers beside the target can be told from the link.
        const auto target = folder.get().getChildFile ("synced").getChildFile ("Presets.xml");
        ASSERT_TRUE (target.getParentDirectory().createDirectory().wasOk());

        // Without a target the link dangles: it exists but leads to nothing. The folder it points
        // into is there, so the store can create the file.
        if (c.targetExists)
            ASSERT_TRUE (target.replaceWithText (listWithOld));

        // A relative link counts from the folder that holds the link, not from the process's
        // working directory; a store that resolved it against the latter would write elsewhere.
        ASSERT_EQ (symlink (c.relative ? "synced/Presets.xml" : target.getFullPathName().toRawUTF8(),
                            file.getFullPathName().toRawUTF8()),
                   0);

        UserPresetStore store (p.parameters, file);
        ASSERT_TRUE (store.savePreset ("New"));

        EXPECT_TRUE (file.isSymbolicLink()) << "the link was replaced by a plain file";
        // With a target, "Old" is read through the link and kept; without one, the list starts
        // with "New".
        EXPECT_EQ (namesOnDisk (target),
                   c.targetExists ? juce::StringArray ({ "Old", "New" }) : juce::StringArray ({ "New" }));
        EXPECT_EQ (filesIn (target.getParentDirectory()), juce::StringArray ({ "Presets.xml" }))
            << "a temporary file was left";
    }
}

TEST_F (PresetFileSafetyTest, AReplacedFileKeepsItsPermissions)
{
    ScratchFolder folder;
    const auto file = folder.presetFile();
    ASSERT_TRUE (file.replaceWithText (listWithOld));
    // 0640 is neither the private 0600 nor the common 0644, so a file made with either of those
    // fails the check.
    ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0640), 0);

    UserPresetStore store (p.parameters, file);
    // A replacement by rename brings in a new file with a mode of its own, so the old mode must be
    // carried over; otherwise a save could shut out a group that could read the list, or open it
    // to others.
    ASSERT_TRUE (store.savePreset ("New"));

    struct stat s
    {};
    ASSERT_EQ (stat (file.getFullPathName().toRawUTF8(), &s), 0);
    // st_mode also holds the file type; the mask keeps the permission bits together with setuid,
    // setgid and sticky, so one of those being added would fail as well.
    EXPECT_EQ (s.st_mode & 07777, 0640u);
}
#endif
