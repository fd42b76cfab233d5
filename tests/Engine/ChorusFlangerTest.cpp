/*
 * Measures the delays of the chorus and the flanger from rendered audio and checks that the
 * flanger's feedback loop stays bounded. Each case builds a fresh engine, prepares it with its
 * parameters and renders a signal through it in place. The delay tests compare samples exactly,
 * while the feedback tests bound peaks or the settled level over two seconds at 48 kHz.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace kavrel::test;

TEST (Chorus, AtDepthZeroIsAFixedNineMillisecondDelay)
{
    // The delay is 0.009 · rate: 432 samples at 48 kHz, 288 at 32 kHz. These are whole numbers and
    // both mixes are exact in binary, so the comparison below can be exact.
    const struct
    {
        double rate;
        int delay;
        float mix;
    } cases[] = {
        { 48000.0, 432, 1.0f },
        { 48000.0, 432, 0.5f },
        { 96000.0, 864, 1.0f },
        { 32000.0, 288, 0.5f },
    };

    for (const auto& c : cases)
    {
        ModEngine engine;
        prepareEngine (engine, makeParams (EffectType::Chorus, 0.0f, c.mix), c.rate);

        const auto input = noise (2, 3000);
        auto output = input;
        render (engine, output, 256);

        const auto dry = 1.0f - c.mix;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 3000; ++i)
            {
                const auto delayed = i >= c.delay ? input.getSample (ch, i - c.delay) : 0.0f;
                ASSERT_EQ (output.getSample (ch, i), c.mix * delayed + input.getSample (ch, i) * dry)
                    << "not a " << c.delay << "-sample delay at " << c.rate << " Hz, mix " << c.mix << ", sample " << i;
            }
    }
}

TEST (Flanger, SweepsBetweenHalfAndFiveAndAHalfMillisecondsAtFullDepth)
{
    // LFO pinned at +1 (phase 0.25) or −1 (0.75): delay in whole samples at 48 kHz.
    const struct
    {
        double phase;
        float depth;
        int delay;
    } cases[] = {
        { 0.25, 1.0f, 264 },
        { 0.75, 1.0f, 24 },
        { 0.25, 0.0f, 48 },
        { 0.75, 0.0f, 24 },
    };

    for (const auto& c : cases)
    {
        auto p = makeParams (EffectType::Flanger, c.depth, 1.0f);
        p.lfoShape = (int32_t) LfoShape::Triangle;
        p.syncDivision = (int32_t) SyncDivision::Quarter;

        ModEngine engine;
        prepareEngine (engine, p);

        auto signal = impulse (2, 600, 100);
        // One-sample blocks re-anchor the phase before each sample; longer ones would let the
        // delay drift and smear the impulse.
        render (engine, signal, 1, pinnedPhase (c.phase));

        EXPECT_EQ (signal.getSample (0, 100 + c.delay), 1.0f) << "impulse not delayed by " << c.delay << " samples";

        for (int i = 0; i < 600; ++i)
        {
            if (i == 100 + c.delay)
                continue;

            ASSERT_EQ (signal.getSample (0, i), 0.0f)
                << "unexpected output at sample " << i << " for delay " << c.delay;
        }
    }
}

TEST (Flanger, StrongFeedbackRingsButStaysBounded)
{
    for (const auto feedback : { 0.95f, -0.95f })
    {
        ModEngine engine;
        prepareEngine (engine, makeParams (EffectType::Flanger, 0.5f, 0.5f, feedback));

        auto signal = impulse (2, 96000, 10);
        render (engine, signal, 512);
        EXPECT_GT (peak (signal, 0, 1000, 3000), 1.0e-2f) << "no ringing with feedback " << feedback;
        EXPECT_LE (peak (signal, 0, 0, 96000), 2.0f) << "impulse response grew with feedback " << feedback;

        // Full-scale noise drives the limiter: wet is at most about 1 + 0.95 · 2, never unbounded.
        auto loud = noise (2, 96000);
        render (engine, loud, 512);

        for (int c = 0; c < 2; ++c)
            EXPECT_LE (peak (loud, c, 0, 96000), 4.0f) << "feedback ran away with " << feedback;
    }
}

TEST (Flanger, DcOffsetDoesNotBuildUpInTheFeedbackLoop)
{
    for (const auto feedback : { 0.95f, -0.95f })
    {
        ModEngine engine;
        prepareEngine (engine, makeParams (EffectType::Flanger, 0.5f, 0.5f, feedback));

        auto dc = makeSignal (2, 96000, [] (int, int) { return 0.5f; });
        render (engine, dc, 512);

        // The first 1.8 s are left for settling. At feedback −0.95 a loop that passed DC would
        // settle at 0.5 / 1.95 ≈ 0.256 wet, so the half-wet output would be about 0.378, far
        // outside the tolerance.
        for (int i = 86400; i < 96000; ++i)
            ASSERT_NEAR (dc.getSample (0, i), 0.5f, 0.02f)
                << "DC built up with feedback " << feedback << " at sample " << i;
    }
}
