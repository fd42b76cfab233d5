// The state saved and restored from a host thread other than the message thread (this test's main
// thread is the message thread): the save reads what the message thread published, a restore is
// handed to the message thread, and a save before it is applied returns the restored state.
#include "PresetTestSupport.h"

#include "Common/ParameterValue.h"

#include <functional>
#include <thread>
#include <utility>

using namespace kavrel::test;

namespace juce
{
    // The message loop's single step (juce_events, Linux); the plug-in is built without modal loops.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
    // Runs fn on a thread of its own and waits for it: a host's state thread.
    template <typename Fn>
    void onHostThread (Fn&& fn)
    {
        std::thread thread (std::forward<Fn> (fn));
        thread.join();
    }

    juce::MemoryBlock saveOnHostThread (KavrelModAudioProcessor& p)
    {
        juce::MemoryBlock block;
        onHostThread ([&] { p.getStateInformation (block); });
        return block;
    }

    void restoreOnHostThread (KavrelModAudioProcessor& p, const juce::MemoryBlock& block)
    {
        onHostThread ([&] { restoreState (p, block); });
    }

    void dispatchPendingMessages()
    {
        for (int i = 0; i < 10; ++i)
            while (juce::dispatchNextMessageOnSystemQueue (true))
            {}
    }

    juce::String textOf (const juce::MemoryBlock& block)
    {
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
            return xml->toString (juce::XmlElement::TextFormat().singleLine());

        return "(no state)";
    }

    // A session with something in every part of the state: slot B active, a factory preset and
    // an edit in it, a user mark, the other slot a different preset.
    void playSession (KavrelModAudioProcessor& p)
    {
        p.selectFactoryPreset (3);
        p.toggleAB();
        p.selectFactoryPreset (4);
        editValue (p, "depth", 75.0f);
        p.markUserPreset ("Mine");
        p.parameters.state.setProperty ("updateCheckOff", true, nullptr);
    }

    // States a host may bring, each restored into an instance after playSession.
    struct RestoreCase
    {
        const char* name;
        const char* xml;
    };

    const RestoreCase restoreCases[] {
        { "a complete state",
          R"(<KavrelState currentProgram="2" abSlot="1"><PARAMS presetUser="" presetProgram="2">)"
          R"(<PARAM id="depth" value="40.0"/><PARAM id="mix" value="60.0"/><PARAM id="rate" value="1.5"/><PARAM id="type" value="1.0"/>)"
          R"(</PARAMS><ABInactive><PARAMS presetUser="x" presetProgram="-1"><PARAM id="depth" value="10.0"/>)"
          R"(<PARAM id="mix" value="20.0"/><PARAM id="rate" value="0.3"/><PARAM id="type" value="2.0"/></PARAMS></ABInactive></KavrelState>)" },
        { "values off the grid, out of range, not numbers, one missing",
          R"(<KavrelState currentProgram="9"><PARAMS><PARAM id="depth" value="33.333"/><PARAM id="mix" value="250"/>)"
          R"(<PARAM id="rate" value="fast"/><PARAM id="stereo" value="45"/></PARAMS></KavrelState>)" },
        { "no parameter tree", R"(<KavrelState currentProgram="1" abSlot="1"/>)" },
        { "no ABInactive child",
          R"(<KavrelState currentProgram="3" abSlot="0"><PARAMS presetUser="" presetProgram="3"><PARAM id="rate" value="0.4"/></PARAMS></KavrelState>)" },
        { "the older bare parameter tree",
          R"(<PARAMS><PARAM id="type" value="2.4"/><PARAM id="rate" value="0.4"/></PARAMS>)" },
        { "a parameter named twice", R"(<PARAMS><PARAM id="mix" value="10"/><PARAM id="mix" value="90"/></PARAMS>)" },
    };
}

struct StateThreadTest : ProcessorFixture
{
    // An instance that played the session and restored block on the message thread: what a
    // restore must leave.
    juce::MemoryBlock restoredOnMessageThread (const juce::MemoryBlock& block)
    {
        ScratchFolder folder;
        KavrelModAudioProcessor reference (folder.presetFile());
        playSession (reference);
        restoreState (reference, block);
        EXPECT_FALSE (reference.hasPendingStateRestore());
        return saveState (reference);
    }
};

TEST_F (StateThreadTest, ASaveOnAHostThreadWritesWhatTheMessageThreadWould)
{
    playSession (p);
    EXPECT_TRUE (saveOnHostThread (p) == saveState (p)) << textOf (saveOnHostThread (p));

    // A host's automation reaches the tree only with its next flush; the save has it at once.
    setValue (p, "rate", 7.25f);
    setValue (p, "type", 2.0f);
    const auto fromHost = saveOnHostThread (p);
    EXPECT_TRUE (fromHost == saveState (p)) << textOf (fromHost) << "\nis not\n" << textOf (saveState (p));
}

TEST_F (StateThreadTest, ARestoreOnAHostThreadSavesAsTheAppliedRestoreWill)
{
    for (const auto& c : restoreCases)
    {
        SCOPED_TRACE (c.name);
        ScratchFolder folder;
        KavrelModAudioProcessor q (folder.presetFile());
        playSession (q);
        const auto block = wrapXml (c.xml);
        const auto expected = restoredOnMessageThread (block);

        restoreOnHostThread (q, block);
        ASSERT_TRUE (q.hasPendingStateRestore()) << "the restore did not wait for the message thread";
        EXPECT_TRUE (saveOnHostThread (q) == expected) << "saved on the host thread before it was applied:\n"
                                                       << textOf (saveOnHostThread (q)) << "\nexpected\n"
                                                       << textOf (expected);

        // The parameters, which the host reads back at once, already hold the restored values.
        ScratchFolder other;
        KavrelModAudioProcessor fresh (other.presetFile());
        restoreState (fresh, expected);
        EXPECT_EQ (settingsOf (q).type, settingsOf (fresh).type);
        EXPECT_EQ (settingsOf (q).rate, settingsOf (fresh).rate);
        EXPECT_EQ (settingsOf (q).depth, settingsOf (fresh).depth);
        EXPECT_EQ (settingsOf (q).mix, settingsOf (fresh).mix);

        dispatchPendingMessages();
        EXPECT_FALSE (q.hasPendingStateRestore()) << "the message loop did not apply the restore";
        EXPECT_TRUE (saveState (q) == expected) << "after it was applied:\n"
                                                << textOf (saveState (q)) << "\nexpected\n"
                                                << textOf (expected);
        EXPECT_TRUE (saveOnHostThread (q) == expected);
        EXPECT_EQ (q.undoManager.canUndo(), juce::String (c.name) == "no parameter tree")
            << "only a restore that brings parameters clears the undo history";
    }
}

TEST_F (StateThreadTest, AWaitingRestoreComesBeforeTheNextOperationOfTheMessageThread)
{
    // Each operation, started before the message loop applied the restore, acts on the restored state.
    const std::pair<const char*, std::function<void (KavrelModAudioProcessor&)>> operations[] {
        { "A/B", [] (KavrelModAudioProcessor& q) { q.toggleAB(); } },
        { "A>B", [] (KavrelModAudioProcessor& q) { q.copyAB(); } },
        { "preset", [] (KavrelModAudioProcessor& q) { q.selectFactoryPreset (1); } },
        { "undo", [] (KavrelModAudioProcessor& q) { q.undo(); } },
        { "a restore of a state without parameters", [] (KavrelModAudioProcessor& q)
          { restoreState (q, wrapXml (R"(<KavrelState currentProgram="2" abSlot="1"/>)")); } },
        { "a save", [] (KavrelModAudioProcessor& q) { saveState (q); } },
    };

    playSession (p);
    const auto session = saveState (p);

    for (const auto& [name, operation] : operations)
    {
        SCOPED_TRACE (name);

        ScratchFolder first, second;
        KavrelModAudioProcessor handedOver (first.presetFile()), direct (second.presetFile());
        editValue (handedOver, "mix", 5.0f);
        editValue (direct, "mix", 5.0f);

        restoreOnHostThread (handedOver, session);
        restoreState (direct, session);

        operation (handedOver);
        operation (direct);

        EXPECT_FALSE (handedOver.hasPendingStateRestore());
        EXPECT_TRUE (saveState (handedOver) == saveState (direct)) << textOf (saveState (handedOver)) << "\nexpected\n"
                                                                   << textOf (saveState (direct));
        EXPECT_EQ (handedOver.undoManager.canUndo(), direct.undoManager.canUndo());
    }
}

TEST_F (StateThreadTest, AValueTheHostSetsAfterAHandedOverRestoreStays)
{
    playSession (p);
    const auto session = saveState (p);

    // As a host restores a project, then sets a parameter (automation, a control port) before the
    // message thread had its turn.
    ScratchFolder folder;
    KavrelModAudioProcessor q (folder.presetFile());
    restoreOnHostThread (q, session);
    onHostThread ([&] { setValue (q, "rate", 3.5f); });

    const auto beforeApplied = saveOnHostThread (q);
    dispatchPendingMessages();
    ASSERT_FALSE (q.hasPendingStateRestore());

    EXPECT_FLOAT_EQ (valueOf (q, "rate"), 3.5f) << "applying the restore undid the host's value";
    EXPECT_EQ (markerOf (q), (PresetMarker { -1, "Mine" }));
    EXPECT_TRUE (saveState (q) == beforeApplied) << textOf (saveState (q)) << "\nwas saved as\n"
                                                 << textOf (beforeApplied);
}

// A parameter's value is written before its listeners hear of it, and the parameter tree, which
// the message thread compares a handed-over restore against, hears last. A host thread that stops
// between the two (here held by a listener placed there) while the message thread reads the latest
// values and replaces the tree: the tree then sees the host's value as a change away from the
// restore and sets the restored one back. The host's value must stay all the same, and a save
// on another thread while the restored one is back must write the host's.
TEST_F (StateThreadTest, AHostValueTheTreeHearsOfOnlyWhileTheRestoreIsAppliedStays)
{
    playSession (p);
    const auto session = saveState (p);

    ScratchFolder folder;
    KavrelModAudioProcessor q (folder.presetFile());
    restoreOnHostThread (q, session);
    ASSERT_TRUE (q.hasPendingStateRestore());
    ASSERT_FLOAT_EQ (valueOf (q, "mix"), 100.0f);

    auto* mix = q.parameters.getParameter ("mix");
    juce::WaitableEvent heldBeforeTheTree, release, hostDone;

    struct Gate : juce::AudioProcessorParameter::Listener
    {
        juce::WaitableEvent& held;
        juce::WaitableEvent& release;
        std::atomic<bool> armed { true };

        Gate (juce::WaitableEvent& h, juce::WaitableEvent& r) : held (h), release (r) {}

        void parameterValueChanged (int, float) override
        {
            if (armed.exchange (false))
            {
                held.signal();
                release.wait (20000);
            }
        }

        void parameterGestureChanged (int, bool) override {}
    } gate { heldBeforeTheTree, release };

    // Listeners are called last added first: the processor, then the gate, then the tree. (The
    // processor listens through a private base.)
    auto* processorListener = (juce::AudioProcessorParameter::Listener*) &q;
    mix->removeListener (processorListener);
    mix->addListener (&gate);
    mix->addListener (processorListener);

    // Releases the host thread once the latest values are read, just as the tree is replaced.
    struct Redirected : juce::ValueTree::Listener
    {
        std::function<void()> onRedirected;
        void valueTreeRedirected (juce::ValueTree&) override
        {
            if (onRedirected != nullptr)
                std::exchange (onRedirected, nullptr)();
        }
    } redirected;

    redirected.onRedirected = [&]
    {
        release.signal();
        EXPECT_TRUE (hostDone.wait (20000));
    };
    q.parameters.state.addListener (&redirected);

    // The tree's listeners hear last of all, once the tree's copy of the value was written.
    struct Reset : juce::AudioProcessorValueTreeState::Listener
    {
        std::function<void()> onReset;
        void parameterChanged (const juce::String&, float value) override
        {
            if (value == 100.0f && juce::MessageManager::existsAndIsCurrentThread() && onReset != nullptr)
                std::exchange (onReset, nullptr)();
        }
    } reset;

    juce::MemoryBlock savedWhileReset;
    reset.onReset = [&] { savedWhileReset = saveOnHostThread (q); };
    q.parameters.addParameterListener ("mix", &reset);

    std::thread host (
        [&]
        {
            mix->setValueNotifyingHost (mix->convertTo0to1 (25.0f));
            hostDone.signal();
        });

    ASSERT_TRUE (heldBeforeTheTree.wait (20000));
    q.finishPendingStateRestore();
    host.join();
    q.parameters.state.removeListener (&redirected);
    q.parameters.removeParameterListener ("mix", &reset);
    mix->removeListener (&gate);

    EXPECT_FALSE (q.hasPendingStateRestore());
    EXPECT_FLOAT_EQ (valueOf (q, "mix"), 25.0f) << "applying the restore undid the host's value";
    EXPECT_FLOAT_EQ (kavrel::ParameterValue::current (*mix), 25.0f);

    ScratchFolder other;
    KavrelModAudioProcessor expected (other.presetFile());
    restoreState (expected, session);
    setValue (expected, "mix", 25.0f);
    EXPECT_TRUE (saveState (q) == saveState (expected)) << textOf (saveState (q)) << "\nexpected\n"
                                                        << textOf (saveState (expected));
    EXPECT_TRUE (savedWhileReset == saveState (expected)) << "saved while the restored value was back:\n"
                                                          << textOf (savedWhileReset);
}

TEST_F (StateThreadTest, TwoRestoresOnHostThreadsBuildOnEachOther)
{
    playSession (p);
    const auto session = saveState (p);

    // The second brings no parameters: the first one's stay, its program and slot count.
    const auto second = wrapXml (R"(<KavrelState currentProgram="1" abSlot="0"/>)");
    const auto expected = [&]
    {
        ScratchFolder folder;
        KavrelModAudioProcessor reference (folder.presetFile());
        restoreState (reference, session);
        restoreState (reference, second);
        return saveState (reference);
    }();

    restoreOnHostThread (p, session);
    restoreOnHostThread (p, second);
    EXPECT_TRUE (saveOnHostThread (p) == expected) << textOf (saveOnHostThread (p)) << "\nexpected\n"
                                                   << textOf (expected);

    p.finishPendingStateRestore();
    EXPECT_TRUE (saveState (p) == expected) << textOf (saveState (p));
    EXPECT_FALSE (p.undoManager.canUndo()) << "the first restore's parameters replaced the tree";
}

TEST_F (StateThreadTest, NothingWaitsForABlockedMessageThreadAndTheRestoreIsKept)
{
    playSession (p);
    const auto session = saveState (p);
    ScratchFolder folder;
    KavrelModAudioProcessor q (folder.presetFile());

    // The message thread waits for the host thread, as a host loading a project may: the restore
    // and the save return without the message loop.
    juce::MemoryBlock saved;
    juce::WaitableEvent finished;
    std::thread host (
        [&]
        {
            restoreState (q, session);
            q.getStateInformation (saved);
            finished.signal();
        });

    EXPECT_TRUE (finished.wait (20000)) << "the host thread waited for the message thread";
    host.join();
    EXPECT_TRUE (saved == session);

    // Destroyed before the message loop ran: the hand-over is dropped with the instance.
    {
        ScratchFolder other;
        auto doomed = std::make_unique<KavrelModAudioProcessor> (other.presetFile());
        restoreOnHostThread (*doomed, session);
        doomed.reset();
    }

    dispatchPendingMessages();
    EXPECT_TRUE (saveState (q) == session);
}

TEST_F (StateThreadTest, AnUnknownOrUnreadableBlockFromAHostThreadChangesNothing)
{
    playSession (p);
    const auto before = saveState (p);

    for (const auto& block : { wrapXml ("<Other/>"), juce::MemoryBlock ("garbage", 7), wrapXml ("<KavrelState") })
    {
        restoreOnHostThread (p, block);
        EXPECT_FALSE (p.hasPendingStateRestore());
        EXPECT_TRUE (saveOnHostThread (p) == before);
    }
}
