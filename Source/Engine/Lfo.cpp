/*
 * Maps an LFO phase to a waveform value and a sync division to a cycle length in beats. Both
 * functions are stateless; the caller owns the phase. ModEngine::process divides song position by
 * the beat length to anchor that phase.
 */
#include "Lfo.h"

#include <cmath>
#include <cstdint>

namespace
{
    // SplitMix64 output function over the half-cycle index, salted so step 0 is not 0.
    float randomStepValue (int64_t step) noexcept
    {
        // Unsigned arithmetic wraps, so negative steps hash without signed overflow.
        auto h = (uint64_t) step * 1099511628211ull;
        h ^= 0x1352957ull;
        h += 0x9E3779B97F4A7C15ull;
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
        h ^= h >> 31;
        // The top 53 bits fit a double exactly and scale to [-1, 1).
        return (float) ((double) (h >> 11) * 0x1.0p-53 * 2.0 - 1.0);
    }
}

float lfoValue (LfoShape shape, double phaseCycles)
{
    if (! std::isfinite (phaseCycles))
        return 0.0f;

    // Floor wraps negative phases upwards: -0.25 gives 0.75.
    const auto f = phaseCycles - std::floor (phaseCycles);

    switch (shape)
    {
    case LfoShape::Sine: return (float) std::sin (6.283185307179586 * f);

    case LfoShape::Triangle:
        // Starts at 0 and rises like the sine: 1 at f = 0.25, -1 at 0.75.
        if (f < 0.25)
            return (float) (4.0 * f);

        if (f < 0.75)
            return (float) (2.0 - 4.0 * f);

        return (float) (4.0 * f - 4.0);

    case LfoShape::Square: return f < 0.5 ? 1.0f : -1.0f;

    case LfoShape::Random:
    {
        // Half-cycle index; phases far beyond any LFO range would overflow the integer.
        const auto step = std::floor (2.0 * phaseCycles);

        // Also catches an infinite step, from doubling a huge phase.
        if (! (std::abs (step) < 9.0e18))
            return 0.0f;

        return randomStepValue ((int64_t) step);
    }

    default: return 0.0f;
    }
}

double beatsPerLfoCycle (int syncDivision) noexcept
{
    switch ((SyncDivision) syncDivision)
    {
    case SyncDivision::Whole: return 4.0;
    case SyncDivision::Half: return 2.0;
    case SyncDivision::Quarter: return 1.0;
    case SyncDivision::QuarterTriplet: return 0.6666666666666666;
    case SyncDivision::Eighth: return 0.5;
    case SyncDivision::EighthTriplet: return 0.3333333333333333;
    case SyncDivision::Sixteenth: return 0.25;
    case SyncDivision::ThirtySecond: return 0.125;
    // Zero is no usable divisor; callers must test for it first.
    case SyncDivision::Off:
    default: return 0.0;
    }
}
