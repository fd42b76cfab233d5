#pragma once

#include "ModLaws.h"

#include <cstdint>

// The per-block settings snapshot the processor hands to ModEngine, and the enumerations behind it.
// Enumerator values are the indices of the shared choice lists (typeChoices, shapeChoices, ...).

enum class EffectType : int32_t
{
    Chorus = 0,
    Flanger = 1,
    Phaser = 2,
    Tremolo = 3
};

enum class LfoShape : int32_t
{
    Sine = 0,
    Triangle = 1,
    Square = 2,
    Random = 3
};

// Index into syncChoices; 0 is free-running, 1..8 lock one LFO cycle to a note length.
enum class SyncDivision : int32_t
{
    Off = 0,
    Whole = 1,
    Half = 2,
    Quarter = 3,
    QuarterTriplet = 4,
    Eighth = 5,
    EighthTriplet = 6,
    Sixteenth = 7,
    ThirtySecond = 8
};

// The settings' ranges, declared once: the engine clamps to them, the plug-in's parameter layout
// and its per-block snapshot take theirs from here.
namespace kavrel::settings
{
    constexpr int32_t effectTypeCount = 4; // EffectType's enumerators, 0 .. count - 1

    // The free LFO rate, Hz, in double as the engine clamps it (a synced rate too); the parameter
    // is the float nearest to each.
    constexpr double minRateHz = 0.05;
    constexpr double maxRateHz = 10.0;

    constexpr float maxFeedback = 0.95f;            // either sign, both feedback paths
    constexpr float maxStereoPhaseDegrees = 180.0f; // from 0
} // namespace kavrel::settings

static_assert (kavrel::settings::effectTypeCount == (int32_t) EffectType::Tremolo + 1, "one count per effect type");

// Plain 40-byte value, copied by value once per block. Field order is the settings order:
// type, rate, depth, mix, feedback, stereo, sync, shape, stages, locut. The member initialisers
// are the settings' defaults (the parameter layout's and the fixed settings' values).
struct ModParams
{
    int32_t effectType = (int32_t) EffectType::Chorus;  // EffectType
    float rateHz = 0.5f;                                // free LFO rate, Hz, minRateHz..maxRateHz
    float depth = 0.5f;                                 // 0..1
    float mix = 0.5f;                                   // wet share, 0..1
    float feedback = 0.0f;                              // -maxFeedback..maxFeedback
    float stereoPhaseDegrees = 90.0f;                   // right LFO lead, degrees, 0..maxStereoPhaseDegrees
    int32_t syncDivision = (int32_t) SyncDivision::Off; // SyncDivision index
    int32_t lfoShape = (int32_t) LfoShape::Sine;        // LfoShape
    int32_t phaserStagesIndex = kavrel::engine::defaultPhaserStagesIndex; // into phaserStageCounts
    float loCutHz = 0.0f;                                                 // Hz; 1 or less means off
};

static_assert (sizeof (ModParams) == 40, "ModParams is a 40-byte snapshot");
