// The optimised engine against the literal scalar reference: same input, same settings, same
// transport and block sizes, compared on every sample and on every display value.

#include "../EngineTestSupport.h"
#include "Engine/Simd/SinePair.h"
#include "ReferenceModEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

using namespace kavrel::test;

namespace
{
    // Distance between two floats in units in the last place (0 when bit-identical, both NaN
    // count as equal); large when signs differ.
    int64_t ulpDistance (float a, float b)
    {
        if (std::isnan (a) && std::isnan (b))
            return 0;

        if (std::isnan (a) || std::isnan (b))
            return std::numeric_limits<int64_t>::max();

        const auto ordered = [] (float x)
        {
            int32_t i;
            std::memcpy (&i, &x, sizeof i);
            return i < 0 ? (int64_t) std::numeric_limits<int32_t>::min() - (int64_t) i : (int64_t) i;
        };

        const auto d = ordered (a) - ordered (b);
        return d < 0 ? -d : d;
    }

    struct Setting
    {
        double sampleRate;
        int blockSize;
        ModParams params;
        int channels = 2;
        bool bypassed = false;
        bool playing = false;  // the transport runs (and reports a position when synced)
        bool automate = false; // settings change every few blocks, ramps and passthrough included
        int switchEvery = 0;   // the type or the bypass changes every this many blocks (0: never)
        int maxBlock = 0;      // the block size the engines are prepared for (0: blockSize)

        std::string describe() const
        {
            std::ostringstream s;
            s << "type " << params.effectType << ", shape " << params.lfoShape << ", stages index "
              << params.phaserStagesIndex << ", stereo " << params.stereoPhaseDegrees << ", sync "
              << params.syncDivision << ", lo-cut " << params.loCutHz << ", feedback " << params.feedback << ", "
              << sampleRate << " Hz, blocks of " << blockSize << ", " << channels << " ch"
              << (bypassed ? ", bypassed" : "") << (playing ? ", playing" : "") << (automate ? ", automated" : "")
              << (switchEvery > 0 ? ", switching every " + std::to_string (switchEvery) + " blocks" : std::string())
              << (maxBlock > 0 ? ", prepared for " + std::to_string (maxBlock) : std::string());
            return s.str();
        }
    };

    // Noise with a swept sine on top, and a short burst of NaN and infinity if asked.
    juce::AudioBuffer<float> testSignal (int channels, int numSamples, bool withNonFinite)
    {
        juce::Random random (777);
        auto b = makeSignal (channels, numSamples,
                             [&] (int c, int i)
                             {
                                 const auto sweep = 0.4f * (float) std::sin (0.0005 * i * (1.0 + i * 1.0e-5) + c);
                                 return sweep + 0.3f * (random.nextFloat() * 2.0f - 1.0f);
                             });

        if (withNonFinite)
            for (int i = numSamples / 3; i < numSamples / 3 + 9; ++i)
                b.setSample (0, i,
                             i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                        : std::numeric_limits<float>::infinity());

        return b;
    }

    // Renders the same signal through both engines, block by block, and checks every sample and the
    // display after every block; reports only the first mismatch.
    void expectSameAsReference (const Setting& s, int numSamples, bool withNonFinite = false)
    {
        ModEngine fast;
        kavrel::reference::ModEngine reference;
        fast.params = s.params;
        reference.params = s.params;
        fast.prepare (s.sampleRate, s.maxBlock > 0 ? s.maxBlock : s.blockSize);
        reference.prepare (s.sampleRate, s.maxBlock > 0 ? s.maxBlock : s.blockSize);

        auto fastOut = testSignal (s.channels, numSamples, withNonFinite);
        auto refOut = testSignal (s.channels, numSamples, withNonFinite);

        const auto exactShape = s.params.lfoShape != (int32_t) LfoShape::Sine;
        juce::Random random (99), switches (5);
        double ppq = 3.25;
        int64_t worstUlps = 0;
        auto bypassed = s.bypassed;

        for (int start = 0, blockIndex = 0; start < numSamples; start += s.blockSize, ++blockIndex)
        {
            const auto n = juce::jmin (s.blockSize, numSamples - start);

            if (s.automate && blockIndex % 5 == 4)
            {
                auto& p = fast.params;
                p.mix = random.nextInt (4) == 0 ? 0.0f : random.nextFloat();
                p.depth = random.nextFloat() * 1.2f - 0.1f;
                p.feedback = random.nextFloat() * 2.0f - 1.0f;
                p.rateHz = 0.05f + random.nextFloat() * 10.0f;

                if (random.nextInt (8) == 0)
                    p.effectType = random.nextInt (4);

                if (random.nextInt (8) == 0)
                    p.lfoShape = random.nextInt (4);

                if (random.nextInt (8) == 0)
                    p.phaserStagesIndex = random.nextInt (5);

                reference.params = p;
            }

            if (s.switchEvery > 0 && blockIndex % s.switchEvery == s.switchEvery - 1)
            {
                // Another type (three times in four), the bypass, or both.
                const auto what = switches.nextInt (8);

                if (what < 6)
                    fast.params.effectType = (fast.params.effectType + 1 + switches.nextInt (3)) % 4;

                if (what >= 5)
                    bypassed = ! bypassed;

                reference.params = fast.params;
            }

            TransportInfo t;
            t.isPlaying = s.playing && (blockIndex / 40) % 2 == 0;
            t.bpm = 120.0;
            t.hasPpqPosition = s.playing;
            t.ppqPosition = ppq;
            ppq += n / s.sampleRate * 2.0;

            juce::AudioBuffer<float> fastBlock (fastOut.getArrayOfWritePointers(), s.channels, start, n);
            juce::AudioBuffer<float> refBlock (refOut.getArrayOfWritePointers(), s.channels, start, n);
            fast.process (fastBlock, t, bypassed);
            reference.process (refBlock, t, bypassed);

            for (int c = 0; c < s.channels; ++c)
            {
                for (int i = start; i < start + n; ++i)
                {
                    const auto a = fastOut.getSample (c, i);
                    const auto b = refOut.getSample (c, i);
                    const auto ulps = ulpDistance (a, b);
                    worstUlps = juce::jmax (worstUlps, ulps);

                    if (ulps > (exactShape ? 0 : 1))
                    {
                        ADD_FAILURE() << "output differs from the reference by " << ulps << " ulp at sample " << i
                                      << ", channel " << c << " (" << a << " vs " << b << "); " << s.describe();
                        return;
                    }
                }
            }

            const auto df = fast.getDisplay();
            const auto dr = reference.getDisplay();
            const float fastFields[] = { df.phaseFraction,    df.phaseCycles,    df.lfoLeft,
                                         df.lfoRight,         df.delayMs,        df.tremoloGainLeft,
                                         df.tremoloGainRight, df.phaserCentreHz, df.lfoPeriodSeconds };
            const float refFields[] = { dr.phaseFraction,    dr.phaseCycles,    dr.lfoLeft,
                                        dr.lfoRight,         dr.delayMs,        dr.tremoloGainLeft,
                                        dr.tremoloGainRight, dr.phaserCentreHz, dr.lfoPeriodSeconds };
            const char* names[] = { "phaseFraction",    "phaseCycles",    "lfoLeft",
                                    "lfoRight",         "delayMs",        "tremoloGainLeft",
                                    "tremoloGainRight", "phaserCentreHz", "lfoPeriodSeconds" };

            for (size_t k = 0; k < std::size (names); ++k)
            {
                if (ulpDistance (fastFields[k], refFields[k]) != 0)
                {
                    ADD_FAILURE() << "display value " << names[k] << " differs from the reference after block "
                                  << blockIndex << " (" << fastFields[k] << " vs " << refFields[k] << "); "
                                  << s.describe();
                    return;
                }
            }

            if (df.synced != dr.synced)
            {
                ADD_FAILURE() << "synced flag differs after block " << blockIndex << "; " << s.describe();
                return;
            }
        }

        EXPECT_LE (worstUlps, exactShape ? 0 : 1) << s.describe();
    }
} // namespace

//==============================================================================
// Every type with every shape, at three sample rates and block sizes of 1, odd lengths and a
// power of two; the remaining settings (stages, stereo offset, sync, lo-cut, feedback, mono,
// bypass) rotate through their values across the combinations so each appears with each type.
TEST (EngineEquivalence, EveryTypeShapeAndSettingMatchesTheReferenceOverLongRenders)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const int blockSizes[] = { 1, 7, 61, 333, 512 };
    const float offsets[] = { 90.0f, 0.0f, 180.0f, 37.5f };
    const int syncs[] = { 0, 3, 4, 8, 0 };
    const float feedbacks[] = { 0.5f, 0.0f, -0.95f, 0.95f, 0.2f };

    int k = 0;

    for (int type = 0; type < 4; ++type)
    {
        for (int shape = 0; shape < 4; ++shape)
        {
            for (const auto rate : rates)
            {
                for (const auto blockSize : blockSizes)
                {
                    Setting s;
                    s.sampleRate = rate;
                    s.blockSize = blockSize;
                    s.params = makeParams ((EffectType) type, 0.3f + 0.1f * (float) (k % 7),
                                           0.2f + 0.1f * (float) (k % 8), feedbacks[k % 5]);
                    s.params.lfoShape = shape;
                    s.params.rateHz = 0.05f + 1.7f * (float) (k % 6);
                    s.params.phaserStagesIndex = k % 5; // 4 is out of range and means 6 stages
                    s.params.stereoPhaseDegrees = offsets[k % 4];
                    s.params.syncDivision = syncs[k % 5];
                    s.params.loCutHz = k % 3 == 0 ? 180.0f : 0.0f;
                    s.channels = k % 7 == 3 ? 1 : 2;
                    s.bypassed = k % 11 == 5;
                    s.playing = k % 2 == 1;
                    ++k;

                    expectSameAsReference (s, blockSize == 1 ? 12000 : 40000);

                    if (testing::Test::HasFailure())
                        return;
                }
            }
        }
    }
}

// Settings, type and shape changing under the engines every few blocks: ramps start and stop,
// the zero-mix passthrough comes and goes, and the transport starts and stops.
TEST (EngineEquivalence, AutomatedSettingsMatchTheReference)
{
    const struct
    {
        double rate;
        int block;
        int channels;
        bool playing;
    } cases[] = {
        { 48000.0, 64, 2, true },
        { 44100.0, 1, 2, false },
        { 96000.0, 129, 1, true },
        { 22050.0, 500, 2, false },
    };

    for (const auto& c : cases)
    {
        Setting s;
        s.sampleRate = c.rate;
        s.blockSize = c.block;
        s.params = makeParams (EffectType::Flanger, 0.7f, 0.5f, 0.5f);
        s.params.syncDivision = c.playing ? 2 : 0;
        s.channels = c.channels;
        s.playing = c.playing;
        s.automate = true;

        expectSameAsReference (s, c.block == 1 ? 30000 : 200000);

        if (testing::Test::HasFailure())
            return;
    }
}

// Type and bypass changes: single fades, changes during a fade (also back to a type that still
// sounds), fades across many blocks and several fades within one block, fading blocks longer
// than the prepared size and than the engine's fade pieces, with and without the lo-cut.
TEST (EngineEquivalence, TypeAndBypassFadesMatchTheReference)
{
    const struct
    {
        double rate;
        int block;
        int switchEvery;
        int maxBlock;
        int channels;
        float loCut;
        int shape;
        bool playing;
    } cases[] = {
        { 44100.0, 64, 1, 0, 2, 0.0f, 0, false },        // a change every block: fades within fades
        { 96000.0, 7, 3, 0, 2, 150.0f, 1, true },        // fades across hundreds of blocks
        { 48000.0, 1, 97, 0, 1, 0.0f, 0, false },        // one-sample blocks, mono
        { 44100.0, 333, 2, 0, 2, 180.0f, 2, true },      // several fade ends in one block
        { 48000.0, 4096, 1, 4096, 2, 150.0f, 3, false }, // longer than one fade piece
        { 96000.0, 3000, 1, 512, 2, 150.0f, 0, false },  // oversized blocks: no lo-cut split
        { 22050.0, 17, 30, 0, 2, 0.0f, 0, true },        // each fade ends before the next change
    };

    for (const auto& c : cases)
    {
        for (int type = 0; type < 4; ++type)
        {
            Setting s;
            s.sampleRate = c.rate;
            s.blockSize = c.block;
            s.maxBlock = c.maxBlock;
            s.params = makeParams ((EffectType) type, 0.7f, 0.6f, type % 2 == 0 ? 0.8f : -0.6f);
            s.params.lfoShape = c.shape;
            s.params.rateHz = 1.3f;
            s.params.loCutHz = c.loCut;
            s.params.phaserStagesIndex = type;
            s.channels = c.channels;
            s.playing = c.playing;
            s.switchEvery = c.switchEvery;
            s.automate = type == 3; // ramps and the passthrough under the fades as well

            expectSameAsReference (s, c.block == 1 ? 12000 : juce::jmax (60000, c.block * 40));

            if (testing::Test::HasFailure())
                return;
        }
    }
}

// NaN and infinity in the input take the same way through both engines and out again.
TEST (EngineEquivalence, NonFiniteInputTakesTheSameCourseAsTheReference)
{
    for (int type = 0; type < 4; ++type)
    {
        for (const auto loCut : { 0.0f, 150.0f })
        {
            Setting s;
            s.sampleRate = 48000.0;
            s.blockSize = 100;
            s.params = makeParams ((EffectType) type, 0.8f, 0.6f, 0.6f);
            s.params.loCutHz = loCut;
            s.params.lfoShape = (int32_t) LfoShape::Triangle;

            expectSameAsReference (s, 20000, true);
        }
    }
}

// The same comparison with the baseline SSE2 sine kernel that processors without AVX2 run.
TEST (EngineEquivalence, BaselineKernelsMatchTheReferenceToo)
{
    struct BaselineOnly
    {
        BaselineOnly() { kavrel::engine::useBaselineKernelsOnly (true); }
        ~BaselineOnly() { kavrel::engine::useBaselineKernelsOnly (false); }
    } baselineOnly;

    for (int type = 0; type < 4; ++type)
    {
        for (const auto blockSize : { 1, 61, 512 })
        {
            Setting s;
            s.sampleRate = type % 2 == 0 ? 48000.0 : 44100.0;
            s.blockSize = blockSize;
            s.params = makeParams ((EffectType) type, 0.8f, 0.6f, 0.6f);
            s.params.rateHz = 3.7f;
            s.params.stereoPhaseDegrees = 37.5f;
            s.playing = blockSize == 61;
            s.automate = blockSize == 512;

            expectSameAsReference (s, blockSize == 1 ? 12000 : 60000);

            if (testing::Test::HasFailure())
                return;
        }
    }
}
