#pragma once

#include "FactoryPresets.h"
#include "MeterSource.h"
#include "ParameterLayout.h"
#include "UserPresetStore.h"

#include "Common/ABCompare.h"
#include "Common/PresetMarker.h"

#include "Engine/ModEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

class KavrelModAudioProcessor : public juce::AudioProcessor,
                                public MeterSource,
                                private juce::AsyncUpdater,
                                private juce::ValueTree::Listener,
                                private juce::AudioProcessorParameter::Listener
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

    // Defined with the editor (Editor/KavrelModAudioProcessorEditor.cpp), the layer above this
    // one: the processor's own code never includes the editor. [message thread]
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    // [any thread] The parameter tree has one writer, the message thread. There a save copies the
    // live tree and a restore is applied at once. On another thread a save serialises the state
    // the message thread last published (with the parameters' latest values), and a restore sets
    // the parameters at once and hands the rest to the message thread; until it is applied there,
    // a save returns the restored state. With no message manager the calling thread is the writer.
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Applies a state restored on another thread now instead of waiting for the message loop.
    // Every operation below starts with it, so a restore made before comes first. [message thread]
    void finishPendingStateRestore();

    // True while a restore made on another thread waits for the message thread. [any thread]
    bool hasPendingStateRestore() const;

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

    // The undo manager's undo and redo; false when there was nothing to do.
    bool undo();
    bool redo();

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
    // The undo manager is used on the message thread only.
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

    // Gives every parameter newState does not describe (no child, no "value", or a value that is
    // not a finite number) its value in currentState (a parameter tree root), and stores each
    // other value as the parameter will hold it. [any thread]
    void describeEveryParameter (juce::ValueTree& newState, const juce::ValueTree& currentState) const;

    // Complete saved-state document ("KavrelState") of the parts given. [any thread]
    static juce::ValueTree makeDocument (int program, int slot, juce::ValueTree params,
                                         const juce::ValueTree& inactive);

    // The live state as a save would write it, without flushing the parameters into the tree
    // (a save's flush writes just these values). [message thread]
    juce::ValueTree makeLiveDocument() const;

    // The real value a save writes for parameter: the one the tree's flush would write or, while
    // a handed-over restore waits or is applied (handOverPending), a value set since it was handed
    // over that applying it reset and will set again. [any thread]
    float latestValue (const juce::RangedAudioParameter& parameter, bool handOverPending) const;

    // Writes each parameter's latestValue into the child of params that JUCE's tree would bind to
    // it (the last child naming it), where the two differ, as the tree's flush does. [any thread]
    void takeLatestValues (juce::ValueTree& params, bool handOverPending) const;

    // The restore waiting for the message thread (invalid: none). [any thread]
    juce::ValueTree getPendingDocument() const;

    // A copy of document with each parameter's latest value (takeLatestValues). [any thread]
    juce::ValueTree withLatestValues (const juce::ValueTree& document, bool handOverPending) const;

    // The state a save on a thread other than the message thread writes: a pending restore's
    // document, else the published one, with the parameters' latest values. [any thread]
    juce::ValueTree readDocumentOffMessageThread() const;

    // What restoring xml onto baseline (a document as makeDocument makes it) leaves, as a save
    // would write it afterwards; invalid when xml's root is neither "KavrelState" nor "PARAMS".
    // replacesParameters tells whether the restore brings a parameter tree. Changes nothing.
    // [any thread]
    juce::ValueTree prepareRestore (const juce::XmlElement& xml, const juce::ValueTree& baseline,
                                    bool& replacesParameters) const;

    // Makes the live state equal to a prepared document: the parameter tree (replaced, which also
    // clears the undo history, when replacesParameters), currentProgram and both A/B slots,
    // without a program-change notification. [the tree's writer]
    void applyRestore (const juce::ValueTree& document, bool replacesParameters);

    // Sets every parameter to its value in a prepared document, as the tree will once the
    // document is applied. [any thread]
    void pushParameterValues (const juce::ValueTree& document);

    // True on the message thread, and on any thread while no message manager exists.
    static bool isTreeWriterThread();

    // Publishes the live state for saves on other threads. [message thread]
    void publishState();

    // Brackets one operation of the message thread: saves on other threads meanwhile take the
    // state published before it, and the state is published once, at its end.
    class ScopedEdit
    {
    public:
        explicit ScopedEdit (KavrelModAudioProcessor& owner);
        ~ScopedEdit();

    private:
        KavrelModAudioProcessor& processor;
        JUCE_DECLARE_NON_COPYABLE (ScopedEdit)
    };

    // Publishes the state, unless an operation is running (its end publishes). [message thread]
    void stateChanged();

    // Records the values threads give parameters, except those a restore sets itself, so that
    // applying a handed-over restore cannot undo a value set since it was handed over. [any
    // thread; never locks]
    void parameterValueChanged (int parameterIndex, float newValue) override;

    // Starts the record of parameterValueChanged afresh. [any thread]
    void forgetValuesSetSinceHandOver();
    void parameterGestureChanged (int, bool) override {}

    void handleAsyncUpdate() override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    // Shared by processBlock and processBlockBypassed. [audio thread]
    void processBlockInternal (juce::AudioBuffer<float>& buffer, bool bypassed);
    TransportInfo readTransport();

    std::atomic<int> pendingProgram { -1 };

    // Set while a restore is applied; only the tree's writer touches it. [the tree's writer]
    bool restoringState = false;

    // The document saves on other threads start from; replaced, never modified, by the message
    // thread after every change. editGeneration is odd while an operation of the message thread
    // runs (ScopedEdit).
    mutable juce::CriticalSection publishedLock;
    juce::ValueTree publishedDocument;
    std::atomic<juce::uint32> editGeneration { 0 };
    int editDepth = 0; // [message thread]

    // A restore made on another thread, waiting for the message thread (invalid: none).
    mutable juce::CriticalSection handOverLock;
    juce::ValueTree pendingDocument;
    bool pendingReplacesParameters = false;
    bool applyingHandOver = false; // [message thread]

    // The thread setting the parameters for a restore on another thread, while it does; the
    // message thread while it applies the hand-over; and per parameter index the last normalised
    // value any other thread set since the latest such restore set the parameters (NaN: none;
    // read only while a hand-over waits or is applied).
    std::atomic<juce::Thread::ThreadID> restoringThread { nullptr };
    std::atomic<juce::Thread::ThreadID> handOverThread { nullptr };
    std::unique_ptr<std::atomic<float>[]> valuesSetSinceHandOver;

    ModEngine engine;

    std::atomic<int> currentProgram { 0 };

    std::array<std::atomic<float>, 2> inputPeak {};
    std::array<std::atomic<float>, 2> outputPeak {};
    std::array<std::atomic<float>, historySize> levelHistory {};
    std::atomic<int> historyWriteIndex { 0 };
    int historyStepLength = 48;
    int historyCounter = 0;
    float historyAccumulator = 0.0f;

    // Every ranged parameter, in the processor's order. [any thread; fixed after construction]
    juce::Array<juce::RangedAudioParameter*> rangedParameters;

    std::atomic<float>* rawType = nullptr;
    std::atomic<float>* rawRate = nullptr;
    std::atomic<float>* rawDepth = nullptr;
    std::atomic<float>* rawMix = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavrelModAudioProcessor)
};
