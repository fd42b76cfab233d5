/*
 * Checks that A/B comparison keeps two complete sets of settings, one live in the processor and
 * one stored as a tree, through toggling, copying, undoing, saving and restoring. abStateOf
 * flattens both sides into one ABState, and expectSame compares two of those with a label that
 * says which part differs. The undo test drives a processor through run, noting the state before
 * each recorded step, then expects undo and redo to revisit those states in order. The other tests
 * use the fixture's processor p, and two of them feed apply and readFrom hand-written trees with
 * missing or odd data.
 */
#include "Processor/PresetTestSupport.h"

#include <vector>

using namespace kavrel::test;

namespace
{
    // Everything A/B touches: the live settings and marker, the active slot, and the other slot.
    struct ABState
    {
        Settings live;
        PresetMarker marker;
        // 0 while A is live, 1 while B is live.
        int slot;
        Settings other;
        PresetMarker otherMarker;
    };

    // Finds each parameter by its id, not its position. An id the snapshot lacks gives an invalid
    // child whose void property converts to 0, so a missing parameter reads as 0 and raises no
    // failure here.
    Settings settingsIn (const juce::ValueTree& snapshot)
    {
        auto read = [&] (const char* id)
        { return (float) snapshot.getChildWithProperty ("id", id).getProperty ("value"); };
        return { read ("type"), read ("rate"), read ("depth"), read ("mix") };
    }

    ABState abStateOf (KavrelModAudioProcessor& p)
    {
        // The other slot's settings and its marker are both read from this one tree, so they
        // belong to the same snapshot.
        const auto inactive = p.abCompare.getInactive();
        return { settingsOf (p), markerOf (p), p.abCompare.getActiveSlot(), settingsIn (inactive),
                 readPresetMarker (inactive) };
    }

    void expectSame (const Settings& a, const Settings& b, const std::string& what)
    {
        // The type is a whole-number choice, so only float rounding is allowed for; the three
        // continuous values get a small absolute tolerance.
        EXPECT_FLOAT_EQ (a.type, b.type) << what << ": type";
        EXPECT_NEAR (a.rate, b.rate, 1.0e-5f) << what << ": rate";
        EXPECT_NEAR (a.depth, b.depth, 1.0e-4f) << what << ": depth";
        EXPECT_NEAR (a.mix, b.mix, 1.0e-4f) << what << ": mix";
    }

    // Uses the Settings overload once per side and extends the label, so a failure names the side
    // as well as the parameter.
    void expectSame (const ABState& actual, const ABState& expected, const std::string& what)
    {
        expectSame (actual.live, expected.live, what + ", live");
        EXPECT_EQ (actual.marker, expected.marker) << what << ", live marker";
        EXPECT_EQ (actual.slot, expected.slot) << what << ", active slot";
        expectSame (actual.other, expected.other, what + ", other slot");
        EXPECT_EQ (actual.otherMarker, expected.otherMarker) << what << ", other slot's marker";
    }

    enum class Step
    {
        toggle,
        copy,
        editDepth,
        editType,
        selectPreset
    };

    const char* describe (Step s)
    {
        switch (s)
        {
        case Step::toggle: return "toggle";
        case Step::copy: return "copy";
        case Step::editDepth: return "depth edit";
        case Step::editType: return "type edit";
        case Step::selectPreset: return "preset";
        }

        return "?";
    }

    // Each step changes something, so each records one undo transaction. (A user mark records
    // none and stays through undo; the preset tests cover it.)
    bool run (KavrelModAudioProcessor& p, Step s, int n)
    {
        switch (s)
        {
        case Step::toggle: p.toggleAB(); return true;
        case Step::copy: p.copyAB(); return true;
        // The depth depends on the step's index, so two edits in one sequence differ: index 0
        // gives 10, index 2 gives 24. None of these values equals the initial 50.
        case Step::editDepth: editValue (p, "depth", 10.0f + 7.0f * (float) n); return true;
        // Moves to the next of four types and wraps, so 3 becomes 0. The result differs from the
        // current type, which a step needs in order to record a transaction.
        case Step::editType: editValue (p, "type", (float) (((int) valueOf (p, "type") + 1) % 4)); return true;
        // Cycles through programs 1 to 4: index 0 selects 1, index 2 selects 3 and index 5 selects
        // 2.
        case Step::selectPreset: p.selectFactoryPreset (1 + n % 4); return true;
        }

        return false;
    }
}

using ABCompareTest = ProcessorFixture;

TEST_F (ABCompareTest, AFreshInstanceStartsInSlotAWithBEqualToA)
{
    const auto state = abStateOf (p);
    EXPECT_EQ (state.slot, 0);
    expectSame (state.other, state.live, "fresh B");
    EXPECT_EQ (state.otherMarker, state.marker);
    // Filling B during construction must not leave a step that the user could undo.
    EXPECT_FALSE (p.undoManager.canUndo());
}

TEST_F (ABCompareTest, TogglingTwiceReturnsTheStartingSettingsMarkerAndSlot)
{
    // A gets preset 2 and B gets preset 4, so the starting point is slot 1 with different settings
    // and markers on each side. Equal slots would let a toggle that does nothing pass.
    p.selectFactoryPreset (2);
    p.toggleAB();
    p.selectFactoryPreset (4);
    const auto start = abStateOf (p);

    p.toggleAB();
    expectSame (settingsOf (p), start.other, "after one toggle the live settings are the other slot's");
    EXPECT_EQ (markerOf (p), start.otherMarker) << "the other slot's preset name must come back with it";

    p.toggleAB();
    expectSame (abStateOf (p), start, "after two toggles");
}

TEST_F (ABCompareTest, AnEditInOneSlotSurvivesAVisitToTheOther)
{
    editValue (p, "depth", 77.0f);
    p.toggleAB();
    EXPECT_NEAR (valueOf (p, "depth"), 50.0f, 1.0e-4f) << "B must hold the settings captured at construction";

    // B was not edited, so 77 can come back only if the first toggle stored A's live values before
    // loading B's.
    p.toggleAB();
    EXPECT_NEAR (valueOf (p, "depth"), 77.0f, 1.0e-4f) << "A was not captured at the toggle";
}

TEST_F (ABCompareTest, CopyThenToggleLeavesTheSettingsAndFlipsTheSlot)
{
    p.selectFactoryPreset (3);
    editValue (p, "mix", 33.0f);
    const auto before = settingsOf (p);

    // Copying makes both slots hold the same settings, so the toggle below can change nothing but
    // the slot number.
    p.copyAB();
    EXPECT_EQ (p.abCompare.getActiveSlot(), 0) << "copy must not change the active slot";
    expectSame (settingsOf (p), before, "after copy");
    EXPECT_EQ (p.undoManager.getUndoDescription(), "A>B");

    p.toggleAB();
    EXPECT_EQ (p.abCompare.getActiveSlot(), 1);
    expectSame (settingsOf (p), before, "after copy and toggle");
    expectSame (settingsIn (p.abCompare.getInactive()), before, "the other slot after copy and toggle");
    EXPECT_EQ (p.undoManager.getUndoDescription(), "A/B");
}

// Every sequence of steps: undoing walks back through exactly the states seen before each
// recorded step, and redoing walks forward again.
TEST_F (ABCompareTest, UndoAndRedoRetraceEverySequenceOfPresetABAndParameterSteps)
{
    const std::vector<std::vector<Step>> sequences {
        { Step::copy, Step::toggle },
        { Step::toggle, Step::copy },
        { Step::editDepth, Step::toggle, Step::editDepth, Step::toggle },
        { Step::selectPreset, Step::toggle, Step::selectPreset, Step::copy, Step::toggle },
        { Step::toggle, Step::editType, Step::toggle, Step::editType },
        { Step::editDepth, Step::copy, Step::editDepth, Step::copy, Step::toggle, Step::selectPreset },
        { Step::selectPreset, Step::toggle, Step::toggle, Step::editType },
    };

    for (size_t s = 0; s < sequences.size(); ++s)
    {
        // Each sequence gets its own preset file and processor, so no undo history carries over.
        // The folder is declared first and therefore outlives the processor that uses it.
        ScratchFolder folder;
        KavrelModAudioProcessor q (folder.presetFile());

        std::vector<ABState> before;
        std::vector<std::string> names;

        for (size_t i = 0; i < sequences[s].size(); ++i)
        {
            // Must be taken before the step runs, because this is the state that undoing the step
            // has to restore.
            const auto state = abStateOf (q);

            if (run (q, sequences[s][i], (int) i))
            {
                before.push_back (state);
                names.push_back ("sequence " + std::to_string (s) + ", " + describe (sequences[s][i]) + " at step "
                                 + std::to_string (i));
            }
        }

        // No later step has captured the state after the last one, so it is taken here, before
        // undo starts.
        const auto end = abStateOf (q);
        std::vector<ABState> after (before.size());

        // Walks from the last step to the first. The test comes before the decrement, so the
        // unsigned index ends at 0 without wrapping, and an empty list skips the loop.
        for (auto i = before.size(); i-- > 0;)
        {
            ASSERT_TRUE (q.undoManager.undo()) << names[i];
            // The state after a step is the state before the next recorded one. With two steps,
            // after[1] is end and after[0] is before[1].
            after[i] = i + 1 < before.size() ? before[i + 1] : end;
            expectSame (abStateOf (q), before[i], "undo of " + names[i]);
        }

        // Together with the asserted undo calls, this proves one transaction per step: fewer would
        // make an undo fail, more would leave one here.
        EXPECT_FALSE (q.undoManager.canUndo()) << "sequence " << s << " left an extra undo step";

        for (size_t i = 0; i < before.size(); ++i)
        {
            ASSERT_TRUE (q.undoManager.redo()) << names[i];
            expectSame (abStateOf (q), after[i], "redo of " + names[i]);
        }
    }
}

TEST_F (ABCompareTest, SlotChangesTellTheHostOfNonParameterState)
{
    HostListener host;
    p.addListener (&host);

    // The unary plus turns each lambda into a plain function pointer, giving the list a single
    // element type. Undo comes last because it needs a transaction from the earlier steps.
    for (auto* step :
         { +[] (KavrelModAudioProcessor& q) { q.toggleAB(); }, +[] (KavrelModAudioProcessor& q) { q.copyAB(); },
           +[] (KavrelModAudioProcessor& q) { q.undoManager.undo(); } })
    {
        // Reset for each step, so that a notification from an earlier one cannot satisfy the
        // check.
        host.stateChanges = 0;
        step (p);
        EXPECT_GT (host.stateChanges, 0) << "an A/B change the host did not hear of";
    }

    // The listener is a local object and the processor belongs to the fixture, so it must be
    // detached before it goes out of scope.
    p.removeListener (&host);
}

TEST_F (ABCompareTest, ApplySkipsIdsTheLiveTreeLacksKeepsNonNumbersAndStillSetsTheMarker)
{
    // Only mix is usable here: feedback is unknown to the live tree, depth is not a number and
    // rate has no value.
    const auto snapshot = juce::ValueTree::fromXml (R"(
        <PARAMS presetUser="Other Edition" presetProgram="-1" updateCheckOff="1">
          <PARAM id="feedback" value="70"/>
          <PARAM id="depth" value="nan"/>
          <PARAM id="rate"/>
          <PARAM id="mix" value="25"/>
          <ABExtra anything="kept"/>
        </PARAMS>)");

    // Values away from the defaults show that apply left these parameters alone, where a reset to
    // defaults would otherwise look the same.
    editValue (p, "depth", 44.0f);
    editValue (p, "rate", 2.5f);
    p.abCompare.apply (snapshot);

    EXPECT_NEAR (valueOf (p, "mix"), 25.0f, 1.0e-4f);
    EXPECT_NEAR (valueOf (p, "depth"), 44.0f, 1.0e-4f) << "a value that is not a number reached the parameter";
    EXPECT_TRUE (std::isfinite (valueOf (p, "depth")));
    EXPECT_NEAR (valueOf (p, "rate"), 2.5f, 1.0e-5f) << "a missing value moved the parameter";
    EXPECT_FALSE (p.parameters.state.getChildWithProperty ("id", "feedback").isValid()) << "a foreign id was added";
    EXPECT_EQ (markerOf (p), (PresetMarker { -1, "Other Edition" }));
    EXPECT_FALSE (p.parameters.state.hasProperty ("updateCheckOff"))
        << "editor flags must never be applied from a slot";

    // A snapshot without a marker marks no preset.
    p.abCompare.apply (juce::ValueTree::fromXml (R"(<PARAMS><PARAM id="mix" value="60"/></PARAMS>)"));
    EXPECT_EQ (markerOf (p), (PresetMarker { PresetMarker::noPreset, "" }));
}

TEST_F (ABCompareTest, ReadFromClampsTheSlotAndFillsMissingData)
{
    struct Case
    {
        const char* xml;
        // The expected slot after clamping to 0 or 1: 5 becomes 1, -3 becomes 0, and text that is
        // no number reads as 0.
        int slot;
        bool otherIsCurrent; // no usable inactive data: B becomes the restored settings
        PresetMarker otherMarker;
    };

    const Case cases[] {
        { R"(<KavrelState abSlot="5"><ABInactive><PARAMS presetProgram="2" presetUser=""><PARAM id="mix" value="10"/></PARAMS></ABInactive></KavrelState>)",
          1,
          false,
          { 2, "" } },
        { R"(<KavrelState abSlot="-3"><ABInactive><PARAMS presetProgram="2" presetUser=""><PARAM id="mix" value="10"/></PARAMS></ABInactive></KavrelState>)",
          0,
          false,
          { 2, "" } },
        { R"(<KavrelState abSlot="1"><ABInactive><PARAMS><PARAM id="mix" value="10"/></PARAMS></ABInactive></KavrelState>)",
          1,
          false,
          { -2, "" } },
        { R"(<KavrelState abSlot="abc"><ABInactive/></KavrelState>)", 0, true, { 1, "" } },
        { R"(<KavrelState/>)", 0, true, { 1, "" } },
    };

    // Gives the current settings the marker { 1, "" }, which the two cases without inactive data
    // expect to find in B.
    p.selectFactoryPreset (1);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xml);
        // The same processor serves all cases, so the last two also show that missing data
        // replaces the slot left by the case before.
        p.abCompare.readFrom (juce::ValueTree::fromXml (c.xml));

        EXPECT_EQ (p.abCompare.getActiveSlot(), c.slot);
        const auto inactive = p.abCompare.getInactive();
        EXPECT_EQ (readPresetMarker (inactive), c.otherMarker);

        if (c.otherIsCurrent)
            expectSame (settingsIn (inactive), settingsOf (p), "inactive from the current settings");
        else
            EXPECT_FLOAT_EQ (settingsIn (inactive).mix, 10.0f);
    }
}

TEST_F (ABCompareTest, TheSavedSlotIsADeepCopy)
{
    juce::ValueTree root ("KavrelState");
    p.abCompare.writeTo (root);

    EXPECT_EQ ((int) root.getProperty ("abSlot"), 0);
    // ABInactive wraps the PARAMS tree, so its first child is the saved snapshot.
    auto saved = root.getChildWithName ("ABInactive").getChild (0);
    ASSERT_TRUE (saved.isValid());

    // A ValueTree is a handle to shared data. Had writeTo added the slot's own tree or a second
    // handle to it, this 99 would show up in getInactive, where 50 is expected.
    saved.getChildWithProperty ("id", "mix").setProperty ("value", 99.0f, nullptr);
    EXPECT_FLOAT_EQ (settingsIn (p.abCompare.getInactive()).mix, 50.0f)
        << "the saved tree shares data with the live slot";
}
