/*
 * Checks the factory preset list and how choosing a preset moves values, marker, undo history and
 * host notifications together. The marker, a program index plus a user preset name, lives in the
 * processor's parameter tree beside the values. On the message thread a selection writes values
 * and marker as one undo step. From another thread the values change at once, while the marker
 * waits until finishPendingPresetSelection or the message loop writes it, without undo. The
 * fixture tests cover both paths, then destruction with a marker still waiting, user presets and
 * indices outside the list.
 */
#include "PresetTestSupport.h"

#include <thread>

using namespace kavrel::test;

namespace
{
    struct ExpectedPreset
    {
        const char* name;
        const char* category;
        Settings settings;
    };

    // The position in this table is the factory index, so the tests use one number for both the
    // selection and the expected values. The settings are in the order type, rate, depth, mix.
    const ExpectedPreset editionPresets[] {
        { "Init", "Basic", { 0.0f, 0.5f, 50.0f, 50.0f } },
        { "Wide Chorus", "Chorus", { 0.0f, 0.35f, 60.0f, 60.0f } },
        { "Soft Flanger", "Flanger", { 1.0f, 0.2f, 60.0f, 50.0f } },
        { "Classic Phaser", "Phaser", { 2.0f, 0.4f, 60.0f, 50.0f } },
        { "Tremolo", "Tremolo", { 3.0f, 5.0f, 40.0f, 100.0f } },
    };
}

TEST (FactoryPresets, ThisEditionOffersExactlyThePresetsThatFitItsFixedSettings)
{
    // The nine master presets are the five offered here plus the four that the loop below expects
    // to be left out.
    ASSERT_EQ (getMasterPresets().size(), 9u);
    ASSERT_EQ (getNumFactoryPresets(), 5) << "the list must hold only presets whose fixed settings match this edition";

    for (int i = 0; i < 5; ++i)
    {
        const auto& expected = editionPresets[i];
        const auto& preset = getFactoryPresets()[(size_t) i];

        EXPECT_EQ (getFactoryPresetName (i), expected.name) << "index " << i;
        EXPECT_EQ (getFactoryPresetCategory (i), expected.category) << "index " << i;
        EXPECT_EQ ((int) preset.type, (int) expected.settings.type) << expected.name;
        EXPECT_EQ (preset.rate, expected.settings.rate) << expected.name;
        EXPECT_EQ (preset.depth, expected.settings.depth) << expected.name;
        EXPECT_EQ (preset.mix, expected.settings.mix) << expected.name;
    }

    for (const auto* excluded : { "Jet Flanger", "Deep Phaser", "Sync Tremolo", "Auto Pan" })
        for (int i = 0; i < getNumFactoryPresets(); ++i)
            EXPECT_NE (getFactoryPresetName (i), excluded) << "a preset that needs a locked setting was offered";

    // Both edges of the range 0 to 4 are tried, -1 and 5. An index outside it gives an empty
    // string.
    for (const auto index : { -1, 5, 7, 1000 })
    {
        EXPECT_TRUE (getFactoryPresetName (index).isEmpty()) << "index " << index;
        EXPECT_TRUE (getFactoryPresetCategory (index).isEmpty()) << "index " << index;
    }
}

TEST (FactoryPresets, CategoriesAppearOnceInOrderOfFirstUseEachHoldingOnePreset)
{
    const auto categories = getFactoryPresetCategories();
    // StringArray equality depends on order, so this checks the sequence as well as the names.
    EXPECT_EQ (categories, juce::StringArray ({ "Basic", "Chorus", "Flanger", "Phaser", "Tremolo" }));

    for (const auto& category : categories)
    {
        int count = 0;

        for (int i = 0; i < getNumFactoryPresets(); ++i)
            count += getFactoryPresetCategory (i) == category ? 1 : 0;

        EXPECT_EQ (count, 1) << category;
    }
}

TEST (PresetMarker, ReadsProgramAndNameAndTreatsAMissingProgramAsNoPreset)
{
    struct Case
    {
        const char* xml;
        PresetMarker expected;
    };

    // A program of -1 with a name stands for a user preset. An index past the list, such as 7, is
    // read as it is. Without a program attribute the name is dropped too, so "Orphan" gives an
    // empty name.
    const Case cases[] {
        { R"(<PARAMS presetProgram="3" presetUser=""/>)", { 3, "" } },
        { R"(<PARAMS presetProgram="-1" presetUser="Mine"/>)", { -1, "Mine" } },
        { R"(<PARAMS presetProgram="7"/>)", { 7, "" } },
        { R"(<PARAMS presetUser="Orphan"/>)", { PresetMarker::noPreset, "" } },
        { R"(<PARAMS/>)", { PresetMarker::noPreset, "" } },
    };

    for (const auto& c : cases)
    {
        const auto tree = juce::ValueTree::fromXml (c.xml);
        EXPECT_EQ (readPresetMarker (tree), c.expected) << c.xml;
    }
}

using FactorySelection = ProcessorFixture;

TEST_F (FactorySelection, AFreshInstanceShowsInitWithTheDefaults)
{
    EXPECT_EQ (markerOf (p), (PresetMarker { 0, "" }));
    EXPECT_EQ (p.getCurrentFactoryProgram(), 0);
    expectSettings (p, editionPresets[0].settings, "fresh instance");
    EXPECT_FALSE (p.undoManager.canUndo()) << "construction must leave no undo step";
}

TEST_F (FactorySelection, EachPresetSetsItsValuesAndOneUndoRestoresValuesAndMarkerTogether)
{
    // Start from settings that match no preset, marked as a user preset.
    editValue (p, "depth", 12.0f);
    // Type 1 with a depth of 12 fits none of the five presets, so each selection below has values
    // to change.
    editValue (p, "type", 1.0f);
    p.markUserPreset ("Before");
    const auto before = settingsOf (p);

    // Each round ends with an undo back to the starting point, so the checks for preset i do not
    // depend on the preset before it.
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (editionPresets[i].name);

        p.selectFactoryPreset (i);
        expectSettings (p, editionPresets[i].settings, "after selecting");
        EXPECT_EQ (markerOf (p), (PresetMarker { i, "" }));
        EXPECT_EQ (p.getCurrentFactoryProgram(), i);
        EXPECT_EQ (p.undoManager.getUndoDescription(), "Preset");

        // A single undo must take back up to four values and the marker. For Tremolo, that returns
        // the type from 3 to 1 and the depth from 40 to 12 and brings "Before" back.
        ASSERT_TRUE (p.undoManager.undo());
        expectSettings (p, before, "after undo");
        EXPECT_EQ (markerOf (p), (PresetMarker { -1, "Before" }))
            << "undo must bring the previous marker back with the values";

        ASSERT_TRUE (p.undoManager.redo());
        expectSettings (p, editionPresets[i].settings, "after redo");
        EXPECT_EQ (markerOf (p), (PresetMarker { i, "" }));

        ASSERT_TRUE (p.undoManager.undo());
    }
}

TEST_F (FactorySelection, AnIndexOutsideTheListChangesNothingAndRecordsNothing)
{
    editValue (p, "mix", 80.0f);
    // Clears the step left by the mix edit, so that canUndo below can only report something
    // recorded by the selection.
    p.undoManager.clearUndoHistory();
    const auto before = settingsOf (p);

    for (const auto index : { -1, 5, 9, -1000 })
    {
        p.selectFactoryPreset (index);
        expectSettings (p, before, "out-of-range index");
        // The marker is still 0 although the mix is now 80: editing a value does not remove the
        // marker.
        EXPECT_EQ (markerOf (p), (PresetMarker { 0, "" })) << index;
        EXPECT_EQ (p.getCurrentFactoryProgram(), 0) << index;
        EXPECT_FALSE (p.undoManager.canUndo()) << "index " << index << " recorded an undo step";
    }
}

TEST_F (FactorySelection, SelectingWhatIsAlreadyThereRecordsOnlyWhatChanged)
{
    // Values and marker already equal "Init": nothing to record.
    p.selectFactoryPreset (0);
    EXPECT_FALSE (p.undoManager.canUndo()) << "a selection that changes nothing recorded a step";

    // Values equal, marker differs: the step holds only the marker.
    p.markUserPreset ("Same values");
    p.selectFactoryPreset (0);
    ASSERT_TRUE (p.undoManager.canUndo());
    ASSERT_TRUE (p.undoManager.undo());
    EXPECT_EQ (markerOf (p), (PresetMarker { -1, "Same values" }));
    expectSettings (p, editionPresets[0].settings, "undo of a marker-only selection");
    // One undo emptied the history, so the selection made a single step and markUserPreset made
    // none of its own.
    EXPECT_FALSE (p.undoManager.canUndo());
}

TEST_F (FactorySelection, OffTheMessageThreadValuesChangeAtOnceAndTheMarkerFollowsWithoutUndo)
{
    juce::UndoManager& undo = p.undoManager;

    std::thread host ([this] { p.selectFactoryPreset (2); });
    // Joining first puts the whole selection before the checks. The message loop has not run in
    // between, so the marker is still waiting.
    host.join();

    expectSettings (p, editionPresets[2].settings, "right after the off-thread selection");
    EXPECT_EQ (markerOf (p), (PresetMarker { 0, "" })) << "the marker belongs to the message thread";
    // The current program already reports 2 while the marker still says 0, so a host that asks
    // right after its own selection gets the index it chose.
    EXPECT_EQ (p.getCurrentFactoryProgram(), 2);

    // Whatever the parameter tree records for the values, the marker adds nothing.
    p.parameters.copyState();
    // Taken after copyState, which flushes parameter values into the tree. Any undo step from the
    // values is therefore already counted, and a difference further down can only come from the
    // marker.
    const auto undoDescription = undo.getUndoDescription();
    const auto couldUndo = undo.canUndo();

    p.finishPendingPresetSelection();
    EXPECT_EQ (markerOf (p), (PresetMarker { 2, "" }));
    EXPECT_EQ (undo.canUndo(), couldUndo) << "the deferred marker recorded an undo step";
    EXPECT_EQ (undo.getUndoDescription(), undoDescription);

    // Whether the values left an undo step is not fixed here, so the undo is tried only if there
    // is one. It may take back values but not the marker.
    if (undo.canUndo())
    {
        undo.undo();
        EXPECT_EQ (markerOf (p), (PresetMarker { 2, "" })) << "undo reverted a marker that was written without undo";
    }
}

TEST_F (FactorySelection, OnlyTheLastOfSeveralOffThreadSelectionsIsMarked)
{
    // Both selections run on one thread, so their order is certain: 1, then 4. Neither marker is
    // written before the join, and the later one must win.
    std::thread host (
        [this]
        {
            p.selectFactoryPreset (1);
            p.selectFactoryPreset (4);
        });
    host.join();

    p.finishPendingPresetSelection();
    EXPECT_EQ (markerOf (p), (PresetMarker { 4, "" }));
    expectSettings (p, editionPresets[4].settings, "after two off-thread selections");

    // Nothing left pending: a later user mark is not overwritten.
    p.markUserPreset ("Later");
    // If the earlier selection were still waiting, this call would replace "Later" with program 4.
    p.finishPendingPresetSelection();
    EXPECT_EQ (markerOf (p), (PresetMarker { -1, "Later" }));
}

// JUCE's own message pump (its modal loops are off in the plug-in's build): dispatches one
// pending message, or returns false when none is waiting.
namespace juce
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    void dispatchPendingMessages()
    {
        // The work happens in the loop condition. It ends when the queue is empty, and the limit
        // of 1000 keeps messages that post new ones from holding up the test for ever.
        for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {}
    }
}

TEST_F (FactorySelection, DestroyingWithASelectionPendingIsSafe)
{
    // Positive control: left alive, a processor gets its marker from the message loop.
    {
        // Declared before the processor, so the folder is destroyed after it and its preset file
        // path stays usable for the processor's whole life.
        ScratchFolder folder;
        KavrelModAudioProcessor alive (folder.presetFile());
        std::thread host ([&alive] { alive.selectFactoryPreset (3); });
        host.join();

        // finishPendingPresetSelection is not called here: the marker has to arrive through the
        // message loop alone. Without this proof, the check after the destruction could pass
        // merely because no message was ever delivered.
        dispatchPendingMessages();
        ASSERT_EQ (markerOf (alive), (PresetMarker { 3, "" })) << "the message loop never delivered the pending marker";
    }

    // The tree outlives the processor through this reference, so a marker written after the
    // destruction would show here (and AddressSanitizer would see the freed processor used).
    auto tree = p.parameters.state;

    std::thread host ([this] { p.selectFactoryPreset (3); });
    host.join();
    // Destroyed after the selection was made but before any message is dispatched, which is the
    // moment the test is about. From here on only tree is read.
    processor.reset();

    // Gives a message left over from the selection its chance to run. The marker must stay at the
    // initial 0 and not become 3.
    dispatchPendingMessages();
    EXPECT_EQ (readPresetMarker (tree), (PresetMarker { 0, "" }))
        << "the marker was written after the processor was destroyed";
}

TEST_F (FactorySelection, MarkingAUserPresetRecordsNoUndoStep)
{
    editValue (p, "depth", 20.0f);
    // Two edits, so that one undo has a value to return to: depth goes from 30 back to 20. If the
    // mark had recorded a step, this undo would remove the mark and leave the depth at 30.
    editValue (p, "depth", 30.0f);
    p.markUserPreset ("Saved");

    EXPECT_EQ (markerOf (p), (PresetMarker { -1, "Saved" }));
    EXPECT_EQ (p.getCurrentFactoryProgram(), 0) << "a user mark keeps the last factory index";

    ASSERT_TRUE (p.undoManager.undo());
    EXPECT_NEAR (valueOf (p, "depth"), 20.0f, 1.0e-4f) << "undo after a mark must undo the edit before it";
    EXPECT_EQ (markerOf (p), (PresetMarker { -1, "Saved" }));

    // The redo must still be there, so the mark has not cut off the steps that were undone.
    ASSERT_TRUE (p.undoManager.redo());
    EXPECT_NEAR (valueOf (p, "depth"), 30.0f, 1.0e-4f);
    EXPECT_FALSE (p.undoManager.canRedo());
}

TEST_F (FactorySelection, MarkerChangesTellTheHostAndCurrentProgramFollowsUnclamped)
{
    HostListener host;
    p.addListener (&host);

    p.selectFactoryPreset (3);
    EXPECT_GT (host.programChanges, 0) << "a new marker must tell the host the program changed";
    // Each notification has to report the program and the state as changed together, so the two
    // counts stay equal.
    EXPECT_EQ (host.programChanges, host.stateChanges);

    // A marker from another edition's state names an index this list lacks.
    host.programChanges = 0;
    // The null undo manager means the write is not recorded. Writing to the tree directly must
    // notify the host just as a selection does.
    writePresetMarker ({ 7, "" }, p.parameters.state, nullptr);
    EXPECT_GT (host.programChanges, 0);
    EXPECT_EQ (p.getCurrentFactoryProgram(), 7);
    EXPECT_TRUE (getFactoryPresetName (7).isEmpty());

    // Writing the same marker again is no change.
    host.programChanges = 0;
    writePresetMarker ({ 7, "" }, p.parameters.state, nullptr);
    EXPECT_EQ (host.programChanges, 0) << "an unchanged marker notified the host";

    // User and no-preset markers keep the last factory index.
    p.markUserPreset ("Mine");
    // An empty marker means no preset. Like the user mark before it, it does not replace the last
    // factory index, so 7 remains.
    writePresetMarker ({}, p.parameters.state, nullptr);
    EXPECT_EQ (p.getCurrentFactoryProgram(), 7);

    // The listener is a local object and is destroyed before the fixture's processor, so it must
    // be removed first or the processor would keep a dangling pointer.
    p.removeListener (&host);
}

TEST_F (FactorySelection, ALoadedUserPresetIsMarkedAndUndoneInOneStep)
{
    editValue (p, "type", 2.0f);
    editValue (p, "rate", 3.0f);
    // Saved with type 2 and rate 3, while depth and mix are still at their defaults of 50. Those
    // are the four values expected after loading.
    ASSERT_TRUE (p.presetStore.savePreset ("Slow Phase"));
    p.markUserPreset ("Slow Phase");

    // Moves to Tremolo, which differs from the saved preset in all four values, so the load and
    // its undo both have something to show.
    p.selectFactoryPreset (4);
    const auto before = settingsOf (p);

    ASSERT_TRUE (p.loadUserPreset ("Slow Phase"));
    expectSettings (p, { 2.0f, 3.0f, 50.0f, 50.0f }, "after loading");
    EXPECT_EQ (markerOf (p), (PresetMarker { -1, "Slow Phase" }));
    EXPECT_EQ (p.undoManager.getUndoDescription(), "Preset");

    ASSERT_TRUE (p.undoManager.undo());
    expectSettings (p, before, "after one undo");
    EXPECT_EQ (markerOf (p), (PresetMarker { 4, "" })) << "undo must restore the previous marker with the values";

    // An unknown name changes nothing and records nothing.
    p.undoManager.clearUndoHistory();
    // The history was cleared just above, so a step found after these two failed loads could only
    // have come from them.
    EXPECT_FALSE (p.loadUserPreset ("slow phase")) << "names are case-sensitive";
    EXPECT_FALSE (p.loadUserPreset ("Nothing"));
    expectSettings (p, before, "after failed loads");
    EXPECT_EQ (markerOf (p), (PresetMarker { 4, "" }));
    EXPECT_FALSE (p.undoManager.canUndo());
}
