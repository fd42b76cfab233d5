// Chorus and flanger: one modulated delay read with 4-point cubic interpolation, mixed with the
// dry signal. Only the flanger feeds back, through a 20 Hz DC blocker and the soft limiter.

#include "ModEngine.h"
#include "ModEngineFrame.h"
#include "ModLaws.h"
#include "Simd/DelayLawSse2.h"
#include "Simd/SinePair.h"

#include <cstring>
#include <immintrin.h>
#include <type_traits>

namespace
{
    // Four Catmull-Rom reads at once, for frames whose write slots are w .. w + 3 (wrapping at the
    // line length) and whose delays are delays[0 .. 3], each above 5 samples: their taps then all
    // lie before slot w, so the reads give what one read per frame after its own write would give.
    // Same operations in the same order as ModEngine::readDelayCubic, so the same floats.
    inline __m128 readFourCubic (const float* storage, int w, int length, const float* delays) noexcept
    {
        auto slots = _mm_add_epi32 (_mm_set1_epi32 (w), _mm_setr_epi32 (0, 1, 2, 3));
        const auto lengthI = _mm_set1_epi32 (length);
        slots = _mm_sub_epi32 (slots, _mm_andnot_si128 (_mm_cmplt_epi32 (slots, lengthI), lengthI));

        const auto lengthF = _mm_set1_ps ((float) length);
        auto pos = _mm_sub_ps (_mm_cvtepi32_ps (slots), _mm_loadu_ps (delays));
        const auto negative = _mm_cmplt_ps (pos, _mm_setzero_ps());
        pos = _mm_or_ps (_mm_and_ps (negative, _mm_add_ps (pos, lengthF)), _mm_andnot_ps (negative, pos));

        // A tiny negative position plus the length rounds to the length itself: wrap to 0.
        const auto beyond = _mm_cmpge_ps (pos, lengthF);
        pos = _mm_or_ps (_mm_and_ps (beyond, _mm_sub_ps (pos, lengthF)), _mm_andnot_ps (beyond, pos));

        const auto whole = _mm_cvttps_epi32 (pos);
        const auto frac = _mm_sub_ps (pos, _mm_cvtepi32_ps (whole));

        alignas (16) int index[4];
        _mm_store_si128 ((__m128i*) index, whole);

        // Row m holds line[i − 1 .. i + 2] of frame m; transposed, each register holds one tap.
        auto ym1 = _mm_loadu_ps (storage + index[0]);
        auto y0 = _mm_loadu_ps (storage + index[1]);
        auto y1 = _mm_loadu_ps (storage + index[2]);
        auto y2 = _mm_loadu_ps (storage + index[3]);
        _MM_TRANSPOSE4_PS (ym1, y0, y1, y2);

        const auto half = _mm_set1_ps (0.5f);
        const auto c1 = _mm_mul_ps (half, _mm_sub_ps (y1, ym1));
        const auto c2 = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (ym1, _mm_mul_ps (_mm_set1_ps (2.5f), y0)), _mm_mul_ps (_mm_set1_ps (2.0f), y1)),
                                    _mm_mul_ps (half, y2));
        const auto c3 = _mm_add_ps (_mm_mul_ps (half, _mm_sub_ps (y2, ym1)), _mm_mul_ps (_mm_set1_ps (1.5f), _mm_sub_ps (y0, y1)));

        auto result = _mm_add_ps (_mm_mul_ps (c3, frac), c2);
        result = _mm_add_ps (_mm_mul_ps (result, frac), c1);
        return _mm_add_ps (_mm_mul_ps (result, frac), y0);
    }

    // readFourCubic on eight frames per step: frames whose write slots are w .. w + count − 1 and
    // whose delays are delays[0 .. count), count a multiple of 8, every delay above count + 1
    // samples, so no tap touches a slot written by these frames. Only this function is built for
    // AVX2 (no FMA: the same separate multiplies and adds, lane for lane, as the SSE2 read) and it
    // is only called when kavrel::engine::useAvx2Kernels().
    __attribute__ ((target ("avx2"))) void readRunCubicAvx2 (const float* storage, int w, int length, const float* delays,
                                                             int count, float* out) noexcept
    {
        const auto lengthI = _mm256_set1_epi32 (length);
        const auto lengthF = _mm256_set1_ps ((float) length);
        const auto half = _mm256_set1_ps (0.5f);

        for (int m = 0; m < count; m += 8)
        {
            auto slots = _mm256_add_epi32 (_mm256_set1_epi32 (w + m), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
            slots = _mm256_sub_epi32 (slots, _mm256_andnot_si256 (_mm256_cmpgt_epi32 (lengthI, slots), lengthI));

            auto pos = _mm256_sub_ps (_mm256_cvtepi32_ps (slots), _mm256_loadu_ps (delays + m));
            const auto negative = _mm256_cmp_ps (pos, _mm256_setzero_ps(), _CMP_LT_OQ);
            pos = _mm256_or_ps (_mm256_and_ps (negative, _mm256_add_ps (pos, lengthF)), _mm256_andnot_ps (negative, pos));

            const auto beyond = _mm256_cmp_ps (pos, lengthF, _CMP_GE_OQ);
            pos = _mm256_or_ps (_mm256_and_ps (beyond, _mm256_sub_ps (pos, lengthF)), _mm256_andnot_ps (beyond, pos));

            const auto whole = _mm256_cvttps_epi32 (pos);
            const auto frac = _mm256_sub_ps (pos, _mm256_cvtepi32_ps (whole));

            // Unsigned, so the indices need no sign extension (they lie in 0 .. length − 1).
            alignas (32) unsigned int index[8];
            _mm256_store_si256 ((__m256i*) index, whole);

            // Row m holds line[i − 1 .. i + 2] of frames m (low half) and m + 4 (high half); the
            // transpose within each half leaves one tap of all eight frames per register.
            // (No lambda here: it would not inherit this function's instruction set.)
            const auto* base = storage;
            const auto r0 = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (base + index[0])), _mm_loadu_ps (base + index[4]), 1);
            const auto r1 = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (base + index[1])), _mm_loadu_ps (base + index[5]), 1);
            const auto r2 = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (base + index[2])), _mm_loadu_ps (base + index[6]), 1);
            const auto r3 = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (base + index[3])), _mm_loadu_ps (base + index[7]), 1);
            const auto t0 = _mm256_unpacklo_ps (r0, r1), t1 = _mm256_unpacklo_ps (r2, r3);
            const auto t2 = _mm256_unpackhi_ps (r0, r1), t3 = _mm256_unpackhi_ps (r2, r3);
            const auto ym1 = _mm256_shuffle_ps (t0, t1, 0x44);
            const auto y0 = _mm256_shuffle_ps (t0, t1, 0xee);
            const auto y1 = _mm256_shuffle_ps (t2, t3, 0x44);
            const auto y2 = _mm256_shuffle_ps (t2, t3, 0xee);

            const auto c1 = _mm256_mul_ps (half, _mm256_sub_ps (y1, ym1));
            const auto c2 = _mm256_sub_ps (_mm256_add_ps (_mm256_sub_ps (ym1, _mm256_mul_ps (_mm256_set1_ps (2.5f), y0)), _mm256_mul_ps (_mm256_set1_ps (2.0f), y1)),
                                           _mm256_mul_ps (half, y2));
            const auto c3 = _mm256_add_ps (_mm256_mul_ps (half, _mm256_sub_ps (y2, ym1)), _mm256_mul_ps (_mm256_set1_ps (1.5f), _mm256_sub_ps (y0, y1)));

            auto result = _mm256_add_ps (_mm256_mul_ps (c3, frac), c2);
            result = _mm256_add_ps (_mm256_mul_ps (result, frac), c1);
            _mm256_storeu_ps (out + m, _mm256_add_ps (_mm256_mul_ps (result, frac), y0));
        }
    }

    // The same reads four frames per step, for any x86-64 processor.
    inline void readRunCubicSse2 (const float* storage, int w, int length, const float* delays, int count, float* out) noexcept
    {
        for (int m = 0; m < count; m += 4)
        {
            auto slot = w + m;

            if (slot >= length)
                slot -= length;

            _mm_store_ps (out + m, readFourCubic (storage, slot, length, delays + m));
        }
    }

    inline bool allAboveFive (const float* delays) noexcept
    {
        return _mm_movemask_ps (_mm_cmpgt_ps (_mm_loadu_ps (delays), _mm_set1_ps (5.0f))) == 0xf;
    }
} // namespace

void ModEngine::processChorusFlanger (juce::AudioBuffer<float>& buffer, int channels, const ModParams& p, bool bypassed)
{
    auto* left = buffer.getWritePointer (0);
    auto* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;
    const auto n = buffer.getNumSamples();
    const auto isFlanger = p.effectType == (int32_t) EffectType::Flanger;

    // One loop per combination, so the sample loop carries no per-type branches.
    const auto run = [&] (auto flanger)
    {
        constexpr bool f = decltype (flanger)::value;

        if (right != nullptr)
            bypassed ? runChorusFlanger<f, true, true> (left, right, n) : runChorusFlanger<f, true, false> (left, right, n);
        else
            bypassed ? runChorusFlanger<f, false, true> (left, right, n) : runChorusFlanger<f, false, false> (left, right, n);
    };

    if (isFlanger)
        run (std::true_type {});
    else
        run (std::false_type {});
}

template <bool isFlanger, bool stereo, bool bypassed>
void ModEngine::runChorusFlanger (float* left, float* right, int numSamples)
{
    const auto feedbackGain = isFlanger ? 1.0f : 0.0f;
    const auto samplesPerMs = (float) (sampleRate * 0.001);
    const auto maxDelay = (float) delayLength - 4.0f; // samples; keeps all four taps in the line
    const auto blockerPole = (float) dcBlockCoefficient;

    forEachRun (numSamples, [&] (int start, const FrameRun& run)
                {
        const auto n = run.length;
        auto* l = left + start;
        auto* r = stereo ? right + start : nullptr;

        // Delay in samples for every frame of the run, by the chorus and flanger delay laws.
        alignas (32) float delayL[frameRun], delayR[frameRun];

        const auto law = [&] (float lfo, float d)
        {
            const auto ms = kavrel::engine::delayMs (isFlanger, lfo, d);
            return juce::jmin (maxDelay, juce::jmax (2.0f, ms * samplesPerMs));
        };

        // Held in registers: the stores to the delay arrays could otherwise alias them.
        const auto samplesPerMsV = _mm_set1_ps (samplesPerMs), maxDelayV = _mm_set1_ps (maxDelay);
        auto smallestV = maxDelayV;   // the smallest delay of the run, both channels (never NaN)

        int k = 0;

        // Four frames per step with the same operations: the clamps keep jlimit's, jmax's and
        // jmin's answers for every input, NaN included.
        for (; k + 4 <= n; k += 4)
        {
            const auto d = kavrel::engine::sse2::clampDepth (_mm_loadu_ps (run.depth + k));

            const auto span = isFlanger ? kavrel::engine::sse2::flangerSpan (d) : d;

            const auto delayOf = [&] (const float* lfoValues)
            {
                const auto lfo = _mm_loadu_ps (lfoValues);
                const auto ms = isFlanger ? kavrel::engine::sse2::flangerDelayMs (lfo, span)
                                          : kavrel::engine::sse2::chorusDelayMs (lfo, d);
                const auto samples = _mm_mul_ps (ms, samplesPerMsV);
                const auto delay = _mm_min_ps (_mm_max_ps (samples, _mm_set1_ps (2.0f)), maxDelayV);
                smallestV = _mm_min_ps (smallestV, delay);
                return delay;
            };

            _mm_store_ps (delayL + k, delayOf (run.lfoLeft + k));

            if (stereo)
                _mm_store_ps (delayR + k, delayOf (run.lfoRight + k));
        }

        smallestV = _mm_min_ps (smallestV, _mm_movehl_ps (smallestV, smallestV));
        auto smallest = _mm_cvtss_f32 (_mm_min_ss (smallestV, _mm_shuffle_ps (smallestV, smallestV, 1)));

        for (; k < n; ++k)
        {
            const auto d = juce::jlimit (0.0f, 1.0f, run.depth[k]);
            delayL[k] = law (run.lfoLeft[k], d);
            smallest = juce::jmin (smallest, delayL[k]);

            if (stereo)
            {
                delayR[k] = law (run.lfoRight[k], d);
                smallest = juce::jmin (smallest, delayR[k]);
            }
        }

        auto feedbackL = flangerFeedback[0], feedbackR = flangerFeedback[1];
        auto previousL = dcBlockPrevious[0], previousR = dcBlockPrevious[1];

        alignas (32) float wetRunL[frameRun], wetRunR[frameRun];

        auto feedbackLR = _mm_setr_ps (feedbackL, feedbackR, 0.0f, 0.0f);
        auto previousLR = _mm_setr_ps (previousL, previousR, 0.0f, 0.0f);
        const auto poleV = _mm_set1_ps (blockerPole), oneV = _mm_set1_ps (1.0f);
        const auto absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

        // Four frames whose wet values are in wetRunL/R + i: the feedback, the writes and the mix.
        const auto finishFour = [&] (int i)
        {
            const auto* wetL = wetRunL + i;
            const auto* wetR = wetRunR + i;
            const auto inL = _mm_loadu_ps (l + i);
            const auto inR = stereo ? _mm_loadu_ps (r + i) : inL;

            // The feedback each frame writes with is the state left by the frame before it; the
            // flanger's DC blocker and limiter are the only sequential part.
            // Both channels' blocker and limiter run side by side in lanes 0 (left) and 1 (right)
            // of feedbackLR and previousLR, with the scalar formula's operations.
            __m128 writtenL, writtenR;

            if (isFlanger)
            {
                const auto wL = _mm_load_ps (wetL);
                const auto wR = stereo ? _mm_load_ps (wetR) : wL;
                const auto pairsLow = _mm_unpacklo_ps (wL, wR);    // L0 R0 L1 R1
                const auto pairsHigh = _mm_unpackhi_ps (wL, wR);   // L2 R2 L3 R3
                const __m128 pairs[4] = { pairsLow, _mm_movehl_ps (pairsLow, pairsLow), pairsHigh, _mm_movehl_ps (pairsHigh, pairsHigh) };
                __m128 written[4];

                for (int m = 0; m < 4; ++m)
                {
                    written[m] = feedbackLR;
                    auto y = _mm_add_ps (_mm_mul_ps (poleV, feedbackLR), _mm_sub_ps (pairs[m], previousLR));
                    previousLR = pairs[m];

                    // Within ±1 (the usual case) the limiter is the identity; otherwise, or for a
                    // NaN, each lane goes through softLimit.
                    if ((_mm_movemask_ps (_mm_cmpnle_ps (_mm_and_ps (y, absMask), oneV)) & 3) != 0)
                    {
                        alignas (16) float lanes[4];
                        _mm_store_ps (lanes, y);
                        lanes[0] = softLimit (lanes[0]);
                        lanes[1] = softLimit (lanes[1]);
                        y = _mm_load_ps (lanes);
                    }

                    feedbackLR = y;
                }

                const auto low = _mm_unpacklo_ps (written[0], written[1]);    // L0 L1 R0 R1
                const auto high = _mm_unpacklo_ps (written[2], written[3]);   // L2 L3 R2 R3
                writtenL = _mm_movelh_ps (low, high);
                writtenR = _mm_movehl_ps (high, low);
            }
            else
            {
                writtenL = _mm_shuffle_ps (feedbackLR, feedbackLR, 0x00);
                writtenR = _mm_shuffle_ps (feedbackLR, feedbackLR, 0x55);
            }

            const auto fb = _mm_mul_ps (_mm_loadu_ps (run.feedback + i), _mm_set1_ps (feedbackGain));
            const auto writeL = _mm_add_ps (inL, _mm_mul_ps (fb, writtenL));
            const auto writeR = _mm_add_ps (inR, _mm_mul_ps (fb, writtenR));

            if (writeIndex >= guardAfter && writeIndex + 4 < delayLength)
            {
                // No guard slot among the four: one store per line.
                const auto k = guardBefore + writeIndex;
                _mm_storeu_ps (delayLines[0].data() + k, writeL);
                _mm_storeu_ps (delayLines[1].data() + k, writeR);
                writeIndex += 4;
            }
            else
            {
                alignas (16) float valuesL[4], valuesR[4];
                _mm_store_ps (valuesL, writeL);
                _mm_store_ps (valuesR, writeR);

                for (int m = 0; m < 4; ++m)
                {
                    writeDelayLines (valuesL[m], valuesR[m]);
                    advanceWriteIndex();
                }
            }

            if (! bypassed)
            {
                const auto mix = _mm_loadu_ps (run.mix + i);
                const auto dry = _mm_sub_ps (_mm_set1_ps (1.0f), mix);
                _mm_storeu_ps (l + i, _mm_add_ps (_mm_mul_ps (mix, _mm_load_ps (wetL)), _mm_mul_ps (inL, dry)));

                if (stereo)
                    _mm_storeu_ps (r + i, _mm_add_ps (_mm_mul_ps (mix, _mm_load_ps (wetR)), _mm_mul_ps (inR, dry)));
            }
        };

        // Batches of `batch` frames (a multiple of 8) whose reads all lie before the batch's own
        // writes: every delay of the run above batch + 1 samples. The chorus (at least 5 ms) reads
        // its whole run at once, the flanger (at least 0.5 ms) in batches of 8 to 16 frames.
        const auto batch = juce::jmin (n & ~7, ((int) smallest - 2) & ~7);
        const auto avx2 = kavrel::engine::useAvx2Kernels();

        int i = 0;

        for (; batch >= 8 && i + batch <= n; i += batch)
        {
            const auto read = avx2 ? readRunCubicAvx2 : readRunCubicSse2;
            read (delayLines[0].data(), writeIndex, delayLength, delayL + i, batch, wetRunL + i);

            if (stereo)
                read (delayLines[1].data(), writeIndex, delayLength, delayR + i, batch, wetRunR + i);

            for (int j = i; j < i + batch; j += 4)
                finishFour (j);
        }

        // Four frames at a time while every delay of the four exceeds 5 samples (the reads then
        // never touch the four slots being written); the write and the feedback stay sequential.
        for (; i + 4 <= n && allAboveFive (delayL + i) && (! stereo || allAboveFive (delayR + i)); i += 4)
        {
            _mm_store_ps (wetRunL + i, readFourCubic (delayLines[0].data(), writeIndex, delayLength, delayL + i));

            if (stereo)
                _mm_store_ps (wetRunR + i, readFourCubic (delayLines[1].data(), writeIndex, delayLength, delayR + i));

            finishFour (i);
        }

        feedbackL = _mm_cvtss_f32 (feedbackLR);
        feedbackR = _mm_cvtss_f32 (_mm_shuffle_ps (feedbackLR, feedbackLR, 0x55));
        previousL = _mm_cvtss_f32 (previousLR);
        previousR = _mm_cvtss_f32 (_mm_shuffle_ps (previousLR, previousLR, 0x55));

        for (; i < n; ++i)
        {
            const auto mix = run.mix[i];
            const auto dry = 1.0f - mix;
            const auto inL = l[i];
            const auto inR = stereo ? r[i] : inL;

            const auto fb = run.feedback[i] * feedbackGain;
            writeDelayLines (inL + fb * feedbackL, inR + fb * feedbackR);

            const auto wetL = readDelayCubic (0, delayL[i]);
            const auto wetR = stereo ? readDelayCubic (1, delayR[i]) : wetL;

            if (isFlanger)
            {
                const auto yL = blockerPole * feedbackL + (wetL - previousL);
                const auto yR = blockerPole * feedbackR + (wetR - previousR);
                previousL = wetL;
                previousR = wetR;
                feedbackL = softLimit (yL);
                feedbackR = softLimit (yR);
            }

            if (! bypassed)
            {
                l[i] = mix * wetL + inL * dry;

                if (stereo)
                    r[i] = mix * wetR + inR * dry;
            }

            advanceWriteIndex();
        }

        flangerFeedback = { feedbackL, feedbackR };
        dcBlockPrevious = { previousL, previousR }; });
}
