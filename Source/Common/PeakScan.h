#pragma once

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavrel
{
    // What one pass over a run of samples found: the largest magnitude, and whether every sample
    // was finite. When one was not, `peak` is only the largest of some of them: callers that need
    // a level take `finite` first.
    struct PeakScan
    {
        float peak = 0.0f;
        bool finite = true;
    };

    // Scans numSamples samples in one pass, four a step where SSE2 is. The maximum is exact in any
    // order, so the result is the plain loop's. Allocates nothing and takes no lock: the audio
    // thread calls it. [any thread]
    inline PeakScan scanPeak (const float* samples, int numSamples) noexcept
    {
        PeakScan result;
        int i = 0;

#if defined(__SSE2__)
        // x - x is 0 for a finite x and NaN otherwise; a NaN stays in the sum.
        const auto magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        auto peaks = _mm_setzero_ps(), check = _mm_setzero_ps();

        for (; i + 4 <= numSamples; i += 4)
        {
            const auto v = _mm_loadu_ps (samples + i);
            check = _mm_add_ps (check, _mm_sub_ps (v, v));
            peaks = _mm_max_ps (peaks, _mm_and_ps (v, magnitudeMask));
        }

        alignas (16) float lanes[4], checks[4];
        _mm_store_ps (lanes, peaks);
        _mm_store_ps (checks, check);

        for (int k = 0; k < 4; ++k)
        {
            result.peak = result.peak < lanes[k] ? lanes[k] : result.peak;
            result.finite = result.finite && checks[k] == 0.0f;
        }
#endif

        for (; i < numSamples; ++i)
        {
            const auto magnitude = std::abs (samples[i]);
            result.finite = result.finite && std::isfinite (samples[i]);
            result.peak = result.peak < magnitude ? magnitude : result.peak;
        }

        return result;
    }
} // namespace kavrel
