#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kavrel::render
{
    // The built-in demo: 4 s of plucked saw-like arpeggios over Am, F, C and G with a soft sine
    // pad, stereo (plucks alternate left and right of centre), peak at -6 dBFS. The same every run.
    struct DemoSignal
    {
        static constexpr double sampleRate = 48000.0;
        static constexpr double lengthSeconds = 4.0;
        static constexpr int numChannels = 2;

        static juce::AudioBuffer<float> create();
    };
}
