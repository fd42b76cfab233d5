// The effect types heard through the built bundle, measured against their defining numbers.
#include "HostHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockLength = 512;
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    std::unique_ptr<kavrel::test::HostHarness> loadWith (float typeNormalised, float depth, float mix)
    {
        juce::String error;
        auto harness = kavrel::test::HostHarness::load (sampleRate, blockLength, error);
        EXPECT_NE (harness, nullptr) << error.toStdString();

        if (harness != nullptr)
        {
            harness->setNormalised ("Type", typeNormalised);
            harness->setNormalised ("Depth", depth);
            harness->setNormalised ("Mix", mix);
            harness->settle();
        }

        return harness;
    }

    constexpr float chorus = 0.0f, flanger = 1.0f / 3.0f, phaser = 2.0f / 3.0f, tremolo = 1.0f;

    juce::AudioBuffer<float> makeImpulse (int numSamples, int at)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        buffer.clear();
        buffer.setSample (0, at, 1.0f);
        buffer.setSample (1, at, 1.0f);
        return buffer;
    }

    juce::AudioBuffer<float> makeSine (int numSamples, double hz)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);

        for (int i = 0; i < numSamples; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, (float) (0.5 * std::sin (twoPi * hz * i / sampleRate)));

        return buffer;
    }

    int peakIndex (const juce::AudioBuffer<float>& buffer, int channel)
    {
        int best = 0;

        for (int i = 1; i < buffer.getNumSamples(); ++i)
            if (std::abs (buffer.getSample (channel, i)) > std::abs (buffer.getSample (channel, best)))
                best = i;

        return best;
    }
}

// At depth 100 % and mix 100 % the tremolo gain is 1 at the LFO's crest and 0 at its trough:
// gain = 0.5 + 0.5 · sin (2π · phase), the right channel leading by 90 degrees.
TEST (EngineAudio, TremoloAtFullDepthFollowsTheGainCurve)
{
    struct Case
    {
        const char* rateText;
        double hz;
    };

    for (const auto& c : { Case { nullptr, 0.5 }, Case { "2", 2.0 } })
    {
        SCOPED_TRACE ("rate " + std::to_string (c.hz) + " Hz");
        auto harness = loadWith (tremolo, 1.0f, 1.0f);
        ASSERT_NE (harness, nullptr);

        if (c.rateText != nullptr)
        {
            harness->setFromText ("Rate", c.rateText);
            harness->settle();
        }

        constexpr float level = 0.5f;
        juce::AudioBuffer<float> buffer (2, 48000);

        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), level, buffer.getNumSamples());

        harness->processInBlocks (buffer, blockLength);

        const auto increment = c.hz / sampleRate;
        auto worst = 0.0;
        auto worstAt = 0;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto phase = i * increment;
            const double expected[] { 0.5 + 0.5 * std::sin (twoPi * phase),
                                      0.5 + 0.5 * std::sin (twoPi * (phase + 0.25)) };

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto error = std::abs (buffer.getSample (ch, i) / level - expected[ch]);

                if (error > worst)
                {
                    worst = error;
                    worstAt = i;
                }
            }
        }

        EXPECT_LT (worst, 1.0e-4) << "tremolo gain off the curve at sample " << worstAt;
    }
}

TEST (EngineAudio, HostBypassLeavesTheAudioUnchanged)
{
    auto harness = loadWith (tremolo, 1.0f, 1.0f);
    ASSERT_NE (harness, nullptr);

    const auto input = kavrel::test::makeStereoTone (24000, sampleRate);
    auto bypassed = input;
    harness->processInBlocks (bypassed, blockLength, true);

    EXPECT_EQ (kavrel::test::maxDifference (bypassed, input), 0.0f)
        << "bypassed audio is not bit-identical to the input";
    EXPECT_GE (harness->getInstance().getBypassParameter()->getValue(), 0.5f)
        << "the host's bypass parameter was not switched on";

    // The same settings without bypass do change the audio, so the comparison above means something.
    auto processed = input;
    harness->processInBlocks (processed, blockLength, false);
    EXPECT_GT (kavrel::test::maxDifference (processed, input), 0.1f) << "full-depth tremolo left the audio as it was";
}

TEST (EngineAudio, ChorusAtDepthZeroIsANineMillisecondDelay)
{
    auto harness = loadWith (chorus, 0.0f, 1.0f);
    ASSERT_NE (harness, nullptr);

    constexpr int at = 100;
    auto buffer = makeImpulse (2048, at);
    harness->processInBlocks (buffer, blockLength);

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (peakIndex (buffer, ch) - at, 432) << "chorus delay in samples, channel " << ch;
        EXPECT_FLOAT_EQ (buffer.getSample (ch, at + 432), 1.0f) << "the delayed impulse is not whole";
        EXPECT_NEAR (buffer.getMagnitude (ch, 0, at + 432), 0.0f, 1.0e-7f) << "output before the delay, channel " << ch;
        EXPECT_NEAR (buffer.getMagnitude (ch, at + 433, 2048 - at - 433), 0.0f, 1.0e-7f)
            << "output after the delay, channel " << ch;
    }
}

// The flanger's delay at LFO value v is (4.5 · depth + 0.5) · (0.5 · v + 0.5) + 0.5 ms. An impulse at
// the first sample meets the left LFO at 0 (the middle of the sweep) and the right one at its crest.
TEST (EngineAudio, FlangerDelaySweepsWithDepth)
{
    struct Case
    {
        float depth;
        int leftLow, leftHigh; // samples: the left delay drifts with the sweep while the impulse travels
        int right;
    };

    const Case cases[] {
        { 0.0f, 36, 36, 48 },    // 0.75 ms and 1.0 ms
        { 1.0f, 144, 146, 264 }, // 3.0 ms and 5.5 ms
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("depth " + std::to_string (c.depth));
        auto harness = loadWith (flanger, c.depth, 1.0f);
        ASSERT_NE (harness, nullptr);

        auto buffer = makeImpulse (1024, 0);
        harness->processInBlocks (buffer, blockLength);

        const auto left = peakIndex (buffer, 0);
        EXPECT_GE (left, c.leftLow) << "left flanger delay";
        EXPECT_LE (left, c.leftHigh) << "left flanger delay";
        EXPECT_EQ (peakIndex (buffer, 1), c.right) << "right flanger delay";
        EXPECT_GT (std::abs (buffer.getSample (1, c.right)), 0.9f) << "the right channel's delayed impulse is smeared";
    }
}

// At depth 0 the six all-pass stages sit at 600 Hz, where they shift by -540 degrees: at mix 50 %
// the wet and dry halves cancel there. Where the chain's shift is a whole -360 or -720 degrees
// (about 346.5 Hz and 1038 Hz at 48 kHz) the halves add up to the input again.
TEST (EngineAudio, PhaserAtDepthZeroNotchesSixHundredHertz)
{
    struct Case
    {
        double hz;
        float minimumGain, maximumGain;
    };

    const Case cases[] {
        { 600.0, 0.0f, 0.001f }, // at least 60 dB down
        { 346.5, 0.99f, 1.01f },
        { 1038.0, 0.99f, 1.01f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.hz) + " Hz");
        auto harness = loadWith (phaser, 0.0f, 0.5f);
        ASSERT_NE (harness, nullptr);

        auto buffer = makeSine (24000, c.hz);
        const auto inputLevel = buffer.getRMSLevel (0, 12000, 12000);
        harness->processInBlocks (buffer, blockLength);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto gain = buffer.getRMSLevel (ch, 12000, 12000) / inputLevel;
            EXPECT_GE (gain, c.minimumGain) << "channel " << ch;
            EXPECT_LE (gain, c.maximumGain) << "channel " << ch;
        }
    }
}
