#pragma once

#include "FactoryPresets.h"
#include "MeterSource.h"
#include "ParameterLayout.h"
#include "PresetMarker.h"
#include "UserPresetStore.h"

#include "Common/ABCompare.h"

#include "Engine/ModEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

class KavrelModAudioProcessor : public juce::AudioProcessor,
                                public MeterSource,
                                private juce::AsyncUpdater,
                                private juce::ValueTree::Listener
{
public:
    static constexpr int historySize = 256;

    KavrelModAudioProcessor();

    // userPresetFile: the user preset list this instance shares with every other instance.
    explicit KavrelModAudioProcessor (const juce::File& userPresetFile);

    ~KavrelModAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    void reset() override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // MeterSource [any thread]
    float getLevel (bool isOutput, int channel) override;

    // Copies the 256 history entries, oldest first. [any thread; may mix two blocks]
    void copyLevelHistory (std::array<float, historySize>& destination) const;

    // The engine's published values of the last block. [any thread]
    EngineDisplay getEngineDisplay() const { return engine.getDisplay(); }

    // Samples per history entry (one per millisecond of audio).
    int getHistoryStepLength() const noexcept { return historyStepLength; }

    // The settings snapshot the engine would get now, built from the four raw parameter values.
    // A raw value that is not a finite number, or a parameter that is missing, takes fallback's
    // value (the block routine passes the engine's previous snapshot). [any thread]
    ModParams buildModParams (const ModParams& fallback = {}) const;

    //==============================================================================
    //==============================================================================
    // Presets and A/B. [message thread unless marked]

    // Loads factory preset index (0..getNumFactoryPresets() - 1; others are ignored) as one
    // "Preset" undo step that restores values and marker together. [any thread: off the
    // message thread the values change at once and the marker follows there, without undo]
    void selectFactoryPreset (int index);

    // Marks the current settings as the user preset name, recording no undo step (the
    // settings already equal the preset just saved).
    void markUserPreset (const juce::String& name);

    // Applies the user preset name and marks it, as one "Preset" undo step. False when the
    // store has no such preset; nothing changes then.
    bool loadUserPreset (const juce::String& name);

    // Swaps A and B ("A/B" undo step) / copies the active slot over the other ("A>B").
    void toggleAB();
    void copyAB();

    // Pushes the preset's settings into the parameters; settings without a parameter are
    // skipped. No gesture, no transaction of its own. [any thread]
    void applyFactoryPreset (const FactoryPreset& preset);

    // Completes an off-thread factory selection now (writes its marker) instead of waiting for
    // the message loop. [message thread]
    void finishPendingPresetSelection() { handleUpdateNowIfNeeded(); }

    // Index of the last factory preset made current; may lie beyond this edition's list when a
    // state from another edition named it. [any thread]
    int getCurrentFactoryProgram() const noexcept { return currentProgram.load(); }

    //==============================================================================
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameters;
    UserPresetStore presetStore;
    kavrel::ABCompare abCompare;

private:
    // currentProgram follows the marker's factory index; the host hears of the change unless
    // a state restore caused it. [the thread that changed the marker]
    void syncProgramFromMarker();

    // Writes the parameters' latest values into the tree (the tree offers this only through
    // copyState), so pending edits land in the transaction that is open now.
    void flushParametersToTree();

    // replaceState, after giving every parameter the new tree does not describe (no child, no
    // "value", or a value that is not a finite number) its current value. [any thread]
    void replaceParameterState (juce::ValueTree newState);

    void handleAsyncUpdate() override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    // Shared by processBlock and processBlockBypassed. [audio thread]
    void processBlockInternal (juce::AudioBuffer<float>& buffer, bool bypassed);
    TransportInfo readTransport();

    std::atomic<int> pendingProgram { -1 };
    bool restoringState = false;

    ModEngine engine;

    std::atomic<int> currentProgram { 0 };

    std::array<std::atomic<float>, 2> inputPeak {};
    std::array<std::atomic<float>, 2> outputPeak {};
    std::array<std::atomic<float>, historySize> levelHistory {};
    std::atomic<int> historyWriteIndex { 0 };
    int historyStepLength = 48;
    int historyCounter = 0;
    float historyAccumulator = 0.0f;

    std::atomic<float>* rawType = nullptr;
    std::atomic<float>* rawRate = nullptr;
    std::atomic<float>* rawDepth = nullptr;
    std::atomic<float>* rawMix = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavrelModAudioProcessor)
};
