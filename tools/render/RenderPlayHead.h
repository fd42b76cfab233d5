#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kavrel::render
{
    // The transport of an offline render: always playing, at a fixed tempo in 4/4, starting at a
    // given quarter-note position and moving on by each rendered block.
    class RenderPlayHead : public juce::AudioPlayHead
    {
    public:
        RenderPlayHead (double sampleRate, double bpm, double startPpq);

        // [audio thread] Called by the plug-in during each block.
        juce::Optional<PositionInfo> getPosition() const override;

        // Back to the first sample.
        void rewind() noexcept { samplePosition = 0; }

        // Moves the transport past a block that has been processed.
        void advance (int numSamples) noexcept { samplePosition += numSamples; }

        double getPpqAt (juce::int64 sample) const noexcept;

    private:
        double sampleRate;
        double bpm;
        double startPpq;
        juce::int64 samplePosition = 0;
    };
}
