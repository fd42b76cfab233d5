#pragma once

#include "AudioFileFormat.h"
#include "RenderOptions.h"
#include "Renderer.h"

#include <functional>
#include <memory>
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
    juce::Result chooseOutputEncoding (const RenderOptions& options, const juce::File& output,
                                       OutputEncoding& encoding);

    // Checks everything, then renders into a temporary file beside the output and moves it into
    // place. Nothing is written or replaced when any check fails. `onStarted` runs once the plug-in
    // is ready, before the audio, and says whether to show progress on stderr. [message thread]
    juce::Result runRenderJob (const RenderOptions& options, const juce::File& bundle, const RenderJob& job,
                               RunFiles& runFiles, const std::function<bool (const RenderJobReport&)>& onStarted,
                               RenderJobReport& report);

    // One job cut where its threads change, so that a batch can render several files at once, each
    // through an instance of its own: prepare() and finish() on the message thread, render() on
    // any one thread in between. runRenderJob() is the three in a row.
    class PreparedRenderJob
    {
    public:
        PreparedRenderJob();
        ~PreparedRenderJob();

        // Checks everything, opens the input, loads and prepares a plug-in instance with the
        // settings and creates the temporary output file beside the output. `onStarted` says
        // whether to show progress. [message thread]
        juce::Result prepare (const RenderOptions& options, const juce::File& bundle, const RenderJob& job,
                              const RunFiles& runFiles, const std::function<bool (const RenderJobReport&)>& onStarted,
                              RenderJobReport& report);

        // Renders into a temporary file beside the output, filling the report that prepare() was
        // given. Once, after a prepare() that succeeded. [any one thread]
        juce::Result render();

        // Releases and unloads the plug-in instance (finish() does it too). [message thread]
        void releasePlugin();

        // Moves a rendered file into place and adds it to runFiles; on failure, and when the job
        // is destroyed unfinished, its temporary file is deleted. [message thread]
        juce::Result finish (RunFiles& runFiles);

    private:
        struct State;
        std::unique_ptr<State> state;

        JUCE_DECLARE_NON_COPYABLE (PreparedRenderJob)
    };

    // Applies the options' preset, single settings and bypass to a loaded plug-in. [message thread]
    juce::Result applySettings (HostedPlugin& plugin, const RenderOptions& options);

    juce::File resolvePath (const juce::String& path);
} // namespace kavrel::render
