// What the graph and the meters tell assistive technology: a title (set by the editor), their
// captions as the description and their readouts as a read-only value.
#include "Common/AccessibleControls.h"
#include "LevelMeter.h"
#include "ModGraph.h"

#include "Engine/ModLaws.h"

#include <cmath>

namespace
{
    // A fraction such as -0.35 becomes ", feedback -35 %". The 0.005 limit matches the rounding: a
    // value that would read as 0 % gives an empty string instead, so callers append the result
    // without testing it.
    juce::String feedbackPart (float feedback)
    {
        if (std::abs (feedback) > 0.005f)
            return ", feedback " + juce::String (juce::roundToInt (100.0f * feedback)) + " %";

        return {};
    }

    // A description that follows the settings: the framework asks for it when it is read.
    class GraphHandler : public kavrel::access::ReadOnlyValueHandler
    {
    public:
        // The lambda and the member both refer to the graph itself, not to a copy of its settings,
        // so a query reads the values of that moment. The handler must not outlive the graph.
        explicit GraphHandler (ModGraph& g)
            : ReadOnlyValueHandler (g, juce::AccessibilityRole::image,
                                    [&g] { return ModGraph::accessibleReadout (g.getParams(), g.getDisplay()); }),
              graph (g)
        {}

        juce::String getDescription() const override { return ModGraph::accessibleCaption (graph.getParams()); }

    private:
        ModGraph& graph;
    };
} // namespace

juce::String ModGraph::accessibleCaption (const ModParams& p)
{
    juce::String view;

    // A type value outside the enum takes the Chorus text through default. Phaser alone puts a
    // setting into its sentence, the stage count looked up from the index.
    switch ((EffectType) p.effectType)
    {
    case EffectType::Phaser:
    {
        const auto stages = kavrel::engine::phaserStageCount (p.phaserStagesIndex);
        view = "NOTCHES  -  " + juce::String (stages) + " all-pass stages sweeping left and right";
        break;
    }
    case EffectType::Tremolo: view = "VOLUME  -  the shaded area is the sound that is actually coming out"; break;
    case EffectType::Flanger: view = "DELAY  -  short and fast (that is what makes it a flanger)"; break;
    case EffectType::Chorus:
    default: view = "DELAY  -  around 9 ms (that is what makes it a chorus)"; break;
    }

    return "LFO  -  solid = left, dotted = right. " + view;
}

juce::String ModGraph::accessibleReadout (const ModParams& p, const EngineDisplay& d)
{
    // The LFO panel's info text up to the shape: "0.50 Hz" or "SYNC 1/4".
    auto text = "LFO " + lfoInfoText (p, d).upToFirstOccurrenceOf ("   ", false, false);

    switch ((EffectType) p.effectType)
    {
    case EffectType::Phaser:
        // The first test turns away zero, negative numbers and NaN, the second infinity; the notch
        // part is then left out and the rest is still read.
        if (d.phaserCentreHz > 0.0f && std::isfinite (d.phaserCentreHz))
            text << ", notches at " << juce::roundToInt (d.phaserCentreHz) << " Hz";

        return text + feedbackPart (p.feedback);
    // Tremolo reports the left channel's gain after the mix, so a mixed gain of 0.5 reads "volume
    // 50 %". Feedback is not mentioned for this type.
    case EffectType::Tremolo:
        return text + ", volume "
               + juce::String (juce::roundToInt (100.0f * kavrel::engine::tremoloMixedGain (d.tremoloGainLeft, p.mix)))
               + " %";
    case EffectType::Chorus:
    case EffectType::Flanger:
    default: return text + ", delay " + juce::String (d.delayMs, 2) + " ms" + feedbackPart (p.feedback);
    }
}

std::unique_ptr<juce::AccessibilityHandler> ModGraph::createAccessibilityHandler()
{
    return std::make_unique<GraphHandler> (*this);
}

juce::String LevelMeter::accessibleReadout() const
{
    // Takes the text already on the two readouts, so what is spoken agrees with what is drawn.
    return "IN " + inputReadout.getText() + " dB, OUT " + outputReadout.getText() + " dB";
}

std::unique_ptr<juce::AccessibilityHandler> LevelMeter::createAccessibilityHandler()
{
    return std::make_unique<kavrel::access::ReadOnlyValueHandler> (*this, juce::AccessibilityRole::progressBar,
                                                                   [this] { return accessibleReadout(); });
}
