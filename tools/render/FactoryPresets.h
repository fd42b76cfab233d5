#pragma once

#include "RenderOptions.h"

namespace kavrel::render
{
    // The plug-in's factory presets of this edition as host parameter settings. The host sees a
    // single program ("Default"), so a host reaches them only by setting the four parameters;
    // keep this table in step with the plug-in's own preset table.
    struct RenderPreset
    {
        const char* name;
        const char* type;  // a choice of "Type"
        const char* rate;  // Hz
        const char* depth; // percent
        const char* mix;   // percent
    };

    const std::vector<RenderPreset>& getRenderPresets();

    // The settings of the preset whose name matches (any letter case). Fails with the list of names.
    juce::Result findPresetSettings (const juce::String& name, std::vector<ParameterSetting>& settings);

    juce::StringArray getRenderPresetNames();
}
