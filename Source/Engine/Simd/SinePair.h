#pragma once

// The Sine LFO pair for a run of phases, vectorised: left[i] = lfoValue (Sine, phases[i]) and
// right[i] = lfoValue (Sine, phases[i] + offset), bit for bit. n must be a multiple of 8 (pad the
// phases). Returns false, having written unusable values, when a value might differ from the
// scalar LFO's; the caller then computes that run with lfoValue. [any thread]
namespace kavrel::engine
{
    // Picks AVX2 (with FMA) when the processor has them, SSE2 otherwise.
    bool sinePair (const double* phases, int n, double offset, float* left, float* right) noexcept;

    bool processorHasAvx2() noexcept;

    // True when the AVX2 builds of the engine's kernels (this sine, the delay reads, the phaser
    // response the graph draws) are to be used: the processor has them and the tests have not
    // asked for the baseline. [any thread]
    bool useAvx2Kernels() noexcept;

    // For tests: true makes every kernel (sinePair, the delay reads, PhaserResponse::powers) use its
    // SSE2 build even where AVX2 is there. [any thread]
    void useBaselineKernelsOnly (bool shouldUseBaseline) noexcept;
} // namespace kavrel::engine

// The two builds of the kernel, for the dispatcher and the tests. Only call the AVX2 one when
// kavrel::engine::processorHasAvx2(), which includes FMA.
bool kavrelSinePairSse2 (const double* phases, int n, double offset, float* left, float* right);
bool kavrelSinePairAvx2 (const double* phases, int n, double offset, float* left, float* right);
