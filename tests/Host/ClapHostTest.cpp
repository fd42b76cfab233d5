// The built .clap through our own small CLAP host (ClapHost.h), checked against the built .vst3
// through JUCE's VST 3 hosting: identity, parameters, sample-for-sample output, state.
#include "ClapHost.h"
#include "HostHarness.h"

#include <gtest/gtest.h>

using kavrel::test::ClapInstance;
using kavrel::test::ClapModule;
using kavrel::test::HostHarness;

namespace
{
    // Both hosts run at this rate, without which their outputs could not be compared sample for
    // sample.
    constexpr double sampleRate = 48000.0;

    juce::File getBuiltClap() { return juce::File (KAVREL_BUILT_CLAP); }

    // Members are destroyed in reverse order, so the instance goes before the module whose library
    // holds its code. Swapping the two would leave the destructor calling into a closed library.
    struct Clap
    {
        std::unique_ptr<ClapModule> module;
        std::unique_ptr<ClapInstance> instance;

        ClapInstance* operator->() const { return instance.get(); }
    };

    // ASSERT macros need a function returning void, so failures are only recorded here and the
    // caller gets a null instance. Tests check clap.instance before they use the arrow operator.
    Clap loadClap (uint32_t maximumFrames = 512)
    {
        juce::String error;
        Clap clap;
        clap.module = ClapModule::load (getBuiltClap(), error);

        if (clap.module != nullptr)
            clap.instance = ClapInstance::create (*clap.module, error);

        // Both steps write to the same error, so the message gives the reason of the one that
        // failed.
        EXPECT_NE (clap.instance, nullptr) << error.toStdString();

        if (clap.instance != nullptr)
            EXPECT_TRUE (clap.instance->activate (sampleRate, maximumFrames));

        return clap;
    }

    std::unique_ptr<HostHarness> loadVst3 (int blockLength = 512)
    {
        juce::String error;
        auto harness = HostHarness::load (sampleRate, blockLength, error);
        EXPECT_NE (harness, nullptr) << error.toStdString();
        return harness;
    }

    // The order counts: the tests use an index into this array as the index of the CLAP parameter
    // and of the saved texts.
    const char* const titles[] { "Type", "Rate", "Depth", "Mix" };

    // A normalised value (0..1, as VST 3 carries it) in the CLAP parameter's own units: a stepped
    // parameter counts its steps, the others are normalised already.
    double toClapValue (const clap_param_info& info, float normalised)
    {
        // Over a range of 0 to 3, one third as a float gives slightly more than 1 and rounds to 1,
        // while 0.5 gives 1.5 and rounds up to 2.
        if ((info.flags & CLAP_PARAM_IS_STEPPED) != 0)
            return info.min_value + std::round (normalised * (info.max_value - info.min_value));

        return info.min_value + normalised * (info.max_value - info.min_value);
    }

    struct Setting
    {
        const char* title;
        float normalised;
    };

    // The changes carry time 0, the first sample of the block. An unknown title is recorded as a
    // failure and left out, so the others still reach the plug-in.
    std::vector<ClapInstance::ParameterChange> changesFor (const ClapInstance& clap,
                                                           const std::vector<Setting>& settings)
    {
        std::vector<ClapInstance::ParameterChange> changes;

        for (const auto& setting : settings)
        {
            const auto info = clap.findParameter (setting.title);
            EXPECT_TRUE (info.has_value()) << setting.title;

            if (info.has_value())
                changes.push_back ({ info->id, toClapValue (*info, setting.normalised) });
        }

        return changes;
    }

    // As HostHarness::settle: a silent block carries the changes, a fresh activation snaps the
    // ramps to them and restarts the LFO.
    void settle (ClapInstance& clap, const std::vector<ClapInstance::ParameterChange>& changes, uint32_t maximumFrames)
    {
        // A single sample is enough, because the changes sit at time 0; a later event time would
        // fall outside this block.
        juce::AudioBuffer<float> silence (2, 1);
        silence.clear();
        clap.process (silence, changes);
        clap.activate (sampleRate, maximumFrames);
    }

    // Asks the plug-in for its current value instead of trusting what was sent. The marker for a
    // missing parameter shows up in the failure message of the comparison.
    juce::String clapText (const ClapInstance& clap, const char* title)
    {
        const auto info = clap.findParameter (title);
        return info.has_value() ? clap.valueToText (info->id, clap.getValue (info->id)) : juce::String ("<missing>");
    }
}

TEST (ClapHost, LoadsOnePluginWithItsStableIdAndFeatures)
{
    const auto clap = loadClap();
    ASSERT_NE (clap.instance, nullptr);
    const auto& descriptor = clap->getDescriptor();

    EXPECT_STREQ (descriptor.id, "example.morlo.kavrel-mod-free");
    EXPECT_STREQ (descriptor.name, "KAVREL MOD Free");
    EXPECT_STREQ (descriptor.vendor, "Morlo");
    EXPECT_STREQ (descriptor.version, "1.0.0");

    std::vector<std::string> features;
    // The feature list ends with a null pointer. A descriptor without any list gives an empty
    // vector, which then fails the comparison.
    for (auto* const* feature = descriptor.features; feature != nullptr && *feature != nullptr; ++feature)
        features.emplace_back (*feature);

    EXPECT_EQ (features,
               (std::vector<std::string> { "audio-effect", "chorus", "flanger", "phaser", "tremolo", "stereo" }));
}

// The VST 3 is the reference: ranges, defaults and texts are compared with what it reports, not
// with numbers written down here.
TEST (ClapHost, ParametersHaveTheVst3RangesDefaultsAndTexts)
{
    const auto clap = loadClap();
    const auto vst3 = loadVst3();
    ASSERT_NE (clap.instance, nullptr);
    ASSERT_NE (vst3, nullptr);

    const auto infos = clap->getParameters();
    // Has to stop the test on a mismatch, since the loop indexes titles by the CLAP parameter's
    // position.
    ASSERT_EQ (infos.size(), std::size (titles));

    for (size_t i = 0; i < infos.size(); ++i)
    {
        const auto& info = infos[i];
        auto* parameter = vst3->findParameter (titles[i]);
        ASSERT_NE (parameter, nullptr) << titles[i];
        SCOPED_TRACE (titles[i]);

        EXPECT_STREQ (info.name, titles[i]) << "parameters in the VST 3's order";
        EXPECT_NE (info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);

        if (parameter->isDiscrete())
        {
            // A choice: a stepped enum over its indices, each with its value text.
            EXPECT_EQ (info.flags & (CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM),
                       (uint32_t) (CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM));
            EXPECT_EQ (info.min_value, 0.0);
            // The values are indices from 0, so four choices give a maximum of 3.
            EXPECT_EQ (info.max_value, parameter->getNumSteps() - 1);
        }
        else
        {
            EXPECT_EQ (info.flags & (CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM), 0u);
            EXPECT_EQ (info.min_value, 0.0);
            EXPECT_EQ (info.max_value, 1.0);
        }

        // Compared as floats, because the VST 3 default only has float precision.
        EXPECT_FLOAT_EQ ((float) info.default_value, (float) toClapValue (info, parameter->getDefaultValue()));

        // For a parameter with four choices the thirds hit each choice exactly, while 0.1, 0.5 and
        // 0.9 fall between two and show that both formats round the same way.
        for (const auto normalised : { 0.0f, 0.1f, 1.0f / 3.0f, 0.5f, 2.0f / 3.0f, 0.9f, 1.0f })
        {
            const auto value = toClapValue (info, normalised);
            const auto text = clap->valueToText (info.id, value);
            EXPECT_EQ (text, parameter->getText (normalised, 128)) << "at " << normalised;

            // A text such as "25 %" can stand for a range of values, so the value read back may
            // differ a little from the original. What must hold is that it shows the same text
            // again.
            const auto parsed = clap->textToValue (info.id, text);
            ASSERT_TRUE (parsed.has_value()) << text;
            EXPECT_EQ (clap->valueToText (info.id, *parsed), text) << "text read back";
        }
    }
}

TEST (ClapHost, OutputIsTheVst3OutputSampleForSample)
{
    struct Case
    {
        float type;
        int blockLength;
    };

    // The four types run in blocks of 512, then three of them in other lengths. The tone has 48000
    // samples, so blocks of 512 end with one of 384 and blocks of 37 with one of 11, which covers
    // short last blocks too.
    for (const auto& c : { Case { 0.0f, 512 }, Case { 1.0f / 3.0f, 512 }, Case { 2.0f / 3.0f, 512 }, Case { 1.0f, 512 },
                           Case { 0.0f, 64 }, Case { 2.0f / 3.0f, 1000 }, Case { 1.0f, 37 } })
    {
        SCOPED_TRACE ("type " + std::to_string (c.type) + ", blocks of " + std::to_string (c.blockLength));
        const std::vector<Setting> settings {
            { "Type", c.type }, { "Rate", 0.625f }, { "Depth", 0.75f }, { "Mix", 0.5f }
        };

        // Each case loads both plug-ins anew with its block length as the maximum, so no sound or
        // setting carries over from the case before.
        auto vst3 = loadVst3 (c.blockLength);
        auto clap = loadClap ((uint32_t) c.blockLength);
        ASSERT_NE (vst3, nullptr);
        ASSERT_NE (clap.instance, nullptr);

        for (const auto& setting : settings)
            vst3->setNormalised (setting.title, setting.normalised);

        // Both sides settle before any audio. A ramp still under way or an LFO at another phase on
        // one side would break the exact comparison below.
        vst3->settle();
        settle (*clap.instance, changesFor (*clap.instance, settings), (uint32_t) c.blockLength);

        // Compared before the audio, so that a wrong setting is reported as such and not just as a
        // difference in sound.
        for (const auto* title : titles)
            EXPECT_EQ (clapText (*clap.instance, title), vst3->getText (title)) << title;

        auto viaVst3 = kavrel::test::makeStereoTone ((int) sampleRate, sampleRate);
        // Both hosts process in place, so each needs its own copy of the same tone.
        auto viaClap = viaVst3;
        vst3->processInBlocks (viaVst3, c.blockLength);
        clap->processInBlocks (viaClap, c.blockLength);

        // Checked separately, because a NaN can get lost when a maximum is taken.
        EXPECT_TRUE (kavrel::test::allFinite (viaClap));
        EXPECT_EQ (kavrel::test::maxDifference (viaVst3, viaClap), 0.0f);
    }
}

// Parameter events take hold on their own sample: a block is split where an event falls, and the
// 30 ms ramp starts there.
TEST (ClapHost, ParameterEventsTakeHoldOnTheirOwnSample)
{
    constexpr int length = 512;

    // Renders the tone in the given blocks, each a length and an event time, and sets Depth to 1
    // at that time. A time at or past the block's end means no event, which is what 999 is for: no
    // block here is longer than 512.
    const auto render = [] (std::vector<std::pair<int, uint32_t>> blocksAndEventTimes)
    {
        auto clap = loadClap (length);
        auto audio = kavrel::test::makeStereoTone (length, sampleRate);

        // loadClap has already recorded the failure, so the untouched tone is only a way out.
        if (clap.instance == nullptr)
            return audio;

        const auto depth = clap->findParameter ("Depth");
        const auto mix = clap->findParameter ("Mix");
        settle (*clap.instance, { { mix->id, 1.0 } }, length);

        int start = 0;
        for (const auto& [blockLength, eventTime] : blocksAndEventTimes)
        {
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, blockLength);
            std::vector<ClapInstance::ParameterChange> changes;
            if (eventTime < (uint32_t) blockLength)
                changes.push_back ({ depth->id, 1.0, eventTime });
            clap->process (block, changes);
            start += blockLength;
        }

        return audio;
    };

    const auto none = render ({ { 512, 999 } });

    // The first and last offsets inside the block, a multiple of 64 and a time off that grid.
    for (const auto time : { 1, 64, 70, 511 })
    {
        // For a time of 70 the blocks are 70 and 442 samples, with the event on the first sample
        // of the second. One block of 512 with the event at 70 must sound exactly the same.
        const auto split = render ({ { time, 999 }, { length - time, 0 } });
        EXPECT_EQ (kavrel::test::maxDifference (render ({ { length, (uint32_t) time } }), split), 0.0f)
            << "an event at " << time;
        // Without this, a plug-in that ignored the event would pass the equality above. At 511
        // only the last sample is left to show the change.
        EXPECT_GT (kavrel::test::maxDifference (split, none), 0.0f) << "the event at " << time << " changes the sound";
    }

    // If events were rounded down to a grid of 64 samples, 70 would become 64 and the two renders
    // would be equal.
    EXPECT_GT (kavrel::test::maxDifference (render ({ { length, 70 } }), render ({ { length, 64 } })), 0.0f)
        << "an event takes hold on its own sample, not on a grid";
    // The control for the loop above: a block boundary alone leaves the sound as it was, so the
    // differences found there come from the event.
    EXPECT_EQ (kavrel::test::maxDifference (render ({ { 64, 999 }, { 448, 999 } }), none), 0.0f)
        << "without events, splitting a block changes nothing";
}

TEST (ClapHost, SavedStateRestoresInAFreshInstance)
{
    // Declared outside the inner scope, which destroys the first instance and its module before
    // the fresh one loads. The saved bytes are then the only thing that carries the settings over.
    std::optional<juce::MemoryBlock> saved;
    juce::StringArray texts;

    {
        auto clap = loadClap();
        ASSERT_NE (clap.instance, nullptr);
        // No audio is processed before saving, so flush alone has to bring the values into the
        // saved state.
        clap->flush (
            changesFor (*clap.instance, { { "Type", 1.0f }, { "Rate", 0.8f }, { "Depth", 0.25f }, { "Mix", 0.9f } }));
        saved = clap->saveState();
        ASSERT_TRUE (saved.has_value());

        for (const auto* title : titles)
            texts.add (clapText (*clap.instance, title));
    }

    // Pins the texts to known values. Comparing the two instances only with each other would also
    // pass if flush had changed nothing.
    EXPECT_EQ (texts.joinIntoString (", "), "Tremolo, 5.31 Hz, 25 %, 90 %");

    auto fresh = loadClap();
    ASSERT_NE (fresh.instance, nullptr);
    ASSERT_TRUE (fresh->loadState (*saved));

    for (int i = 0; i < texts.size(); ++i)
        EXPECT_EQ (clapText (*fresh.instance, titles[i]), texts[i]) << titles[i];

    const auto again = fresh->saveState();
    ASSERT_TRUE (again.has_value());
    EXPECT_EQ (*again, *saved) << "a restored state saves the same bytes";
}

// The CLAP state is the plug-in's own blob, which the VST 3 carries as its component state:
// a host that passes it on unchanged moves settings between the two formats.
TEST (ClapHost, StateCrossesToTheVst3AndBack)
{
    auto clap = loadClap();
    auto vst3 = loadVst3();
    ASSERT_NE (clap.instance, nullptr);
    ASSERT_NE (vst3, nullptr);

    clap->flush (
        changesFor (*clap.instance, { { "Type", 2.0f / 3.0f }, { "Rate", 0.3f }, { "Depth", 0.6f }, { "Mix", 0.4f } }));
    const auto fromClap = clap->saveState();
    ASSERT_TRUE (fromClap.has_value());

    vst3->setPluginState (*fromClap);
    for (const auto* title : titles)
        EXPECT_EQ (vst3->getText (title), clapText (*clap.instance, title)) << "CLAP to VST 3: " << title;

    // Changes two settings on the VST 3 side and leaves Rate and Depth as they came from the CLAP.
    // The way back thus carries a mix that the first CLAP instance never held.
    vst3->setFromText ("Type", "Chorus");
    vst3->setFromText ("Mix", "75");
    const auto fromVst3 = vst3->getPluginState();
    // A fresh instance, so that the settings it shows can only come from the VST 3's state.
    auto other = loadClap();
    ASSERT_NE (other.instance, nullptr);
    ASSERT_TRUE (other->loadState (fromVst3));

    for (const auto* title : titles)
        EXPECT_EQ (clapText (*other.instance, title), vst3->getText (title)) << "VST 3 to CLAP: " << title;
}

TEST (ClapHost, RefusesBrokenStateAndKeepsItsSettings)
{
    auto clap = loadClap();
    ASSERT_NE (clap.instance, nullptr);
    clap->flush (changesFor (*clap.instance, { { "Type", 1.0f / 3.0f }, { "Mix", 0.2f } }));
    const auto before = clap->saveState();
    ASSERT_TRUE (before.has_value());

    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    juce::Random random (22);
    // Size 0 is a stream that ends at once; 4096 bytes take five reads through the host's stream,
    // four of 1000 and one of 96. The same instance takes them all in turn, so it must hold its
    // settings through the whole series.
    for (const auto size : { 0, 1, 7, 64, 4096 })
    {
        juce::MemoryBlock garbage ((size_t) size);
        for (size_t i = 0; i < garbage.getSize(); ++i)
            garbage[i] = (char) random.nextInt (256);

        clap->loadState (garbage);
        EXPECT_EQ (clapText (*clap.instance, "Type"), "Flanger") << size << " random bytes";
        EXPECT_EQ (clapText (*clap.instance, "Mix"), "20 %") << size << " random bytes";
    }

    // Shrinking keeps the first half of the bytes, so unlike the random data this state begins
    // like a real one and breaks off midway. It is a copy, which leaves before whole.
    auto truncated = *before;
    truncated.setSize (before->getSize() / 2);
    clap->loadState (truncated);
    EXPECT_EQ (clapText (*clap.instance, "Type"), "Flanger") << "a truncated state";
}
