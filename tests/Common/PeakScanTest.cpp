#include "Common/PeakScan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
    struct OddSample
    {
        const char* name;
        float value;
        bool finite;
    };

    // The one sample that differs from a quiet background, put at every place of runs of every
    // length up to a few vector steps, so that it lands in a vector lane of each position and in
    // the scalar tail.
    const OddSample oddSamples[] = {
        { "positive peak", 0.75f, true },
        { "negative peak", -0.9f, true },
        { "largest finite", -std::numeric_limits<float>::max(), true },
        { "NaN", std::numeric_limits<float>::quiet_NaN(), false },
        { "+infinity", std::numeric_limits<float>::infinity(), false },
        { "-infinity", -std::numeric_limits<float>::infinity(), false },
    };
} // namespace

TEST (PeakScan, FindsTheLargestMagnitudeAndAnyNonFiniteSampleWhereverItIs)
{
    constexpr float background = 0.25f;

    for (const auto& odd : oddSamples)
    {
        for (int length = 1; length <= 13; ++length)
        {
            for (int at = 0; at < length; ++at)
            {
                std::vector<float> samples ((size_t) length);

                for (int i = 0; i < length; ++i)
                    samples[(size_t) i] = (i % 2 == 0 ? background : -background) * (float) (i + 1) / 16.0f;

                samples[(size_t) at] = odd.value;
                const auto scan = kavrel::scanPeak (samples.data(), length);

                SCOPED_TRACE (testing::Message() << odd.name << " at " << at << " of " << length);
                EXPECT_EQ (scan.finite, odd.finite);

                if (odd.finite)
                {
                    auto expected = 0.0f;

                    for (const auto s : samples)
                        expected = std::max (expected, std::abs (s));

                    EXPECT_EQ (scan.peak, expected);
                }
            }
        }
    }
}

TEST (PeakScan, AnEmptyRunIsSilentAndFinite)
{
    const float sample = std::numeric_limits<float>::quiet_NaN();
    const auto scan = kavrel::scanPeak (&sample, 0);

    EXPECT_TRUE (scan.finite);
    EXPECT_EQ (scan.peak, 0.0f);
}
