/*
 * Converts a count of rendered samples into the musical position reported to the plug-in, so the
 * transport follows the audio processed, not the clock.
 */
#include "RenderPlayHead.h"

#include <cmath>

namespace kavrel::render
{
    RenderPlayHead::RenderPlayHead (double rate, double tempo, double ppqAtStart)
        : sampleRate (rate), bpm (tempo), startPpq (ppqAtStart)
    {}

    double RenderPlayHead::getPpqAt (juce::int64 sample) const noexcept
    {
        // At 48000 Hz and 120 BPM, sample 24000 is 0.5 s in, so 1 quarter note past startPpq.
        return startPpq + (double) sample / sampleRate * bpm / 60.0;
    }

    juce::Optional<juce::AudioPlayHead::PositionInfo> RenderPlayHead::getPosition() const
    {
        const auto ppq = getPpqAt (samplePosition);

        PositionInfo info;
        info.setIsPlaying (true);
        info.setIsRecording (false);
        info.setIsLooping (false);
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setPpqPosition (ppq);
        // Bars count from position 0, not from startPpq: 5.5 gives 4, and floor takes -1 to -4.
        info.setPpqPositionOfLastBarStart (std::floor (ppq / 4.0) * 4.0);
        info.setTimeInSamples (samplePosition);
        info.setTimeInSeconds ((double) samplePosition / sampleRate);
        return info;
    }
}
