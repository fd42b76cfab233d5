#pragma once

#include <cmath>

// Feedback limiter: identity within ±1, beyond that s·(2 − 1/|x|), approaching ±2. Infinity and
// NaN give 0, which is what keeps a feedback loop from latching onto a non-finite value.
// [any thread]
inline float softLimit (float x)
{
    const auto magnitude = std::abs (x);

    if (magnitude <= 1.0f)
        return x;

    if (! std::isfinite (x))
        return 0.0f;

    return (x > 0.0f ? 1.0f : -1.0f) * (2.0f - 1.0f / magnitude);
}
