#pragma once

// The phaser's all-pass coefficients for a batch of refresh points, eight at a time on SSE2:
// out[k] = the coefficient the scalar phaser computes for LFO value lfo[k] at depth depth[k],
// bit for bit. 2^x and tan() are short polynomials here; where a result lies so close to a float
// rounding boundary that libm might round the other way (or an input is out of range), that one
// coefficient is computed with libm instead. [any thread]
namespace kavrel::engine
{
    // maxCentre in Hz (95 % of Nyquist, float).
    void phaserCoefficients (const float* lfo, const float* depth, int count, double sampleRate, float maxCentre,
                             float* out) noexcept;

    // The scalar formula: ±2.2 octaves around 600 Hz at full depth, clamped to [20 Hz, maxCentre],
    // then a = (1 − t) / (1 + t) with t = tan (π fc / sample rate). depth is already clamped to 0..1.
    float phaserCoefficient (float lfo, float depth, double sampleRate, float maxCentre) noexcept;
} // namespace kavrel::engine
