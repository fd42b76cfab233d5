// Values that are not finite numbers, from every road a value takes to the engine: host
// automation (setValue), typed text, the per-block snapshot and a saved state. None may reach the
// engine; the parameter keeps the last value it held.
#include "PresetTestSupport.h"

#include <cmath>
#include <limits>

using namespace kavrel::test;

namespace
{
    constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr auto infinity = std::numeric_limits<float>::infinity();

    // A plain clamp to 0..1 would not do for these: it turns the infinities into 1 and 0, which
    // are finite but still a move, and a check built on < or > lets NaN through, since ordered
    // comparisons with NaN are false.
    const float nonFiniteValues[] { notANumber, infinity, -infinity };

    // Each parameter with a sound real value that differs from its default.
    struct SoundValue
    {
        const char* id;
        // In the parameter's own unit (choice index, Hz or percent), not the host's 0..1.
        float real;
    };

    // The defaults are type 0, rate 0.5, depth 50 and mix 50. As none of these values matches its
    // default, a parameter that was reset instead of kept shows up as a failure.
    const SoundValue soundValues[] { { "type", 2.0f }, { "rate", 3.0f }, { "depth", 20.0f }, { "mix", 70.0f } };
} // namespace

using NonFiniteValues = ProcessorFixture;

TEST_F (NonFiniteValues, HostValuesLeaveEveryParameterAtItsLastSoundValue)
{
    for (const auto& sound : soundValues)
    {
        auto* parameter = p.parameters.getParameter (sound.id);
        ASSERT_NE (parameter, nullptr) << sound.id;
        setValue (p, sound.id, sound.real);
        // Read back after the sound value is set, so the checks below can ask for exact equality:
        // the rounding from real value to 0..1 is already in this number.
        const auto normalised = parameter->getValue();
        const auto text = parameter->getCurrentValueAsText();

        for (const auto v : nonFiniteValues)
        {
            parameter->setValue (v);
            EXPECT_EQ (parameter->getValue(), normalised) << sound.id << ": setValue (" << v << ") moved the parameter";

            // The second way in: it sets the value and also tells the listeners, so it has to hold
            // the old value just as the direct call does.
            parameter->setValueNotifyingHost (v);
            EXPECT_EQ (parameter->getValue(), normalised)
                << sound.id << ": setValueNotifyingHost (" << v << ") moved the parameter";
            // Compared in real units, which takes a conversion from 0..1 (skewed for rate), hence
            // a tolerance instead of equality.
            EXPECT_NEAR (valueOf (p, sound.id), sound.real, 1.0e-5f)
                << sound.id << ": the raw value the engine reads changed after " << v;

            // A host may ask for the text of a value it has not set. For a value that is not
            // finite the answer is the text of the value held, such as the one for 20 on depth.
            EXPECT_EQ (parameter->getText (v, 64), text)
                << sound.id << ": the text for " << v << " is not the current value's";
        }
    }
}

TEST_F (NonFiniteValues, TextsThatReadAsInfiniteNumbersKeepTheCurrentValue)
{
    for (const auto& sound : soundValues)
    {
        auto* parameter = p.parameters.getParameter (sound.id);
        setValue (p, sound.id, sound.real);

        // The numbers overflow at different points: 1e999 is already too large for a double, while
        // 1e39 fits a double and becomes infinite when narrowed to float, whose largest value is
        // about 3.4e38. A check made on the double alone would miss the second.
        for (const auto* text : { "1e999", "-1e999", "1e39 Hz", "nan", "inf", "-inf" })
        {
            const auto normalised = parameter->getValueForText (text);
            EXPECT_TRUE (std::isfinite (normalised)) << sound.id << ": \"" << text << "\" gave a non-finite value";
            // The least that is asked of all six texts for all four parameters: some position
            // within 0..1. NaN would fail both comparisons.
            EXPECT_TRUE (normalised >= 0.0f && normalised <= 1.0f)
                << sound.id << ": \"" << text << "\" gave " << normalised;
        }

        // The float parameters read the leading number: these are infinite, so nothing changes.
        if (juce::String (sound.id) != "type")
        {
            // The words "nan" and "inf" are left out here, so for them just the range check above
            // applies. Type is skipped because it looks its text up among the choices instead of
            // reading a number.
            for (const auto* text : { "1e999", "-1e999", "1e39 Hz" })
                EXPECT_EQ (parameter->getValueForText (text), parameter->getValue())
                    << sound.id << ": \"" << text << "\" moved the value";
        }
    }
}

TEST_F (NonFiniteValues, TheSnapshotTakesTheFallbackForRawValuesThatAreNotFinite)
{
    // Each field differs from what a default parameter gives (type 0, rate 0.5, depth 0.5, mix
    // 0.5), so every result tells which source it came from. Depth and mix are fractions here,
    // while the parameters hold percent: 50 becomes 0.5.
    ModParams fallback;
    fallback.effectType = 3;
    fallback.rateHz = 4.0f;
    fallback.depth = 0.25f;
    fallback.mix = 0.75f;

    for (const auto v : nonFiniteValues)
    {
        for (const auto& sound : soundValues)
        {
            // A new processor for each pair, so that the other three parameters are at their
            // defaults and no bad value from an earlier round is left in the atomics.
            ScratchFolder folder;
            KavrelModAudioProcessor q (folder.presetFile());

            // Written straight into the atomics, as only a fault elsewhere could.
            q.parameters.getRawParameterValue (sound.id)->store (v);
            const auto snapshot = q.buildModParams (fallback);
            const auto id = juce::String (sound.id);

            // The fallback is taken field by field. With NaN in rate the snapshot is type 0, rate
            // 4.0, depth 0.5, mix 0.5: one bad value must not discard the three good ones.
            EXPECT_EQ (snapshot.effectType, id == "type" ? 3 : 0) << sound.id << " raw " << v;
            EXPECT_FLOAT_EQ (snapshot.rateHz, id == "rate" ? 4.0f : 0.5f) << sound.id << " raw " << v;
            EXPECT_FLOAT_EQ (snapshot.depth, id == "depth" ? 0.25f : 0.5f) << sound.id << " raw " << v;
            EXPECT_FLOAT_EQ (snapshot.mix, id == "mix" ? 0.75f : 0.5f) << sound.id << " raw " << v;
        }
    }
}

TEST_F (NonFiniteValues, ARestoreThatSaysNothingAboutAParameterLeavesItAsItIs)
{
    struct Case
    {
        const char* what;
        const char* xml;
    };

    // Every case carries type 2, depth 10 and mix 80 and lacks a usable rate; they differ in the
    // wrapping element and in how the rate is missing.
    const Case cases[] {
        { "KavrelState without a rate child",
          R"(<KavrelState currentProgram="0" abSlot="0"><PARAMS presetProgram="0" presetUser="">)"
          R"(<PARAM id="type" value="2"/><PARAM id="depth" value="10"/><PARAM id="mix" value="80"/></PARAMS></KavrelState>)" },
        { "KavrelState whose rate child has no value",
          R"(<KavrelState><PARAMS presetProgram="0" presetUser=""><PARAM id="type" value="2"/><PARAM id="rate"/>)"
          R"(<PARAM id="depth" value="10"/><PARAM id="mix" value="80"/></PARAMS></KavrelState>)" },
        { "KavrelState whose rate is not a number",
          R"(<KavrelState><PARAMS><PARAM id="type" value="2"/><PARAM id="rate" value="-nan"/>)"
          R"(<PARAM id="depth" value="10"/><PARAM id="mix" value="80"/></PARAMS></KavrelState>)" },
        { "bare PARAMS with only type, depth and mix",
          R"(<PARAMS><PARAM id="type" value="2"/><PARAM id="depth" value="10"/><PARAM id="mix" value="80"/></PARAMS>)" },
        { "bare PARAMS whose rate child has no value",
          R"(<PARAMS><PARAM id="rate"/><PARAM id="type" value="2"/><PARAM id="depth" value="10"/><PARAM id="mix" value="80"/></PARAMS>)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScratchFolder folder;
        KavrelModAudioProcessor q (folder.presetFile());
        // Not the default 0.5, so a restore that resets what it does not find gives 0.5 and fails.
        setValue (q, "rate", 3.0f);

        restoreState (q, wrapXml (c.xml));
        expectSettings (q, { 2.0f, 3.0f, 10.0f, 80.0f }, c.what);

        // The tree describes every parameter again, at the value it holds, and says so when saved.
        const auto rateChild = q.parameters.state.getChildWithProperty ("id", "rate");
        ASSERT_TRUE (rateChild.isValid()) << "rate has no child in the tree";
        EXPECT_NEAR ((float) rateChild.getProperty ("value"), 3.0f, 1.0e-5f)
            << "the tree's rate is not the parameter's";

        // The second trip shows that the kept rate was really written out: the fresh instance
        // starts at 0.5 Hz and can get 3 from nowhere but the saved state.
        const auto saved = saveState (q);
        ScratchFolder otherFolder;
        KavrelModAudioProcessor fresh (otherFolder.presetFile());
        restoreState (fresh, saved);
        expectSettings (fresh, { 2.0f, 3.0f, 10.0f, 80.0f }, "a fresh instance restored from the saved state");
    }
}

TEST_F (NonFiniteValues, ARestoreWithoutAnyParamChildKeepsEveryParameter)
{
    for (const auto& sound : soundValues)
        setValue (p, sound.id, sound.real);

    // The marker attributes are present although no parameter is, so the restore has to apply the
    // one and leave the other. Checking the marker also rules out that the values stayed because
    // the whole state was refused.
    restoreState (p, wrapXml (R"(<KavrelState><PARAMS presetProgram="1" presetUser=""/></KavrelState>)"));
    expectSettings (p, { 2.0f, 3.0f, 20.0f, 70.0f }, "after a PARAMS without children");
    EXPECT_EQ (markerOf (p), (PresetMarker { 1, "" })) << "the marker of the restored PARAMS was not applied";
}
