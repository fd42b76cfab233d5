#include "SinePair.h"

namespace
{
// Decided once at load time, so the audio thread never meets a guarded static.
const bool useAvx2 = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0;
}();
} // namespace

namespace kavrel::engine
{
bool processorHasAvx2() noexcept
{
    return useAvx2;
}

bool sinePair (const double* phases, int n, double offset, float* left, float* right) noexcept
{
    return useAvx2 ? kavrelSinePairAvx2 (phases, n, offset, left, right)
                   : kavrelSinePairSse2 (phases, n, offset, left, right);
}
} // namespace kavrel::engine
