#pragma once

#include "LinearRamp.h"
#include "Lfo.h"
#include "ModLaws.h"
#include "ModParams.h"
#include "SoftLimit.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// Host transport of one block, built by the processor from the play head.
struct TransportInfo
{
    bool isPlaying = false;
    double bpm = 0.0; // 0 when the host reports no tempo
    bool hasPpqPosition = false;
    double ppqPosition = 0.0; // quarter notes
};

// Values published at the end of every processed block, for the graph.
struct EngineDisplay
{
    float phaseFraction = 0.0f; // 0..1
    float phaseCycles = 0.0f;   // 0..4096
    float lfoLeft = 0.0f;       // after shape smoothing, last sample of the block
    float lfoRight = 0.0f;
    float delayMs = 0.0f;         // chorus/flanger delay belonging to lfoLeft, ms
    float tremoloGainLeft = 1.0f; // without mix
    float tremoloGainRight = 1.0f;
    float phaserCentreHz = 0.0f; // unclamped
    float lfoPeriodSeconds = 2.0f;
    bool synced = false;
};

// The modulation DSP: chorus, flanger, phaser and tremolo driven by one LFO per channel.
// Allocates only in prepare(); reset() and process() never allocate or lock. prepare, reset and
// process run on the audio thread (or wherever the host prepares while processing is stopped);
// getDisplay() is [any thread].
//
// A change of effect type, or of `bypassed`, between two blocks crossfades over fadeSeconds with a
// raised-cosine (equal-gain) curve. During a type fade the outgoing type keeps running on a copy
// of its state taken at the change, beside the incoming type, which runs on the engine's own
// state exactly as after a hard switch; once the fade is over the outgoing copy is dropped, so
// every sample after a fade is what a hard switch would have given. A change during a fade
// starts a new fade from the mix that is playing: the types still sounding fade out together,
// each type at most once (a type that comes back while it still sounds continues on its running
// copy). The bypass fades between the effect's output and the input; once faded, a bypassed
// block leaves the engine exactly as it came in.
class ModEngine
{
public:
    static constexpr int maxPhaserStages = kavrel::engine::maxPhaserStageCount();

    // Length of a type or bypass crossfade. 10 ms: well past the few milliseconds in which a
    // change is heard as a click, and short enough to sound immediate.
    static constexpr double fadeSeconds = 0.01;

    ModEngine();

    // sampleRate in Hz (not above 0, or non-finite, means 48000); maximumBlockSize in samples sizes
    // the lo-cut buffers (at least 1). Call after copying a fresh snapshot into `params`.
    void prepare (double sampleRate, int maximumBlockSize);

    // Clears audio history (delay lines, filter states, LFO phase); keeps the ramps and sizes.
    void reset();

    // Processes the first two channels of `buffer` in place. With bypassed = true every state
    // update runs, but the audio leaves as it came in. [audio thread]
    void process (juce::AudioBuffer<float>& buffer, const TransportInfo& transport, bool bypassed);

    // A copy of the values published by the last block; fields may come from two blocks. [any thread]
    EngineDisplay getDisplay() const;

    // Prepared sizes. [audio thread, or while processing is stopped]
    double getSampleRate() const noexcept { return sampleRate; }
    int getDelayLength() const noexcept { return delayLength; } // samples per delay line
    int getFadeLength() const noexcept { return fadeLength; }   // samples per crossfade

    // With false, a change of type or bypass takes hold at once at the block edge, without a fade
    // (a hard switch, for comparison in tests); a running fade ends at once. On by default.
    // [audio thread, or while processing is stopped]
    void setCrossfadesEnabled (bool enabled) noexcept;

    // The snapshot the processor copies in before prepare() and before every process().
    ModParams params;

private:
    // The engine works through a block in runs of up to frameRun frames: first the ramps and the
    // LFO pair for the whole run (the phase walk stays sequential and exact, the sines go through
    // the vectorised LFO), then the algorithm over the run.
    static constexpr int frameRun = 64;

    struct FrameRun
    {
        int length = 0;                       // frames in this run, 1 .. frameRun
        alignas (32) double phases[frameRun]; // LFO phase of each frame, cycles (padded to lfoPiece)
        alignas (32) float mix[frameRun];
        alignas (32) float depth[frameRun];
        alignas (32) float feedback[frameRun];
        alignas (32) float lfoLeft[frameRun]; // after shape smoothing
        alignas (32) float lfoRight[frameRun];
    };

    // Every field a single lock-free 32-bit store, so the editor never reads a torn value.
    struct PublishedDisplay
    {
        std::atomic<float> phaseFraction { 0.0f }, phaseCycles { 0.0f }, lfoLeft { 0.0f }, lfoRight { 0.0f },
            delayMs { 0.0f }, tremoloGainLeft { 1.0f }, tremoloGainRight { 1.0f }, phaserCentreHz { 0.0f },
            lfoPeriodSeconds { 2.0f };
        std::atomic<int32_t> synced { 0 };
    };

    static_assert (std::atomic<float>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free,
                   "display fields must be lock-free");

    // Runs the skeleton (ramps, LFO pair, shape smoothing, phase advance) in runs and calls
    // perRun (int firstSample, const FrameRun&) for each, then publishes the display. Defined in
    // ModEngineFrame.h.
    template <typename PerRun>
    void forEachRun (int numSamples, PerRun&& perRun);

    // Like forEachRun, but perRun (int firstSample, const FrameRun&, Ahead&& ahead) may call ahead()
    // to compute eight frames of the next run's Sine LFO, so that work fills the gaps of a
    // latency-bound loop. Pieces it leaves are done after it returns.
    template <typename PerRun>
    void forEachRunWithLfoAhead (int numSamples, PerRun&& perRun);

    // While types fade, every type of a piece runs on the same skeleton: the first records its
    // runs and the skeleton state after them, the others replay them (perRun (int, const
    // FrameRun&)), so the ramps and the LFO are computed once per piece.
    enum class RunCacheMode
    {
        off,
        record,
        replay
    };

    template <typename PerRun>
    void replayRuns (int numSamples, PerRun&& perRun);

    // Sets the run's length (at most frameRun, what is left from firstSample) and fills its mix,
    // depth and feedback ramps: all three advance once per sample in every algorithm.
    void beginRun (FrameRun& run, int firstSample, int numSamples) noexcept;

    static constexpr int lfoPiece = 8; // frames per call of the vectorised sine
    static constexpr int paddedLength (int n) noexcept { return (n + lfoPiece - 1) & ~(lfoPiece - 1); }
    double lfoOffsetCycles() const noexcept; // right channel's lead, cycles
    void walkLfoPhases (FrameRun& run) noexcept;
    bool lfoSinePiece (FrameRun& run, int piece, double offset) const noexcept; // frames from lfoPiece · piece
    void finishLfoRun (FrameRun& run, bool sinesDone) noexcept;
    void fillLfoRun (FrameRun& run) noexcept;

    // The state an effect type runs on besides the shared skeleton (ramps, LFO, lo-cut): the
    // delay lines and the filter states of the flanger and the phaser.
    struct VoiceState
    {
        std::array<std::vector<float>, 2> delayLines;
        int writeIndex = 0;
        std::array<float, 2> flangerFeedback {}, dcBlockPrevious {};
        std::array<std::array<float, maxPhaserStages>, 2> allPassStates {};
        std::array<float, 2> phaserFeedback {}, allPassCoefficient {};
        int coefficientCountdown = 0;
    };

    // An outgoing type of a type fade: its own state, its output buffer and its weight when the
    // fade began (it falls from there to 0 along the fade curve).
    struct FadingVoice
    {
        int32_t type = 0;
        float from = 0.0f;
        VoiceState state;
        std::array<std::vector<float>, 2> output;
    };

    // The skeleton state that every run of an algorithm moves on.
    struct Skeleton
    {
        LinearRamp mix, depth, feedback;
        double lfoPhase;
        std::array<float, 2> lfoSmoothState;
    };

    RunCacheMode runCacheMode = RunCacheMode::off;
    std::vector<FrameRun> runCache; // the runs of one fade piece
    Skeleton runCacheEnd {};

    static int32_t audibleType (int32_t effectType) noexcept; // every value but 1..3 runs the chorus

    static bool readsDelayLines (int32_t type) noexcept; // the chorus and the flanger

    // Exchanges the engine's own voice state with `other` (with or without the delay lines), or
    // copies it into `other` without the delay lines, or copies the part of the delay lines that
    // reads can still reach.
    void swapVoiceState (VoiceState& other, bool withDelayLines = true) noexcept;
    void copyVoiceStateTo (VoiceState& other) const noexcept;
    void copyRecentDelayLinesTo (VoiceState& other) const noexcept;
    Skeleton saveSkeleton() const noexcept;
    void restoreSkeleton (const Skeleton& s) noexcept;

    // Starts the fades for this block's type and bypass, or takes them over at once.
    void followTypeAndBypass (int32_t type, bool bypassed) noexcept;
    void startTypeFade (int32_t type) noexcept;
    void endFades() noexcept;
    float fadeValue (int position) const noexcept { return position > 0 ? fadeCurve[(size_t) position - 1] : 0.0f; }

    void runAlgorithm (int32_t type, juce::AudioBuffer<float>& buffer, int channels, bool bypassed);
    void processFading (juce::AudioBuffer<float>& buffer, int channels, float loCutHz);

    void runPassthrough (juce::AudioBuffer<float>& buffer, int channels);
    void splitLowBand (juce::AudioBuffer<float>& buffer, int channels, float loCutHz);
    void recombineLowBand (juce::AudioBuffer<float>& buffer, int channels);
    void processTremolo (juce::AudioBuffer<float>& buffer, int channels, const ModParams& p, bool bypassed);
    void processChorusFlanger (juce::AudioBuffer<float>& buffer, int channels, const ModParams& p, bool bypassed);
    void processPhaser (juce::AudioBuffer<float>& buffer, int channels, const ModParams& p, bool bypassed);

    template <bool isFlanger, bool stereo, bool bypassed>
    void runChorusFlanger (float* left, float* right, int numSamples);

    // The steps of runChorusFlanger over one run (ChorusFlanger.cpp).
    template <bool isFlanger, bool stereo, bool bypassed>
    struct ChorusFlangerRun;

    template <int stages, bool stereo, bool bypassed>
    void runPhaser (float* left, float* right, int numSamples);

    // Each delay line is stored with one guard sample before it and two after it that mirror the
    // far end, so the four taps of a read never wrap: line sample k lives at storage index k + 1.
    static constexpr int guardBefore = 1, guardAfter = 2;

    // One Catmull-Rom read `delaySamples` (2 .. length − 4) behind the slot just written.
    inline float readDelayCubic (int channel, float delaySamples) const noexcept
    {
        // The write index still points at the slot just written: a delay of 0 is the current input.
        // With the delay in [2, length − 4] one wrap is enough, but a tiny negative position plus
        // the length rounds to exactly the length, which wraps back to 0.
        auto pos = (float) writeIndex - delaySamples;

        if (pos < 0.0f)
            pos += (float) delayLength;

        if (pos >= (float) delayLength)
            pos -= (float) delayLength;

        const auto i = (int) pos;
        const auto frac = pos - (float) i;
        const auto* taps = delayLines[(size_t) channel].data() + i; // line[i − 1 .. i + 2]

        const auto ym1 = taps[0];
        const auto y0 = taps[1];
        const auto y1 = taps[2];
        const auto y2 = taps[3];

        // Catmull-Rom (third-order Hermite).
        const auto c1 = 0.5f * (y1 - ym1);
        const auto c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
        const auto c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);

        return ((c3 * frac + c2) * frac + c1) * frac + y0;
    }

    // Writes one sample into both lines at the write index (right gets left when mono).
    inline void writeDelayLines (float left, float right) noexcept
    {
        auto* l = delayLines[0].data();
        auto* r = delayLines[1].data();
        const auto k = writeIndex + guardBefore;
        l[k] = left;
        r[k] = right;

        if (writeIndex < guardAfter)
        {
            l[k + delayLength] = left;
            r[k + delayLength] = right;
        }
        else if (writeIndex == delayLength - 1)
        {
            l[0] = left;
            r[0] = right;
        }
    }

    // Writes numSamples samples of each channel and moves on: the types that do not read the
    // lines keep them current this way.
    void feedDelayLines (const float* left, const float* right, int numSamples) noexcept;

    inline void advanceWriteIndex() noexcept
    {
        if (++writeIndex >= delayLength)
            writeIndex = 0;
    }

    inline void advancePhase() noexcept
    {
        lfoPhase += phaseIncrement;

        if (lfoPhase >= 4096.0)
            lfoPhase -= 4096.0;
    }

    void publishDisplay (float lfoLeft, float lfoRight) noexcept;

    double sampleRate = 48000.0;
    int delayLength = 1;

    std::array<std::vector<float>, 2> delayLines; // guardBefore + delay length + guardAfter each
    int writeIndex = 0;

    double lfoPhase = 0.0;       // cycles, [0, 4096)
    double phaseIncrement = 0.0; // cycles per sample
    std::array<float, 2> lfoSmoothState {};
    double lfoSmoothCoefficient = 0.0; // one-pole, 2 ms

    std::array<float, 2> flangerFeedback {};
    std::array<float, 2> dcBlockPrevious {};
    double dcBlockCoefficient = 0.0; // pole of the 20 Hz blocker

    std::array<std::array<float, maxPhaserStages>, 2> allPassStates {};
    std::array<float, 2> phaserFeedback {};
    std::array<float, 2> allPassCoefficient {};
    int coefficientCountdown = 0; // samples until the next all-pass coefficient refresh

    std::array<std::vector<float>, 2> lowBand;
    std::array<float, 2> loCutState {};
    bool lowBandSplit = false;

    LinearRamp mixRamp, depthRamp, feedbackRamp;

    bool wasPlaying = false;
    bool synced = false;

    // Crossfades. fadeCurve[k] is the incoming share of fade sample k; a fade position counts
    // the samples of the fade already played (fadeLength: no fade running).
    static constexpr int maxFadingVoices = 3; // each of the other three types at most once
    bool crossfades = true;
    bool takeOverNext = true; // the next block takes type and bypass at once (after prepare, reset
                              // and the zero-mix passthrough, whose output is the input)
    int fadeLength = 1;
    std::vector<float> fadeCurve;
    int fadeScratchLength = 1; // samples per piece of a fading block
    int recentDelayLength = 1; // delay-line samples a read can reach
    int32_t currentType = 0;   // the type running on the engine's own state
    float currentFrom = 1.0f;  // its weight when the type fade began
    int typeFadePosition = 1;
    int fadingVoices = 0; // outgoing types, in fadingVoice order
    std::array<FadingVoice, maxFadingVoices> fadingVoice;
    bool bypassTarget = false;
    float bypassFrom = 0.0f; // share of the input when the bypass fade began
    int bypassFadePosition = 1;
    std::array<std::vector<float>, 2> dryInput; // the input of a piece while the bypass fades

    PublishedDisplay display;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModEngine)
};
