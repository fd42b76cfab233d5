// Literal copy of the scalar engine (see ReferenceModEngine.h). Do not optimise this file: it is
// the yardstick.

#include "ReferenceModEngine.h"

#include <cmath>
#include <cstdint>

namespace kavrel::reference
{

    // The per-sample skeleton shared by the four algorithms; included only by the engine's own .cpp
    // files so the per-sample lambda inlines.

    template <typename PerSample>
    void ModEngine::forEachFrame (int numSamples, PerSample&& perSample)
    {
        // Degrees become a fraction of a cycle: 90 gives 0.25, and the 180 limit gives 0.5. The
        // offset is added to the phase below, so the right channel runs ahead of the left.
        const auto offset = (double) juce::jlimit (0.0f, 180.0f, params.stereoPhaseDegrees) / 360.0; // cycles
        const auto shape = (LfoShape) params.lfoShape;
        // Sine and Triangle are continuous and use the raw value. The smoother's state stands
        // still while they run, so a later change to Square or Random glides on from the value it
        // last held.
        const auto smoothShape = shape == LfoShape::Square || shape == LfoShape::Random;
        const auto smoothing = (float) lfoSmoothCoefficient;

        // Declared outside the loop because the last frame's LFO values are what the display gets
        // afterwards.
        Frame frame {};

        for (int i = 0; i < numSamples; ++i)
        {
            // All three ramps advance once per sample in every algorithm.
            frame.mix = mixRamp.getNextValue();
            frame.depth = depthRamp.getNextValue();
            frame.feedback = feedbackRamp.getNextValue();

            // Both values use the phase as it stands before this sample's advance. The offset
            // phase is not wrapped here, because referenceLfoValue wraps it for the periodic
            // shapes and Random needs the unwrapped number.
            frame.lfoLeft = referenceLfoValue (shape, lfoPhase);
            frame.lfoRight = referenceLfoValue (shape, lfoPhase + offset);

            if (smoothShape)
            {
                // 2 ms edges on the Square and Random steps.
                lfoSmoothState[0] += (frame.lfoLeft - lfoSmoothState[0]) * smoothing;
                lfoSmoothState[1] += (frame.lfoRight - lfoSmoothState[1]) * smoothing;
                frame.lfoLeft = lfoSmoothState[0];
                frame.lfoRight = lfoSmoothState[1];
            }

            // The callback sees finished ramp and LFO values, and the phase moves only after it.
            // Keeping this order gives each algorithm the same modulation for the same sample,
            // which the fades in process() rely on.
            perSample (i, frame);
            advancePhase();
        }

        // By now lfoPhase belongs to the next sample, while the two LFO values belong to the last
        // one played.
        publishDisplay (frame.lfoLeft, frame.lfoRight);
    }

    //==============================================================================
    // Lfo.cpp

    namespace
    {
        // SplitMix64 output function over the half-cycle index, salted so step 0 is not 0.
        float randomStepValue (int64_t step) noexcept
        {
            // Unsigned arithmetic wraps by definition, so negative steps and large products hash
            // predictably. The same step gives the same value on every run, so no random state has
            // to be stored or reset.
            auto h = (uint64_t) step * 1099511628211ull;
            h ^= 0x1352957ull;
            h += 0x9E3779B97F4A7C15ull;
            h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
            h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
            h ^= h >> 31;
            // The top 53 bits fill a double exactly, giving 0 up to just below 1, which is then
            // stretched to -1 .. 1. The last conversion to float can round the very top up to 1.
            return (float) ((double) (h >> 11) * 0x1.0p-53 * 2.0 - 1.0);
        }
    }

    float referenceLfoValue (LfoShape shape, double phaseCycles)
    {
        if (! std::isfinite (phaseCycles))
            return 0.0f;

        // Subtracting the floor also handles negative phases: -0.25 becomes 0.75. A tiny negative
        // phase can round to exactly 1.0, which the shapes below still map to a value in range.
        const auto f = phaseCycles - std::floor (phaseCycles);

        switch (shape)
        {
        case LfoShape::Sine: return (float) std::sin (6.283185307179586 * f);

        // Starts at 0, peaks at 1 a quarter of the way in, falls to -1 at three quarters and
        // returns to 0. For example, f = 0.5 gives 2 - 2 = 0.
        case LfoShape::Triangle:
            if (f < 0.25)
                return (float) (4.0 * f);

            if (f < 0.75)
                return (float) (2.0 - 4.0 * f);

            return (float) (4.0 * f - 4.0);

        case LfoShape::Square: return f < 0.5 ? 1.0f : -1.0f;

        case LfoShape::Random:
        {
            // Half-cycle index; phases far beyond any LFO range would overflow the integer.
            const auto step = std::floor (2.0 * phaseCycles);

            // The limit sits below the int64_t maximum of about 9.22e18, so the cast further down
            // is defined. The negated test also rejects NaN, and the doubling overflowing to
            // infinity ends here too.
            if (! (std::abs (step) < 9.0e18))
                return 0.0f;

            return randomStepValue ((int64_t) step);
        }

        default: return 0.0f;
        }
    }

    // Length of one LFO cycle in quarter-note beats. Zero means no sync, and process() tests for
    // it before dividing, so an unknown division falls back to the free-running rate.
    double beatsPerLfoCycle (int syncDivision) noexcept
    {
        switch ((SyncDivision) syncDivision)
        {
        case SyncDivision::Whole: return 4.0;
        case SyncDivision::Half: return 2.0;
        case SyncDivision::Quarter: return 1.0;
        case SyncDivision::QuarterTriplet: return 0.6666666666666666;
        case SyncDivision::Eighth: return 0.5;
        case SyncDivision::EighthTriplet: return 0.3333333333333333;
        case SyncDivision::Sixteenth: return 0.25;
        case SyncDivision::ThirtySecond: return 0.125;
        case SyncDivision::Off:
        default: return 0.0;
        }
    }

    //==============================================================================
    // ModEngine.cpp

    namespace
    {
        constexpr float maxFeedback = 0.95f; // both feedback paths, either sign
        constexpr float zeroMix = 0.0001f;   // mix at or below this takes the passthrough
    }

    ModEngine::ModEngine() = default;

    // Sizes every buffer and settles the ramps on the present params, so params should be set
    // before this call. The lines and buffers are resized here, so it must not overlap with
    // process(). The closing reset() needs the lines at their new length.
    void ModEngine::prepare (double newSampleRate, int maximumBlockSize)
    {
        // Zero, negative, NaN and infinite rates all become 48000, so the divisions by sampleRate
        // further on stay valid. At 48000 the line length below is 1440 + 8 = 1448 samples.
        sampleRate = (newSampleRate > 0.0 && std::isfinite (newSampleRate)) ? newSampleRate : 48000.0;

        // 30 ms, which covers the longest chorus (13 ms) and flanger (5.5 ms) delay, plus 8 guard samples.
        delayLength = (int) std::ceil (sampleRate * 30.0 * 0.001) + 8;

        for (auto& line : delayLines)
            line.assign ((size_t) delayLength, 0.0f);

        // This size is also the limit for the lo-cut: splitLowBand() refuses a block longer than
        // lowBand, so the buffer is not grown while audio runs.
        for (auto& band : lowBand)
            band.assign ((size_t) juce::jmax (1, maximumBlockSize), 0.0f);

        // One-pole coefficient for a 2 ms time constant. At 48000 Hz that is 96 samples, so 1 -
        // exp(-1/96) is about 0.0104 and each sample closes about one percent of the remaining
        // gap.
        lfoSmoothCoefficient = 1.0 - std::exp (-1.0 / ((sampleRate + sampleRate) * 0.001));
        // Despite the form, this is the pole itself, used as a multiplier on the blocker's
        // previous output. At 48000 Hz it is about 0.9974.
        dcBlockCoefficient = 1.0 - 125.66370614359172 / sampleRate; // 2π·20 Hz

        // The 30 ms ramp length has to be set before the values below. Setting current and target
        // together then leaves all three ramps at rest, so the first block starts at the requested
        // settings rather than gliding to them.
        for (auto* ramp : { &mixRamp, &depthRamp, &feedbackRamp })
            ramp->reset (sampleRate, 0.03);

        mixRamp.setCurrentAndTargetValue (juce::jlimit (0.0f, 1.0f, params.mix));
        depthRamp.setCurrentAndTargetValue (juce::jlimit (0.0f, 1.0f, params.depth));
        feedbackRamp.setCurrentAndTargetValue (juce::jlimit (-maxFeedback, maxFeedback, params.feedback));

        // A fade lasts 10 ms, 480 samples at 48000 Hz. The minimum of 1 makes a fade advance and
        // finish even at a tiny sample rate.
        fadeLength = juce::jmax (1, (int) std::lround (sampleRate * 0.01));

        // Each voice has lines of the same length as the engine's own. swapState() exchanges the
        // two sets, and delayLength has to be right for whichever set is in use.
        for (auto& voice : voices)
        {
            for (auto& line : voice.state.delayLines)
                line.assign ((size_t) delayLength, 0.0f);

            voice.output.setSize (2, juce::jmax (1, maximumBlockSize));
        }

        dryInput.setSize (2, juce::jmax (1, maximumBlockSize));

        currentType = params.effectType >= 1 && params.effectType <= 3 ? params.effectType : 0;
        reset();
    }

    // Switching fades off also ends those in progress, so the outgoing voices go silent at once.
    // While off, process() adopts a new type or bypass state at the start of the block.
    void ModEngine::setCrossfadesEnabled (bool enabled) noexcept
    {
        crossfades = enabled;

        if (! enabled)
            dropFades();
    }

    // Share reached at sample k of a fade, as a raised cosine. Dividing by fadeLength + 1 leaves
    // out the exact end points: with a length of 3 the shares are about 0.146, 0.5 and 0.854. The
    // sample before the fade stands for 0 and the one after it for 1, so no step is wasted on
    // repeating either.
    float ModEngine::fadeShare (int k) const
    {
        return (float) (0.5 - 0.5 * std::cos (3.141592653589793 * (double) (k + 1) / (double) (fadeLength + 1)));
    }

    // Jumps to the settled state: the current type alone at full weight, and the bypass share at
    // its target. The fade positions can stay stale, since they are read only while a fade is
    // active and starting one sets them to 0.
    void ModEngine::dropFades()
    {
        voiceCount = 0;
        currentFrom = 1.0f;
        bypassFading = false;
        bypassFrom = bypassTarget ? 1.0f : 0.0f;
    }

    // Exchanges all that an algorithm carries from sample to sample. The ramps, LFO phase, LFO
    // smoother and lo-cut state are left out because all voices share them. A second call with the
    // same voice undoes the first, and process() brackets each voice's run with such a pair.
    void ModEngine::swapState (VoiceState& other)
    {
        std::swap (delayLines, other.delayLines);
        std::swap (writeIndex, other.writeIndex);
        std::swap (flangerFeedback, other.flangerFeedback);
        std::swap (dcBlockPrevious, other.dcBlockPrevious);
        std::swap (allPassStates, other.allPassStates);
        std::swap (phaserFeedback, other.phaserFeedback);
        std::swap (allPassCoefficient, other.allPassCoefficient);
        std::swap (coefficientCountdown, other.coefficientCountdown);
    }

    // Turns the present type into an outgoing voice and makes the given type current. The caller
    // guarantees that type differs from currentType. Starting weights add up to 1 before and
    // after: if B is half faded in over A when C arrives, A and B both start at 0.5 and C at 0.
    void ModEngine::startTypeFade (int32_t type)
    {
        // The weights of the last sample played.
        const auto w = voiceCount > 0 ? (typeFadePosition > 0 ? fadeShare (typeFadePosition - 1) : 0.0f) : 1.0f;
        const auto currentNow = voiceCount > 0 ? currentFrom + (1.0f - currentFrom) * w : 1.0f;

        // Each voice restarts from the weight it had on the last sample, because typeFadePosition
        // goes back to 0 below. Without this rescaling the level would jump when a fade is
        // interrupted.
        for (int v = 0; v < voiceCount; ++v)
            voices[(size_t) v].from = voices[(size_t) v].from * (1.0f - w);

        int found = -1;

        // There is at most one match. A type that returns leaves the voices, and the current type
        // is never among them, so with four possible types no more than three voices are in use.
        for (int v = 0; v < voiceCount; ++v)
            if (voices[(size_t) v].type == type)
                found = v;

        if (found >= 0)
        {
            // Still sounding: it continues from its own state; the present type takes its place.
            // Only the chorus and the flanger read delay lines: a returning phaser or tremolo
            // keeps the engine's own lines, and a present chorus or flanger takes a copy of them.
            auto& voice = voices[(size_t) found];
            // Read before voice.from is overwritten with the present type's weight. The two
            // entries trade places, so the voice count stays the same.
            const auto itsWeight = voice.from;
            const auto readsLines = [] (int32_t t) { return t == 0 || t == 1; };

            if (readsLines (type))
            {
                swapState (voice.state);
            }
            else
            {
                std::swap (flangerFeedback, voice.state.flangerFeedback);
                std::swap (dcBlockPrevious, voice.state.dcBlockPrevious);
                std::swap (allPassStates, voice.state.allPassStates);
                std::swap (phaserFeedback, voice.state.phaserFeedback);
                std::swap (allPassCoefficient, voice.state.allPassCoefficient);
                std::swap (coefficientCountdown, voice.state.coefficientCountdown);

                // currentType still names the outgoing type here, which is why it is updated only
                // at the end. Between phaser and tremolo the copy is skipped, as neither reads the
                // lines.
                if (readsLines (currentType))
                {
                    voice.state.delayLines = delayLines;
                    voice.state.writeIndex = writeIndex;
                }
            }

            voice.type = currentType;
            voice.from = currentNow;
            currentFrom = itsWeight;
        }
        else
        {
            // Copied rather than swapped: the outgoing voice carries on from this state, and the
            // new type starts from the same one. A chorus or flanger coming in therefore finds
            // real input history in the lines instead of silence.
            auto& voice = voices[(size_t) voiceCount++];
            voice.state.delayLines = delayLines;
            voice.state.writeIndex = writeIndex;
            voice.state.flangerFeedback = flangerFeedback;
            voice.state.dcBlockPrevious = dcBlockPrevious;
            voice.state.allPassStates = allPassStates;
            voice.state.phaserFeedback = phaserFeedback;
            voice.state.allPassCoefficient = allPassCoefficient;
            voice.state.coefficientCountdown = coefficientCountdown;
            voice.type = currentType;
            voice.from = currentNow;
            currentFrom = 0.0f;
        }

        currentType = type;
        typeFadePosition = 0;
    }

    // The settings are shared by all voices and only the type differs, so the copy has it
    // replaced. processChorusFlanger() reads p.effectType to tell its two modes apart, and a
    // fading voice must see its own type there.
    void ModEngine::runType (int32_t type, juce::AudioBuffer<float>& buffer, int channels, bool bypassed)
    {
        auto p = params;
        p.effectType = type;

        switch ((EffectType) type)
        {
        case EffectType::Phaser: processPhaser (buffer, channels, p, bypassed); break;
        case EffectType::Tremolo: processTremolo (buffer, channels, p, bypassed); break;
        case EffectType::Chorus:
        case EffectType::Flanger:
        default: processChorusFlanger (buffer, channels, p, bypassed); break;
        }
    }

    // Clears the audible history and the phase but leaves the ramps and the buffer sizes alone.
    // Setting firstBlock makes the next process() adopt its type and bypass state without a fade
    // from whatever came before.
    void ModEngine::reset()
    {
        for (auto& line : delayLines)
            std::fill (line.begin(), line.end(), 0.0f);

        writeIndex = 0;
        lfoPhase = 0.0;
        lfoSmoothState = {};
        flangerFeedback = {};
        dcBlockPrevious = {};

        for (auto& states : allPassStates)
            states.fill (0.0f);

        phaserFeedback = {};
        allPassCoefficient = {};
        coefficientCountdown = 0; // the first phaser sample after a reset computes coefficients

        loCutState = {};
        lowBandSplit = false;
        wasPlaying = false;

        dropFades();
        firstBlock = true;
    }

    // Settles phase and ramp targets first, then tries the zero-mix shortcut, then starts any
    // fades, and finally renders the block in stretches that end where a fade ends. All work is
    // done in place in the caller's buffer.
    void ModEngine::process (juce::AudioBuffer<float>& buffer, const TransportInfo& transport, bool bypassed)
    {
        // Only the first two channels are processed; further ones keep their input.
        const auto channels = juce::jmin (buffer.getNumChannels(), 2);
        const auto numSamples = buffer.getNumSamples();

        // The delay lines are empty until prepare(); a block before it is ignored like an empty one.
        if (channels < 1 || numSamples < 1 || delayLines[0].empty())
            return;

        const auto beats = beatsPerLfoCycle (params.syncDivision);
        // The tempo window also keeps NaN out, since both comparisons fail for it. The transport
        // need not be playing: a stopped host that reports a position still anchors the phase.
        const auto isSynced = params.syncDivision > 0 && beats > 0.0 && transport.hasPpqPosition && transport.bpm > 1.0
                              && transport.bpm < 1000.0;

        // A NaN rate keeps the last sound increment; the phase must never turn non-finite, because
        // nothing after this point could bring it back.
        const auto rateHz = isSynced ? transport.bpm / 60.0 / beats : (double) params.rateHz;

        // The rate is held to 0.05 .. 10 Hz whether synced or not. Quarter notes at 120 BPM give
        // 120 / 60 / 1 = 2 Hz, so at 48000 Hz the phase moves 2 / 48000 cycles per sample.
        if (! std::isnan (rateHz))
            phaseIncrement = juce::jlimit (0.05, 10.0, rateHz) / sampleRate;

        synced = isSynced;

        if (isSynced)
        {
            // Re-anchored to the song position at every synced block, kept in [0, 4096) cycles. A
            // non-finite (or overflowing) host position keeps the running phase instead.
            const auto x = transport.ppqPosition / beats;
            // The factor is 1/4096. Removing whole multiples of 4096 cycles leaves the periodic
            // shapes unchanged: beat 5000 at one beat per cycle gives 5000 - 4096 = 904. The
            // Random sequence repeats after that many cycles.
            auto anchored = x - std::floor (x * 0.000244140625) * 4096.0;

            if (anchored >= 4096.0) // a tiny negative position rounds up to exactly 4096
                anchored -= 4096.0;

            if (std::isfinite (anchored))
                lfoPhase = anchored;
        }
        else if (transport.isPlaying && ! wasPlaying)
        {
            // Without sync the cycle restarts when playback starts, so the same passage meets the
            // same modulation.
            lfoPhase = 0.0;
        }

        // Updated in both modes, so turning sync off during playback does not count as a new
        // start.
        wasPlaying = transport.isPlaying;

        const auto mix = juce::jlimit (0.0f, 1.0f, params.mix);
        mixRamp.setTargetValue (mix);
        depthRamp.setTargetValue (juce::jlimit (0.0f, 1.0f, params.depth));
        feedbackRamp.setTargetValue (juce::jlimit (-maxFeedback, maxFeedback, params.feedback));

        const auto type = params.effectType >= 1 && params.effectType <= 3 ? params.effectType : 0;

        // Tested after the targets are set. A mix that has just dropped to zero is still ramping,
        // so the wet signal fades out normally and the shortcut waits for a later block.
        if (! mixRamp.isSmoothing() && mix <= zeroMix)
        {
            // Output = input: nothing to fade, and the next block takes type and bypass at once.
            currentType = type;
            bypassTarget = bypassed;
            firstBlock = true;
            dropFades();
            runPassthrough (buffer, channels);
            return;
        }

        if (firstBlock || ! crossfades)
        {
            firstBlock = false;
            currentType = type;
            bypassTarget = bypassed;
            dropFades();
        }

        // The new fade starts from the dry share of the last sample, not from an end point. If
        // bypass is withdrawn when the share has reached 0.5, bypassFrom becomes 0 + (1 - 0) * 0.5
        // = 0.5 and the fade runs back from there.
        if (bypassed != bypassTarget)
        {
            const auto from = bypassTarget ? 1.0f : 0.0f;
            bypassFrom = bypassFading ? bypassFrom
                                            + (from - bypassFrom)
                                                  * (bypassFadePosition > 0 ? fadeShare (bypassFadePosition - 1) : 0.0f)
                                      : from;
            bypassTarget = bypassed;
            bypassFading = true;
            bypassFadePosition = 0;
        }

        // Once fully bypassed, only the dry signal is heard, so a type change needs no fade and is
        // taken directly.
        if (bypassTarget && ! bypassFading)
        {
            voiceCount = 0;
            currentFrom = 1.0f;
            currentType = type;
        }
        else if (type != currentType)
        {
            startTypeFade (type);
        }

        // An oversized block runs without the lo-cut split, fading or not.
        const auto loCut = numSamples <= (int) lowBand[0].size() ? params.loCutHz : 0.0f;

        // With fadeLength 441, a type fade at 100 and a bypass fade at 0, a 1000-sample block is
        // cut into 341, 100 and 559 samples. Finished fades are switched off below, so every
        // stretch has at least one sample and the loop ends.
        for (int start = 0; start < numSamples;)
        {
            // Repeated inside the loop because a bypass fade can finish partway through the block.
            // Voices still fading then are inaudible and are dropped.
            if (bypassTarget && ! bypassFading)
            {
                voiceCount = 0;
                currentFrom = 1.0f;
            }

            // The stretch up to the next end of a fade.
            auto n = numSamples - start;

            if (voiceCount > 0)
                n = juce::jmin (n, fadeLength - typeFadePosition);

            if (bypassFading)
                n = juce::jmin (n, fadeLength - bypassFadePosition);

            // Refers to the caller's samples without copying them, so what is written to part is
            // the output.
            juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), channels, start, n);
            start += n;

            if (voiceCount == 0 && ! bypassFading)
            {
                splitLowBand (part, channels, loCut);
                runType (currentType, part, channels, bypassTarget);
                recombineLowBand (part, channels);
                continue;
            }

            // The dry input has to be saved before the split below, which removes the low band
            // from part in place.
            if (bypassFading)
            {
                dryInput.setSize (2, n, false, false, true);

                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        dryInput.setSample (c, i, part.getSample (c, i));
            }

            splitLowBand (part, channels, loCut);

            // Every voice has to run through the same stretch of time with the same modulation.
            // These shared values are put back after each voice, so they move on only once, with
            // the current type.
            const auto savedMix = mixRamp, savedDepth = depthRamp, savedFeedback = feedbackRamp;
            const auto savedPhase = lfoPhase;
            const auto savedSmooth = lfoSmoothState;

            for (int v = 0; v < voiceCount; ++v)
            {
                auto& voice = voices[(size_t) v];
                voice.output.setSize (2, n, false, false, true);

                // Each voice works on its own copy of the input, because part is overwritten later
                // by the current type.
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        voice.output.setSample (c, i, part.getSample (c, i));

                juce::AudioBuffer<float> voiceBuffer (voice.output.getArrayOfWritePointers(), channels, n);
                // The algorithms work on the engine's members, so the voice's state is moved in
                // for the run and back out afterwards. Bypass is passed as false because the dry
                // signal is blended in further down.
                swapState (voice.state);
                runType (voice.type, voiceBuffer, channels, false);
                swapState (voice.state);

                mixRamp = savedMix;
                depthRamp = savedDepth;
                feedbackRamp = savedFeedback;
                lfoPhase = savedPhase;
                lfoSmoothState = savedSmooth;
            }

            // Runs last for two reasons: it overwrites the input the voices copied, and the ramps,
            // phase and display values it leaves behind are the ones that stay.
            runType (currentType, part, channels, false);

            if (voiceCount > 0)
            {
                for (int i = 0; i < n; ++i)
                {
                    const auto w = fadeShare (typeFadePosition + i);

                    for (int c = 0; c < channels; ++c)
                    {
                        // The current type rises from currentFrom to 1 while each voice falls from
                        // its own weight to 0. As the starting weights add up to 1, so do these on
                        // every sample, and material common to all types keeps its level.
                        auto out = (currentFrom + (1.0f - currentFrom) * w) * part.getSample (c, i);

                        for (int v = 0; v < voiceCount; ++v)
                            out += voices[(size_t) v].from * (1.0f - w) * voices[(size_t) v].output.getSample (c, i);

                        part.setSample (c, i, out);
                    }
                }

                typeFadePosition += n;

                if (typeFadePosition >= fadeLength)
                {
                    voiceCount = 0;
                    currentFrom = 1.0f;
                }
            }

            // The low band goes back before the bypass blend, because dryInput holds the
            // full-range signal.
            recombineLowBand (part, channels);

            if (bypassFading)
            {
                const auto target = bypassTarget ? 1.0f : 0.0f;

                for (int i = 0; i < n; ++i)
                {
                    // Share of the dry signal, moving from bypassFrom towards 1 when entering
                    // bypass and towards 0 when leaving it.
                    const auto share = bypassFrom + (target - bypassFrom) * fadeShare (bypassFadePosition + i);

                    for (int c = 0; c < channels; ++c)
                        part.setSample (c, i,
                                        part.getSample (c, i) * (1.0f - share) + dryInput.getSample (c, i) * share);
                }

                bypassFadePosition += n;

                if (bypassFadePosition >= fadeLength)
                {
                    bypassFading = false;
                    bypassFrom = target;
                }
            }
        }
    }

    // Leaves the buffer untouched. The three parameter ramps do not advance here, so a depth or
    // feedback change made meanwhile is still ramping when the wet path resumes.
    void ModEngine::runPassthrough (juce::AudioBuffer<float>& buffer, int channels)
    {
        const auto numSamples = buffer.getNumSamples();
        const auto* left = buffer.getReadPointer (0);
        const auto* right = channels > 1 ? buffer.getReadPointer (1) : left;

        // The delay lines and the phase keep running so a later switch to a wet mix is seamless.
        for (int i = 0; i < numSamples; ++i)
        {
            feedDelayLines (left[i], right[i]);
            advancePhase();
        }

        // Old feedback would otherwise return as a burst of stale sound when the mix comes up
        // again.
        flangerFeedback = {};
        dcBlockPrevious = {};
        phaserFeedback = {};

        // The display shows the raw LFO on both sides here, without the stereo offset or the
        // smoothing of the steps.
        const auto v = referenceLfoValue ((LfoShape) params.lfoShape, lfoPhase);
        publishDisplay (v, v);
    }

    void ModEngine::splitLowBand (juce::AudioBuffer<float>& buffer, int channels, float loCutHz)
    {
        lowBandSplit = false;

        const auto numSamples = buffer.getNumSamples();

        // Written as a negation so that NaN turns the split off as well. lowBandSplit is already
        // false at this point, so recombineLowBand() then does nothing.
        if (! (loCutHz > 1.0f) || numSamples > (int) lowBand[0].size())
            return;

        // One-pole coefficient for the cutoff. For 150 Hz at 48000 Hz it is about 0.0194.
        const auto g = (float) (1.0 - std::exp (-6.283185307179586 * (double) loCutHz / sampleRate));

        for (int c = 0; c < channels; ++c)
        {
            auto* samples = buffer.getWritePointer (c);
            auto* low = lowBand[(size_t) c].data();
            auto s = loCutState[(size_t) c];

            for (int i = 0; i < numSamples; ++i)
            {
                // The low band is stored and subtracted from the input, so the effect works on the
                // remainder and adding the two restores the signal up to rounding. The check below
                // comes after low[i] is stored, so a non-finite value still reaches the output but
                // not the next sample.
                s += (samples[i] - s) * g;
                low[i] = s;
                samples[i] -= s;

                // A non-finite input sample would otherwise stay in the one-pole for good.
                if (! std::isfinite (s))
                    s = 0.0f;
            }

            loCutState[(size_t) c] = s;
        }

        lowBandSplit = true;
    }

    void ModEngine::recombineLowBand (juce::AudioBuffer<float>& buffer, int channels)
    {
        // The flag pairs each recombination with one split. It must be called on the same stretch,
        // as lowBand is read from its start.
        if (! lowBandSplit)
            return;

        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::add (buffer.getWritePointer (c), lowBand[(size_t) c].data(),
                                              buffer.getNumSamples());

        lowBandSplit = false;
    }

    void ModEngine::processTremolo (juce::AudioBuffer<float>& buffer, int channels, const ModParams&, bool bypassed)
    {
        auto* left = buffer.getWritePointer (0);
        auto* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;

        forEachFrame (buffer.getNumSamples(),
                      [&] (int i, const Frame& f)
                      {
                          // The LFO is mapped so that the gain moves between 1 - d and 1 and never
                          // boosts. At full mix and depth 0.6, an LFO of -1 gives 0.4, 0 gives 0.7
                          // and 1 gives 1.
                          const auto d = juce::jlimit (0.0f, 1.0f, f.depth);
                          const auto gainL = (1.0f - f.mix) + f.mix * (1.0f - (0.5f - 0.5f * f.lfoLeft) * d);
                          const auto gainR = (1.0f - f.mix) + f.mix * (1.0f - (0.5f - 0.5f * f.lfoRight) * d);

                          // Keeps the delay lines current for a later switch to chorus or flanger.
                          feedDelayLines (left[i], right != nullptr ? right[i] : left[i]);

                          if (! bypassed)
                          {
                              left[i] *= gainL;

                              if (right != nullptr)
                                  right[i] *= gainR;
                          }
                      });
    }

    // Each value is stored atomically on its own with no ordering between them, so a reader can
    // see some values from one block and some from the next.
    void ModEngine::publishDisplay (float lfoLeft, float lfoRight) noexcept
    {
        const auto dc = juce::jlimit (0.0f, 1.0f, depthRamp.getCurrentValue());
        // Taken from the selected type in params, not from the voice being rendered. During a fade
        // each voice publishes too, and the current type, which runs last, has the final word.
        const auto isFlanger = params.effectType == (int32_t) EffectType::Flanger;

        const auto delayMs =
            isFlanger ? (float) (dc * 4.5 + 0.5) * (0.5f * lfoLeft + 0.5f) + 0.5f : lfoLeft * 4.0f * dc + 9.0f;

        // The product is the LFO rate in Hz, so 2 Hz gives 0.5 s. The 2 s value stands in when
        // there is no positive increment.
        const auto period = phaseIncrement > 0.0 ? (float) (1.0 / (phaseIncrement * sampleRate)) : 2.0f;

        constexpr auto relaxed = std::memory_order_relaxed;
        display.phaseFraction.store ((float) (lfoPhase - std::floor (lfoPhase)), relaxed);
        display.phaseCycles.store ((float) lfoPhase, relaxed);
        display.lfoLeft.store (lfoLeft, relaxed);
        display.lfoRight.store (lfoRight, relaxed);
        display.delayMs.store (delayMs, relaxed);
        display.tremoloGainLeft.store (1.0f - (0.5f - 0.5f * lfoLeft) * dc, relaxed);
        display.tremoloGainRight.store (1.0f - (0.5f - 0.5f * lfoRight) * dc, relaxed);
        // At full depth the extremes are about 600 / 4.6 = 131 Hz and 600 * 4.6 = 2757 Hz. The
        // limits that processPhaser() puts on the centre are not applied here.
        display.phaserCentreHz.store ((float) (std::pow (2.0, (double) lfoLeft * 2.2 * dc) * 600.0), relaxed);
        display.lfoPeriodSeconds.store (period, relaxed);
        display.synced.store (synced ? 1 : 0, relaxed);
    }

    EngineDisplay ModEngine::getDisplay() const
    {
        constexpr auto relaxed = std::memory_order_relaxed;

        EngineDisplay d;
        d.phaseFraction = display.phaseFraction.load (relaxed);
        d.phaseCycles = display.phaseCycles.load (relaxed);
        d.lfoLeft = display.lfoLeft.load (relaxed);
        d.lfoRight = display.lfoRight.load (relaxed);
        d.delayMs = display.delayMs.load (relaxed);
        d.tremoloGainLeft = display.tremoloGainLeft.load (relaxed);
        d.tremoloGainRight = display.tremoloGainRight.load (relaxed);
        d.phaserCentreHz = display.phaserCentreHz.load (relaxed);
        d.lfoPeriodSeconds = display.lfoPeriodSeconds.load (relaxed);
        d.synced = display.synced.load (relaxed) != 0;
        return d;
    }

    //==============================================================================
    // ChorusFlanger.cpp
    // Chorus and flanger: one modulated delay read with 4-point cubic interpolation, mixed with the
    // dry signal. Only the flanger feeds back, through a 20 Hz DC blocker and the soft limiter.

    void ModEngine::processChorusFlanger (juce::AudioBuffer<float>& buffer, int channels, const ModParams& p,
                                          bool bypassed)
    {
        auto* left = buffer.getWritePointer (0);
        auto* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;

        const auto isFlanger = p.effectType == (int32_t) EffectType::Flanger;
        // Zero for the chorus, which shares the loop but must not feed leftover flanger feedback
        // into the line.
        const auto feedbackGain = isFlanger ? 1.0f : 0.0f;
        const auto samplesPerMs = (float) (sampleRate * 0.001);
        const auto maxDelay = (float) delayLength - 4.0f; // samples; keeps all four taps in the line
        const auto blockerPole = (float) dcBlockCoefficient;

        // Delay in samples for one LFO value: flanger 0.5 .. 1 + 4.5·d ms, chorus 9 ± 4·d ms.
        const auto delayFor = [&] (float lfo, float d)
        {
            const auto ms = isFlanger ? (float) (d * 4.5 + 0.5) * (0.5f * lfo + 0.5f) + 0.5f : lfo * 4.0f * d + 9.0f;
            // The lower limit of 2 samples matters to the interpolation: its newest tap lies two
            // slots after the read point, which at a delay of 2 is the slot just written. A
            // shorter delay would reach past it into the oldest audio.
            return juce::jmin (maxDelay, juce::jmax (2.0f, ms * samplesPerMs));
        };

        forEachFrame (buffer.getNumSamples(),
                      [&] (int i, const Frame& f)
                      {
                          const auto fb = f.feedback * feedbackGain;
                          const auto dry = 1.0f - f.mix;
                          const auto inL = left[i];
                          const auto inR = right != nullptr ? right[i] : inL;

                          // Written before the reads below, because readDelayCubic() counts its
                          // delay from the slot just filled. The feedback used here was computed
                          // on the previous sample.
                          writeDelayLines (inL + fb * flangerFeedback[0], inR + fb * flangerFeedback[1]);

                          const auto d = juce::jlimit (0.0f, 1.0f, f.depth);
                          const auto wetL = readDelayCubic (0, delayFor (f.lfoLeft, d));
                          const auto wetR = right != nullptr ? readDelayCubic (1, delayFor (f.lfoRight, d)) : wetL;

                          if (isFlanger)
                          {
                              // Runs on both channels even when mono, and even with no feedback.
                              const float wet[] = { wetL, wetR };

                              for (size_t c = 0; c < 2; ++c)
                              {
                                  // flangerFeedback has two roles: it is the blocker's previous
                                  // output and the signal sent back into the line. The blocker
                                  // therefore continues from the limited value, not from the raw
                                  // y.
                                  const auto y = blockerPole * flangerFeedback[c] + (wet[c] - dcBlockPrevious[c]);
                                  dcBlockPrevious[c] = wet[c];
                                  flangerFeedback[c] = softLimit (y);
                              }
                          }

                          // Only the output depends on bypass. Lines, feedback and phase have
                          // moved on regardless, so leaving bypass picks up a running effect.
                          if (! bypassed)
                          {
                              left[i] = f.mix * wetL + inL * dry;

                              if (right != nullptr)
                                  right[i] = f.mix * wetR + inR * dry;
                          }

                          // Has to come last, since both the write and the reads of this sample
                          // use the same index.
                          advanceWriteIndex();
                      });
    }

    float ModEngine::readDelayCubic (int channel, float delaySamples) const noexcept
    {
        const auto* line = delayLines[(size_t) channel].data();
        const auto length = (float) delayLength;

        // The write index still points at the slot just written: a delay of 0 is the current input.
        auto pos = (float) writeIndex - delaySamples;

        while (pos < 0.0f)
            pos += length;

        // Needed even after the loop above: adding the length to a tiny negative position can
        // round to exactly the length, which would index one past the end.
        while (pos >= length)
            pos -= length;

        const auto i = (int) pos;
        const auto frac = pos - (float) i;

        // One correction is enough, because i lies inside the line and the taps reach only from i
        // - 1 to i + 2. With a length of 1448, -1 becomes 1447 and 1449 becomes 1.
        const auto wrap = [this] (int k) { return k < 0 ? k + delayLength : (k >= delayLength ? k - delayLength : k); };

        const auto ym1 = line[wrap (i - 1)];
        const auto y0 = line[i];
        const auto y1 = line[wrap (i + 1)];
        const auto y2 = line[wrap (i + 2)];

        // Catmull-Rom (third-order Hermite).
        const auto c1 = 0.5f * (y1 - ym1);
        const auto c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
        const auto c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);

        // The curve passes through the samples themselves: frac = 0 returns y0, and at frac = 1
        // the terms add up to y1. Neighbouring segments therefore join without a step as the delay
        // moves.
        return ((c3 * frac + c2) * frac + c1) * frac + y0;
    }

    //==============================================================================
    // Phaser.cpp
    // Phaser: 4, 6, 8 or 12 first-order all-pass stages per channel, centre swept exponentially
    // around 600 Hz, optional feedback around the chain through the soft limiter.

    namespace
    {
        int stageCountFor (int32_t stagesIndex) noexcept
        {
            switch (stagesIndex)
            {
            case 0: return 4;
            case 2: return 8;
            case 3: return 12;
            case 1:
            default: return 6;
            }
        }

        constexpr int coefficientInterval = 16; // samples between tan()/pow() refreshes
    }

    void ModEngine::processPhaser (juce::AudioBuffer<float>& buffer, int channels, const ModParams& p, bool bypassed)
    {
        float* samples[] = { buffer.getWritePointer (0), channels > 1 ? buffer.getWritePointer (1) : nullptr };

        const auto stages = stageCountFor (p.phaserStagesIndex);
        // The tangent used for the coefficient grows without bound at Nyquist, so the centre is
        // kept below it: about 22800 Hz at 48000 Hz.
        const auto maxCentre = (float) (sampleRate * 0.5 * 0.949999988079071); // Hz, 95 % of Nyquist

        forEachFrame (buffer.getNumSamples(),
                      [&] (int i, const Frame& f)
                      {
                          const auto dry = 1.0f - f.mix;

                          // The countdown is kept between blocks, so refreshes stay 16 samples
                          // apart whatever the block size. From 0 the first decrement gives -1 and
                          // triggers a refresh at once; from 16 the next one follows 16 samples
                          // later.
                          if (--coefficientCountdown <= 0)
                          {
                              coefficientCountdown = coefficientInterval;

                              const auto d = juce::jlimit (0.0f, 1.0f, f.depth);
                              const float lfo[] = { f.lfoLeft, f.lfoRight };

                              for (size_t c = 0; c < 2; ++c)
                              {
                                  // ±2.2 octaves around 600 Hz at full depth.
                                  auto fc = (float) (std::pow (2.0, (double) lfo[c] * 2.2 * d) * 600.0);
                                  fc = juce::jmin (maxCentre, juce::jmax (20.0f, fc));

                                  const auto t =
                                      (float) std::tan ((double) fc * juce::MathConstants<double>::pi / sampleRate);
                                  // At a centre of 600 Hz and 48000 Hz, t is about 0.0393 and the
                                  // coefficient about 0.924. A higher centre gives a smaller
                                  // coefficient.
                                  allPassCoefficient[c] = (1.0f - t) / (1.0f + t);
                              }
                          }

                          // Keeps the delay lines current for a later switch to chorus or flanger.
                          const auto inL = samples[0][i];
                          feedDelayLines (inL, samples[1] != nullptr ? samples[1][i] : inL);

                          // Coefficients are refreshed for both channels, but only the channels
                          // present are filtered.
                          for (size_t c = 0; c < (size_t) channels; ++c)
                          {
                              const auto in = samples[c][i];
                              const auto a = allPassCoefficient[c];
                              auto& s = allPassStates[c];
                              auto x = in + f.feedback * phaserFeedback[c];

                              for (int k = 0; k < stages; ++k)
                              {
                                  // One stored value per stage is enough: y = s - a * x, then s =
                                  // x + a * y. The order matters, as the update needs the new y.
                                  // Each stage changes only the phase, so the notches appear when
                                  // the result is mixed with the dry input.
                                  const auto y = s[(size_t) k] - a * x;
                                  s[(size_t) k] = x + a * y;
                                  x = y;
                              }

                              // Used by the next sample, so the loop around the chain has one
                              // sample of delay and needs no solving within a sample.
                              phaserFeedback[c] = softLimit (x);

                              // A non-finite stage always shows at the chain's end; clear it so one bad input
                              // sample does not silence the phaser for good. Finite audio never gets here.
                              if (! std::isfinite (x))
                                  for (auto& state : s)
                                      if (! std::isfinite (state))
                                          state = 0.0f;

                              if (! bypassed)
                                  samples[c][i] = f.mix * x + in * dry;
                          }
                      });
    }

} // namespace kavrel::reference
