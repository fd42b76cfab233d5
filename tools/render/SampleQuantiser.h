#pragma once

#include <cstdint>
#include <vector>

namespace kavrel::render
{
    // Turns float samples (full scale +-1.0) into integer PCM of 16 or 24 bits, left-justified in
    // 32-bit words as libsndfile's int interface takes them. Rounds to the nearest step; with
    // dither, adds TPDF noise of +-1 step (peak) first, so the error is at most 1.5 steps and is
    // independent of the signal. Samples beyond full scale clip and are counted. The noise is the
    // same on every run (fixed seeds), so renders are reproducible.
    class SampleQuantiser
    {
    public:
        SampleQuantiser (int bitsPerSample, int numChannels, bool dither);

        // One sample of `channel` (0-based) as a left-justified 32-bit word.
        int32_t quantise (float sample, int channel);

        int64_t getNumClipped() const { return numClipped; }

    private:
        double nextUniform (int channel); // [0, 1)

        const double scale;    // steps per full scale: 2^(bits - 1)
        const int shift;       // 32 - bits
        const int64_t maximum; // 2^(bits - 1) - 1
        const bool dither;
        std::vector<uint64_t> states; // per channel, so channels get independent noise
        int64_t numClipped = 0;
    };
} // namespace kavrel::render
