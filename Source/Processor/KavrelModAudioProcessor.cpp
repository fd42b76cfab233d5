#include "KavrelModAudioProcessor.h"

#include "Common/ParameterValue.h"
#include "Common/Platform.h"
#include "Common/SafeXml.h"
#include "Common/StoredIds.h"

#include "Editor/KavrelModAudioProcessorEditor.h"

#include <cmath>

namespace
{
    using namespace kavrel::stored;

    const juce::String pluginName { "KAVREL MOD Free" };

    const juce::Identifier stateType { "KavrelState" };
    const juce::Identifier currentProgramProperty { "currentProgram" };

    // Largest magnitude of one channel of the block; non-finite peaks read as 0.
    float blockPeak (const juce::AudioBuffer<float>& bus, int channel)
    {
        const auto numChannels = bus.getNumChannels();
        const auto numSamples = bus.getNumSamples();

        if (numChannels < 1 || numSamples < 1)
            return 0.0f;

        const auto peak = bus.getMagnitude (juce::jmin (channel, numChannels - 1), 0, numSamples);
        return std::isfinite (peak) ? peak : 0.0f;
    }
}

KavrelModAudioProcessor::KavrelModAudioProcessor()
    : KavrelModAudioProcessor (UserPresetStore::getDefaultPresetFile())
{
}

KavrelModAudioProcessor::KavrelModAudioProcessor (const juce::File& userPresetFile)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, &undoManager, kavrel::ids::paramsRoot, createParameterLayout()),
      presetStore (parameters, userPresetFile),
      abCompare (parameters)
{
    for (auto& p : inputPeak) p.store (0.0f, std::memory_order_relaxed);
    for (auto& p : outputPeak) p.store (0.0f, std::memory_order_relaxed);
    for (auto& h : levelHistory) h.store (0.0f, std::memory_order_relaxed);

    rawType = parameters.getRawParameterValue (kavrel::ids::type);
    rawRate = parameters.getRawParameterValue (kavrel::ids::rate);
    rawDepth = parameters.getRawParameterValue (kavrel::ids::depth);
    rawMix = parameters.getRawParameterValue (kavrel::ids::mix);

    // A fresh instance shows "Init", whose values are the defaults. Written before listening, so
    // the host hears nothing of it.
    writePresetMarker ({ 0, {} }, parameters.state, nullptr);
    parameters.state.addListener (this);

    abCompare.onChanged = [this]
    { updateHostDisplay (ChangeDetails {}.withNonParameterStateChanged (true)); };

    // A and B start out identical.
    abCompare.reset();
}

KavrelModAudioProcessor::~KavrelModAudioProcessor()
{
    parameters.state.removeListener (this);
    cancelPendingUpdate();
}

//==============================================================================
const juce::String KavrelModAudioProcessor::getName() const { return pluginName; }

double KavrelModAudioProcessor::getTailLengthSeconds() const { return 0.3; }
bool KavrelModAudioProcessor::acceptsMidi() const { return false; }
bool KavrelModAudioProcessor::producesMidi() const { return false; }
bool KavrelModAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* KavrelModAudioProcessor::createEditor()
{
    return new KavrelModAudioProcessorEditor (*this);
}

bool KavrelModAudioProcessor::hasEditor() const { return true; }

// The host sees one program; factory presets are reached through the editor.
int KavrelModAudioProcessor::getNumPrograms() { return 1; }
int KavrelModAudioProcessor::getCurrentProgram() { return 0; }
void KavrelModAudioProcessor::setCurrentProgram (int) {}
const juce::String KavrelModAudioProcessor::getProgramName (int) { return "Default"; }
void KavrelModAudioProcessor::changeProgramName (int, const juce::String&) {}

bool KavrelModAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
// The saved state: the binary XML wrapper around
//   <KavrelState currentProgram abSlot> <PARAMS .../> <ABInactive><PARAMS .../></ABInactive> </KavrelState>
// [any thread] The tree's lock (inside copyState / replaceState) and the A/B lock (inside
// writeTo / readFrom) are taken one after the other, never together.
void KavrelModAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state { stateType };
    state.setProperty (currentProgramProperty, currentProgram.load(), nullptr);
    state.appendChild (parameters.copyState(), nullptr);
    abCompare.writeTo (state);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void KavrelModAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = kavrel::SafeXml::parseBinary (data, sizeInBytes);

    if (xml == nullptr)
        return;

    // The host restored this state itself; it needs no program-change notification for it.
    const juce::ScopedValueSetter<bool> restoring (restoringState, true);

    if (xml->hasTagName (stateType.toString()))
    {
        const auto state = juce::ValueTree::fromXml (*xml);

        if (const auto params = state.getChildWithName (parameters.state.getType()); params.isValid())
            replaceParameterState (params.createCopy());

        const auto program = (int) state.getProperty (currentProgramProperty, 0);
        currentProgram.store (juce::jlimit (0, juce::jmax (0, getNumFactoryPresets() - 1), program));

        if (! parameters.state.hasProperty (kavrel::ids::presetProgram))
            writePresetMarker ({ currentProgram.load(), {} }, parameters.state, nullptr);

        abCompare.readFrom (state);
    }
    else if (xml->hasTagName (parameters.state.getType().toString()))
    {
        // The older form: a bare parameter tree. Both slots then hold it.
        replaceParameterState (juce::ValueTree::fromXml (*xml));
        currentProgram.store (0);

        if (! parameters.state.hasProperty (kavrel::ids::presetProgram))
            writePresetMarker ({ 0, {} }, parameters.state, nullptr);

        abCompare.reset();
    }

    syncProgramFromMarker();
}

void KavrelModAudioProcessor::replaceParameterState (juce::ValueTree newState)
{
    // JUCE's replaceState gives a parameter that has no child in the new tree, or a child without
    // a "value", its default. A state that says nothing about a parameter leaves it as it is, so
    // such a parameter gets its current value written in first. A value that is not a finite
    // number keeps the current value as well. A value out of range, off the parameter's grid or
    // not written as a plain number is stored as the value the parameter will hold, so the tree
    // and the parameter agree. (JUCE binds every child whose "id" names a parameter, whatever its
    // type, so every such child is checked.)
    juce::StringArray described;

    for (auto child : newState)
    {
        auto* parameter = parameters.getParameter (child.getProperty (idProperty).toString());

        if (parameter == nullptr)
            continue;

        described.addIfNotAlreadyThere (parameter->getParameterID());
        const auto current = parameter->convertFrom0to1 (parameter->getValue());

        constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();
        const auto stored = child.hasProperty (valueProperty)
                                ? kavrel::SafeXml::toFiniteFloat (child.getProperty (valueProperty), notANumber)
                                : notANumber;

        const auto text = child.getProperty (valueProperty).toString();
        const auto isPlainNumber = text == juce::var (text.getDoubleValue()).toString();

        if (std::isnan (stored))
            child.setProperty (valueProperty, current, nullptr);
        else if (const auto legal = kavrel::ParameterValue::legalise (*parameter, stored); ! isPlainNumber || ! juce::approximatelyEqual (stored, legal))
            child.setProperty (valueProperty, legal, nullptr);
    }

    for (auto* p : getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);

        if (parameter == nullptr || described.contains (parameter->getParameterID()))
            continue;

        juce::ValueTree child { paramType };
        child.setProperty (idProperty, parameter->getParameterID(), nullptr);
        child.setProperty (valueProperty, parameter->convertFrom0to1 (parameter->getValue()), nullptr);
        newState.appendChild (child, nullptr);
    }

    parameters.replaceState (newState);
}

//==============================================================================
void KavrelModAudioProcessor::applyFactoryPreset (const FactoryPreset& preset)
{
    const auto& settingIds = getSettingIds();

    for (int i = 0; i < settingIds.size(); ++i)
    {
        if (auto* parameter = parameters.getParameter (settingIds[i]))
        {
            const auto& range = parameter->getNormalisableRange();
            parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (preset.getSetting (i))));
        }
    }
}

void KavrelModAudioProcessor::selectFactoryPreset (int index)
{
    if (! juce::isPositiveAndBelow (index, getNumFactoryPresets()))
        return;

    currentProgram.store (index);
    const auto& preset = getFactoryPresets()[(size_t) index];

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // Earlier edits still waiting in the parameters go into their own transaction; the
        // values this preset sets join the marker in the "Preset" one.
        flushParametersToTree();
        undoManager.beginNewTransaction ("Preset");
        writePresetMarker ({ index, {} }, parameters.state, &undoManager);
        applyFactoryPreset (preset);
        flushParametersToTree();
        return;
    }

    // Parameters are safe to set from here; the tree, its marker and the undo manager belong
    // to the message thread.
    applyFactoryPreset (preset);
    pendingProgram.store (index);
    triggerAsyncUpdate();
}

void KavrelModAudioProcessor::markUserPreset (const juce::String& name)
{
    writePresetMarker ({ PresetMarker::userPreset, name }, parameters.state, nullptr);
}

bool KavrelModAudioProcessor::loadUserPreset (const juce::String& name)
{
    flushParametersToTree();

    if (! presetStore.applyPreset (name))
        return false;

    writePresetMarker ({ PresetMarker::userPreset, name }, parameters.state, &undoManager);

    // A stored value the parameter had to snap reaches the tree in this same transaction.
    flushParametersToTree();
    return true;
}

void KavrelModAudioProcessor::toggleAB()
{
    flushParametersToTree();
    undoManager.beginNewTransaction ("A/B");
    undoManager.perform (new kavrel::ABCompare::ToggleAction (abCompare));
}

void KavrelModAudioProcessor::copyAB()
{
    flushParametersToTree();
    abCompare.copy();
}

void KavrelModAudioProcessor::flushParametersToTree()
{
    parameters.copyState();
}

void KavrelModAudioProcessor::syncProgramFromMarker()
{
    const auto marker = readPresetMarker (parameters.state);

    if (marker.program >= 0)
        currentProgram.store (marker.program);

    if (! restoringState)
        updateHostDisplay (ChangeDetails {}.withProgramChanged (true).withNonParameterStateChanged (true));
}

void KavrelModAudioProcessor::handleAsyncUpdate()
{
    const auto program = pendingProgram.exchange (-1);

    if (program >= 0)
        writePresetMarker ({ program, {} }, parameters.state, nullptr);
}

void KavrelModAudioProcessor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == parameters.state && (property == juce::Identifier (kavrel::ids::presetProgram) || property == juce::Identifier (kavrel::ids::presetUser)))
        syncProgramFromMarker();
}

void KavrelModAudioProcessor::valueTreeRedirected (juce::ValueTree& tree)
{
    if (tree == parameters.state)
        syncProgramFromMarker();
}

//==============================================================================
ModParams KavrelModAudioProcessor::buildModParams (const ModParams& fallback) const
{
    // The parameters never hold a non-finite value; this is the last line before the engine, so
    // such a value (and a missing parameter) takes the fallback's instead of reaching the DSP.
    const auto read = [] (const std::atomic<float>* raw, float fallbackValue)
    {
        const auto v = raw != nullptr ? raw->load (std::memory_order_relaxed) : fallbackValue;
        return std::isfinite (v) ? v : fallbackValue;
    };

    ModParams p;

    // Halves away from zero, then clamped to the four types.
    p.effectType = juce::jlimit (0, 3, (int) std::lround (read (rawType, (float) fallback.effectType)));
    p.rateHz = juce::jlimit (0.05f, 10.0f, read (rawRate, fallback.rateHz));
    p.depth = juce::jlimit (0.0f, 1.0f, read (rawDepth, fallback.depth * 100.0f) * 0.01f);
    p.mix = juce::jlimit (0.0f, 1.0f, read (rawMix, fallback.mix * 100.0f) * 0.01f);

    return p;
}

void KavrelModAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    engine.params = buildModParams (engine.params);
    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock);

    // Test-only: with KAVREL_TEST_NO_CROSSFADE set, type and bypass switch without their fade,
    // so that a test through the bundle can show what the fade prevents.
    engine.setCrossfadesEnabled (! kavrel::platform::isEnvironmentVariableSet ("KAVREL_TEST_NO_CROSSFADE"));

    // One history entry per millisecond of audio, at the rate the engine settled on (it replaces
    // an unusable rate). The ring keeps its contents.
    historyStepLength = juce::jmax (1, (int) std::lround (engine.getSampleRate() / 1000.0));
    historyCounter = 0;
    historyAccumulator = 0.0f;

    if (getLatencySamples() != 0)
        setLatencySamples (0);
}

void KavrelModAudioProcessor::releaseResources()
{
    // Processing stopped: the meters read silence rather than the last block's peaks.
    for (auto& p : inputPeak) p.store (0.0f, std::memory_order_relaxed);
    for (auto& p : outputPeak) p.store (0.0f, std::memory_order_relaxed);
}

void KavrelModAudioProcessor::reset()
{
    engine.reset();
}

void KavrelModAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processBlockInternal (buffer, false);
}

void KavrelModAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processBlockInternal (buffer, true);
}

TransportInfo KavrelModAudioProcessor::readTransport()
{
    TransportInfo transport;

    if (auto* hostPlayHead = getPlayHead())
    {
        if (const auto position = hostPlayHead->getPosition())
        {
            transport.isPlaying = position->getIsPlaying();

            if (const auto bpm = position->getBpm())
                transport.bpm = *bpm;

            if (const auto ppq = position->getPpqPosition())
            {
                transport.hasPpqPosition = true;
                transport.ppqPosition = *ppq;
            }
        }
    }

    return transport;
}

void KavrelModAudioProcessor::processBlockInternal (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    auto bus = getBusBuffer (buffer, false, 0);
    const auto numChannels = bus.getNumChannels();
    const auto numSamples = bus.getNumSamples();

    for (int c = 0; c < 2; ++c)
        inputPeak[(size_t) c].store (blockPeak (bus, c), std::memory_order_relaxed);

    engine.params = buildModParams (engine.params);
    engine.process (bus, readTransport(), bypassed);

    for (int c = 0; c < 2; ++c)
        outputPeak[(size_t) c].store (blockPeak (bus, c), std::memory_order_relaxed);

    if (numChannels < 1 || numSamples < 1)
        return;

    // One entry per step: the largest finite magnitude of either channel.
    const auto* left = bus.getReadPointer (0);
    const auto* right = bus.getReadPointer (numChannels > 1 ? 1 : 0);
    auto writeIndex = historyWriteIndex.load (std::memory_order_relaxed);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto v = juce::jmax (std::abs (right[i]), std::abs (left[i]));

        if (std::isfinite (v))
            historyAccumulator = juce::jmax (v, historyAccumulator);

        if (++historyCounter >= historyStepLength)
        {
            levelHistory[(size_t) writeIndex].store (historyAccumulator, std::memory_order_relaxed);
            writeIndex = (writeIndex + 1) % historySize;
            historyWriteIndex.store (writeIndex, std::memory_order_relaxed);
            historyCounter = 0;
            historyAccumulator = 0.0f;
        }
    }
}

//==============================================================================
float KavrelModAudioProcessor::getLevel (bool isOutput, int channel)
{
    const auto c = (size_t) juce::jlimit (0, 1, channel);
    return (isOutput ? outputPeak[c] : inputPeak[c]).load (std::memory_order_relaxed);
}

void KavrelModAudioProcessor::copyLevelHistory (std::array<float, historySize>& destination) const
{
    const auto start = historyWriteIndex.load (std::memory_order_relaxed);

    for (int i = 0; i < historySize; ++i)
        destination[(size_t) i] = levelHistory[(size_t) ((start + i) % historySize)].load (std::memory_order_relaxed);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KavrelModAudioProcessor();
}
