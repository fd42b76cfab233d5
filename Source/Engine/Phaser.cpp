// Phaser: 4, 6, 8 or 12 first-order all-pass stages per channel, centre swept exponentially
// around 600 Hz, optional feedback around the chain through the soft limiter.

#include "ModEngine.h"
#include "ModEngineFrame.h"
#include "ModLaws.h"
#include "Simd/PhaserCoefficients.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace
{
    constexpr int coefficientInterval = 16; // samples between tan()/pow() refreshes

    // Calls run (std::integral_constant<int, count>) for the stage count `count`, one of the
    // stage-count table's entries.
    template <typename Run, size_t... choice>
    void forStageCount (int count, Run&& run, std::index_sequence<choice...>)
    {
        using kavrel::engine::phaserStageCounts;
        ((count == phaserStageCounts[choice] && (run (std::integral_constant<int, phaserStageCounts[choice]> {}), true))
         || ...);
    }
}

void ModEngine::processPhaser (juce::AudioBuffer<float>& buffer, int channels, const ModParams& p, bool bypassed)
{
    auto* left = buffer.getWritePointer (0);
    auto* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;
    const auto n = buffer.getNumSamples();

    // One loop per stage count and layout, so the chain unrolls into registers.
    const auto run = [&] (auto stageCount)
    {
        constexpr int s = decltype (stageCount)::value;

        if (right != nullptr)
            bypassed ? runPhaser<s, true, true> (left, right, n) : runPhaser<s, true, false> (left, right, n);
        else
            bypassed ? runPhaser<s, false, true> (left, right, n) : runPhaser<s, false, false> (left, right, n);
    };

    forStageCount (kavrel::engine::phaserStageCount (p.phaserStagesIndex), run,
                   std::make_index_sequence<kavrel::engine::phaserStageCounts.size()> {});
}

template <int stages, bool stereo, bool bypassed>
void ModEngine::runPhaser (float* left, float* right, int numSamples)
{
    const auto maxCentre = kavrel::engine::phaserMaxCentreHz (sampleRate);

    // Stage states in locals for the run; the two channels' chains are independent, so running
    // them side by side lets one hide the other's latency.
    std::array<float, stages> sL, sR;

    const auto load = [&]
    {
        std::copy_n (allPassStates[0].begin(), stages, sL.begin());
        std::copy_n (allPassStates[1].begin(), stages, sR.begin());
    };

    const auto store = [&]
    {
        std::copy_n (sL.begin(), stages, allPassStates[0].begin());
        std::copy_n (sR.begin(), stages, allPassStates[1].begin());
    };

    // A non-finite stage always shows at the chain's end; clear it so one bad input sample does
    // not silence the phaser for good. Finite audio never gets here.
    const auto clearNonFinite = [&] (size_t channel)
    {
        store();

        for (auto& state : allPassStates[channel])
            if (! std::isfinite (state))
                state = 0.0f;

        load();
    };

    forEachRunWithLfoAhead (numSamples,
                            [&] (int start, const FrameRun& run, auto&& ahead)
                            {
                                const auto n = run.length;
                                auto* l = left + start;
                                auto* r = stereo ? right + start : nullptr;

                                // Keeps the delay lines current for a later switch to chorus or flanger.
                                feedDelayLines (l, stereo ? r : l, n);

                                // The coefficients of every refresh in this run first (every 16 samples across blocks),
                                // in one batch, off the chain's critical path.
                                constexpr int maxRefreshes =
                                    frameRun / coefficientInterval; // 16 apart within 64 frames
                                float refreshLfo[2 * maxRefreshes], refreshDepth[2 * maxRefreshes],
                                    coefficients[2 * maxRefreshes];
                                int refreshes = 0;

                                for (int i = 0, countdown = coefficientCountdown; i < n; ++i)
                                {
                                    if (--countdown <= 0)
                                    {
                                        countdown = coefficientInterval;
                                        const auto d = juce::jlimit (0.0f, 1.0f, run.depth[i]);
                                        refreshLfo[refreshes] = run.lfoLeft[i];
                                        refreshLfo[refreshes + 1] = run.lfoRight[i];
                                        refreshDepth[refreshes] = refreshDepth[refreshes + 1] = d;
                                        refreshes += 2;
                                    }
                                }

                                kavrel::engine::phaserCoefficients (refreshLfo, refreshDepth, refreshes, sampleRate,
                                                                    maxCentre, coefficients);
                                int refresh = 0;

                                load();
                                auto aL = allPassCoefficient[0], aR = allPassCoefficient[1];
                                auto feedbackL = phaserFeedback[0], feedbackR = phaserFeedback[1];

                                for (int i = 0; i < n; ++i)
                                {
                                    // The next run's LFO, a piece at a time, overlaps the chain's latency.
                                    if (i % lfoPiece == 0)
                                        ahead();

                                    const auto mix = run.mix[i];
                                    const auto dry = 1.0f - mix;

                                    if (--coefficientCountdown <= 0)
                                    {
                                        coefficientCountdown = coefficientInterval;
                                        aL = coefficients[refresh];
                                        aR = coefficients[refresh + 1]; // computed for both channels, also when mono
                                        refresh += 2;
                                    }

                                    const auto fbNow = run.feedback[i];
                                    const auto inL = l[i];
                                    auto xL = inL + fbNow * feedbackL;
                                    const auto inR = stereo ? r[i] : 0.0f;
                                    auto xR = stereo ? inR + fbNow * feedbackR : 0.0f;

                                    for (int k = 0; k < stages; ++k)
                                    {
                                        const auto yL = sL[(size_t) k] - aL * xL;
                                        sL[(size_t) k] = xL + aL * yL;
                                        xL = yL;

                                        if (stereo)
                                        {
                                            const auto yR = sR[(size_t) k] - aR * xR;
                                            sR[(size_t) k] = xR + aR * yR;
                                            xR = yR;
                                        }
                                    }

                                    feedbackL = softLimit (xL);

                                    if (! std::isfinite (xL))
                                        clearNonFinite (0);

                                    if (! bypassed)
                                        l[i] = mix * xL + inL * dry;

                                    if (stereo)
                                    {
                                        feedbackR = softLimit (xR);

                                        if (! std::isfinite (xR))
                                            clearNonFinite (1);

                                        if (! bypassed)
                                            r[i] = mix * xR + inR * dry;
                                    }
                                }

                                store();
                                allPassCoefficient = { aL, aR };
                                phaserFeedback = { feedbackL, feedbackR };
                            });
}
