#pragma once

#include "ModParams.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

// Host transport of one block, built by the processor from the play head.
struct TransportInfo
{
    bool isPlaying = false;
    double bpm = 0.0;             // 0 when the host reports no tempo
    bool hasPpqPosition = false;
    double ppqPosition = 0.0;     // quarter notes
};

// Values published at the end of every processed block, for the graph.
struct EngineDisplay
{
    float phaseFraction = 0.0f;     // 0..1
    float phaseCycles = 0.0f;       // 0..4096
    float lfoLeft = 0.0f;
    float lfoRight = 0.0f;
    float delayMs = 0.0f;
    float tremoloGainLeft = 1.0f;
    float tremoloGainRight = 1.0f;
    float phaserCentreHz = 0.0f;
    float lfoPeriodSeconds = 2.0f;
    bool synced = false;
};

// LFO waveform for a phase in cycles; -1..1.
float lfoValue (LfoShape shape, double phaseCycles);

// Smooth limiter used by the feedback paths.
float softLimit (float x);

// The modulation DSP. Allocates only in prepare(); reset() and process() never allocate or lock.
// All three run on the audio thread (or wherever the host prepares); getDisplay() is [any thread].
class ModEngine
{
public:
    ModEngine();

    void prepare (double sampleRate, int maximumBlockSize);
    void reset();

    // Processes the first two channels of `buffer` in place. With bypassed = true every state
    // update runs, but the audio leaves as it came in.
    void process (juce::AudioBuffer<float>& buffer, const TransportInfo& transport, bool bypassed);

    EngineDisplay getDisplay() const;

    // The snapshot the processor copies in before prepare() and before every process().
    ModParams params;

private:
    double sampleRate = 48000.0;
    int delayLength = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModEngine)
};
