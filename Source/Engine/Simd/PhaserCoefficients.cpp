#include "PhaserCoefficients.h"

#include "../ModLaws.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace
{
    // Eight values per operation: the compiler splits each into four independent SSE2 operations,
    // which keeps the long polynomial chains overlapped.
    constexpr int width = 8;
    typedef double V2 __attribute__ ((vector_size (8 * width)));
    typedef long long V2I __attribute__ ((vector_size (8 * width)));
    typedef unsigned int V4U __attribute__ ((vector_size (8 * width)));

    inline V2 splat (double v) { return V2 {} + v; }

    // True in a lane whose double lies within 1024 double ulps of a float rounding boundary: the
    // 29 dropped mantissa bits are close to the halfway pattern 2^28.
    inline V2I nearFloatBoundary (V2 v)
    {
        const auto dropped = ((V4U) v & (V4U) (V2I {} + 0x1fffffffLL)) - (0x10000000u - 1024u);
        return (V2I) (dropped < 2048u); // the masked high halves are never near, so the low one decides
    }

    // 2^y for |y| <= 3: 2^k · e^(g ln 2) with k = nearest (y), g = y − k exact, e^t by its Taylor
    // series to t^12 (|t| <= 0.35). A few ulps of error.
    inline V2 exp2Of (V2 y)
    {
        const auto shift = splat (6755399441055744.0);
        const auto shifted = y + shift;
        const auto k = shifted - shift;
        const auto t = (y - k) * splat (0.6931471805599453);

        // Estrin's scheme for the 13 Taylor terms, to keep the chain short.
        const auto t2 = t * t;
        const auto t4 = t2 * t2;
        const auto t8 = t4 * t4;
        const auto e0 = (splat (1.0) + t) + t2 * (splat (0.5) + t * splat (1.0 / 6.0));
        const auto e1 =
            (splat (1.0 / 24.0) + t * splat (1.0 / 120.0)) + t2 * (splat (1.0 / 720.0) + t * splat (1.0 / 5040.0));
        const auto e2 = (splat (1.0 / 40320.0) + t * splat (1.0 / 362880.0))
                        + t2 * (splat (1.0 / 3628800.0) + t * splat (1.0 / 39916800.0));
        const auto p = (e0 + t4 * e1) + t8 * (e2 + t4 * splat (1.0 / 479001600.0));

        const auto scale = (V2) ((((V2I) shifted - (V2I) shift) + 1023) << 52);
        return p * scale;
    }

    // tan (x) for 0 <= x < π/2 · 0.96: sin / cos after reducing by π/2 (fdlibm kernels).
    inline V2 tanOf (V2 x)
    {
        const auto shift = splat (6755399441055744.0);
        const auto shifted = x * splat (6.36619772367581382433e-01) + shift;
        const auto q = shifted - shift;

        auto r = x - q * splat (1.57079632673412561417e+00);
        r = r - q * splat (6.07710050630396597660e-11);
        r = r - q * splat (2.02226624879595063154e-21);

        const auto z = r * r;
        const auto w = z * z;
        const auto sr = splat (8.33333333332248946124e-03)
                        + z * (splat (-1.98412698298579493134e-04) + z * splat (2.75573137070700676789e-06))
                        + z * w * (splat (-2.50507602534068634195e-08) + z * splat (1.58969099521155010221e-10));
        const auto s = r + (z * r) * (splat (-1.66666666666666324348e-01) + z * sr);

        const auto cr = z
                            * (splat (4.16666666666666019037e-02)
                               + z * (splat (-1.38888888888741095749e-03) + z * splat (2.48015872894767294178e-05)))
                        + w * w
                              * (splat (-2.75573143513906633035e-07)
                                 + z * (splat (2.08757232129817482790e-09) + z * splat (-1.13596475577881948265e-11)));
        const auto hz = splat (0.5) * z;
        const auto one = splat (1.0);
        const auto wc = one - hz;
        const auto c = wc + (((one - wc) - hz) + z * cr);

        // q = 1: tan (π/2 + r) = −cos r / sin r.
        const auto odd = (V2I) (((V2I) shifted & 1) != 0);
        const auto num = (V2) (((V2I) s & ~odd) | ((V2I) -c & odd));
        const auto den = (V2) (((V2I) c & ~odd) | ((V2I) s & odd));
        return num / den;
    }
} // namespace

namespace kavrel::engine
{
    float phaserCoefficient (float lfo, float depth, double sampleRate, float maxCentre) noexcept
    {
        auto fc = (float) phaserCentreHz (lfo, depth);
        fc = juce::jmin (maxCentre, juce::jmax (phaserMinCentreHz, fc));

        const auto t = (float) std::tan ((double) fc * juce::MathConstants<double>::pi / sampleRate);
        return (1.0f - t) / (1.0f + t);
    }

    void phaserCoefficients (const float* lfo, const float* depth, int count, double sampleRate, float maxCentre,
                             float* out) noexcept
    {
        for (int k = 0; k < count; k += width)
        {
            V2 v, d;

            for (int j = 0; j < width; ++j)
            {
                const auto at = juce::jmin (k + j, count - 1);
                v[j] = (double) lfo[at];
                d[j] = (double) depth[at];
            }

            const auto y = v * splat (phaserSweepOctaves) * d;

            // Out-of-range exponents (a NaN depth) go the scalar way.
            auto declined = (V2I) ! (y <= splat (3.0) && y >= splat (-3.0));

            const auto centre = exp2Of (y) * splat (phaserCentreAtRestHz);
            declined |= nearFloatBoundary (centre);

            V2 fc;

            for (int j = 0; j < width; ++j)
                fc[j] = (double) juce::jmin (maxCentre, juce::jmax (phaserMinCentreHz, (float) centre[j]));

            const auto tangent = tanOf (fc * splat (juce::MathConstants<double>::pi) / splat (sampleRate));
            declined |= nearFloatBoundary (tangent);

            for (int j = 0; j < width && k + j < count; ++j)
            {
                if (declined[j] != 0)
                {
                    out[k + j] = phaserCoefficient (lfo[k + j], depth[k + j], sampleRate, maxCentre);
                }
                else
                {
                    const auto t = (float) tangent[j];
                    out[k + j] = (1.0f - t) / (1.0f + t);
                }
            }
        }
    }
} // namespace kavrel::engine
