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
        const auto c2 = _mm_sub_ps (
            _mm_add_ps (_mm_sub_ps (ym1, _mm_mul_ps (_mm_set1_ps (2.5f), y0)), _mm_mul_ps (_mm_set1_ps (2.0f), y1)),
            _mm_mul_ps (half, y2));
        const auto c3 =
            _mm_add_ps (_mm_mul_ps (half, _mm_sub_ps (y2, ym1)), _mm_mul_ps (_mm_set1_ps (1.5f), _mm_sub_ps (y0, y1)));

        auto result = _mm_add_ps (_mm_mul_ps (c3, frac), c2);
        result = _mm_add_ps (_mm_mul_ps (result, frac), c1);
        return _mm_add_ps (_mm_mul_ps (result, frac), y0);
    }

    // readFourCubic on eight frames per step: frames whose write slots are w .. w + count − 1 and
    // whose delays are delays[0 .. count), count a multiple of 8, every delay above count + 1
    // samples, so no tap touches a slot written by these frames. Only this function is built for
    // AVX2 (no FMA: the same separate multiplies and adds, lane for lane, as the SSE2 read) and it
    // is only called when kavrel::engine::useAvx2Kernels().
    __attribute__ ((target ("avx2"))) void readRunCubicAvx2 (const float* storage, int w, int length,
                                                             const float* delays, int count, float* out) noexcept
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
            pos =
                _mm256_or_ps (_mm256_and_ps (negative, _mm256_add_ps (pos, lengthF)), _mm256_andnot_ps (negative, pos));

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
            const auto r0 = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (base + index[0])),
                                                  _mm_loadu_ps (base + index[4]), 1);
            const auto r1 = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (base + index[1])),
                                                  _mm_loadu_ps (base + index[5]), 1);
            const auto r2 = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (base + index[2])),
                                                  _mm_loadu_ps (base + index[6]), 1);
            const auto r3 = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (base + index[3])),
                                                  _mm_loadu_ps (base + index[7]), 1);
            const auto t0 = _mm256_unpacklo_ps (r0, r1), t1 = _mm256_unpacklo_ps (r2, r3);
            const auto t2 = _mm256_unpackhi_ps (r0, r1), t3 = _mm256_unpackhi_ps (r2, r3);
            const auto ym1 = _mm256_shuffle_ps (t0, t1, 0x44);
            const auto y0 = _mm256_shuffle_ps (t0, t1, 0xee);
            const auto y1 = _mm256_shuffle_ps (t2, t3, 0x44);
            const auto y2 = _mm256_shuffle_ps (t2, t3, 0xee);

            const auto c1 = _mm256_mul_ps (half, _mm256_sub_ps (y1, ym1));
            const auto c2 =
                _mm256_sub_ps (_mm256_add_ps (_mm256_sub_ps (ym1, _mm256_mul_ps (_mm256_set1_ps (2.5f), y0)),
                                              _mm256_mul_ps (_mm256_set1_ps (2.0f), y1)),
                               _mm256_mul_ps (half, y2));
            const auto c3 = _mm256_add_ps (_mm256_mul_ps (half, _mm256_sub_ps (y2, ym1)),
                                           _mm256_mul_ps (_mm256_set1_ps (1.5f), _mm256_sub_ps (y0, y1)));

            auto result = _mm256_add_ps (_mm256_mul_ps (c3, frac), c2);
            result = _mm256_add_ps (_mm256_mul_ps (result, frac), c1);
            _mm256_storeu_ps (out + m, _mm256_add_ps (_mm256_mul_ps (result, frac), y0));
        }
    }

    // The same reads four frames per step, for any x86-64 processor.
    inline void readRunCubicSse2 (const float* storage, int w, int length, const float* delays, int count,
                                  float* out) noexcept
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
            bypassed ? runChorusFlanger<f, true, true> (left, right, n)
                     : runChorusFlanger<f, true, false> (left, right, n);
        else
            bypassed ? runChorusFlanger<f, false, true> (left, right, n)
                     : runChorusFlanger<f, false, false> (left, right, n);
    };

    if (isFlanger)
        run (std::true_type {});
    else
        run (std::false_type {});
}

// The steps of runChorusFlanger over one run of frames. Each is forced inline, so a run still
// compiles to the one loop nest it was written as, with the state the steps hand on (the delay
// arrays, the wet values and the flanger's feedback lanes) in the run's locals and registers.
template <bool isFlanger, bool stereo, bool bypassed>
struct ModEngine::ChorusFlangerRun
{
    // Both channels' flanger feedback (the limiter's last output) and DC blocker input, side by
    // side in lanes 0 (left) and 1 (right).
    struct FeedbackLanes
    {
        __m128 feedback, previous;
    };

    // Constant over a block.
    float samplesPerMs;
    float maxDelay; // samples; keeps all four taps in the line
    float blockerPole;

    static constexpr float feedbackGain = isFlanger ? 1.0f : 0.0f;

    // Delay in samples of one frame, by the chorus and flanger delay laws.
    [[gnu::always_inline]] inline float delayOf (float lfo, float depth) const noexcept
    {
        const auto ms = kavrel::engine::delayMs (isFlanger, lfo, depth);
        return juce::jmin (maxDelay, juce::jmax (2.0f, ms * samplesPerMs));
    }

    // Fills delayL (and delayR) for every frame of the run; returns the smallest of them.
    [[gnu::always_inline]] inline float fillDelays (const FrameRun& run, float* delayL, float* delayR) const noexcept
    {
        const auto n = run.length;

        // Held in registers: the stores to the delay arrays could otherwise alias them.
        const auto samplesPerMsV = _mm_set1_ps (samplesPerMs), maxDelayV = _mm_set1_ps (maxDelay);
        auto smallestV = maxDelayV; // the smallest delay of the run, both channels (never NaN)

        int k = 0;

        // Four frames per step with the same operations: the clamps keep jlimit's, jmax's and
        // jmin's answers for every input, NaN included.
        for (; k + 4 <= n; k += 4)
        {
            const auto d = kavrel::engine::sse2::clampDepth (_mm_loadu_ps (run.depth + k));
            const auto span = isFlanger ? kavrel::engine::sse2::flangerSpan (d) : d;

            _mm_store_ps (delayL + k, fourDelays (run.lfoLeft + k, d, span, samplesPerMsV, maxDelayV, smallestV));

            if (stereo)
                _mm_store_ps (delayR + k, fourDelays (run.lfoRight + k, d, span, samplesPerMsV, maxDelayV, smallestV));
        }

        smallestV = _mm_min_ps (smallestV, _mm_movehl_ps (smallestV, smallestV));
        auto smallest = _mm_cvtss_f32 (_mm_min_ss (smallestV, _mm_shuffle_ps (smallestV, smallestV, 1)));

        for (; k < n; ++k)
        {
            const auto d = juce::jlimit (0.0f, 1.0f, run.depth[k]);
            delayL[k] = delayOf (run.lfoLeft[k], d);
            smallest = juce::jmin (smallest, delayL[k]);

            if (stereo)
            {
                delayR[k] = delayOf (run.lfoRight[k], d);
                smallest = juce::jmin (smallest, delayR[k]);
            }
        }

        return smallest;
    }

    // The delays of four frames from their LFO values, depth d and the flanger's span; smallestV
    // takes in the four.
    [[gnu::always_inline]] static inline __m128 fourDelays (const float* lfoValues, __m128 d, __m128 span,
                                                            __m128 samplesPerMsV, __m128 maxDelayV,
                                                            __m128& smallestV) noexcept
    {
        const auto lfo = _mm_loadu_ps (lfoValues);
        const auto ms =
            isFlanger ? kavrel::engine::sse2::flangerDelayMs (lfo, span) : kavrel::engine::sse2::chorusDelayMs (lfo, d);
        const auto samples = _mm_mul_ps (ms, samplesPerMsV);
        const auto delay = _mm_min_ps (_mm_max_ps (samples, _mm_set1_ps (2.0f)), maxDelayV);
        smallestV = _mm_min_ps (smallestV, delay);
        return delay;
    }

    // The flanger's DC blocker and limiter over four frames whose wet values are wL and wR: the
    // feedback each frame writes with (writtenL, writtenR) is the state left by the frame before
    // it. This is the only sequential part; both channels run side by side in the lanes, with the
    // scalar formula's operations.
    [[gnu::always_inline]] inline void flangerFeedbackOfFour (__m128 wL, __m128 wR, FeedbackLanes& lanes,
                                                              __m128& writtenL, __m128& writtenR) const noexcept
    {
        const auto poleV = _mm_set1_ps (blockerPole), oneV = _mm_set1_ps (1.0f);
        const auto absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

        const auto pairsLow = _mm_unpacklo_ps (wL, wR);  // L0 R0 L1 R1
        const auto pairsHigh = _mm_unpackhi_ps (wL, wR); // L2 R2 L3 R3
        const __m128 pairs[4] = { pairsLow, _mm_movehl_ps (pairsLow, pairsLow), pairsHigh,
                                  _mm_movehl_ps (pairsHigh, pairsHigh) };
        __m128 written[4];

        for (int m = 0; m < 4; ++m)
        {
            written[m] = lanes.feedback;
            auto y = _mm_add_ps (_mm_mul_ps (poleV, lanes.feedback), _mm_sub_ps (pairs[m], lanes.previous));
            lanes.previous = pairs[m];

            // Within ±1 (the usual case) the limiter is the identity; otherwise, or for a NaN,
            // each lane goes through softLimit.
            if ((_mm_movemask_ps (_mm_cmpnle_ps (_mm_and_ps (y, absMask), oneV)) & 3) != 0)
            {
                alignas (16) float values[4];
                _mm_store_ps (values, y);
                values[0] = softLimit (values[0]);
                values[1] = softLimit (values[1]);
                y = _mm_load_ps (values);
            }

            lanes.feedback = y;
        }

        const auto low = _mm_unpacklo_ps (written[0], written[1]);  // L0 L1 R0 R1
        const auto high = _mm_unpacklo_ps (written[2], written[3]); // L2 L3 R2 R3
        writtenL = _mm_movelh_ps (low, high);
        writtenR = _mm_movehl_ps (high, low);
    }

    // Writes four frames into both lines and moves the write index on by four.
    [[gnu::always_inline]] static inline void writeFour (ModEngine& e, __m128 writeL, __m128 writeR) noexcept
    {
        if (e.writeIndex >= guardAfter && e.writeIndex + 4 < e.delayLength)
        {
            // No guard slot among the four: one store per line.
            const auto k = guardBefore + e.writeIndex;
            _mm_storeu_ps (e.delayLines[0].data() + k, writeL);
            _mm_storeu_ps (e.delayLines[1].data() + k, writeR);
            e.writeIndex += 4;
            return;
        }

        alignas (16) float valuesL[4], valuesR[4];
        _mm_store_ps (valuesL, writeL);
        _mm_store_ps (valuesR, writeR);

        for (int m = 0; m < 4; ++m)
        {
            e.writeDelayLines (valuesL[m], valuesR[m]);
            e.advanceWriteIndex();
        }
    }

    // Four frames, from frame i of the run, whose wet values are in wetL and wetR: the feedback,
    // the writes and the mix.
    [[gnu::always_inline]] inline void finishFour (ModEngine& e, float* l, float* r, const FrameRun& run, int i,
                                                   const float* wetL, const float* wetR,
                                                   FeedbackLanes& lanes) const noexcept
    {
        const auto inL = _mm_loadu_ps (l + i);
        const auto inR = stereo ? _mm_loadu_ps (r + i) : inL;

        __m128 writtenL, writtenR;

        if (isFlanger)
        {
            const auto wL = _mm_load_ps (wetL);
            flangerFeedbackOfFour (wL, stereo ? _mm_load_ps (wetR) : wL, lanes, writtenL, writtenR);
        }
        else
        {
            writtenL = _mm_shuffle_ps (lanes.feedback, lanes.feedback, 0x00);
            writtenR = _mm_shuffle_ps (lanes.feedback, lanes.feedback, 0x55);
        }

        const auto fb = _mm_mul_ps (_mm_loadu_ps (run.feedback + i), _mm_set1_ps (feedbackGain));
        writeFour (e, _mm_add_ps (inL, _mm_mul_ps (fb, writtenL)), _mm_add_ps (inR, _mm_mul_ps (fb, writtenR)));

        if (! bypassed)
        {
            const auto mix = _mm_loadu_ps (run.mix + i);
            const auto dry = _mm_sub_ps (_mm_set1_ps (1.0f), mix);
            _mm_storeu_ps (l + i, _mm_add_ps (_mm_mul_ps (mix, _mm_load_ps (wetL)), _mm_mul_ps (inL, dry)));

            if (stereo)
                _mm_storeu_ps (r + i, _mm_add_ps (_mm_mul_ps (mix, _mm_load_ps (wetR)), _mm_mul_ps (inR, dry)));
        }
    }

    // The frames [0, result) of the run, four at a time: first in batches of `batch` frames (a
    // multiple of 8) whose reads all lie before the batch's own writes, every delay of the run
    // above batch + 1 samples (the chorus, at least 5 ms, reads its whole run at once, the
    // flanger, at least 0.5 ms, in batches of 8 to 16 frames); then four frames at a time while
    // every delay of the four exceeds 5 samples (the reads then never touch the four slots being
    // written). The write and the feedback stay sequential.
    [[gnu::always_inline]] inline int runFours (ModEngine& e, float* l, float* r, const FrameRun& run,
                                                const float* delayL, const float* delayR, float smallest,
                                                FeedbackLanes& lanes) const noexcept
    {
        const auto n = run.length;
        alignas (32) float wetRunL[frameRun], wetRunR[frameRun];

        const auto batch = juce::jmin (n & ~7, ((int) smallest - 2) & ~7);
        const auto avx2 = kavrel::engine::useAvx2Kernels();
        const auto* lineL = e.delayLines[0].data();
        const auto* lineR = e.delayLines[1].data();

        int i = 0;

        for (; batch >= 8 && i + batch <= n; i += batch)
        {
            const auto read = avx2 ? readRunCubicAvx2 : readRunCubicSse2;
            read (lineL, e.writeIndex, e.delayLength, delayL + i, batch, wetRunL + i);

            if (stereo)
                read (lineR, e.writeIndex, e.delayLength, delayR + i, batch, wetRunR + i);

            for (int j = i; j < i + batch; j += 4)
                finishFour (e, l, r, run, j, wetRunL + j, wetRunR + j, lanes);
        }

        for (; i + 4 <= n && allAboveFive (delayL + i) && (! stereo || allAboveFive (delayR + i)); i += 4)
        {
            _mm_store_ps (wetRunL + i, readFourCubic (lineL, e.writeIndex, e.delayLength, delayL + i));

            if (stereo)
                _mm_store_ps (wetRunR + i, readFourCubic (lineR, e.writeIndex, e.delayLength, delayR + i));

            finishFour (e, l, r, run, i, wetRunL + i, wetRunR + i, lanes);
        }

        return i;
    }

    // One run of frames: the delays, as many frames as can go four at a time, then the rest one
    // at a time with the reference model's own operations.
    [[gnu::always_inline]] inline void process (ModEngine& e, float* l, float* r, const FrameRun& run) const noexcept
    {
        const auto n = run.length;
        alignas (32) float delayL[frameRun], delayR[frameRun];
        const auto smallest = fillDelays (run, delayL, delayR);

        auto feedbackL = e.flangerFeedback[0], feedbackR = e.flangerFeedback[1];
        auto previousL = e.dcBlockPrevious[0], previousR = e.dcBlockPrevious[1];
        FeedbackLanes lanes { _mm_setr_ps (feedbackL, feedbackR, 0.0f, 0.0f),
                              _mm_setr_ps (previousL, previousR, 0.0f, 0.0f) };

        auto i = runFours (e, l, r, run, delayL, delayR, smallest, lanes);

        feedbackL = _mm_cvtss_f32 (lanes.feedback);
        feedbackR = _mm_cvtss_f32 (_mm_shuffle_ps (lanes.feedback, lanes.feedback, 0x55));
        previousL = _mm_cvtss_f32 (lanes.previous);
        previousR = _mm_cvtss_f32 (_mm_shuffle_ps (lanes.previous, lanes.previous, 0x55));

        for (; i < n; ++i)
        {
            const auto mix = run.mix[i];
            const auto dry = 1.0f - mix;
            const auto inL = l[i];
            const auto inR = stereo ? r[i] : inL;

            const auto fb = run.feedback[i] * feedbackGain;
            e.writeDelayLines (inL + fb * feedbackL, inR + fb * feedbackR);

            const auto wetL = e.readDelayCubic (0, delayL[i]);
            const auto wetR = stereo ? e.readDelayCubic (1, delayR[i]) : wetL;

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

            e.advanceWriteIndex();
        }

        e.flangerFeedback = { feedbackL, feedbackR };
        e.dcBlockPrevious = { previousL, previousR };
    }
};

template <bool isFlanger, bool stereo, bool bypassed>
void ModEngine::runChorusFlanger (float* left, float* right, int numSamples)
{
    const ChorusFlangerRun<isFlanger, stereo, bypassed> steps { (float) (sampleRate * 0.001),
                                                                (float) delayLength - 4.0f,
                                                                (float) dcBlockCoefficient };

    forEachRun (numSamples, [&] (int start, const FrameRun& run)
                { steps.process (*this, left + start, stereo ? right + start : nullptr, run); });
}
