#pragma once

#include "ModParams.h"

// LFO waveform of `shape` at a phase in cycles; -1..1. Random holds a hashed value for each half
// cycle, so it is a pure function of the phase. A non-finite phase or an unknown shape gives 0.
// [any thread]
float lfoValue (LfoShape shape, double phaseCycles);

// Quarter-note beats per LFO cycle for a SyncDivision index; 0 for "Off" and unknown indices.
double beatsPerLfoCycle (int syncDivision) noexcept;
