#include "PhaserResponse.h"

#include "ModParams.h"
#include "Simd/SinePair.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double maxFeedback = kavrel::settings::maxFeedback; // the engine's float clamp, exactly
    constexpr double pi = 3.141592653589793;
    constexpr double floorGain = 1e-6; // −120 dB, linear

    // Plain real/imaginary arithmetic: std::complex's operators go through the C99 library
    // routines (Inf/NaN recovery and scaling) that cost several times the arithmetic itself,
    // and none of the values here come near overflow.
    struct Cx
    {
        double re, im;
    };

    Cx mul (Cx x, Cx y) { return { x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re }; }
    double norm (Cx x) { return x.re * x.re + x.im * x.im; }

    // x / y for |y|² = yNorm > 0 (one reciprocal instead of two divisions).
    Cx div (Cx x, Cx y, double yNorm)
    {
        const auto scale = 1.0 / yNorm;
        return { (x.re * y.re + x.im * y.im) * scale, (x.im * y.re - x.re * y.im) * scale };
    }
} // namespace

PhaserResponse::PhaserResponse (double centreHz, int numStages, float newMix, float newFeedback, double newSampleRate,
                                double loCutHz)
    : sampleRate (newSampleRate), feedback (std::clamp ((double) newFeedback, -maxFeedback, maxFeedback)),
      mix (std::clamp ((double) newMix, 0.0, 1.0)),
      loCutCoefficient (loCutHz > 1.0 ? 1.0 - std::exp (-2.0 * pi * loCutHz / newSampleRate) : 0.0), stages (numStages)
{
    const auto t = std::tan (pi * centreHz / sampleRate);
    a = (1.0 - t) / (1.0 + t);
}

PhaserResponse::Point PhaserResponse::pointAt (double frequencyHz, double sampleRate)
{
    if (! (frequencyHz > 0.0 && frequencyHz < sampleRate * 0.5))
        return {};

    const auto w = 2.0 * pi * frequencyHz / sampleRate;
    return { std::cos (w), -std::sin (w), true };
}

double PhaserResponse::power (Point p) const
{
    if (! p.inBand || stages <= 0)
        return 1.0;

    const Cx z { p.re, p.im };

    // One stage: (z − a) / (1 − a·z); all stages share the coefficient, so the chain is its power.
    const Cx num { z.re - a, z.im };
    const Cx den { 1.0 - a * z.re, -a * z.im };
    const auto h1 = div (num, den, norm (den));

    Cx h { 1.0, 0.0 };

    for (int k = 0; k < stages; ++k)
        h = mul (h, h1);

    if (feedback != 0.0)
    {
        const Cx d { 1.0 - feedback * h.re, -feedback * h.im };
        const auto dNorm = norm (d);

        if (dNorm > 1e-18) // |d| > 1e-9
            h = div (h, d, dNorm);
    }

    Cx y { (1.0 - mix) + mix * h.re, mix * h.im };

    if (loCutCoefficient > 0.0)
    {
        // The low band bypasses the effect, as in the engine's crossover.
        const Cx lpDen { 1.0 - (1.0 - loCutCoefficient) * z.re, -(1.0 - loCutCoefficient) * z.im };
        const auto lowPass = div ({ loCutCoefficient, 0.0 }, lpDen, norm (lpDen));
        const auto y1 = mul (y, { 1.0 - lowPass.re, -lowPass.im });
        y = { y1.re + lowPass.re, y1.im + lowPass.im };
    }

    return norm (y);
}

namespace
{
    template <int N>
    struct Lanes;

    template <>
    struct Lanes<2>
    {
        using V = double __attribute__ ((vector_size (16)));
        using M = long long __attribute__ ((vector_size (16)));
    };

    template <>
    struct Lanes<4>
    {
        using V = double __attribute__ ((vector_size (32)));
        using M = long long __attribute__ ((vector_size (32)));
    };

    // power() of count points, N lanes per vector and two vectors per step, each lane with
    // power()'s operations in power()'s order (the builds never fuse a product into an add), so
    // every lane rounds exactly as the scalar formula does; the two vectors' chains overlap where
    // one point's chain is a serial dependency. Returns how many points it did (a multiple of N).
    // Inlined into each build below.
    template <int N>
    __attribute__ ((always_inline)) inline int powersInLanes (const PhaserResponse::Point* points, int count,
                                                              double* out, double a, double feedback, double mix,
                                                              double loCutCoefficient, int stages) noexcept
    {
        using V = typename Lanes<N>::V;
        using M = typename Lanes<N>::M;

        const auto splat = [] (double x)
        {
            V v;

            for (int l = 0; l < N; ++l)
                v[l] = x;

            return v;
        };
        const auto select = [] (M mask, V yes, V no) { return (V) (((M) yes & mask) | ((M) no & ~mask)); };

        const auto one = splat (1.0), zero = splat (0.0);
        const auto va = splat (a), vNegA = splat (-a);
        const auto fb = splat (feedback), vNegFb = splat (-feedback);
        const auto dry = splat (1.0 - mix), wet = splat (mix);
        const auto lc = splat (loCutCoefficient), keep = splat (1.0 - loCutCoefficient);
        const auto negKeep = splat (-(1.0 - loCutCoefficient));
        const auto tiny = splat (1e-18);

        const auto step = [&] (const PhaserResponse::Point* p, double* result)
        {
            V zRe, zIm;
            M inBand;

            for (int l = 0; l < N; ++l)
            {
                zRe[l] = p[l].re;
                zIm[l] = p[l].im;
                inBand[l] = p[l].inBand ? -1LL : 0LL;
            }

            const auto numRe = zRe - va, numIm = zIm;
            const auto denRe = one - va * zRe, denIm = vNegA * zIm;
            const auto denScale = one / (denRe * denRe + denIm * denIm);
            const auto h1Re = (numRe * denRe + numIm * denIm) * denScale;
            const auto h1Im = (numIm * denRe - numRe * denIm) * denScale;

            auto hRe = one, hIm = zero;

            for (int k = 0; k < stages; ++k)
            {
                const auto re = hRe * h1Re - hIm * h1Im;
                const auto im = hRe * h1Im + hIm * h1Re;
                hRe = re;
                hIm = im;
            }

            if (feedback != 0.0)
            {
                const auto dRe = one - fb * hRe, dIm = vNegFb * hIm;
                const auto dNorm = dRe * dRe + dIm * dIm;
                const auto dScale = one / dNorm;
                const auto qRe = (hRe * dRe + hIm * dIm) * dScale;
                const auto qIm = (hIm * dRe - hRe * dIm) * dScale;
                const auto usable = (M) (dNorm > tiny);
                hRe = select (usable, qRe, hRe);
                hIm = select (usable, qIm, hIm);
            }

            auto yRe = dry + wet * hRe, yIm = wet * hIm;

            if (loCutCoefficient > 0.0)
            {
                const auto lpRe = one - keep * zRe, lpIm = negKeep * zIm;
                const auto lpScale = one / (lpRe * lpRe + lpIm * lpIm);
                const auto lowRe = (lc * lpRe + zero * lpIm) * lpScale;
                const auto lowIm = (zero * lpRe - lc * lpIm) * lpScale;
                const auto bRe = one - lowRe, bIm = -lowIm;
                const auto y1Re = yRe * bRe - yIm * bIm;
                const auto y1Im = yRe * bIm + yIm * bRe;
                yRe = y1Re + lowRe;
                yIm = y1Im + lowIm;
            }

            const auto power = select (inBand, yRe * yRe + yIm * yIm, one);

            for (int l = 0; l < N; ++l)
                result[l] = power[l];
        };

        int i = 0;

        for (; i + 2 * N <= count; i += 2 * N)
        {
            step (points + i, out + i);
            step (points + i + N, out + i + N);
        }

        for (; i + N <= count; i += N)
            step (points + i, out + i);

        return i;
    }

    int powersSse2 (const PhaserResponse::Point* points, int count, double* out, double a, double feedback, double mix,
                    double loCutCoefficient, int stages) noexcept
    {
        return powersInLanes<2> (points, count, out, a, feedback, mix, loCutCoefficient, stages);
    }

    // Four lanes: AVX2 without FMA, the same separate multiplies and adds. Left out on Windows,
    // where GCC does not keep the stack aligned for the 32-byte vectors it may spill.
#if ! defined(_WIN32)
    __attribute__ ((target ("avx2"))) int powersAvx2 (const PhaserResponse::Point* points, int count, double* out,
                                                      double a, double feedback, double mix, double loCutCoefficient,
                                                      int stages) noexcept
    {
        return powersInLanes<4> (points, count, out, a, feedback, mix, loCutCoefficient, stages);
    }
#endif
} // namespace

void PhaserResponse::powers (const Point* points, int count, double* out) const
{
    if (stages <= 0)
    {
        std::fill (out, out + std::max (count, 0), 1.0);
        return;
    }

#if ! defined(_WIN32)
    const auto kernel = kavrel::engine::useAvx2Kernels() ? powersAvx2 : powersSse2;
#else
    const auto kernel = powersSse2;
#endif

    for (int i = kernel (points, count, out, a, feedback, mix, loCutCoefficient, stages); i < count; ++i)
        out[i] = power (points[i]);
}

float PhaserResponse::powerToDb (double power)
{
    // The floor is returned as such so it lands on exactly −120 dB; NaN stays NaN.
    if (power < floorGain * floorGain)
        return (float) (20.0 * std::log10 (floorGain));

    // 10·log10 through the natural logarithm: the library's log10 is that plus a correction step,
    // and the difference is far below float precision.
    constexpr double dbPerNeper = 4.342944819032518; // 10 / ln 10
    return (float) (dbPerNeper * std::log (power));
}

float PhaserResponse::magnitudeDb (double frequencyHz) const
{
    const auto p = pointAt (frequencyHz, sampleRate);

    if (! p.inBand || stages <= 0)
        return 0.0f;

    return powerToDb (power (p));
}
