/*
 * Defines the plug-in's settings and splits them in two: four that the host can change and six
 * listed with their ModParams defaults. hostParameters feeds both getParameterIds() and
 * createParameterLayout(), so IDs and order agree between them. The ID and fixed-value lists are
 * function-local statics, built on first call and returned by reference, while the choice lists
 * are globals set up at load time.
 */
#include "ParameterLayout.h"

#include "Common/FiniteFloat.h"
#include "Common/SnappedChoice.h"
#include "Engine/ModLaws.h"
#include "Engine/ModParams.h"

// A choice's position is its value: Phaser is 2, and the LV2 port exports the same indices.
// Reordering would make saved sessions select another effect.
const juce::StringArray typeChoices { "Chorus", "Flanger", "Phaser", "Tremolo" };
const juce::StringArray syncChoices { "Off", "1/1", "1/2", "1/4", "1/4T", "1/8", "1/8T", "1/16", "1/32" };
const juce::StringArray shapeChoices { "Sine", "Triangle", "Square", "Random" };
const juce::StringArray stagesChoices = []
{
    // Labels come from the engine's own counts, so both lists keep the same length and order.
    juce::StringArray choices;

    for (auto count : kavrel::engine::phaserStageCounts)
        choices.add (juce::String (count));

    return choices;
}();

const juce::StringArray& getSettingIds()
{
    static const juce::StringArray ids { kavrel::ids::type, kavrel::ids::rate,     kavrel::ids::depth,
                                         kavrel::ids::mix,  kavrel::ids::feedback, kavrel::ids::stereo,
                                         kavrel::ids::sync, kavrel::ids::shape,    kavrel::ids::stages,
                                         kavrel::ids::locut };
    return ids;
}

const juce::StringArray& getParameterIds()
{
    // This order also sets the LV2 port numbers: the first ID gets port 5.
    static const juce::StringArray ids = []
    {
        juce::StringArray list;

        for (const auto& parameter : hostParameters)
            list.add (parameter.id);

        return list;
    }();

    return ids;
}

const std::array<FixedSetting, 6>& getFixedSettings()
{
    // This edition fixes them at their defaults.
    constexpr ModParams defaults;
    // Values are on the ModParams scale, not converted to percent as depth and mix are for the
    // host.
    static const std::array<FixedSetting, 6> fixed { { { kavrel::ids::feedback, defaults.feedback },
                                                       { kavrel::ids::stereo, defaults.stereoPhaseDegrees },
                                                       { kavrel::ids::sync, (float) defaults.syncDivision },
                                                       { kavrel::ids::shape, (float) defaults.lfoShape },
                                                       { kavrel::ids::stages, (float) defaults.phaserStagesIndex },
                                                       { kavrel::ids::locut, defaults.loCutHz } } };
    return fixed;
}

namespace
{
    // Below 10 Hz two decimals, from 10 Hz one: "0.50 Hz", "9.99 Hz", "10.0 Hz".
    juce::String rateText (float hz, int) { return juce::String (hz, hz < 10.0f ? 2 : 1) + " Hz"; }

    // Rounded to the nearest integer, halves to even: "50 %".
    juce::String percentText (float percent, int) { return juce::String ((int) std::nearbyint (percent)) + " %"; }
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using Float = kavrel::FiniteFloat;
    using kavrel::settings::maxRateHz, kavrel::settings::minRateHz;
    constexpr ModParams defaults;
    // Bound by position, so the table needs exactly four entries in this order. A different count
    // does not compile, but a swap would give a parameter the wrong range.
    const auto& [type, rate, depth, mix] = hostParameters;
    jassert (typeChoices.size() == kavrel::settings::effectTypeCount);
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<kavrel::SnappedChoice> (juce::ParameterID { type.id, 1 }, type.name, typeChoices,
                                                         defaults.effectType, juce::AudioParameterChoiceAttributes {}));

    // The 0.35 skew gives low rates more of the slider: halfway along, 0.5^(1/0.35) is about 0.14,
    // so the rate is 14 % of the way from minimum to maximum.
    layout.add (std::make_unique<Float> (
        juce::ParameterID { rate.id, 1 }, rate.name,
        juce::NormalisableRange<float> ((float) minRateHz, (float) maxRateHz, 0.01f, 0.35f, false), defaults.rateHz,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction (rateText)));

    // Percent of the engine's 0..1.
    for (auto [parameter, defaultValue] : { std::pair { depth, defaults.depth }, std::pair { mix, defaults.mix } })
        layout.add (std::make_unique<Float> (
            juce::ParameterID { parameter.id, 1 }, parameter.name,
            juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f, 1.0f, false), defaultValue * 100.0f,
            juce::AudioParameterFloatAttributes().withStringFromValueFunction (percentText)));

    return layout;
}
