#include "ParameterLayout.h"

#include "Common/FiniteFloat.h"
#include "Common/SnappedChoice.h"
#include "Engine/ModLaws.h"

const juce::StringArray typeChoices { "Chorus", "Flanger", "Phaser", "Tremolo" };
const juce::StringArray syncChoices { "Off", "1/1", "1/2", "1/4", "1/4T", "1/8", "1/8T", "1/16", "1/32" };
const juce::StringArray shapeChoices { "Sine", "Triangle", "Square", "Random" };
const juce::StringArray stagesChoices = []
{
    juce::StringArray choices;

    for (auto count : kavrel::engine::phaserStageCounts)
        choices.add (juce::String (count));

    return choices;
}();

const juce::StringArray& getSettingIds()
{
    static const juce::StringArray ids { "type", "rate", "depth", "mix", "feedback",
                                         "stereo", "sync", "shape", "stages", "locut" };
    return ids;
}

const juce::StringArray& getParameterIds()
{
    static const juce::StringArray ids { "type", "rate", "depth", "mix" };
    return ids;
}

const std::array<FixedSetting, 6>& getFixedSettings()
{
    static const std::array<FixedSetting, 6> fixed { { { kavrel::ids::feedback, 0.0f },
                                                       { kavrel::ids::stereo, 90.0f },
                                                       { kavrel::ids::sync, 0.0f },
                                                       { kavrel::ids::shape, 0.0f },
                                                       { kavrel::ids::stages, 1.0f },
                                                       { kavrel::ids::locut, 0.0f } } };
    return fixed;
}

namespace
{
    // Below 10 Hz two decimals, from 10 Hz one: "0.50 Hz", "9.99 Hz", "10.0 Hz".
    juce::String rateText (float hz, int)
    {
        return juce::String (hz, hz < 10.0f ? 2 : 1) + " Hz";
    }

    // Rounded to the nearest integer, halves to even: "50 %".
    juce::String percentText (float percent, int)
    {
        return juce::String ((int) std::nearbyint (percent)) + " %";
    }
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using Float = kavrel::FiniteFloat;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<kavrel::SnappedChoice> (juce::ParameterID { kavrel::ids::type, 1 },
                                                         "Type", typeChoices, 0,
                                                         juce::AudioParameterChoiceAttributes {}));

    layout.add (std::make_unique<Float> (juce::ParameterID { kavrel::ids::rate, 1 }, "Rate",
                                         juce::NormalisableRange<float> (0.05f, 10.0f, 0.01f, 0.35f, false),
                                         0.5f,
                                         juce::AudioParameterFloatAttributes().withStringFromValueFunction (rateText)));

    for (auto [id, name] : { std::pair { kavrel::ids::depth, "Depth" }, std::pair { kavrel::ids::mix, "Mix" } })
        layout.add (std::make_unique<Float> (juce::ParameterID { id, 1 }, name,
                                             juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f, 1.0f, false),
                                             50.0f,
                                             juce::AudioParameterFloatAttributes().withStringFromValueFunction (percentText)));

    return layout;
}
