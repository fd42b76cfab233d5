#include "SampleQuantiser.h"

#include <cmath>

namespace kavrel::render
{
    SampleQuantiser::SampleQuantiser (int bitsPerSample, int numChannels, bool ditherOn)
        : scale (std::ldexp (1.0, bitsPerSample - 1)), shift (32 - bitsPerSample),
          maximum ((int64_t (1) << (bitsPerSample - 1)) - 1), dither (ditherOn)
    {
        for (int c = 0; c < numChannels; ++c)
            states.push_back (0x9E3779B97F4A7C15ull * (uint64_t) (c + 1));
    }

    double SampleQuantiser::nextUniform (int channel)
    {
        // xorshift64*: plenty for dither noise, and the same sequence everywhere.
        auto& x = states[(size_t) channel];
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        return (double) ((x * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
    }

    int32_t SampleQuantiser::quantise (float sample, int channel)
    {
        auto value = (double) sample * scale;

        if (dither)
            value += nextUniform (channel) - nextUniform (channel); // triangular on (-1, 1) steps

        auto step = (int64_t) std::floor (value + 0.5);

        if (step > maximum || step < -maximum - 1)
        {
            // Full scale itself (+1.0, one step above the largest code) and dither at the edge clip
            // by a step without being worth a warning; only what was beyond full scale is counted.
            if (std::abs (sample) > 1.0f)
                ++numClipped;

            step = step > maximum ? maximum : -maximum - 1;
        }

        return (int32_t) (uint32_t) ((uint64_t) step << shift);
    }
} // namespace kavrel::render
