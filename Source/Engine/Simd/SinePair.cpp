#include "SinePair.h"

#include <atomic>

namespace
{
    // Decided once at load time, so the audio thread never meets a guarded static.
    const bool useAvx2 = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0;
    }();

    std::atomic<bool> baselineOnly { false }; // tests: the SSE2 kernel on any processor
} // namespace

namespace kavrel::engine
{
    bool processorHasAvx2() noexcept { return useAvx2; }

    bool useAvx2Kernels() noexcept { return useAvx2 && ! baselineOnly.load (std::memory_order_relaxed); }

    void useBaselineKernelsOnly (bool shouldUseBaseline) noexcept
    {
        baselineOnly.store (shouldUseBaseline, std::memory_order_relaxed);
    }

    bool sinePair (const double* phases, int n, double offset, float* left, float* right) noexcept
    {
        return useAvx2Kernels() ? kavrelSinePairAvx2 (phases, n, offset, left, right)
                                : kavrelSinePairSse2 (phases, n, offset, left, right);
    }
} // namespace kavrel::engine
