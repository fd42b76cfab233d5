#pragma once

#include "AudioFileFormat.h"
#include "RenderOptions.h"
#include "Renderer.h"

#include <functional>
#include <vector>

namespace kavrel::render
{
    // One render: an input file (or the demo) through a freshly loaded plug-in into one output file.
    struct RenderJob
    {
        juce::File input; // ignored for the demo
        bool demo = false;
        juce::File output;
    };

    // What a job did, for the lines the caller prints.
    struct RenderJobReport
    {
        juce::String pluginIdentity, settings, inputDescription;
        int numChannels = 0;
        double sampleRate = 0.0;
        juce::int64 inputLength = 0, tailSamples = 0;
        OutputEncoding encoding;
        RenderStats stats;
        juce::int64 numClipped = 0;
        juce::StringArray warnings;
    };

    // Files other jobs of the same run read or wrote; a job never writes over any of them.
    struct RunFiles
    {
        std::vector<juce::File> inputs;
        std::vector<std::pair<juce::File, juce::File>> written; // output, its input
    };

    // The output's encoding from --format or the output's extension and --bits / --no-dither.
    juce::Result chooseOutputEncoding (const RenderOptions& options, const juce::File& output, OutputEncoding& encoding);

    // Checks everything, then renders into a temporary file beside the output and moves it into
    // place. Nothing is written or replaced when any check fails. `onStarted` runs once the plug-in
    // is ready, before the audio, and says whether to show progress on stderr. [message thread]
    juce::Result runRenderJob (const RenderOptions& options,
                               const juce::File& bundle,
                               const RenderJob& job,
                               RunFiles& runFiles,
                               const std::function<bool (const RenderJobReport&)>& onStarted,
                               RenderJobReport& report);

    // Applies the options' preset, single settings and bypass to a loaded plug-in. [message thread]
    juce::Result applySettings (HostedPlugin& plugin, const RenderOptions& options);

    juce::File resolvePath (const juce::String& path);
} // namespace kavrel::render
