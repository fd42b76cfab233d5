#pragma once

#include "RenderOptions.h"

namespace kavrel::render
{
    // The plug-in's factory presets as host parameter settings. The host sees a single program
    // ("Default"), so a host reaches a preset only by setting the four parameters. The table is
    // the plug-in's own (Source/Processor/FactoryPresets), compiled into the tool, so the two can
    // never drift apart.

    // The settings of the preset whose name matches (any letter case). Fails with the list of names.
    juce::Result findPresetSettings (const juce::String& name, std::vector<ParameterSetting>& settings);

    juce::StringArray getRenderPresetNames();
}
