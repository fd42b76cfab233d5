/*
 * Tests the engine's building blocks without an engine: the LFO shapes, the soft limiter and the
 * linear parameter ramp. The LFO and limiter are plain functions checked against tables and
 * ranges. The ramp holds state, so its tests first set a length, then a resting value, then a
 * target, and step it until it reports that it has arrived.
 */
#include "Engine/LinearRamp.h"
#include "Engine/ModEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    struct LfoCase
    {
        LfoShape shape;
        double phase;
        float expected;
    };

    // Phases are in cycles and only the fraction counts for the periodic shapes: Triangle at −0.25
    // is read at 0.75, where 4 · 0.75 − 4 = −1. Random instead holds one value per half cycle, so
    // 1.2 lies in step 2 and 1.7 in step 3.
    const LfoCase lfoCases[] = {
        { LfoShape::Sine, 0.0, 0.0f },
        { LfoShape::Sine, 0.25, 1.0f },
        { LfoShape::Sine, 0.75, -1.0f },
        { LfoShape::Sine, 4095.25, 1.0f }, // whole cycles do not matter
        { LfoShape::Triangle, 0.0, 0.0f },
        { LfoShape::Triangle, 0.125, 0.5f },
        { LfoShape::Triangle, 0.25, 1.0f }, // 2 − 4f branch at the peak
        { LfoShape::Triangle, 0.5, 0.0f },
        { LfoShape::Triangle, 0.75, -1.0f }, // 4f − 4 branch at the trough
        { LfoShape::Triangle, 0.875, -0.5f },
        { LfoShape::Triangle, -0.25, -1.0f }, // negative phases wrap into the cycle
        { LfoShape::Square, 0.0, 1.0f },
        { LfoShape::Square, 0.49, 1.0f },
        { LfoShape::Square, 0.5, -1.0f },
        { LfoShape::Square, 0.99, -1.0f },
        { LfoShape::Random, 0.1, -0.443074f }, // step 0
        { LfoShape::Random, 0.4, -0.443074f }, // still step 0
        { LfoShape::Random, 0.5, 0.342140f },  // step 1 starts at half a cycle
        { LfoShape::Random, 1.2, -0.966651f }, // step 2
        { LfoShape::Random, 1.7, 0.158627f },  // step 3
        { (LfoShape) 7, 0.3, 0.0f },           // unknown shape
    };
}

TEST (LfoValue, GivesEachShapeAtKnownPhases)
{
    // The Random values in the table are rounded to six decimals, which alone can cost 5e-7.
    for (const auto& c : lfoCases)
        EXPECT_NEAR (lfoValue (c.shape, c.phase), c.expected, 5.0e-7f)
            << "incorrect LFO value for shape " << (int) c.shape << " at phase " << c.phase;
}

TEST (LfoValue, RandomIsAPureFunctionOfThePhaseWithinRange)
{
    // 8192 half-cycle steps cover 4096 cycles, the span into which the engine wraps its phase.
    // Offsets 0.01 and 0.49 lie near both ends of the same step.
    for (int step = 0; step < 8192; ++step)
    {
        const auto v = lfoValue (LfoShape::Random, step * 0.5 + 0.01);
        ASSERT_GE (v, -1.0f) << "random value below range at step " << step;
        ASSERT_LE (v, 1.0f) << "random value above range at step " << step;
        ASSERT_EQ (v, lfoValue (LfoShape::Random, step * 0.5 + 0.49)) << "random value changes inside step " << step;
    }
}

TEST (LfoValue, NonFinitePhaseGivesZeroForEveryShape)
{
    // Square has no zero of its own, so its result here can only come from handling non-finite
    // phases separately.
    for (auto shape : { LfoShape::Sine, LfoShape::Triangle, LfoShape::Square, LfoShape::Random })
    {
        EXPECT_EQ (lfoValue (shape, std::numeric_limits<double>::quiet_NaN()), 0.0f) << "shape " << (int) shape;
        EXPECT_EQ (lfoValue (shape, std::numeric_limits<double>::infinity()), 0.0f) << "shape " << (int) shape;
    }
}

TEST (SoftLimit, PassesUnitRangeAndBendsTowardsTwo)
{
    const auto inf = std::numeric_limits<float>::infinity();

    // Beyond ±1 the size becomes 2 − 1/|x|: 3 gives 2 − 1/3 ≈ 1.667 and −1.5 gives −(2 − 1/1.5) ≈
    // −1.333. The two parts meet at 1. Infinity gives 0 rather than the limit of 2.
    const struct
    {
        float in, out;
    } cases[] = {
        { 0.5f, 0.5f },       { 1.0f, 1.0f },         { -1.0f, -1.0f },
        { 3.0f, 1.6666666f }, { -1.5f, -1.3333333f }, { 1.0e30f, 2.0f },
        { inf, 0.0f },        { -inf, 0.0f },         { std::numeric_limits<float>::quiet_NaN(), 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (softLimit (c.in), c.out, 1.0e-6f) << "incorrect limiting of " << c.in;
}

TEST (LinearRamp, IgnoresTargetsWithinFloatRounding)
{
    // The tolerance scales with the values, about one ulp at 0.5, but near zero it is as small as
    // FLT_MIN, so a move from 0 to 1e-6 still ramps.
    const struct
    {
        float current, next;
        bool ramps;
    } cases[] = {
        { 0.5f, 0.5f, false },
        { 0.5f, std::nextafter (0.5f, 1.0f), false },                       // one ulp
        { 0.5f, std::nextafter (std::nextafter (0.5f, 1.0f), 1.0f), true }, // two ulps
        { 0.0f, 1.0e-40f, false },                                          // below FLT_MIN
        { 0.0f, 1.0e-6f, true },
        { 0.25f, 0.75f, true },
    };

    for (const auto& c : cases)
    {
        LinearRamp ramp;
        ramp.reset (48000.0, 0.03);
        ramp.setCurrentAndTargetValue (c.current);
        ramp.setTargetValue (c.next);
        EXPECT_EQ (ramp.isSmoothing(), c.ramps) << "wrong ramp decision from " << c.current << " to " << c.next;
    }
}

TEST (LinearRamp, TakesExactlyTheRampLengthAndEndsOnTarget)
{
    LinearRamp ramp;
    ramp.reset (48000.0, 0.03);
    ramp.setCurrentAndTargetValue (0.0f);
    ramp.setTargetValue (1.0f);

    int steps = 0;
    float last = 0.0f;

    // The step limit turns a ramp that never finishes into a failure instead of a hang.
    while (ramp.isSmoothing())
    {
        last = ramp.getNextValue();
        ++steps;
        ASSERT_LE (steps, 2000) << "ramp never ends";
    }

    EXPECT_EQ (steps, 1440) << "ramp length at 48 kHz is not 30 ms";
    // Exact on purpose: adding 1/1440 repeatedly would gather rounding error, and other tests find
    // the end of a ramp by comparing with ==.
    EXPECT_EQ (last, 1.0f) << "last ramp step is not exactly the target";

    // This overload takes a number of steps, not a rate and a time.
    ramp.reset (0);
    ramp.setTargetValue (0.3f);
    EXPECT_FALSE (ramp.isSmoothing());
    EXPECT_EQ (ramp.getNextValue(), 0.3f) << "a zero-length ramp must jump to the target";
}
