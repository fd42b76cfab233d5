#include "KavrelModAudioProcessorEditor.h"

// The processor's one reference to its editor, made here so that the processor's layer never
// includes the editor's headers. [message thread]
juce::AudioProcessorEditor* KavrelModAudioProcessor::createEditor()
{
    finishPendingStateRestore();
    return new KavrelModAudioProcessorEditor (*this);
}
