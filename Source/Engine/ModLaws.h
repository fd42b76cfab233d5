#pragma once

#include <array>
#include <cmath>
#include <cstdint>

// The laws that turn the LFO and the settings into the sound, written once: the engine computes
// with them and the graph draws them, so what is shown is what is heard. The vector kernels keep
// their own form of a law and are tested against these scalar ones bit for bit. Plain functions
// and constants. [any thread]
//
// Every expression here is exact about its precision (which products are float, which double):
// the engine's output, its reference model and the golden renders depend on these roundings.
namespace kavrel::engine
{
    //==========================================================================================
    // Chorus and flanger: the delay, in ms, for LFO value `lfo` (-1..1) at depth `depth` (0..1).

    // Chorus: 9 ± 4·depth ms.
    inline float chorusDelayMs (float lfo, float depth) noexcept { return lfo * 4.0f * depth + 9.0f; }

    // Flanger: from 0.5 ms up to 1 + 4.5·depth ms. The span (4.5·depth + 0.5) is taken in double.
    inline float flangerDelayMs (float lfo, float depth) noexcept
    {
        return (float) (depth * 4.5 + 0.5) * (0.5f * lfo + 0.5f) + 0.5f;
    }

    inline float delayMs (bool isFlanger, float lfo, float depth) noexcept
    {
        return isFlanger ? flangerDelayMs (lfo, depth) : chorusDelayMs (lfo, depth);
    }

    //==========================================================================================
    // Tremolo.

    // The gain for LFO value `lfo` (-1..1) at depth `depth` (0..1), before mix: 1 at the LFO's
    // top, 1 - depth at its bottom.
    inline float tremoloGain (float lfo, float depth) noexcept { return 1.0f - (0.5f - 0.5f * lfo) * depth; }

    // The gain the signal gets from `gain` (tremoloGain) at mix `mix` (0..1): the tremolo scales
    // the signal rather than blending a wet copy in, so mix takes the gain part of the way from 1.
    inline float tremoloMixedGain (float gain, float mix) noexcept { return (1.0f - mix) + mix * gain; }

    //==========================================================================================
    // Phaser.

    constexpr double phaserCentreAtRestHz = 600.0; // the all-pass centre at LFO value 0
    constexpr double phaserSweepOctaves = 2.2;     // each way, at full depth

    // The all-pass centre, Hz, for LFO value `lfo` at depth `depth` (0..1), before any clamp:
    // ±2.2 octaves around 600 Hz.
    inline double phaserCentreHz (float lfo, float depth) noexcept
    {
        return std::pow (2.0, (double) lfo * phaserSweepOctaves * depth) * phaserCentreAtRestHz;
    }

    // The range the engine clamps the centre to: 20 Hz up to 95 % of Nyquist (a float).
    constexpr float phaserMinCentreHz = 20.0f;

    inline float phaserMaxCentreHz (double sampleRate) noexcept
    {
        return (float) (sampleRate * 0.5 * 0.949999988079071);
    }

    // All-pass stages per channel for each choice of the stages setting; an index outside the
    // list gives the default choice's count.
    constexpr std::array<int, 4> phaserStageCounts { 4, 6, 8, 12 };
    constexpr int32_t defaultPhaserStagesIndex = 1; // 6 stages

    constexpr int phaserStageCount (int32_t stagesIndex) noexcept
    {
        return stagesIndex >= 0 && stagesIndex < (int32_t) phaserStageCounts.size()
                   ? phaserStageCounts[(size_t) stagesIndex]
                   : phaserStageCounts[(size_t) defaultPhaserStagesIndex];
    }

    constexpr int maxPhaserStageCount() noexcept
    {
        auto most = 0;

        for (auto count : phaserStageCounts)
            most = count > most ? count : most;

        return most;
    }
} // namespace kavrel::engine
