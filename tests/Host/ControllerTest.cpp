// What a host sees through the edit controller and the audio module before processing: the
// parameter list with its texts, and the bus arrangements the module accepts.
#include "RawVst3Module.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <cmath>
#include <map>

using namespace Steinberg;

namespace
{
    // The members are destroyed in reverse order, so the pair is released before the module it was
    // created from. Keep the pair declared last.
    struct Session
    {
        std::unique_ptr<kavrel::test::RawVst3Module> module;
        std::unique_ptr<kavrel::test::RawVst3Module::Pair> pair;
    };

    // Failures here are recorded with EXPECT, because the fatal ASSERT macros need a function that
    // returns void. A failed open or creation therefore still returns a Session whose pair is
    // null, and each test has to assert on the pair before dereferencing it.
    Session openSession()
    {
        Session session;
        juce::String error;
        session.module = kavrel::test::RawVst3Module::open (kavrel::test::getBuiltBundle(), error);
        EXPECT_NE (session.module, nullptr) << error;

        if (session.module != nullptr)
        {
            session.pair = session.module->createConnectedPair (error);
            EXPECT_NE (session.pair, nullptr) << error;
        }

        return session;
    }

    // Reads the list once, so that tests can look up a parameter and its ID by title instead of by
    // a fixed ID. An index the controller refuses is left out, and if two parameters shared a
    // title the later one would replace the earlier.
    std::map<juce::String, Vst::ParameterInfo> parametersByTitle (Vst::IEditController& controller)
    {
        std::map<juce::String, Vst::ParameterInfo> byTitle;

        for (int32 i = 0; i < controller.getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};

            if (controller.getParameterInfo (i, info) == kResultOk)
                byTitle[kavrel::test::toJuceString (info.title)] = info;
        }

        return byTitle;
    }

    // The result code is dropped. The buffer starts zeroed, so a call that writes nothing gives an
    // empty string, which then fails the caller's comparison.
    juce::String textFor (Vst::IEditController& controller, Vst::ParamID id, double normalised)
    {
        Vst::String128 text {};
        controller.getParamStringByValue (id, normalised, text);
        return kavrel::test::toJuceString (text);
    }

    // Normalised position of a value on the rate knob: 0.05..10 Hz with skew 0.35.
    double rateToNormalised (double hz) { return std::pow ((hz - 0.05) / (10.0 - 0.05), 0.35); }
}

TEST (Controller, HostSeesTheFourParametersAndTheBypass)
{
    auto session = openSession();
    ASSERT_NE (session.pair, nullptr);
    auto& controller = *session.pair->controller;

    ASSERT_EQ (controller.getParameterCount(), 5) << "four parameters and the host bypass, nothing else";

    // Bypass is not in this list. With five parameters in total and these four at indices 0 to 3,
    // finding Bypass by title further down leaves only index 4 for it.
    const juce::StringArray titlesInOrder { "Type", "Rate", "Depth", "Mix" };

    for (int32 i = 0; i < titlesInOrder.size(); ++i)
    {
        Vst::ParameterInfo info {};
        ASSERT_EQ (controller.getParameterInfo (i, info), kResultOk);
        EXPECT_EQ (kavrel::test::toJuceString (info.title), titlesInOrder[i]) << "parameter order at " << i;
    }

    struct Expected
    {
        const char* title;
        // Counts the steps between values, not the values: 3 means four positions, 1 is a
        // two-state switch and 0 is continuous.
        int32 stepCount;
        double defaultNormalised;
        bool isBypass;
        juce::StringArray listItems; // a list (kIsList): the text of each step; else empty
    };

    // Rate's default of 0.5 Hz lies at (0.45 / 9.95) ^ 0.35, about 0.338 of the knob's travel.
    // Bypass has one step but no list items, so it is expected without the list flag.
    const Expected table[] {
        { "Type", 3, 0.0, false, { "Chorus", "Flanger", "Phaser", "Tremolo" } },
        { "Rate", 0, rateToNormalised (0.5), false, {} },
        { "Depth", 0, 0.5, false, {} },
        { "Mix", 0, 0.5, false, {} },
        { "Bypass", 1, 0.0, true, {} },
    };

    const auto byTitle = parametersByTitle (controller);

    for (const auto& expected : table)
    {
        // Adds the title to failures reported in this pass of the loop, since most of the messages
        // below do not name the parameter.
        SCOPED_TRACE (expected.title);
        const auto found = byTitle.find (expected.title);
        // Has to be fatal: the next line dereferences the iterator, which must not be the end of
        // the map.
        ASSERT_NE (found, byTitle.end()) << "the host does not see this parameter";

        const auto& info = found->second;
        EXPECT_EQ (info.stepCount, expected.stepCount) << "step count";
        EXPECT_NEAR (info.defaultNormalizedValue, expected.defaultNormalised, 1.0e-6) << "default position";
        EXPECT_EQ (kavrel::test::toJuceString (info.units), "") << "no unit label";
        EXPECT_NE (info.flags & Vst::ParameterInfo::kCanAutomate, 0) << "not automatable";
        EXPECT_EQ ((info.flags & Vst::ParameterInfo::kIsBypass) != 0, expected.isBypass) << "bypass flag";
        EXPECT_EQ (info.flags & Vst::ParameterInfo::kIsReadOnly, 0) << "read-only";

        // A host shows a list as a menu of its step texts and never glides between them.
        const auto isList = ! expected.listItems.isEmpty();
        EXPECT_EQ ((info.flags & Vst::ParameterInfo::kIsList) != 0, isList) << "list flag";

        if (isList)
        {
            // For Type this is 3 + 1 = 4. Stopping on a mismatch also keeps a step count of zero
            // from reaching the division below.
            ASSERT_EQ (info.stepCount + 1, expected.listItems.size()) << "one step per list item";
            juce::StringArray shown;

            // The bound is inclusive, so Type is asked at 0, 1/3, 2/3 and 1, one position for each
            // of its four texts.
            for (int32 step = 0; step <= info.stepCount; ++step)
                shown.add (textFor (controller, info.id, (double) step / (double) info.stepCount));

            // Comparing the joined texts checks wording and order together, and a failure prints
            // both whole lists.
            EXPECT_EQ (shown.joinIntoString (", "), expected.listItems.joinIntoString (", ")) << "list item texts";
        }
    }
}

TEST (Controller, ValueTextsAreThePluginsOwn)
{
    auto session = openSession();
    ASSERT_NE (session.pair, nullptr);
    auto& controller = *session.pair->controller;
    const auto byTitle = parametersByTitle (controller);

    struct Case
    {
        const char* title;
        double normalised;
        const char* text;
    };

    // The Rate rows pin the change of precision: two decimals up to 9.99 Hz, one decimal at 10.0
    // Hz. Normalised 0.0 and 1.0 are the ends of the range, 0.05 Hz and 10 Hz.
    const Case cases[] {
        { "Type", 0.0, "Chorus" },
        { "Type", 1.0 / 3.0, "Flanger" },
        { "Type", 2.0 / 3.0, "Phaser" },
        { "Type", 1.0, "Tremolo" },
        { "Rate", rateToNormalised (0.5), "0.50 Hz" },
        { "Rate", rateToNormalised (9.99), "9.99 Hz" },
        { "Rate", 1.0, "10.0 Hz" },
        { "Rate", 0.0, "0.05 Hz" },
        { "Depth", 0.5, "50 %" },
        { "Depth", 0.0, "0 %" },
        { "Depth", 1.0, "100 %" },
        { "Mix", 0.5, "50 %" },
        { "Mix", 0.75, "75 %" },
    };

    for (const auto& c : cases)
    {
        const auto found = byTitle.find (c.title);
        ASSERT_NE (found, byTitle.end()) << c.title;
        EXPECT_EQ (textFor (controller, found->second.id, c.normalised), c.text)
            << c.title << " at normalised " << c.normalised;
    }
}

TEST (Controller, TextEntryReachesThePluginsParsing)
{
    auto session = openSession();
    ASSERT_NE (session.pair, nullptr);
    auto& controller = *session.pair->controller;
    const auto byTitle = parametersByTitle (controller);

    struct Case
    {
        const char* title;
        const char* text;
        double normalised;
    };

    // The lower-case "phaser" is expected at 0.0, the position of Chorus, and still with
    // kResultOk, so the match on type names depends on case. "25" shows that the unit may be left
    // out. 2.5 Hz lies at (2.45 / 9.95) ^ 0.35, about 0.612.
    const Case cases[] {
        { "Type", "Phaser", 2.0 / 3.0 },
        { "Type", "phaser", 0.0 },
        { "Depth", "75 %", 0.75 },
        { "Mix", "25", 0.25 },
        { "Rate", "2.5 Hz", rateToNormalised (2.5) },
    };

    for (const auto& c : cases)
    {
        const auto found = byTitle.find (c.title);
        ASSERT_NE (found, byTitle.end()) << c.title;

        Vst::String128 text {};
        // The size is in bytes and includes the terminator. It is right only because text is a
        // real array here; on a pointer, sizeof would give the pointer's size.
        juce::String (c.text).copyToUTF16 (reinterpret_cast<juce::CharPointer_UTF16::CharType*> (text), sizeof (text));

        // Starts outside the 0 to 1 range, so a call that reports success without writing a value
        // cannot pass, not even for the case that expects 0.0.
        Vst::ParamValue value = -1.0;
        ASSERT_EQ (controller.getParamValueByString (found->second.id, text, value), kResultOk) << c.text;
        EXPECT_NEAR (value, c.normalised, 1.0e-4) << c.title << " from \"" << c.text << "\"";
    }
}

TEST (Controller, AcceptsMatchingMonoOrStereoBusesOnly)
{
    auto session = openSession();
    ASSERT_NE (session.pair, nullptr);
    auto& processor = *session.pair->processor;

    using namespace Vst::SpeakerArr;

    struct Case
    {
        const char* name;
        Vst::SpeakerArrangement input, output;
        bool accepted;
    };

    const Case cases[] {
        { "mono to mono", kMono, kMono, true },      { "stereo to stereo", kStereo, kStereo, true },
        { "stereo to mono", kStereo, kMono, false }, { "mono to stereo", kMono, kStereo, false },
        { "5.1 to 5.1", k51, k51, false },
    };

    // One processor goes through the cases in turn, so a refused request arrives while an
    // arrangement accepted earlier is in place.
    for (const auto& c : cases)
    {
        // The call takes pointers to non-const arrangements, so it gets copies and the table keeps
        // the values compared further down.
        auto input = c.input;
        auto output = c.output;
        const auto result = processor.setBusArrangements (&input, 1, &output, 1);
        // Compared as a yes or no, so a refusal may carry any code other than kResultTrue.
        EXPECT_EQ (result == kResultTrue, c.accepted) << c.name;

        if (c.accepted)
        {
            // Zero matches neither accepted arrangement, so a call that leaves these untouched
            // fails the comparison below.
            Vst::SpeakerArrangement in = 0, out = 0;
            ASSERT_EQ (processor.getBusArrangement (Vst::kInput, 0, in), kResultTrue);
            ASSERT_EQ (processor.getBusArrangement (Vst::kOutput, 0, out), kResultTrue);
            EXPECT_EQ (in, c.input) << c.name << ": input arrangement not taken";
            EXPECT_EQ (out, c.output) << c.name << ": output arrangement not taken";
        }
    }
}

TEST (Controller, BusesAreNamedInputAndOutput)
{
    auto session = openSession();
    ASSERT_NE (session.pair, nullptr);
    auto& component = *session.pair->component;

    ASSERT_EQ (component.getBusCount (Vst::kAudio, Vst::kInput), 1);
    ASSERT_EQ (component.getBusCount (Vst::kAudio, Vst::kOutput), 1);
    EXPECT_EQ (component.getBusCount (Vst::kEvent, Vst::kInput), 0) << "no MIDI input";

    Vst::BusInfo input {}, output {};
    ASSERT_EQ (component.getBusInfo (Vst::kAudio, Vst::kInput, 0, input), kResultTrue);
    ASSERT_EQ (component.getBusInfo (Vst::kAudio, Vst::kOutput, 0, output), kResultTrue);
    EXPECT_EQ (kavrel::test::toJuceString (input.name), "Input");
    EXPECT_EQ (kavrel::test::toJuceString (output.name), "Output");
    // Stereo is the width reported before this test has requested any arrangement.
    EXPECT_EQ (input.channelCount, 2);
    EXPECT_EQ (output.channelCount, 2);
}

TEST (Controller, ValuesThatAreNotFiniteAreRefusedAndTheParameterKeepsItsValue)
{
    auto session = openSession();
    ASSERT_NE (session.pair, nullptr);
    auto& controller = *session.pair->controller;

    const double values[] { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity() };

    // The map returned by the call lives until the loop ends, so the references to title and info
    // stay valid throughout.
    for (const auto& [title, info] : parametersByTitle (controller))
    {
        if (title == "Bypass")
            continue;

        ASSERT_EQ (controller.setParamNormalized (info.id, 0.75), kResultOk) << title;
        // Read back rather than assumed to be 0.75, because a stepped parameter may settle
        // elsewhere: for Type, 0.75 falls between the steps at 2/3 and 1.
        const auto sound = controller.getParamNormalized (info.id);
        const auto soundText = textFor (controller, info.id, sound);

        for (const auto v : values)
        {
            EXPECT_NE (controller.setParamNormalized (info.id, v), kResultOk) << title << ": " << v << " was taken";
            // Exact equality is meant, as a refused value should leave the stored one untouched. A
            // stored NaN would fail too, since NaN is not equal to itself.
            EXPECT_EQ (controller.getParamNormalized (info.id), sound) << title << ": " << v << " moved the parameter";
            // Asks for the text of a value that was refused, and expects the text of the value
            // still held.
            EXPECT_EQ (textFor (controller, info.id, v), soundText)
                << title << ": the text for " << v << " is not the current value's";
        }
    }

    // The controller's interfaces all lead back to the same object.
    FUnknownPtr<Vst::IConnectionPoint> point (&controller);
    // The query leaves a null pointer when the interface is not supported, so this must stop the
    // test before the pointer is used to query back.
    ASSERT_NE (point, nullptr);
    FUnknownPtr<Vst::IEditController> again (point.get());
    // Both sides are IEditController pointers, so equal addresses mean that the round trip ended
    // at the same controller.
    EXPECT_EQ (again.get(), &controller) << "the connection point leads to another controller";
}
