#pragma once

// Today's scalar engine, kept literally as the reference model the optimised engine is checked
// against sample for sample. Compiled only into the tests. Shared value types (ModParams,
// TransportInfo, EngineDisplay) and LinearRamp come from the engine's own headers.

#include "Engine/ModEngine.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace kavrel::reference
{
    // The reference's own LFO (a copy of lfoValue, named apart so argument-dependent lookup of the
    // engine's version cannot make calls ambiguous).
    float referenceLfoValue (LfoShape shape, double phaseCycles);
    double beatsPerLfoCycle (int syncDivision) noexcept;

    // Feedback limiter: identity within ±1, beyond that s·(2 − 1/|x|), approaching ±2. Infinity and
    // NaN give 0, which is what keeps a feedback loop from latching onto a non-finite value.
    // [any thread]
    inline float softLimit (float x)
    {
        const auto magnitude = std::abs (x);

        if (magnitude <= 1.0f)
            return x;

        if (! std::isfinite (x))
            return 0.0f;

        return (x > 0.0f ? 1.0f : -1.0f) * (2.0f - 1.0f / magnitude);
    }

    // The modulation DSP: chorus, flanger, phaser and tremolo driven by one LFO per channel.
    // Allocates only in prepare(); reset() and process() never allocate or lock. prepare, reset and
    // process run on the audio thread (or wherever the host prepares while processing is stopped);
    // getDisplay() is [any thread]. (The model's fade buffers grow in process() when a block
    // outgrows them: it is test code.)
    //
    // A change of type or bypass crossfades over 10 ms, raised cosine, equal gain: the outgoing
    // types run on copies of their state beside the incoming type, which runs on the engine's own
    // state as after a hard switch; a change during a fade fades out all that sounds.
    class ModEngine
    {
    public:
        static constexpr int maxPhaserStages = 12;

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
        int getFadeLength() const noexcept { return fadeLength; }

        // With false, type and bypass switch at once at the block edge.
        void setCrossfadesEnabled (bool enabled) noexcept;

        // The snapshot the processor copies in before prepare() and before every process().
        ModParams params;

    private:
        // One sample's view of the ramps and the LFO pair, shared by all four algorithms.
        struct Frame
        {
            float mix;
            float depth;
            float feedback;
            float lfoLeft;
            float lfoRight;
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

        // Runs the per-sample skeleton (ramps, LFO pair, shape smoothing, phase advance) around
        // perSample (int index, const Frame&), then publishes the display. Defined in ModEngineFrame.h.
        template <typename PerSample>
        void forEachFrame (int numSamples, PerSample&& perSample);

        // What an effect type runs on besides the ramps, the LFO and the lo-cut.
        struct VoiceState
        {
            std::array<std::vector<float>, 2> delayLines;
            int writeIndex = 0;
            std::array<float, 2> flangerFeedback {}, dcBlockPrevious {};
            std::array<std::array<float, maxPhaserStages>, 2> allPassStates {};
            std::array<float, 2> phaserFeedback {}, allPassCoefficient {};
            int coefficientCountdown = 0;
        };

        // A type fading out: its state, its weight when its fade began, its output.
        struct FadingVoice
        {
            int32_t type = 0;
            float from = 0.0f;
            VoiceState state;
            juce::AudioBuffer<float> output;
        };

        // Incoming share of sample k of a fade.
        float fadeShare (int k) const;
        void swapState (VoiceState& other);
        void startTypeFade (int32_t type);
        void dropFades();
        void runType (int32_t type, juce::AudioBuffer<float>& buffer, int channels, bool bypassed);

        void runPassthrough (juce::AudioBuffer<float>& buffer, int channels);
        void splitLowBand (juce::AudioBuffer<float>& buffer, int channels, float loCutHz);
        void recombineLowBand (juce::AudioBuffer<float>& buffer, int channels);
        void processTremolo (juce::AudioBuffer<float>& buffer, int channels, const ModParams& p, bool bypassed);
        void processChorusFlanger (juce::AudioBuffer<float>& buffer, int channels, const ModParams& p, bool bypassed);
        void processPhaser (juce::AudioBuffer<float>& buffer, int channels, const ModParams& p, bool bypassed);

        // One Catmull-Rom read `delaySamples` (2 .. length − 4) behind the slot just written.
        float readDelayCubic (int channel, float delaySamples) const noexcept;

        // Writes one sample into both lines at the write index (right gets left when mono).
        inline void writeDelayLines (float left, float right) noexcept
        {
            delayLines[0][(size_t) writeIndex] = left;
            delayLines[1][(size_t) writeIndex] = right;
        }

        // Writes and moves on: the types that do not read the lines keep them current this way.
        inline void feedDelayLines (float left, float right) noexcept
        {
            writeDelayLines (left, right);
            advanceWriteIndex();
        }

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

        std::array<std::vector<float>, 2> delayLines;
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

        bool crossfades = true;
        bool firstBlock = true;
        int fadeLength = 1;
        int32_t currentType = 0;
        float currentFrom = 1.0f;
        int typeFadePosition = 0; // samples of the type fade played
        int voiceCount = 0;
        std::array<FadingVoice, 3> voices;
        bool bypassTarget = false, bypassFading = false;
        float bypassFrom = 0.0f;
        int bypassFadePosition = 0;
        juce::AudioBuffer<float> dryInput;

        PublishedDisplay display;

        JUCE_DECLARE_NON_COPYABLE (ModEngine)
    };

} // namespace kavrel::reference
