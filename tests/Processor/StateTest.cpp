/*
 * Tests how the processor's state is saved to and restored from the host's binary block, all on
 * the test's own thread. A fixed session is played into a processor and compared with a
 * hand-written block, in both directions, so a change to the format shows up even if save and
 * restore still agree with each other. Further tests restore incomplete, older, damaged or foreign
 * blocks and check the parameters, preset marker, A/B slots, undo history and host notifications.
 * Where the starting state matters, a test first moves the processor away from its defaults, so
 * that "kept", "restored" and "reset" can be told apart.
 */
#include "PresetTestSupport.h"

#include <cstring>

using namespace kavrel::test;

namespace
{
    // Skips the 8 header bytes and leaves out the closing zero byte, hence 9 less than the size.
    // The block must be a complete saved state; a shorter one would give a negative length.
    juce::String xmlTextOf (const juce::MemoryBlock& block)
    {
        return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
    }

    // Null when the header or the XML cannot be read, so callers assert on it first. The caller
    // owns the tree, and child pointers taken from it are valid only as long as it lives.
    std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
    {
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    }

    // The state a session reaches by these steps, written out by hand: the binary wrapper's
    // header (magic "VC2!", little-endian text length), the XML text on one line after the
    // declaration, a zero byte.
    //   1. "Classic Phaser" in A; 2. toggle to B; 3. "Tremolo" in B; 4. depth 75 %;
    //   5. marked as the user preset  Wide & "Deep" <1>;  6. the editor's update check switched off.
    const char* const goldenXml =
        R"(<?xml version="1.0" encoding="UTF-8"?> )"
        R"(<KavrelState currentProgram="4" abSlot="1">)"
        R"(<PARAMS presetUser="Wide &amp; &quot;Deep&quot; &lt;1&gt;" presetProgram="-1" updateCheckOff="1">)"
        R"(<PARAM id="depth" value="75.0"/><PARAM id="mix" value="100.0"/><PARAM id="rate" value="5.0"/><PARAM id="type" value="3.0"/>)"
        R"(</PARAMS>)"
        R"(<ABInactive><PARAMS presetUser="" presetProgram="3">)"
        R"(<PARAM id="depth" value="60.0"/><PARAM id="mix" value="50.0"/><PARAM id="rate" value="0.4000000059604645"/><PARAM id="type" value="2.0"/>)"
        R"(</PARAMS></ABInactive>)"
        R"(</KavrelState>)";

    // Spells the wrapper out byte by byte instead of using JUCE's writer, so the expected byte
    // order does not depend on the code under test.
    juce::MemoryBlock goldenBlock()
    {
        const auto text = std::string (goldenXml);
        // Counts the text alone, without the header or the zero byte. The lowest byte goes first:
        // a length of 600 (0x258) would be written as 0x58, 0x02, 0, 0.
        const auto length = (juce::uint32) text.size();

        std::vector<juce::uint8> bytes { 0x56,
                                         0x43,
                                         0x32,
                                         0x21, // "VC2!"
                                         (juce::uint8) (length & 0xff),
                                         (juce::uint8) ((length >> 8) & 0xff),
                                         (juce::uint8) ((length >> 16) & 0xff),
                                         (juce::uint8) (length >> 24) };
        bytes.insert (bytes.end(), text.begin(), text.end());
        bytes.push_back (0);
        return { bytes.data(), bytes.size() };
    }

    // The steps must stay in step with goldenXml. Preset 3 is chosen before the toggle and so ends
    // up in ABInactive; whatever follows belongs to slot B, the active one.
    void playGoldenSession (KavrelModAudioProcessor& p)
    {
        p.selectFactoryPreset (3);
        p.toggleAB();
        p.selectFactoryPreset (4);
        editValue (p, "depth", 75.0f);
        // Sets the marker's program to -1 but leaves the current program at 4, which is why the
        // fixture holds both numbers. The characters in the name need escaping in XML.
        p.markUserPreset ("Wide & \"Deep\" <1>");
        // Passing no undo manager keeps this setting out of the undo history.
        p.parameters.state.setProperty ("updateCheckOff", true, nullptr);
    }
}

using StateTest = ProcessorFixture;

TEST_F (StateTest, AFreshInstanceSavesDefaultsMarkerAndIdenticalSlots)
{
    const auto xml = xmlOf (saveState (p));
    ASSERT_NE (xml, nullptr);

    EXPECT_TRUE (xml->hasTagName ("KavrelState"));
    EXPECT_EQ (xml->getAttributeName (0), "currentProgram");
    EXPECT_EQ (xml->getAttributeName (1), "abSlot");
    // The fallback -99 differs from the expected 0, so a missing attribute cannot pass as a saved
    // zero. "absent" does the same for the empty user name below.
    EXPECT_EQ (xml->getIntAttribute ("currentProgram", -99), 0);
    EXPECT_EQ (xml->getIntAttribute ("abSlot", -99), 0);

    const auto* params = xml->getChildElement (0);
    ASSERT_NE (params, nullptr);
    EXPECT_TRUE (params->hasTagName ("PARAMS"));
    EXPECT_EQ (params->getStringAttribute ("presetUser", "absent"), "");
    EXPECT_EQ (params->getIntAttribute ("presetProgram", -99), 0);

    // The byte-for-byte comparison with the fixture relies on this order, so it is checked by
    // position and not by looking the ids up.
    const char* ids[] { "depth", "mix", "rate", "type" };
    const double defaults[] { 50.0, 50.0, 0.5, 0.0 };
    ASSERT_EQ (params->getNumChildElements(), 4);

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (params->getChildElement (i)->getStringAttribute ("id"), ids[i]) << "children in ascending id order";
        EXPECT_DOUBLE_EQ (params->getChildElement (i)->getDoubleAttribute ("value"), defaults[i]) << ids[i];
    }

    const auto* abInactive = xml->getChildElement (1);
    ASSERT_NE (abInactive, nullptr);
    EXPECT_TRUE (abInactive->hasTagName ("ABInactive"));
    ASSERT_EQ (abInactive->getNumChildElements(), 1);
    // With false the order of the attributes counts too, so the two trees must match in layout as
    // well as in content.
    EXPECT_TRUE (abInactive->getChildElement (0)->isEquivalentTo (params, false)) << "B must start equal to A";
}

TEST_F (StateTest, TheSavedFormatMatchesTheHandWrittenFixtureByteForByte)
{
    playGoldenSession (p);
    const auto saved = saveState (p);
    const auto golden = goldenBlock();

    // The text is compared first because a mismatch prints both strings; the comparison of blocks
    // below adds the header and the zero byte but can only report true or false.
    EXPECT_EQ (xmlTextOf (saved), juce::String (goldenXml));
    EXPECT_TRUE (saved == golden) << "the saved bytes drifted from the fixture";
}

TEST_F (StateTest, TheFixtureRestoresIntoAFreshInstanceAndSavesAgainUnchanged)
{
    restoreState (p, goldenBlock());

    expectSettings (p, { 3.0f, 5.0f, 75.0f, 100.0f }, "restored A/B slot B");
    EXPECT_EQ (markerOf (p), (PresetMarker { -1, "Wide & \"Deep\" <1>" }));
    // The marker's -1 names no factory preset, so the program comes from the currentProgram
    // attribute.
    EXPECT_EQ (p.getCurrentFactoryProgram(), 4);
    EXPECT_EQ (p.abCompare.getActiveSlot(), 1);
    EXPECT_TRUE ((bool) p.parameters.state.getProperty ("updateCheckOff"));
    EXPECT_FALSE (p.undoManager.canUndo()) << "a restore must leave no undo history";

    // Has to come before the toggle below, which swaps the slots and so changes what is saved.
    EXPECT_TRUE (saveState (p) == goldenBlock()) << "restore and save changed the state:\n"
                                                 << xmlTextOf (saveState (p));

    p.toggleAB();
    // The fixture's 0.4000000059604645 is the float nearest to 0.4 written out as a double, so it
    // reads back as 0.4f.
    expectSettings (p, { 2.0f, 0.4f, 60.0f, 50.0f }, "the other slot");
    EXPECT_EQ (markerOf (p), (PresetMarker { 3, "" }));
}

TEST_F (StateTest, SaveAndRestoreRoundTripsEverythingIntoAFreshInstance)
{
    playGoldenSession (p);
    p.parameters.state.setProperty ("updateDismissed", "2.0.0", nullptr);
    editValue (p, "rate", 1.23f);
    const auto saved = saveState (p);
    // Taken before the restore as the reference for q's inactive slot.
    const auto inactiveBefore = p.abCompare.getInactive();

    ScratchFolder other;
    KavrelModAudioProcessor q (other.presetFile());
    // Gives q an undo step of its own; without it the canUndo check below would pass even if the
    // restore cleared nothing.
    editValue (q, "mix", 1.0f);
    restoreState (q, saved);

    // copyState flushes p's latest values into its tree first, while q's tree is read as it
    // stands: the restore must already have filled it.
    EXPECT_TRUE (q.parameters.state.isEquivalentTo (p.parameters.copyState()));
    EXPECT_EQ (markerOf (q), markerOf (p));
    EXPECT_EQ (q.getCurrentFactoryProgram(), p.getCurrentFactoryProgram());
    EXPECT_EQ (q.abCompare.getActiveSlot(), p.abCompare.getActiveSlot());
    EXPECT_TRUE (q.abCompare.getInactive().isEquivalentTo (inactiveBefore));
    EXPECT_EQ (q.parameters.state.getProperty ("updateDismissed").toString(), "2.0.0");
    EXPECT_FALSE (q.undoManager.canUndo()) << "the earlier edit can still be undone after a restore";
    EXPECT_TRUE (saveState (q) == saved);
}

TEST_F (StateTest, ARestoreNeverTellsTheHostOfAProgramChange)
{
    playGoldenSession (p);
    const auto saved = saveState (p);

    ScratchFolder other;
    // A fresh instance has marker program 0 and the session saved -1, so the restore does change
    // the marker and has a reason to notify.
    KavrelModAudioProcessor q (other.presetFile());
    HostListener host;
    q.addListener (&host);

    restoreState (q, saved);
    EXPECT_EQ (markerOf (q).program, -1) << "the marker did change";
    EXPECT_GT (host.parameterChanges, 0) << "parameter changes are still reported";
    EXPECT_EQ (host.programChanges, 0) << "a restore sent a program change";

    // After the restore, marker changes notify again.
    q.selectFactoryPreset (2);
    EXPECT_GT (host.programChanges, 0) << "the restore flag was not put back";

    // The listener is declared after q and is destroyed first, so q must let go of it here.
    q.removeListener (&host);
}

// A marker program of 0 or more wins as it stands, so 7 stays 7. Otherwise currentProgram decides,
// held to 0 to 4: 9 gives 4, -5 gives 0, and a missing or non-numeric one gives 0. A tree without
// a marker gets one naming that program, while a stored -1 or -2 is kept.
TEST_F (StateTest, CurrentProgramIsClampedUnlessTheMarkerNamesAnIndex)
{
    struct Case
    {
        const char* xml;
        int currentProgram;
        PresetMarker marker;
    };

    const Case cases[] {
        { R"(<KavrelState currentProgram="9"><PARAMS><PARAM id="mix" value="10"/></PARAMS></KavrelState>)",
          4,
          { 4, "" } },
        { R"(<KavrelState currentProgram="9"><PARAMS presetProgram="7" presetUser=""/></KavrelState>)", 7, { 7, "" } },
        { R"(<KavrelState currentProgram="-5"><PARAMS/></KavrelState>)", 0, { 0, "" } },
        { R"(<KavrelState currentProgram="two"><PARAMS/></KavrelState>)", 0, { 0, "" } },
        { R"(<KavrelState><PARAMS presetProgram="-1" presetUser="Mine"/></KavrelState>)", 0, { -1, "Mine" } },
        { R"(<KavrelState currentProgram="3"><PARAMS presetProgram="-2" presetUser=""/></KavrelState>)",
          3,
          { -2, "" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xml);
        ScratchFolder folder;
        KavrelModAudioProcessor q (folder.presetFile());
        // Starts from program 1, which no case expects, so a restore that left the program alone
        // would fail.
        q.selectFactoryPreset (1);
        restoreState (q, wrapXml (c.xml));

        EXPECT_EQ (q.getCurrentFactoryProgram(), c.currentProgram);
        EXPECT_EQ (markerOf (q), c.marker);
    }
}

TEST_F (StateTest, AKavrelStateWithoutParamsKeepsParametersButTakesProgramAndSlots)
{
    // Moves depth off its default of 50 and leaves an undo step, so the checks below can tell that
    // both survived.
    editValue (p, "depth", 12.0f);
    restoreState (
        p,
        wrapXml (
            R"(<KavrelState currentProgram="2" abSlot="1"><ABInactive><PARAMS presetProgram="3" presetUser=""><PARAM id="mix" value="5"/></PARAMS></ABInactive></KavrelState>)"));

    EXPECT_NEAR (valueOf (p, "depth"), 12.0f, 1.0e-4f);
    EXPECT_TRUE (p.undoManager.canUndo()) << "the undo history must stay when the parameters were not replaced";
    EXPECT_EQ (p.getCurrentFactoryProgram(), 0) << "the marker still on the tree (program 0) is applied last";
    EXPECT_EQ (p.abCompare.getActiveSlot(), 1);
    // The inactive slot is taken from the block even though the active parameters are not.
    EXPECT_EQ (readPresetMarker (p.abCompare.getInactive()), (PresetMarker { 3, "" }));
}

TEST_F (StateTest, TheOlderBareParamsFormFillsBothSlots)
{
    struct Case
    {
        const char* xml;
        PresetMarker marker;
    };

    const Case cases[] {
        { R"(<PARAMS><PARAM id="type" value="2"/><PARAM id="rate" value="2"/><PARAM id="depth" value="70"/><PARAM id="mix" value="30"/></PARAMS>)",
          { 0, "" } },
        { R"(<PARAMS presetProgram="3" presetUser=""><PARAM id="type" value="2"/><PARAM id="rate" value="2"/><PARAM id="depth" value="70"/><PARAM id="mix" value="30"/></PARAMS>)",
          { 3, "" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xml);
        ScratchFolder folder;
        KavrelModAudioProcessor q (folder.presetFile());
        // Leaves slot B active with preset 4 in it, so the checks show that the restore goes back
        // to slot A, overwrites both slots and drops the old marker. A tree without a marker must
        // end at program 0, not 4.
        q.selectFactoryPreset (4);
        q.toggleAB();

        restoreState (q, wrapXml (c.xml));

        expectSettings (q, { 2.0f, 2.0f, 70.0f, 30.0f }, "bare PARAMS");
        EXPECT_EQ (markerOf (q), c.marker);
        EXPECT_EQ (q.getCurrentFactoryProgram(), c.marker.program);
        EXPECT_EQ (q.abCompare.getActiveSlot(), 0) << "slot A must be active";
        EXPECT_FALSE (q.undoManager.canUndo());

        // Brings up the other slot, which must hold the same settings and marker as A.
        q.toggleAB();
        expectSettings (q, { 2.0f, 2.0f, 70.0f, 30.0f }, "B after a bare PARAMS restore");
        EXPECT_EQ (markerOf (q), c.marker);
    }
}

TEST_F (StateTest, RejectedBlocksChangeNothing)
{
    const auto valid = goldenBlock();

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };

    // Writes the length exactly as given, signed, so a case can claim a length that does not fit
    // its text.
    auto withHeader = [] (juce::uint32 magic, juce::int32 length, const char* text)
    {
        juce::MemoryOutputStream out;
        out.writeInt ((int) magic);
        out.writeInt (length);
        out.write (text, std::strlen (text));
        out.writeByte (0);
        return out.getMemoryBlock();
    };

    const char* goodText =
        R"(<KavrelState currentProgram="2"><PARAMS presetProgram="2" presetUser=""><PARAM id="mix" value="5"/></PARAMS></KavrelState>)";

    std::vector<Case> cases;
    cases.push_back ({ "empty", {} });
    cases.push_back ({ "garbage", juce::MemoryBlock ("not a state at all, just text", 29) });
    // Cut right after the header: magic and length are valid, but no text follows.
    cases.push_back ({ "eight bytes", juce::MemoryBlock (valid.getData(), 8) });
    // The magic is off by one in its lowest byte while length and text are good, so nothing else
    // can be the reason for the rejection.
    cases.push_back ({ "wrong magic", withHeader (0x21324357, (juce::int32) std::strlen (goodText), goodText) });
    cases.push_back ({ "zero length", withHeader (0x21324356, 0, goodText) });
    cases.push_back ({ "negative length", withHeader (0x21324356, -5, goodText) });
    cases.push_back ({ "not well-formed", wrapXml (R"(<KavrelState currentProgram="2"><PARAMS>)") });
    cases.push_back ({ "not XML", wrapXml ("{ \"json\": true }") });
    // The header still promises the full length, but the XML breaks off in the middle. Compare the
    // later test where only the length is wrong and the text is complete.
    cases.push_back ({ "truncated text", juce::MemoryBlock (valid.getData(), valid.getSize() / 2) });
    // Parsing that recurses once per element could run out of stack here before it noticed the
    // missing end tags.
    cases.push_back ({ "nested too deep", wrapXml (juce::String::repeatedString ("<KavrelState>", 100000)) });

    // Leaves different settings in both slots and a filled undo history, so a reset of either
    // would show.
    playGoldenSession (p);
    const auto before = saveState (p);

    for (const auto& c : cases)
    {
        // A new listener for each case starts its counts at zero. It is removed before the state
        // is saved again, so it counts just what the rejected block caused.
        HostListener host;
        p.addListener (&host);
        p.setStateInformation (c.block.getData(), (int) c.block.getSize());
        p.removeListener (&host);

        EXPECT_TRUE (saveState (p) == before) << c.what << " changed the state";
        EXPECT_EQ (host.parameterChanges + host.programChanges + host.stateChanges, 0)
            << c.what << " notified the host";
        EXPECT_TRUE (p.undoManager.canUndo()) << c.what << " cleared the undo history";
    }

    // The size claims 100 bytes, but there is nothing to read behind the null pointer.
    p.setStateInformation (nullptr, 100);
    EXPECT_TRUE (saveState (p) == before) << "a null block changed the state";
}

TEST_F (StateTest, AnotherRootTagAppliesNothingButKeepsTheRestoreQuiet)
{
    playGoldenSession (p);
    const auto before = saveState (p);
    HostListener host;
    p.addListener (&host);

    // The header and XML are valid and there is a PARAMS child inside, but under an unknown root
    // its marker and slot must not be picked up.
    restoreState (
        p, wrapXml (R"(<SomethingElse currentProgram="2" abSlot="0"><PARAMS presetProgram="1"/></SomethingElse>)"));

    p.removeListener (&host);
    EXPECT_TRUE (saveState (p) == before);
    EXPECT_EQ (host.programChanges, 0);
}

TEST_F (StateTest, ALengthFieldBeyondTheDataParsesTheBytesPresent)
{
    const char* text =
        R"(<KavrelState currentProgram="3"><PARAMS presetProgram="3" presetUser=""><PARAM id="mix" value="15"/></PARAMS></KavrelState>)";
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    // Claims 1048576 bytes of text, far more than follows, and no zero byte is written either. The
    // text itself is complete, so the restore must stop at the end of the data and still apply it.
    out.writeInt (1 << 20);
    out.write (text, std::strlen (text));
    const auto block = out.getMemoryBlock();

    restoreState (p, block);
    EXPECT_NEAR (valueOf (p, "mix"), 15.0f, 1.0e-4f);
    EXPECT_EQ (p.getCurrentFactoryProgram(), 3);
}

TEST_F (StateTest, ParamsForSettingsThisEditionLacksAreKeptAndSavedAgain)
{
    const char* text =
        R"(<KavrelState currentProgram="0" abSlot="0"><PARAMS presetProgram="0" presetUser="">)"
        R"(<PARAM id="depth" value="50.0"/><PARAM id="feedback" value="70.0"/><PARAM id="locut" value="120.0"/>)"
        R"(<PARAM id="mix" value="50.0"/><PARAM id="rate" value="0.5"/><PARAM id="shape" value="2.0"/><PARAM id="type" value="0.0"/>)"
        R"(</PARAMS></KavrelState>)";

    restoreState (p, wrapXml (text));

    const auto saved = xmlOf (saveState (p));
    ASSERT_NE (saved, nullptr);
    const auto* params = saved->getChildByName ("PARAMS");
    ASSERT_NE (params, nullptr);

    // These ids have no parameter here; their children must still travel through the tree into the
    // next save, so that their values are not lost.
    for (const auto& [id, value] :
         { std::pair { "feedback", 70.0 }, std::pair { "locut", 120.0 }, std::pair { "shape", 2.0 } })
    {
        const auto* child = params->getChildByAttribute ("id", id);
        ASSERT_NE (child, nullptr) << id << " was dropped";
        EXPECT_DOUBLE_EQ (child->getDoubleAttribute ("value"), value) << id;
    }

    EXPECT_EQ (p.parameters.getParameter ("feedback"), nullptr) << "a fixed setting became a parameter";
    const auto engine = p.buildModParams();
    // The stored 70 stays in the saved tree, while the engine keeps its fixed 0.
    EXPECT_EQ (engine.feedback, 0.0f) << "a stored feedback value reached the engine";
}

TEST_F (StateTest, StoredValuesAreClampedAndNonNumbersKeepTheCurrentValue)
{
    // Neither value is the default (50 and 0.5), so keeping the current value can be told apart
    // from falling back to the default.
    editValue (p, "depth", 33.0f);
    editValue (p, "rate", 2.0f);

    restoreState (
        p,
        wrapXml (
            R"(<KavrelState><PARAMS presetProgram="0" presetUser="">)"
            R"(<PARAM id="type" value="2.6"/><PARAM id="rate" value="nan"/><PARAM id="depth" value="inf"/><PARAM id="mix" value="250"/>)"
            R"(</PARAMS></KavrelState>)"));

    EXPECT_FLOAT_EQ (valueOf (p, "type"), 3.0f) << "type must snap to the nearest index";
    EXPECT_NEAR (valueOf (p, "rate"), 2.0f, 1.0e-5f) << "NaN reached the rate";
    EXPECT_NEAR (valueOf (p, "depth"), 33.0f, 1.0e-4f) << "an infinite depth reached the parameter";
    EXPECT_FLOAT_EQ (valueOf (p, "mix"), 100.0f) << "mix must clamp to 100 %";
}

TEST_F (StateTest, AProcessingInstructionInsideTheStateIsReadPastAndTheRestApplied)
{
    // JUCE's parser alone never returns on an instruction followed by text inside an element.
    restoreState (
        p,
        wrapXml (
            R"(<?xml version="1.0"?><KavrelState currentProgram="2" abSlot="0"><?app note?>text)"
            R"(<PARAMS presetProgram="2" presetUser=""><?x?> <PARAM id="mix" value="15"/></PARAMS></KavrelState><?after?>)"));

    // 15 differs from the default of 50, so this fails if the block was rejected as a whole or the
    // PARAMS element was skipped.
    EXPECT_NEAR (valueOf (p, "mix"), 15.0f, 1.0e-4f) << "the state around the processing instructions was not applied";
    EXPECT_EQ (p.getCurrentFactoryProgram(), 2);
}
