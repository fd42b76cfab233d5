#pragma once

#include "HostedPlugin.h"
#include "RenderPlayHead.h"
#include "SoundFileWriter.h"

#include <functional>

namespace kavrel::render
{
    // Audio to render: an audio file being read, or the demo in memory.
    struct RenderSource
    {
        int numChannels = 0;
        double sampleRate = 0.0;
        juce::int64 lengthInSamples = 0;

        // Fills the first `numSamples` of every channel of `destination` from sample `start`.
        // Never asked for samples beyond the length. Returns false on a read error.
        std::function<bool (juce::AudioBuffer<float>& destination, juce::int64 start, int numSamples)> read;

        // Why the last read failed, for the message.
        std::function<juce::String()> describeReadError;
    };

    struct RenderStats
    {
        float inputPeak = 0.0f; // linear, largest magnitude of all channels
        float outputPeak = 0.0f;
        juce::int64 outputLength = 0; // samples per channel
    };

    // Feeds the source block by block through the prepared plug-in, followed by `tailSamples` of
    // silence, and writes every output block. The play head moves on with each block. Fails on
    // read or write errors and when the plug-in produces non-finite samples.
    juce::Result render (HostedPlugin& plugin, RenderPlayHead& playHead, const RenderSource& source,
                         SoundFileWriter& writer, int blockSize, juce::int64 tailSamples, bool showProgress,
                         RenderStats& stats);
} // namespace kavrel::render
