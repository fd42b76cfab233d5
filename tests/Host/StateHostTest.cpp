// Saved state through the built bundle, the way a DAW keeps it in a project: JUCE's hosting
// getStateInformation asks the component (IComponent::getState) and the controller for their
// chunks, and setStateInformation hands them back to a fresh instance.
#include "HostHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

using kavrel::test::HostHarness;

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockLength = 512;

    std::unique_ptr<HostHarness> loadHarness()
    {
        juce::String error;
        auto harness = HostHarness::load (sampleRate, blockLength, error);
        EXPECT_NE (harness, nullptr) << error.toStdString();
        return harness;
    }

    // The plug-in's binary XML wrapper written out by hand: magic "VC2!", the length of the
    // UTF-8 text as uint32 little-endian, the text, a zero byte.
    juce::MemoryBlock wrap (const juce::String& xmlText, juce::uint32 magic = 0x21324356)
    {
        const auto* text = xmlText.toRawUTF8();
        const auto length = (juce::uint32) std::strlen (text);

        juce::MemoryOutputStream out;
        out.writeInt ((int) magic); // MemoryOutputStream writes little-endian
        out.writeInt ((int) length);
        out.write (text, length);
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    juce::String singleLine (const juce::XmlElement& xml)
    {
        return xml.toString (juce::XmlElement::TextFormat().singleLine());
    }

    std::unique_ptr<juce::XmlElement> parse (const juce::MemoryBlock& pluginState)
    {
        return juce::AudioProcessor::getXmlFromBinary (pluginState.getData(), (int) pluginState.getSize());
    }

    juce::String textOf (const juce::MemoryBlock& pluginState)
    {
        if (const auto xml = parse (pluginState))
            return singleLine (*xml);

        return "(no XML in " + juce::String ((int) pluginState.getSize()) + " bytes)";
    }

    struct HostSettings
    {
        const char* title;
        const char* text;
    };

    // Live settings of the state built below (slot B, active) and of the other slot (A, "Soft Flanger").
    const HostSettings activeSlot[] {
        { "Type", "Tremolo" }, { "Rate", "5.00 Hz" }, { "Depth", "75 %" }, { "Mix", "100 %" }
    };

    juce::XmlElement* addParam (juce::XmlElement& params, const char* id, double value)
    {
        auto* param = params.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", value);
        return param;
    }

    /** Instance 1's settings saved by the plug-in, then edited into what the editor's buttons would
        have left: a user preset "My Sound" marked, factory program 3 remembered, slot B active and
        slot A holding "Soft Flanger". The host cannot press those buttons, so the blob is built.
    */
    juce::MemoryBlock buildSessionState (HostHarness& harness, juce::String& error)
    {
        for (const auto& s : activeSlot)
            harness.setFromText (s.title, juce::String (s.text).upToFirstOccurrenceOf (" ", false, false));

        harness.settle();

        auto xml = parse (harness.getPluginState());

        if (xml == nullptr || ! xml->hasTagName ("KavrelState") || xml->getChildByName ("PARAMS") == nullptr
            || xml->getChildByName ("ABInactive") == nullptr)
        {
            error = "the plug-in's saved state is not a KavrelState with PARAMS and ABInactive: "
                    + textOf (harness.getPluginState());
            return {};
        }

        xml->setAttribute ("currentProgram", 3);
        xml->setAttribute ("abSlot", 1);

        auto* params = xml->getChildByName ("PARAMS");
        params->setAttribute ("presetUser", "My Sound");
        params->setAttribute ("presetProgram", -1);

        auto* inactive = xml->getChildByName ("ABInactive");
        inactive->deleteAllChildElements();
        auto* slotA = inactive->createNewChildElement ("PARAMS");
        slotA->setAttribute ("presetUser", "");
        slotA->setAttribute ("presetProgram", 2);
        addParam (*slotA, "depth", 60.0);
        addParam (*slotA, "mix", 50.0);
        addParam (*slotA, "rate", 0.2);
        addParam (*slotA, "type", 1.0);

        return wrap (singleLine (*xml));
    }

    void expectHostSettings (const HostHarness& harness, const juce::String& what)
    {
        for (const auto& s : activeSlot)
            EXPECT_EQ (harness.getText (s.title).toStdString(), s.text)
                << what << ": the host's " << s.title << " is not the active slot's";
    }

    // Counts what the hosted instance tells its host. JUCE's host calls this on whichever thread
    // the plug-in used, here also the plug-in's own message thread, so the counts are atomic.
    struct HostDisplayListener : public juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++parameterChanges; }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.programChanged)
                ++programChanges;

            if (details.nonParameterStateChanged)
            {
                ++stateChanges;
                stateChanged.signal();
            }
        }

        std::atomic<int> parameterChanges { 0 }, programChanges { 0 }, stateChanges { 0 };
        juce::WaitableEvent stateChanged;
    };
}

TEST (StateHost, ASessionComesBackInAFreshInstanceWithMarkerProgramAndBothSlots)
{
    auto first = loadHarness();
    ASSERT_NE (first, nullptr);

    juce::String error;
    const auto session = buildSessionState (*first, error);
    ASSERT_FALSE (session.isEmpty()) << error;

    first->setPluginState (session);
    expectHostSettings (*first, "instance 1 after the restore");
    ASSERT_TRUE (first->getPluginState() == session) << "restoring and saving again changed the state:\n"
                                                     << textOf (session) << "\nbecame\n"
                                                     << textOf (first->getPluginState());

    // The project is saved from instance 1 and reopened in instance 2.
    const auto project = first->getState();
    auto second = loadHarness();
    ASSERT_NE (second, nullptr);
    second->setState (project);

    expectHostSettings (*second, "instance 2");

    for (const auto& s : activeSlot)
    {
        auto* a = first->findParameter (s.title);
        auto* b = second->findParameter (s.title);
        ASSERT_NE (b, nullptr) << s.title;
        EXPECT_FLOAT_EQ (b->getValue(), a->getValue()) << "instance 2's " << s.title << " differs from instance 1's";
    }

    const auto saved = second->getPluginState();
    const auto xml = parse (saved);
    const auto expected = parse (session);
    ASSERT_NE (xml, nullptr) << "instance 2 saved no readable state";

    EXPECT_EQ (xml->getIntAttribute ("currentProgram", -99), 3) << "currentProgram was lost";
    EXPECT_EQ (xml->getIntAttribute ("abSlot", -99), 1) << "the active A/B slot was lost";

    const auto* params = xml->getChildByName ("PARAMS");
    ASSERT_NE (params, nullptr);
    EXPECT_EQ (params->getIntAttribute ("presetProgram", -99), -1) << "the user preset marker was lost";
    EXPECT_EQ (params->getStringAttribute ("presetUser", "absent"), "My Sound") << "the user preset's name was lost";
    EXPECT_TRUE (params->isEquivalentTo (expected->getChildByName ("PARAMS"), false))
        << "slot B: " << singleLine (*params);

    const auto* inactive = xml->getChildByName ("ABInactive");
    ASSERT_NE (inactive, nullptr);
    ASSERT_EQ (inactive->getNumChildElements(), 1) << "the inactive slot was lost";
    EXPECT_TRUE (inactive->getChildElement (0)->isEquivalentTo (
        expected->getChildByName ("ABInactive")->getChildElement (0), false))
        << "slot A came back as " << singleLine (*inactive);

    EXPECT_TRUE (saved == session) << "instance 2 saves other bytes than instance 1:\n" << textOf (saved);
}

// How a program change would reach this host. The plug-in reports one with updateHostDisplay
// (programChanged + nonParameterStateChanged). JUCE's VST 3 glue turns programChanged into a
// program-parameter edit only when the plug-in has more than one program; this one has a single
// "Default", so that part goes nowhere. nonParameterStateChanged becomes
// IComponentHandler2::setDirty, which JUCE's host reports to its listeners as
// audioProcessorChanged with nonParameterStateChanged set: that is what this test watches.
//
// JUCE's host itself sends every restore through IEditController::setComponentState, whose
// restartComponent (kParamValuesChanged) comes back as audioProcessorChanged with programChanged
// and parameterInfoChanged. That one is the host's own doing, and it serves as the positive
// control: it shows the listener is attached and hears the controller during a restore. The
// plug-in's own route (setDirty) cannot be triggered from a host without the editor's preset or
// A/B buttons, so it has no positive control here.
//
// Without an editor the plug-in's JUCE runs its own message thread (no host run loop is attached),
// and a notification raised during a restore on the host's thread is handed to the host from that
// thread afterwards, through the glue's AsyncUpdater. Nothing the host can call waits for that
// thread, so the test waits for such a delivery for a while; a notification ends the wait at once.
// The wait can only let a fault slip by on a stalled machine, never fail a good build.
TEST (StateHost, ARestoreWithAnotherMarkerSendsTheHostNoProgramChange)
{
    auto source = loadHarness();
    ASSERT_NE (source, nullptr);
    juce::String error;
    const auto session = buildSessionState (*source, error);
    ASSERT_FALSE (session.isEmpty()) << error;

    auto harness = loadHarness();
    ASSERT_NE (harness, nullptr);
    const auto fresh = parse (harness->getPluginState());
    ASSERT_TRUE (fresh != nullptr && fresh->getChildByName ("PARAMS") != nullptr) << "a fresh instance saved no PARAMS";
    ASSERT_EQ (fresh->getChildByName ("PARAMS")->getIntAttribute ("presetProgram", -99), 0)
        << "a fresh instance should mark factory program 0";

    HostDisplayListener listener;
    harness->getInstance().addListener (&listener);
    harness->setPluginState (session);

    const auto restored = harness->getPluginState();
    listener.stateChanged.wait (300);
    harness->getInstance().removeListener (&listener);

    ASSERT_TRUE (restored == session) << "the restore did not apply the new marker:\n" << textOf (restored);

    EXPECT_EQ (listener.stateChanges.load(), 0)
        << "the restore told the host that the program or the non-parameter state changed";

    EXPECT_GE (listener.programChanges.load(), 1)
        << "positive control: the host's restart after setComponentState never reached the listener";
    EXPECT_GT (listener.parameterChanges.load(), 0)
        << "positive control: the restored parameter values never reached the listener";
}

TEST (StateHost, RejectedBlobsLeaveTheSavedStateAsItWas)
{
    auto harness = loadHarness();
    ASSERT_NE (harness, nullptr);
    harness->setFromText ("Depth", "30");
    harness->setFromText ("Rate", "2");
    harness->setNormalised ("Type", 1.0f / 3.0f);
    harness->settle();

    const auto valid =
        juce::String (R"(<?xml version="1.0" encoding="UTF-8"?> )")
        + R"(<KavrelState currentProgram="2" abSlot="1"><PARAMS presetUser="Other" presetProgram="-1">)"
        + R"(<PARAM id="depth" value="90.0"/><PARAM id="mix" value="10.0"/><PARAM id="rate" value="7.0"/><PARAM id="type" value="3.0"/>)"
        + R"(</PARAMS><ABInactive/></KavrelState>)";

    auto withLength = [&valid] (juce::uint32 length)
    {
        auto block = wrap (valid);
        std::memcpy (static_cast<char*> (block.getData()) + 4, &length, sizeof (length));
        return block;
    };

    juce::MemoryBlock garbage;

    for (int i = 0; i < 97; ++i)
        garbage.append (&i, 1);

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
    };

    const Case cases[] {
        { "garbage", garbage },
        { "header of 8 bytes only",
          []
          {
              juce::MemoryBlock b (wrap ({}));
              b.setSize (8);
              return b;
          }() },
        { "wrong magic number", wrap (valid, 0x21334356) },
        { "zero length", withLength (0) },
        { "negative length", withLength (0xfffffff0u) },
        { "text that is not well-formed XML", wrap ("<KavrelState currentProgram=\"2\"><PARAMS></KavrelState>") },
        { "another root element",
          wrap (R"(<OtherState currentProgram="2" abSlot="1"><PARAMS presetUser="x" presetProgram="-1">)"
                R"(<PARAM id="depth" value="90.0"/></PARAMS></OtherState>)") },
    };

    const auto before = harness->getState();
    const auto beforeText = textOf (harness->getPluginState());

    for (const auto& c : cases)
    {
        harness->setPluginState (c.blob);
        EXPECT_TRUE (harness->getState() == before) << c.name << " changed the state:\n"
                                                    << beforeText << "\nbecame\n"
                                                    << textOf (harness->getPluginState());
        EXPECT_EQ (harness->getText ("Depth").toStdString(), "30 %") << c.name << " changed a host parameter";
        EXPECT_EQ (harness->getText ("Type").toStdString(), "Flanger") << c.name << " changed a host parameter";
    }
}
