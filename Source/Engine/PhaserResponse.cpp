#include "PhaserResponse.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double maxFeedback = 0.949999988079071; // single-precision 0.95, as the engine clamps
    constexpr double pi = 3.141592653589793;
    constexpr double floorGain = 1e-6; // −120 dB, linear

    // Plain real/imaginary arithmetic: std::complex's operators go through the C99 library
    // routines (Inf/NaN recovery and scaling) that cost several times the arithmetic itself,
    // and none of the values here come near overflow.
    struct Cx
    {
        double re, im;
    };

    Cx mul (Cx x, Cx y)
    {
        return { x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re };
    }
    double norm (Cx x)
    {
        return x.re * x.re + x.im * x.im;
    }

    // x / y for |y|² = yNorm > 0 (one reciprocal instead of two divisions).
    Cx div (Cx x, Cx y, double yNorm)
    {
        const auto scale = 1.0 / yNorm;
        return { (x.re * y.re + x.im * y.im) * scale, (x.im * y.re - x.re * y.im) * scale };
    }
} // namespace

PhaserResponse::PhaserResponse (double centreHz, int numStages, float newMix, float newFeedback,
                                double newSampleRate, double loCutHz) : sampleRate (newSampleRate),
                                                                        feedback (std::clamp ((double) newFeedback, -maxFeedback, maxFeedback)),
                                                                        mix (std::clamp ((double) newMix, 0.0, 1.0)),
                                                                        loCutCoefficient (loCutHz > 1.0 ? 1.0 - std::exp (-2.0 * pi * loCutHz / newSampleRate) : 0.0),
                                                                        stages (numStages)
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
