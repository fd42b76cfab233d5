// The vectorised kernels against the scalar formulas they replace: the Sine LFO pair for each
// instruction set the processor has, the phaser coefficients and the chorus and flanger delays.

#include "Engine/Lfo.h"
#include "Engine/ModLaws.h"
#include "Engine/Simd/DelayLawSse2.h"
#include "Engine/Simd/PhaserCoefficients.h"
#include "Engine/Simd/SinePair.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstring>
#include <limits>
#include <vector>

namespace
{
    using Kernel = bool (*) (const double*, int, double, float*, float*);

    struct Counts
    {
        int runs = 0;
        int declined = 0;
    };

    // Feeds `phases` through the kernel in runs of 64 and checks every value of every accepted run.
    Counts checkKernel (Kernel kernel, const char* name, const std::vector<double>& phases, double offset)
    {
        Counts counts;
        float left[64], right[64];

        for (size_t start = 0; start + 64 <= phases.size(); start += 64)
        {
            ++counts.runs;

            if (! kernel (phases.data() + start, 64, offset, left, right))
            {
                ++counts.declined;
                continue;
            }

            for (size_t i = 0; i < 64; ++i)
            {
                const auto p = phases[start + i];
                const auto l = lfoValue (LfoShape::Sine, p);
                const auto r = lfoValue (LfoShape::Sine, p + offset);

                if (left[i] != l || right[i] != r)
                {
                    ADD_FAILURE() << name << " kernel differs from the scalar LFO at phase " << p << " offset "
                                  << offset << ": " << left[i] << " / " << right[i] << " instead of " << l << " / "
                                  << r;
                    return counts;
                }
            }
        }

        return counts;
    }
} // namespace

TEST (SinePair, EveryInstructionSetGivesTheScalarLfoValuesBitForBit)
{
    std::vector<double> phases;
    juce::Random random (2026);

    // Random phases over the whole range, slow walks like a real LFO, and the exact quarter points
    // (where the sine's argument lands on multiples of π/2).
    for (int i = 0; i < 400000; ++i)
        phases.push_back (random.nextDouble() * 4096.0);

    for (double p = 4095.9, inc = 10.0 / 44100.0; phases.size() < 800000; p += inc)
        phases.push_back (p >= 4096.0 ? (p -= 4096.0) : p);

    for (int k = 0; k < 64 * 64; ++k)
        phases.push_back (k * 0.25);

    std::vector<std::pair<Kernel, const char*>> kernels { { &kavrelSinePairSse2, "SSE2" } };

    if (kavrel::engine::processorHasAvx2())
        kernels.push_back ({ &kavrelSinePairAvx2, "AVX2" });

    for (const auto& [kernel, name] : kernels)
    {
        for (const auto offset : { 0.0, 0.25, 0.5, 0.1041666666666666 })
        {
            const auto counts = checkKernel (kernel, name, phases, offset);
            EXPECT_LT (counts.declined, counts.runs / 1000 + 1)
                << name << " kernel sends too many runs to the scalar path (" << counts.declined << " of "
                << counts.runs << ")";
        }
    }
}

TEST (PhaserCoefficients, BatchGivesTheScalarCoefficientsBitForBit)
{
    juce::Random random (77);
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    for (const auto sampleRate : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto maxCentre = (float) (sampleRate * 0.5 * 0.949999988079071);

        for (int batch = 0; batch < 20000; ++batch)
        {
            const auto count = 1 + batch % 8;
            float lfo[8], depth[8], out[8];

            for (int k = 0; k < count; ++k)
            {
                lfo[k] = random.nextFloat() * 2.0f - 1.0f;
                depth[k] = batch % 5 == 0 ? (float) (k % 3) * 0.5f : random.nextFloat();
            }

            if (batch % 97 == 0)
                depth[0] = nan; // a NaN depth: the scalar phaser clamps the centre to 20 Hz

            kavrel::engine::phaserCoefficients (lfo, depth, count, sampleRate, maxCentre, out);

            for (int k = 0; k < count; ++k)
            {
                const auto expected = kavrel::engine::phaserCoefficient (lfo[k], depth[k], sampleRate, maxCentre);

                if (! (out[k] == expected))
                {
                    ADD_FAILURE() << "coefficient for LFO " << lfo[k] << ", depth " << depth[k] << " at " << sampleRate
                                  << " Hz is " << out[k] << " instead of " << expected;
                    return;
                }
            }
        }
    }
}

TEST (DelayLaw, FourAtATimeGivesTheScalarDelaysBitForBit)
{
    juce::Random random (31);
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();

    // Depths in and out of 0..1 (the kernel clamps them as jlimit does), its edges, and values
    // the processor never sends but the clamp must still pass through unchanged.
    const float edges[] = { 0.0f, -0.0f, 1.0f, 0.5f, -0.25f, 1.5f, nan, infinity, -infinity, 1.0e-30f };

    const auto bitsOf = [] (float v)
    {
        uint32_t bits;
        std::memcpy (&bits, &v, sizeof bits);
        return bits;
    };

    for (int batch = 0; batch < 50000; ++batch)
    {
        alignas (16) float lfo[4], depth[4], chorus[4], flanger[4];

        for (int k = 0; k < 4; ++k)
        {
            lfo[k] = batch % 7 == 0 ? (float) (k - 2) * 0.5f : random.nextFloat() * 2.0f - 1.0f;
            depth[k] = batch % 3 == 0 ? edges[random.nextInt ((int) std::size (edges))] : random.nextFloat();
        }

        const auto d = kavrel::engine::sse2::clampDepth (_mm_load_ps (depth));
        _mm_store_ps (chorus, kavrel::engine::sse2::chorusDelayMs (_mm_load_ps (lfo), d));
        _mm_store_ps (flanger,
                      kavrel::engine::sse2::flangerDelayMs (_mm_load_ps (lfo), kavrel::engine::sse2::flangerSpan (d)));

        for (int k = 0; k < 4; ++k)
        {
            const auto clamped = juce::jlimit (0.0f, 1.0f, depth[k]);
            const auto expectedChorus = kavrel::engine::chorusDelayMs (lfo[k], clamped);
            const auto expectedFlanger = kavrel::engine::flangerDelayMs (lfo[k], clamped);

            // NaN in gives NaN out on both paths; the payload is not part of the law.
            const auto same = [&] (float got, float expected)
            { return std::isnan (expected) ? std::isnan (got) : bitsOf (got) == bitsOf (expected); };

            if (! same (chorus[k], expectedChorus) || ! same (flanger[k], expectedFlanger))
            {
                ADD_FAILURE() << "delay for LFO " << lfo[k] << ", depth " << depth[k] << " is " << chorus[k] << " / "
                              << flanger[k] << " ms instead of " << expectedChorus << " / " << expectedFlanger;
                return;
            }
        }
    }
}
