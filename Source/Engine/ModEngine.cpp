#include "ModEngine.h"
#include "ModEngineFrame.h"
#include "ModLaws.h"
#include "Simd/SinePair.h"

#include <cmath>
#include <cstring>

namespace
{
    constexpr float maxFeedback = kavrel::settings::maxFeedback; // both feedback paths, either sign
    constexpr float zeroMix = 0.0001f;                           // mix at or below this takes the passthrough
} // namespace

ModEngine::ModEngine() = default;

void ModEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = (newSampleRate > 0.0 && std::isfinite (newSampleRate)) ? newSampleRate : 48000.0;

    // 30 ms, which covers the longest chorus (13 ms) and flanger (5.5 ms) delay, plus 8 guard samples.
    delayLength = (int) std::ceil (sampleRate * 30.0 * 0.001) + 8;

    for (auto& line : delayLines)
        line.assign ((size_t) (guardBefore + delayLength + guardAfter), 0.0f);

    for (auto& band : lowBand)
        band.assign ((size_t) juce::jmax (1, maximumBlockSize), 0.0f);

    lfoSmoothCoefficient = 1.0 - std::exp (-1.0 / ((sampleRate + sampleRate) * 0.001));
    dcBlockCoefficient = 1.0 - 125.66370614359172 / sampleRate; // 2π·20 Hz

    for (auto* ramp : { &mixRamp, &depthRamp, &feedbackRamp })
        ramp->reset (sampleRate, 0.03);

    mixRamp.setCurrentAndTargetValue (juce::jlimit (0.0f, 1.0f, params.mix));
    depthRamp.setCurrentAndTargetValue (juce::jlimit (0.0f, 1.0f, params.depth));
    feedbackRamp.setCurrentAndTargetValue (juce::jlimit (-maxFeedback, maxFeedback, params.feedback));

    // Raised cosine from 0 to 1, without its end points: sample k of a fade of N gives the
    // incoming side 0.5 − 0.5·cos (π (k + 1) / (N + 1)); after N samples the fade is over.
    fadeLength = juce::jmax (1, (int) std::lround (sampleRate * fadeSeconds));
    fadeCurve.resize ((size_t) fadeLength);

    for (int k = 0; k < fadeLength; ++k)
        fadeCurve[(size_t) k] =
            (float) (0.5 - 0.5 * std::cos (3.141592653589793 * (double) (k + 1) / (double) (fadeLength + 1)));

    // The delay-line span a read can reach: 13 ms (the longest chorus delay) and its taps.
    recentDelayLength = (int) std::ceil (sampleRate * 0.013) + 8;

    // A fading block is worked through in pieces of this length; longer blocks take more pieces.
    fadeScratchLength = juce::jlimit (64, 2048, maximumBlockSize);

    for (auto& voice : fadingVoice)
    {
        for (auto& line : voice.state.delayLines)
            line.assign (delayLines[0].size(), 0.0f);

        for (auto& channel : voice.output)
            channel.assign ((size_t) fadeScratchLength, 0.0f);
    }

    for (auto& channel : dryInput)
        channel.assign ((size_t) fadeScratchLength, 0.0f);

    runCache.resize ((size_t) (fadeScratchLength + frameRun - 1) / frameRun);

    currentType = audibleType (params.effectType);
    reset();
}

void ModEngine::setCrossfadesEnabled (bool enabled) noexcept
{
    crossfades = enabled;

    if (! enabled)
        endFades();
}

int32_t ModEngine::audibleType (int32_t effectType) noexcept
{
    // Chorus for anything that is not one of the types.
    return effectType > 0 && effectType < kavrel::settings::effectTypeCount ? effectType : (int32_t) EffectType::Chorus;
}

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

    endFades();
    takeOverNext = true;
}

void ModEngine::endFades() noexcept
{
    fadingVoices = 0;
    currentFrom = 1.0f;
    typeFadePosition = fadeLength;
    bypassFadePosition = fadeLength;
    bypassFrom = bypassTarget ? 1.0f : 0.0f;
}

void ModEngine::process (juce::AudioBuffer<float>& buffer, const TransportInfo& transport, bool bypassed)
{
    const auto channels = juce::jmin (buffer.getNumChannels(), 2);
    const auto numSamples = buffer.getNumSamples();

    // The delay lines are empty until prepare(); a block before it is ignored like an empty one.
    if (channels < 1 || numSamples < 1 || delayLines[0].empty())
        return;

    const auto beats = beatsPerLfoCycle (params.syncDivision);
    const auto isSynced = params.syncDivision > 0 && beats > 0.0 && transport.hasPpqPosition && transport.bpm > 1.0
                          && transport.bpm < 1000.0;

    // A NaN rate keeps the last sound increment; the phase must never turn non-finite, because
    // nothing after this point could bring it back.
    const auto rateHz = isSynced ? transport.bpm / 60.0 / beats : (double) params.rateHz;

    if (! std::isnan (rateHz))
        phaseIncrement = juce::jlimit (kavrel::settings::minRateHz, kavrel::settings::maxRateHz, rateHz) / sampleRate;

    synced = isSynced;

    if (isSynced)
    {
        // Re-anchored to the song position at every synced block, kept in [0, 4096) cycles. A
        // non-finite (or overflowing) host position keeps the running phase instead.
        const auto x = transport.ppqPosition / beats;
        auto anchored = x - std::floor (x * 0.000244140625) * 4096.0;

        if (anchored >= 4096.0) // a tiny negative position rounds up to exactly 4096
            anchored -= 4096.0;

        if (std::isfinite (anchored))
            lfoPhase = anchored;
    }
    else if (transport.isPlaying && ! wasPlaying)
    {
        lfoPhase = 0.0;
    }

    wasPlaying = transport.isPlaying;

    const auto mix = juce::jlimit (0.0f, 1.0f, params.mix);
    mixRamp.setTargetValue (mix);
    depthRamp.setTargetValue (juce::jlimit (0.0f, 1.0f, params.depth));
    feedbackRamp.setTargetValue (juce::jlimit (-maxFeedback, maxFeedback, params.feedback));

    if (! mixRamp.isSmoothing() && mix <= zeroMix)
    {
        // The output is the input whatever the type or bypass: fades have nothing to do, and the
        // next block, whose mix ramps up from here, takes type and bypass at once.
        currentType = audibleType (params.effectType);
        bypassTarget = bypassed;
        takeOverNext = true;
        endFades();
        runPassthrough (buffer, channels);
        return;
    }

    followTypeAndBypass (audibleType (params.effectType), bypassed);

    if (fadingVoices > 0 || bypassFadePosition < fadeLength)
    {
        // Fades run on blocks within the lo-cut buffers' size only with the split, as always.
        processFading (buffer, channels, numSamples <= (int) lowBand[0].size() ? params.loCutHz : 0.0f);
        return;
    }

    splitLowBand (buffer, channels, params.loCutHz);
    runAlgorithm (currentType, buffer, channels, bypassTarget);
    recombineLowBand (buffer, channels);
}

void ModEngine::runAlgorithm (int32_t type, juce::AudioBuffer<float>& buffer, int channels, bool bypassed)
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

//==============================================================================
void ModEngine::followTypeAndBypass (int32_t type, bool bypassed) noexcept
{
    if (takeOverNext || ! crossfades)
    {
        takeOverNext = false;
        currentType = type;
        bypassTarget = bypassed;
        endFades();
        return;
    }

    if (bypassed != bypassTarget)
    {
        // From the input share of the last sample played, towards the other end.
        const auto shareNow =
            bypassFadePosition < fadeLength
                ? bypassFrom + ((bypassTarget ? 1.0f : 0.0f) - bypassFrom) * fadeValue (bypassFadePosition)
                : (bypassTarget ? 1.0f : 0.0f);
        bypassFrom = shareNow;
        bypassTarget = bypassed;
        bypassFadePosition = 0;
    }

    if (bypassTarget && bypassFadePosition >= fadeLength)
    {
        // Fully bypassed: no type is heard, so a change takes hold at once and fades end.
        fadingVoices = 0;
        currentFrom = 1.0f;
        typeFadePosition = fadeLength;
        currentType = type;
        return;
    }

    if (type != currentType)
        startTypeFade (type);
}

void ModEngine::startTypeFade (int32_t type) noexcept
{
    // Every weight as it stood at the last sample played; from here the types that sound now
    // fade out together while `type` fades in.
    const auto fading = typeFadePosition < fadeLength && fadingVoices > 0;
    const auto w = fading ? fadeValue (typeFadePosition) : 1.0f;
    const auto currentNow = fading ? currentFrom + (1.0f - currentFrom) * w : 1.0f;

    for (int v = 0; v < fadingVoices; ++v)
        fadingVoice[(size_t) v].from = fadingVoice[(size_t) v].from * (1.0f - w);

    auto incomingFrom = 0.0f;
    auto slot = -1;

    for (int v = 0; v < fadingVoices; ++v)
        if (fadingVoice[(size_t) v].type == type)
            slot = v;

    if (slot >= 0)
    {
        // The type still sounds: it goes on from its running state, and the present type takes
        // its place among the outgoing ones. Only the chorus and the flanger read their delay
        // lines; the phaser and the tremolo come back to the engine's own lines.
        auto& voice = fadingVoice[(size_t) slot];
        incomingFrom = voice.from;
        swapVoiceState (voice.state, readsDelayLines (type));

        if (! readsDelayLines (type) && readsDelayLines (currentType))
            copyRecentDelayLinesTo (voice.state);

        voice.type = currentType;
        voice.from = currentNow;
    }
    else
    {
        // A fresh type starts on the engine's own state, as after a hard switch; the present
        // type goes on from a copy of it (of its delay lines only if it reads them).
        jassert (fadingVoices < maxFadingVoices);
        slot = juce::jmin (fadingVoices, maxFadingVoices - 1);
        fadingVoices = slot + 1;
        auto& voice = fadingVoice[(size_t) slot];
        copyVoiceStateTo (voice.state);

        if (readsDelayLines (currentType))
            copyRecentDelayLinesTo (voice.state);

        voice.type = currentType;
        voice.from = currentNow;
    }

    currentType = type;
    currentFrom = incomingFrom;
    typeFadePosition = 0;
}

bool ModEngine::readsDelayLines (int32_t type) noexcept
{
    return type == (int32_t) EffectType::Chorus || type == (int32_t) EffectType::Flanger;
}

void ModEngine::swapVoiceState (VoiceState& other, bool withDelayLines) noexcept
{
    if (withDelayLines)
    {
        std::swap (delayLines[0], other.delayLines[0]);
        std::swap (delayLines[1], other.delayLines[1]);
        std::swap (writeIndex, other.writeIndex);
    }

    std::swap (flangerFeedback, other.flangerFeedback);
    std::swap (dcBlockPrevious, other.dcBlockPrevious);
    std::swap (allPassStates, other.allPassStates);
    std::swap (phaserFeedback, other.phaserFeedback);
    std::swap (allPassCoefficient, other.allPassCoefficient);
    std::swap (coefficientCountdown, other.coefficientCountdown);
}

void ModEngine::copyVoiceStateTo (VoiceState& other) const noexcept
{
    other.writeIndex = writeIndex;
    other.flangerFeedback = flangerFeedback;
    other.dcBlockPrevious = dcBlockPrevious;
    other.allPassStates = allPassStates;
    other.phaserFeedback = phaserFeedback;
    other.allPassCoefficient = allPassCoefficient;
    other.coefficientCountdown = coefficientCountdown;
}

void ModEngine::copyRecentDelayLinesTo (VoiceState& other) const noexcept
{
    // Only what a read can reach from here on: the last recentDelayLength samples before the
    // write index (the longest delay, 13 ms, and the taps around it) and the guards. Older
    // samples are never read, whoever goes on with these lines: the reads move on with the
    // writes. Same sizes (both made in prepare), so nothing allocates.
    const auto keep = juce::jmin (delayLength, recentDelayLength);
    const auto first = writeIndex - keep;

    for (size_t c = 0; c < 2; ++c)
    {
        const auto* from = delayLines[c].data();
        auto* to = other.delayLines[c].data();

        const auto copyRange = [&] (int a, int b) // line samples [a, b)
        { std::copy (from + guardBefore + a, from + guardBefore + b, to + guardBefore + a); };

        if (first >= 0)
        {
            copyRange (first, writeIndex);
        }
        else
        {
            copyRange (0, writeIndex);
            copyRange (delayLength + first, delayLength);
        }

        to[0] = from[0];
        to[guardBefore + delayLength] = from[guardBefore + delayLength];
        to[guardBefore + delayLength + 1] = from[guardBefore + delayLength + 1];
    }

    other.writeIndex = writeIndex;
}

ModEngine::Skeleton ModEngine::saveSkeleton() const noexcept
{
    return { mixRamp, depthRamp, feedbackRamp, lfoPhase, lfoSmoothState };
}

void ModEngine::restoreSkeleton (const Skeleton& s) noexcept
{
    mixRamp = s.mix;
    depthRamp = s.depth;
    feedbackRamp = s.feedback;
    lfoPhase = s.lfoPhase;
    lfoSmoothState = s.lfoSmoothState;
}

void ModEngine::processFading (juce::AudioBuffer<float>& buffer, int channels, float loCutHz)
{
    const auto numSamples = buffer.getNumSamples();

    // Pieces end where a fade ends, so that what follows a fade is always the plain path.
    for (int start = 0; start < numSamples;)
    {
        if (bypassTarget && bypassFadePosition >= fadeLength)
        {
            // Fully bypassed now: no type is heard.
            fadingVoices = 0;
            currentFrom = 1.0f;
            typeFadePosition = fadeLength;
        }

        const auto bypassFading = bypassFadePosition < fadeLength;
        auto n = numSamples - start;

        if (fadingVoices == 0 && ! bypassFading)
        {
            juce::AudioBuffer<float> rest (buffer.getArrayOfWritePointers(), channels, start, n);
            splitLowBand (rest, channels, loCutHz);
            runAlgorithm (currentType, rest, channels, bypassTarget);
            recombineLowBand (rest, channels);
            return;
        }

        n = juce::jmin (n, fadeScratchLength);

        if (fadingVoices > 0)
            n = juce::jmin (n, fadeLength - typeFadePosition);

        if (bypassFading)
            n = juce::jmin (n, fadeLength - bypassFadePosition);

        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), channels, start, n);
        start += n;

        if (bypassFading)
            for (int c = 0; c < channels; ++c)
                std::copy_n (piece.getReadPointer (c), n, dryInput[(size_t) c].data());

        splitLowBand (piece, channels, loCutHz);

        // Every outgoing type over the same high band and the same skeleton (the first computes
        // it, the others replay it); the present type last, so it leaves the display.
        for (int v = 0; v < fadingVoices; ++v)
        {
            auto& voice = fadingVoice[(size_t) v];
            float* out[2] = { voice.output[0].data(), voice.output[1].data() };

            for (int c = 0; c < channels; ++c)
                std::copy_n (piece.getReadPointer (c), n, out[c]);

            juce::AudioBuffer<float> voiceBuffer (out, channels, n);
            runCacheMode = v == 0 ? RunCacheMode::record : RunCacheMode::replay;
            swapVoiceState (voice.state);
            runAlgorithm (voice.type, voiceBuffer, channels, false);
            swapVoiceState (voice.state);
        }

        if (fadingVoices > 0)
            runCacheMode = RunCacheMode::replay;

        runAlgorithm (currentType, piece, channels, false);
        runCacheMode = RunCacheMode::off;

        if (fadingVoices > 0)
        {
            // out = current · (from + (1 − from) w) + Σ voice · from_v (1 − w), in voice order.
            const auto* curve = fadeCurve.data() + typeFadePosition;

            for (int c = 0; c < channels; ++c)
            {
                auto* out = piece.getWritePointer (c);

                for (int i = 0; i < n; ++i)
                    out[i] = (currentFrom + (1.0f - currentFrom) * curve[i]) * out[i];

                for (int v = 0; v < fadingVoices; ++v)
                {
                    const auto from = fadingVoice[(size_t) v].from;
                    const auto* y = fadingVoice[(size_t) v].output[(size_t) c].data();

                    for (int i = 0; i < n; ++i)
                        out[i] += from * (1.0f - curve[i]) * y[i];
                }
            }

            typeFadePosition += n;

            if (typeFadePosition >= fadeLength)
            {
                fadingVoices = 0;
                currentFrom = 1.0f;
            }
        }

        recombineLowBand (piece, channels);

        if (bypassFading)
        {
            // out = effect · (1 − share) + input · share, share = from + (target − from) w.
            const auto* curve = fadeCurve.data() + bypassFadePosition;
            const auto target = bypassTarget ? 1.0f : 0.0f;

            for (int c = 0; c < channels; ++c)
            {
                auto* out = piece.getWritePointer (c);
                const auto* dry = dryInput[(size_t) c].data();

                for (int i = 0; i < n; ++i)
                {
                    const auto share = bypassFrom + (target - bypassFrom) * curve[i];
                    out[i] = out[i] * (1.0f - share) + dry[i] * share;
                }
            }

            bypassFadePosition += n;

            if (bypassFadePosition >= fadeLength)
                bypassFrom = target;
        }
    }
}

void ModEngine::runPassthrough (juce::AudioBuffer<float>& buffer, int channels)
{
    const auto numSamples = buffer.getNumSamples();
    const auto* left = buffer.getReadPointer (0);
    const auto* right = channels > 1 ? buffer.getReadPointer (1) : left;

    // The delay lines and the phase keep running so a later switch to a wet mix is seamless.
    feedDelayLines (left, right, numSamples);

    for (int i = 0; i < numSamples; ++i)
        advancePhase();

    flangerFeedback = {};
    dcBlockPrevious = {};
    phaserFeedback = {};

    const auto v = lfoValue ((LfoShape) params.lfoShape, lfoPhase);
    publishDisplay (v, v);
}

void ModEngine::feedDelayLines (const float* left, const float* right, int numSamples) noexcept
{
    auto* l = delayLines[0].data();
    auto* r = delayLines[1].data();

    for (int done = 0; done < numSamples;)
    {
        const auto length = juce::jmin (numSamples - done, delayLength - writeIndex);
        std::memcpy (l + guardBefore + writeIndex, left + done, (size_t) length * sizeof (float));
        std::memcpy (r + guardBefore + writeIndex, right + done, (size_t) length * sizeof (float));
        done += length;
        writeIndex += length;

        if (writeIndex >= delayLength)
            writeIndex = 0;
    }

    // Mirror the far ends into the guards.
    for (auto* line : { l, r })
    {
        line[0] = line[delayLength];
        line[guardBefore + delayLength] = line[guardBefore];
        line[guardBefore + delayLength + 1] = line[guardBefore + 1];
    }
}

double ModEngine::lfoOffsetCycles() const noexcept
{
    return (double) juce::jlimit (0.0f, kavrel::settings::maxStereoPhaseDegrees, params.stereoPhaseDegrees) / 360.0;
}

void ModEngine::walkLfoPhases (FrameRun& run) noexcept
{
    const auto n = run.length;
    auto* phases = run.phases;

    // The phase walk gives exactly the phases of the sample-by-sample walk. While the phase stays
    // within one binade [2^e, 2^(e+1)) every addition rounds the increment to the same multiple of
    // that binade's ulp (unless the increment sits exactly halfway), so phase k is phase 0 plus k
    // such steps, exactly, and the run needs no serial chain. Otherwise it walks sample by sample.
    const auto start = lfoPhase;
    auto walkInParallel = false;
    auto step = 0.0;

    // Also below 1 cycle (the first cycles after a reset); the lower limit keeps the binade's ulp
    // (2^(b − 1075)) a normal double.
    if (start >= 0x1p-512 && start < 4096.0)
    {
        // start is normal: its biased exponent b puts it in [2^(b − 1023), 2^(b − 1022)).
        uint64_t bits;
        std::memcpy (&bits, &start, sizeof bits);
        const auto biased = (bits >> 52) & 0x7ff;
        const auto powerOfTwo = [] (uint64_t biasedExponent)
        {
            const auto b = biasedExponent << 52;
            double v;
            std::memcpy (&v, &b, sizeof v);
            return v;
        };
        const auto top = powerOfTwo (biased + 1);
        const auto ulp = powerOfTwo (biased - 52);
        step = (start + phaseIncrement) - start; // exact: both in the same binade
        walkInParallel = std::abs (phaseIncrement - step) != 0.5 * ulp && start + (double) (n + 1) * step < top;
    }

    if (walkInParallel)
    {
        for (int i = 0; i < n; ++i)
            phases[i] = start + (double) i * step;

        lfoPhase = start + (double) n * step;
    }
    else
    {
        auto phase = start;

        for (int i = 0; i < n; ++i)
        {
            phases[i] = phase;
            phase += phaseIncrement;

            if (phase >= 4096.0)
                phase -= 4096.0;
        }

        lfoPhase = phase;
    }

    // Padding for the pieces of the vectorised sine.
    for (int i = n; i < paddedLength (n); ++i)
        phases[i] = phases[n - 1];
}

bool ModEngine::lfoSinePiece (FrameRun& run, int piece, double offset) const noexcept
{
    const auto at = piece * lfoPiece;
    return kavrel::engine::sinePair (run.phases + at, lfoPiece, offset, run.lfoLeft + at, run.lfoRight + at);
}

void ModEngine::finishLfoRun (FrameRun& run, bool sinesDone) noexcept
{
    const auto n = run.length;
    const auto shape = (LfoShape) params.lfoShape;

    if (! sinesDone)
    {
        const auto offset = lfoOffsetCycles();

        for (int i = 0; i < n; ++i)
        {
            run.lfoLeft[i] = lfoValue (shape, run.phases[i]);
            run.lfoRight[i] = lfoValue (shape, run.phases[i] + offset);
        }
    }

    if (shape == LfoShape::Square || shape == LfoShape::Random)
    {
        // 2 ms edges on the Square and Random steps.
        const auto smoothing = (float) lfoSmoothCoefficient;
        auto sL = lfoSmoothState[0], sR = lfoSmoothState[1];

        for (int i = 0; i < n; ++i)
        {
            sL += (run.lfoLeft[i] - sL) * smoothing;
            sR += (run.lfoRight[i] - sR) * smoothing;
            run.lfoLeft[i] = sL;
            run.lfoRight[i] = sR;
        }

        lfoSmoothState = { sL, sR };
    }
}

void ModEngine::fillLfoRun (FrameRun& run) noexcept
{
    walkLfoPhases (run);

    const auto sinesDone = (LfoShape) params.lfoShape == LfoShape::Sine
                           && kavrel::engine::sinePair (run.phases, paddedLength (run.length), lfoOffsetCycles(),
                                                        run.lfoLeft, run.lfoRight);
    finishLfoRun (run, sinesDone);
}

void ModEngine::splitLowBand (juce::AudioBuffer<float>& buffer, int channels, float loCutHz)
{
    lowBandSplit = false;

    const auto numSamples = buffer.getNumSamples();

    if (! (loCutHz > 1.0f) || numSamples > (int) lowBand[0].size())
        return;

    const auto g = (float) (1.0 - std::exp (-6.283185307179586 * (double) loCutHz / sampleRate));

    for (int c = 0; c < channels; ++c)
    {
        auto* samples = buffer.getWritePointer (c);
        auto* low = lowBand[(size_t) c].data();
        auto s = loCutState[(size_t) c];

        for (int i = 0; i < numSamples; ++i)
        {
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

    forEachRun (buffer.getNumSamples(),
                [&] (int start, const FrameRun& run)
                {
                    auto* l = left + start;
                    auto* r = right != nullptr ? right + start : nullptr;
                    const auto n = run.length;

                    // Keeps the delay lines current (with the unprocessed input) for a later switch to chorus
                    // or flanger.
                    feedDelayLines (l, r != nullptr ? r : l, n);

                    if (bypassed)
                        return;

                    const auto gain = [] (float mix, float depth, float lfo) {
                        return kavrel::engine::tremoloMixedGain (
                            kavrel::engine::tremoloGain (lfo, juce::jlimit (0.0f, 1.0f, depth)), mix);
                    };

                    for (int i = 0; i < n; ++i)
                        l[i] *= gain (run.mix[i], run.depth[i], run.lfoLeft[i]);

                    if (r != nullptr)
                        for (int i = 0; i < n; ++i)
                            r[i] *= gain (run.mix[i], run.depth[i], run.lfoRight[i]);
                });
}

void ModEngine::publishDisplay (float lfoLeft, float lfoRight) noexcept
{
    const auto dc = juce::jlimit (0.0f, 1.0f, depthRamp.getCurrentValue());
    const auto isFlanger = params.effectType == (int32_t) EffectType::Flanger;

    const auto delayMs = kavrel::engine::delayMs (isFlanger, lfoLeft, dc);

    const auto period = phaseIncrement > 0.0 ? (float) (1.0 / (phaseIncrement * sampleRate)) : 2.0f;

    constexpr auto relaxed = std::memory_order_relaxed;
    display.phaseFraction.store ((float) (lfoPhase - std::floor (lfoPhase)), relaxed);
    display.phaseCycles.store ((float) lfoPhase, relaxed);
    display.lfoLeft.store (lfoLeft, relaxed);
    display.lfoRight.store (lfoRight, relaxed);
    display.delayMs.store (delayMs, relaxed);
    display.tremoloGainLeft.store (kavrel::engine::tremoloGain (lfoLeft, dc), relaxed);
    display.tremoloGainRight.store (kavrel::engine::tremoloGain (lfoRight, dc), relaxed);
    display.phaserCentreHz.store ((float) kavrel::engine::phaserCentreHz (lfoLeft, dc), relaxed);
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
