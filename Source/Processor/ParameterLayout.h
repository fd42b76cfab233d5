#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in's parameter vocabulary, declared once. The four host parameters live in the
// parameter tree; the six fixed settings are known by id only and never appear in the tree.
namespace kavrel::ids
{
    inline constexpr const char* type = "type";
    inline constexpr const char* rate = "rate";
    inline constexpr const char* depth = "depth";
    inline constexpr const char* mix = "mix";

    inline constexpr const char* feedback = "feedback";
    inline constexpr const char* stereo = "stereo";
    inline constexpr const char* sync = "sync";
    inline constexpr const char* shape = "shape";
    inline constexpr const char* stages = "stages";
    inline constexpr const char* locut = "locut";

    // Root type of the parameter tree.
    inline constexpr const char* paramsRoot = "PARAMS";
}

// The four host parameters in layout order: id and the name a host shows (and kavrel-render's
// option names: --<id>, --set <name>=...).
struct HostParameter
{
    const char* id;
    const char* name;
};

inline constexpr std::array<HostParameter, 4> hostParameters { { { kavrel::ids::type, "Type" },
                                                                 { kavrel::ids::rate, "Rate" },
                                                                 { kavrel::ids::depth, "Depth" },
                                                                 { kavrel::ids::mix, "Mix" } } };

// The ten setting ids in settings order (presets, A/B slots, editor, ModParams).
const juce::StringArray& getSettingIds();

// The four host parameter ids, in layout order.
const juce::StringArray& getParameterIds();

// The six fixed-setting ids and the values this edition fixes them at.
struct FixedSetting
{
    const char* id;
    float value;
};
const std::array<FixedSetting, 6>& getFixedSettings();

// Shared choice lists: their indices are the setting values everywhere.
extern const juce::StringArray typeChoices;
extern const juce::StringArray syncChoices;
extern const juce::StringArray shapeChoices;
extern const juce::StringArray stagesChoices;

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
