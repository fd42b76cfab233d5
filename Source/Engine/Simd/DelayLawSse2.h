#pragma once

#include <immintrin.h>

// The chorus and flanger delay laws of ModLaws.h four frames at a time on SSE2, with the same
// operations in the same order, so the same floats for every input, NaN included. [any thread]
namespace kavrel::engine::sse2
{
    // juce::jlimit (0, 1, depth) per lane: NaN stays NaN.
    inline __m128 clampDepth (__m128 depth) noexcept
    {
        const auto belowZero = _mm_cmplt_ps (depth, _mm_setzero_ps());
        const auto aboveOne = _mm_cmplt_ps (_mm_set1_ps (1.0f), depth);
        const auto d = _mm_or_ps (_mm_and_ps (aboveOne, _mm_set1_ps (1.0f)), _mm_andnot_ps (aboveOne, depth));
        return _mm_andnot_ps (belowZero, d); // below zero gives 0
    }

    // The flanger's span (float) (depth · 4.5 + 0.5), taken in double, of a clamped depth.
    inline __m128 flangerSpan (__m128 depth) noexcept
    {
        const auto span = [] (__m128d x) { return _mm_add_pd (_mm_mul_pd (x, _mm_set1_pd (4.5)), _mm_set1_pd (0.5)); };
        const auto low = _mm_cvtpd_ps (span (_mm_cvtps_pd (depth)));
        const auto high = _mm_cvtpd_ps (span (_mm_cvtps_pd (_mm_movehl_ps (depth, depth))));
        return _mm_movelh_ps (low, high);
    }

    // flangerDelayMs for each lane, given the lanes' flangerSpan.
    inline __m128 flangerDelayMs (__m128 lfo, __m128 span) noexcept
    {
        return _mm_add_ps (_mm_mul_ps (span, _mm_add_ps (_mm_mul_ps (_mm_set1_ps (0.5f), lfo), _mm_set1_ps (0.5f))),
                           _mm_set1_ps (0.5f));
    }

    // chorusDelayMs for each lane.
    inline __m128 chorusDelayMs (__m128 lfo, __m128 depth) noexcept
    {
        return _mm_add_ps (_mm_mul_ps (_mm_mul_ps (lfo, _mm_set1_ps (4.0f)), depth), _mm_set1_ps (9.0f));
    }
} // namespace kavrel::engine::sse2
