#pragma once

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

// Plain 40-byte value, copied by value once per block. Field order is the settings order:
// type, rate, depth, mix, feedback, stereo, sync, shape, stages, locut.
struct ModParams
{
    int32_t effectType = 0;           // EffectType, 0..3
    float rateHz = 0.5f;              // free LFO rate, Hz, 0.05..10
    float depth = 0.5f;               // 0..1
    float mix = 0.5f;                 // wet share, 0..1
    float feedback = 0.0f;            // -0.95..0.95
    float stereoPhaseDegrees = 90.0f; // right LFO lead, degrees, 0..180
    int32_t syncDivision = 0;         // SyncDivision index
    int32_t lfoShape = 0;             // LfoShape, 0..3
    int32_t phaserStagesIndex = 1;    // index into "4", "6", "8", "12"
    float loCutHz = 0.0f;             // Hz; 1 or less means off
};

static_assert (sizeof (ModParams) == 40, "ModParams is a 40-byte snapshot");
