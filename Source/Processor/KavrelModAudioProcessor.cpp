#include "KavrelModAudioProcessor.h"

#include "Common/ParameterValue.h"
#include "Common/PeakScan.h"
#include "Common/Platform.h"
#include "Common/SafeXml.h"
#include "Common/StoredIds.h"

#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
    using namespace kavrel::stored;

    const juce::String pluginName { JucePlugin_Name };

    const juce::Identifier stateType { "KavrelState" };
    const juce::Identifier currentProgramProperty { "currentProgram" };

    // The parameter tree's root type. (The live tree is read on the message thread only.)
    const juce::Identifier paramsType { kavrel::ids::paramsRoot };

    // The child of a parameter tree root that JUCE's tree binds to the parameter id: the last
    // one naming it, whatever its type.
    juce::ValueTree boundChild (const juce::ValueTree& params, const juce::String& id)
    {
        for (auto i = params.getNumChildren(); --i >= 0;)
            if (const auto child = params.getChild (i); child.getProperty (idProperty).toString() == id)
                return child;

        return {};
    }

    // Largest magnitude of one channel of the block; a block holding a non-finite sample reads
    // as 0.
    float blockPeak (const juce::AudioBuffer<float>& bus, int channel)
    {
        const auto numChannels = bus.getNumChannels();
        const auto numSamples = bus.getNumSamples();

        if (numChannels < 1 || numSamples < 1)
            return 0.0f;

        const auto scan = kavrel::scanPeak (bus.getReadPointer (juce::jmin (channel, numChannels - 1)), numSamples);
        return scan.finite ? scan.peak : 0.0f;
    }

    // The largest finite max (|left[i]|, |right[i]|) of n frames, 0 for none: a sample whose
    // right value is not finite, or whose larger value is not, counts as 0, as it always has.
    float largestFiniteMagnitude (const float* left, const float* right, int n) noexcept
    {
        auto largest = 0.0f;
        int i = 0;

#if defined(__SSE2__)
        // Four frames a step; the maximum is exact, so the order of the steps changes nothing.
        // maxps (l, r) gives r when either is NaN, as jmax (|r|, |l|) keeps |r|.
        const auto magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const auto largestFinite = _mm_set1_ps (std::numeric_limits<float>::max());
        auto lanes = _mm_setzero_ps();

        for (; i + 4 <= n; i += 4)
        {
            const auto l = _mm_and_ps (_mm_loadu_ps (left + i), magnitudeMask);
            const auto r = _mm_and_ps (_mm_loadu_ps (right + i), magnitudeMask);
            const auto v = _mm_max_ps (l, r);
            lanes = _mm_max_ps (lanes, _mm_and_ps (v, _mm_cmple_ps (v, largestFinite))); // NaN and infinity: 0
        }

        alignas (16) float lane[4];
        _mm_store_ps (lane, lanes);
        largest = juce::jmax (juce::jmax (lane[0], lane[1]), juce::jmax (lane[2], lane[3]));
#endif

        for (; i < n; ++i)
        {
            const auto v = juce::jmax (std::abs (right[i]), std::abs (left[i]));

            if (std::isfinite (v))
                largest = juce::jmax (v, largest);
        }

        return largest;
    }
} // namespace

KavrelModAudioProcessor::KavrelModAudioProcessor() : KavrelModAudioProcessor (UserPresetStore::getDefaultPresetFile())
{}

KavrelModAudioProcessor::KavrelModAudioProcessor (const juce::File& userPresetFile)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, &undoManager, kavrel::ids::paramsRoot, createParameterLayout()),
      presetStore (parameters, userPresetFile), abCompare (parameters)
{
    for (auto& p : inputPeak)
        p.store (0.0f, std::memory_order_relaxed);
    for (auto& p : outputPeak)
        p.store (0.0f, std::memory_order_relaxed);
    for (auto& h : levelHistory)
        h.store (0.0f, std::memory_order_relaxed);

    valuesSetSinceHandOver = std::make_unique<std::atomic<float>[]> ((size_t) getParameters().size());
    forgetValuesSetSinceHandOver();

    for (auto* p : getParameters())
    {
        p->addListener (this);

        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
            rangedParameters.add (parameter);
    }

    rawType = parameters.getRawParameterValue (kavrel::ids::type);
    rawRate = parameters.getRawParameterValue (kavrel::ids::rate);
    rawDepth = parameters.getRawParameterValue (kavrel::ids::depth);
    rawMix = parameters.getRawParameterValue (kavrel::ids::mix);

    // A fresh instance shows "Init", whose values are the defaults. Written before listening, so
    // the host hears nothing of it.
    writePresetMarker ({ 0, {} }, parameters.state, nullptr);
    parameters.state.addListener (this);

    abCompare.onChanged = [this]
    {
        stateChanged();
        updateHostDisplay (ChangeDetails {}.withNonParameterStateChanged (true));
    };

    // A and B start out identical.
    abCompare.reset();
    publishState();
}

KavrelModAudioProcessor::~KavrelModAudioProcessor()
{
    // A restore or preset selection still waiting for the message thread is dropped with the
    // instance; its message, if already posted, finds no receiver.
    cancelPendingUpdate();
    parameters.state.removeListener (this);

    for (auto* p : getParameters())
        p->removeListener (this);
}

//==============================================================================
const juce::String KavrelModAudioProcessor::getName() const { return pluginName; }

double KavrelModAudioProcessor::getTailLengthSeconds() const { return 0.3; }
bool KavrelModAudioProcessor::acceptsMidi() const { return false; }
bool KavrelModAudioProcessor::producesMidi() const { return false; }
bool KavrelModAudioProcessor::isMidiEffect() const { return false; }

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
//
// The parameter tree and the A/B slots have one writer: the message thread (or, while no message
// manager exists, whichever thread calls). JUCE's tree is not safe to read while another thread
// writes it, and its lock covers only its own calls, so no other thread reads the live tree:
// - after every change the message thread publishes the state as an immutable document;
// - a save elsewhere serialises that document with each parameter's latest value (parameters are
//   atomics, and host automation reaches the tree only with the tree's next flush), unless an
//   operation of the message thread is half done, when the document from before it is written;
// - a restore elsewhere prepares the document the restore will leave, sets the parameters from
//   it (they are thread-safe, so the host and the audio hear the restore at once) and hands it to
//   the message thread through the AsyncUpdater. Until it is applied a save returns that document
//   (with the parameters' latest values, which the applied restore keeps too), and every
//   message-thread operation applies it first. A processor destroyed before cancels it.
// No thread ever waits for the message thread, so a host that blocks it while restoring on
// another thread cannot deadlock, and no restore is lost when no message loop runs.
//
// What this relies on in JUCE: a ValueTree that nobody modifies may be read, copied and released
// on several threads at once (its reference count is atomic); parameter values are atomics that
// any thread may set; getRawParameterValue is the atomic the tree's flush writes from, and the
// flush writes it only into the child bound to the parameter and only where the float differs
// (takeLatestValues does the same, so a published save writes the bytes a flushed one would).
void KavrelModAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state;

    if (isTreeWriterThread())
    {
        finishPendingStateRestore();

        // Flushes the parameters into the tree first (JUCE's copyState).
        state = makeDocument (currentProgram.load(), abCompare.getActiveSlot(), parameters.copyState(),
                              abCompare.getInactive());
    }
    else
    {
        state = readDocumentOffMessageThread();
    }

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void KavrelModAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = kavrel::SafeXml::parseBinary (data, sizeInBytes);

    if (xml == nullptr)
        return;

    auto replacesParameters = false;

    if (isTreeWriterThread())
    {
        // An earlier restore from another thread comes first: this one may keep parts of it.
        finishPendingStateRestore();

        const auto document = prepareRestore (*xml, makeLiveDocument(), replacesParameters);

        if (document.isValid())
        {
            applyRestore (document, replacesParameters);
        }
        else
        {
            // Another root tag: nothing is applied; the program still follows the marker, quietly.
            const juce::ScopedValueSetter<bool> restoring (restoringState, true);
            syncProgramFromMarker();
        }

        return;
    }

    // The baseline is what a save here would return: a restore still waiting, else the published state.
    const auto document = prepareRestore (*xml, readDocumentOffMessageThread(), replacesParameters);

    if (! document.isValid())
        return;

    // First the parameters, so that the message thread never applies the hand-over before they
    // hold its values. A restore without parameters leaves them alone (its baseline may be the
    // state from before an operation the message thread is running). From here on the
    // parameters are the truth: their later changes (host automation) count, in a save before
    // the hand-over is applied as after: values set before this restore are older than it and
    // are forgotten, each value set from here on is recorded (finishPendingStateRestore sets it
    // again where the hand-over reset it).
    if (replacesParameters)
    {
        forgetValuesSetSinceHandOver();
        restoringThread.store (juce::Thread::getCurrentThreadId());
        pushParameterValues (document);
        restoringThread.store (nullptr);
    }

    {
        // A restore still waiting is part of this one's baseline, so this one replaces it.
        const juce::ScopedLock handOver (handOverLock);
        pendingReplacesParameters = pendingReplacesParameters || replacesParameters;
        pendingDocument = document;
    }

    triggerAsyncUpdate();
}

bool KavrelModAudioProcessor::hasPendingStateRestore() const
{
    const juce::ScopedLock handOver (handOverLock);
    return pendingDocument.isValid();
}

void KavrelModAudioProcessor::finishPendingStateRestore()
{
    if (applyingHandOver)
        return;

    juce::ValueTree document;
    bool replaces = false;

    {
        const juce::ScopedLock handOver (handOverLock);
        document = pendingDocument;
        replaces = pendingReplacesParameters;
    }

    if (! document.isValid())
        return;

    {
        // The parameters took the restore's values when it was handed over; a value the host
        // (or anyone) set since then stays, as a save meanwhile wrote it. Replacing the tree sets
        // the parameters from it wherever the tree's copy of a value (which its listener writes
        // after ours, so a setting thread stopped in between leaves it behind) differs from the
        // tree's, which may reset a value set since the hand-over. Every such value was recorded
        // (parameterValueChanged) and is set again after; until then a save writes it already.
        const juce::ScopedValueSetter<bool> applying (applyingHandOver, true);
        handOverThread.store (juce::Thread::getCurrentThreadId());
        applyRestore (replaces ? withLatestValues (document, true) : document, replaces);
        handOverThread.store (nullptr);

        for (auto* p : getParameters())
        {
            const auto value = valuesSetSinceHandOver[(size_t) p->getParameterIndex()].load();

            if (! std::isnan (value) && ! juce::approximatelyEqual (p->getValue(), value))
                p->setValueNotifyingHost (value);
        }
    }

    // Only now, with the restored state published, may a save stop returning the hand-over; a
    // restore that arrived meanwhile stays for the next call.
    const juce::ScopedLock handOver (handOverLock);

    if (pendingDocument == document)
    {
        pendingDocument = {};
        pendingReplacesParameters = false;
    }
}

juce::ValueTree KavrelModAudioProcessor::prepareRestore (const juce::XmlElement& xml, const juce::ValueTree& baseline,
                                                         bool& replacesParameters) const
{
    const auto baselineParameters = baseline.getChildWithName (paramsType);

    juce::ValueTree params;
    int program = 0;
    int slot = 0;
    juce::ValueTree inactive;

    if (xml.hasTagName (stateType.toString()))
    {
        const auto state = juce::ValueTree::fromXml (xml);
        const auto restored = state.getChildWithName (paramsType);
        replacesParameters = restored.isValid();

        // Without a parameter tree the parameters, their tree and the undo history stay.
        params = replacesParameters ? restored.createCopy() : baselineParameters.createCopy();

        if (replacesParameters)
            describeEveryParameter (params, baselineParameters);

        program = juce::jlimit (0, juce::jmax (0, getNumFactoryPresets() - 1),
                                (int) state.getProperty (currentProgramProperty, 0));

        if (! params.hasProperty (kavrel::ids::presetProgram))
            writePresetMarker ({ program, {} }, params, nullptr);

        slot = kavrel::ABCompare::readActiveSlot (state);
        inactive = kavrel::ABCompare::readInactive (state, abCompare.captureOf (params));
    }
    else if (xml.hasTagName (paramsType.toString()))
    {
        // The older form: a bare parameter tree. Both slots then hold it.
        replacesParameters = true;
        params = juce::ValueTree::fromXml (xml);
        describeEveryParameter (params, baselineParameters);

        if (! params.hasProperty (kavrel::ids::presetProgram))
            writePresetMarker ({ 0, {} }, params, nullptr);

        inactive = abCompare.captureOf (params);
    }
    else
    {
        return {};
    }

    // The program follows a marker that names an index.
    if (const auto marker = readPresetMarker (params); marker.program >= 0)
        program = marker.program;

    return makeDocument (program, slot, params, inactive);
}

void KavrelModAudioProcessor::applyRestore (const juce::ValueTree& document, bool replacesParameters)
{
    // The host restored this state itself; it needs no program-change notification for it.
    const juce::ScopedValueSetter<bool> restoring (restoringState, true);
    const ScopedEdit edit (*this);

    const auto restored = document.getChildWithName (paramsType);

    if (replacesParameters)
    {
        // JUCE's replaceState: under the tree's lock, then the undo history is cleared.
        parameters.replaceState (restored.createCopy());
    }
    else if (! parameters.state.hasProperty (kavrel::ids::presetProgram))
    {
        writePresetMarker (readPresetMarker (restored), parameters.state, nullptr);
    }

    abCompare.restore (kavrel::ABCompare::readActiveSlot (document),
                       kavrel::ABCompare::readInactive (document, abCompare.captureOf (restored)));

    currentProgram.store ((int) document.getProperty (currentProgramProperty, 0));
    syncProgramFromMarker();
}

void KavrelModAudioProcessor::pushParameterValues (const juce::ValueTree& document)
{
    const auto tree = document.getChildWithName (paramsType);

    // As JUCE's tree sets a parameter from its bound child: only when the value differs.
    for (auto* parameter : rangedParameters)
    {
        const auto id = parameter->getParameterID();
        const auto child = boundChild (tree, id);

        if (! child.hasProperty (valueProperty))
            continue;

        const auto value = (float) child.getProperty (valueProperty);

        if (parameters.getRawParameterValue (id)->load() != value)
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
}

float KavrelModAudioProcessor::latestValue (const juce::RangedAudioParameter& parameter, bool handOverPending) const
{
    const auto held = parameters.getRawParameterValue (parameter.getParameterID())->load();

    if (! handOverPending)
        return held;

    // A value set since the hand-over that the parameter no longer holds was reset by the
    // hand-over being applied, which sets it again at its end.
    const auto set = valuesSetSinceHandOver[(size_t) parameter.getParameterIndex()].load();
    return std::isnan (set) || juce::approximatelyEqual (parameter.getValue(), set) ? held
                                                                                    : parameter.convertFrom0to1 (set);
}

void KavrelModAudioProcessor::takeLatestValues (juce::ValueTree& params, bool handOverPending) const
{
    for (auto* parameter : rangedParameters)
    {
        const auto id = parameter->getParameterID();
        auto child = boundChild (params, id);

        if (! child.isValid())
            continue;

        const auto latest = latestValue (*parameter, handOverPending);

        if (const auto* value = child.getPropertyPointer (valueProperty); value == nullptr || (float) *value != latest)
            child.setProperty (valueProperty, latest, nullptr);
    }
}

juce::ValueTree KavrelModAudioProcessor::makeDocument (int program, int slot, juce::ValueTree params,
                                                       const juce::ValueTree& inactive)
{
    // Attributes and children in the saved order: currentProgram, abSlot; PARAMS, ABInactive.
    juce::ValueTree state { stateType };
    state.setProperty (currentProgramProperty, program, nullptr);
    state.appendChild (params, nullptr);
    kavrel::ABCompare::writeSlots (state, slot, inactive);
    return state;
}

juce::ValueTree KavrelModAudioProcessor::makeLiveDocument() const
{
    auto params = parameters.state.createCopy();
    takeLatestValues (params, false);
    return makeDocument (currentProgram.load(), abCompare.getActiveSlot(), params, abCompare.getInactive());
}

juce::ValueTree KavrelModAudioProcessor::getPendingDocument() const
{
    const juce::ScopedLock handOver (handOverLock);
    return pendingDocument;
}

juce::ValueTree KavrelModAudioProcessor::withLatestValues (const juce::ValueTree& document, bool handOverPending) const
{
    auto latest = document.createCopy();
    auto params = latest.getChildWithName (paramsType);
    takeLatestValues (params, handOverPending);
    return latest;
}

juce::ValueTree KavrelModAudioProcessor::readDocumentOffMessageThread() const
{
    if (const auto pending = getPendingDocument(); pending.isValid())
        return withLatestValues (pending, true);

    const auto published = [this]
    {
        const juce::ScopedLock sl (publishedLock);
        return publishedDocument;
    };

    // Like a sequence lock: the latest values count only when no operation of the message thread
    // began or ended while they were read.
    const auto before = editGeneration.load();
    const auto document = published();

    if ((before & 1) != 0)
        return document;

    auto latest = withLatestValues (document, false);
    latest.setProperty (currentProgramProperty, currentProgram.load(), nullptr);

    return editGeneration.load() == before ? latest : published();
}

bool KavrelModAudioProcessor::isTreeWriterThread()
{
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager == nullptr || messageManager->isThisTheMessageThread();
}

void KavrelModAudioProcessor::publishState()
{
    auto document = makeLiveDocument();
    const juce::ScopedLock sl (publishedLock);
    std::swap (publishedDocument, document);
}

void KavrelModAudioProcessor::stateChanged()
{
    if (editDepth == 0)
        publishState();
}

KavrelModAudioProcessor::ScopedEdit::ScopedEdit (KavrelModAudioProcessor& owner) : processor (owner)
{
    if (processor.editDepth++ == 0)
        processor.editGeneration.fetch_add (1);
}

KavrelModAudioProcessor::ScopedEdit::~ScopedEdit()
{
    if (--processor.editDepth == 0)
    {
        processor.publishState();
        processor.editGeneration.fetch_add (1);
    }
}

void KavrelModAudioProcessor::describeEveryParameter (juce::ValueTree& newState,
                                                      const juce::ValueTree& currentState) const
{
    // JUCE's replaceState gives a parameter that has no child in the new tree, or a child without
    // a "value", its default. A state that says nothing about a parameter leaves it as it is, so
    // such a parameter gets its current value written in first. A value that is not a finite
    // number keeps the current value as well. A value out of range, off the parameter's grid (by
    // as little as a float's rounding) or not written as a plain number is stored as the value the
    // parameter will hold, so the tree and the parameter agree, as the tree's flush would make
    // them: a save before and after the restore is applied writes the same. (JUCE binds every
    // child whose "id" names a parameter, whatever its type, so every such child is checked.)
    const auto currentValue = [&currentState] (const juce::RangedAudioParameter& parameter)
    {
        return kavrel::ParameterValue::readStored (boundChild (currentState, parameter.getParameterID()),
                                                   kavrel::ParameterValue::current (parameter));
    };

    juce::StringArray described;

    for (auto child : newState)
    {
        auto* parameter = parameters.getParameter (child.getProperty (idProperty).toString());

        if (parameter == nullptr)
            continue;

        described.addIfNotAlreadyThere (parameter->getParameterID());
        const auto current = currentValue (*parameter);

        const auto stored = kavrel::ParameterValue::readStored (child, std::numeric_limits<float>::quiet_NaN());

        const auto text = child.getProperty (valueProperty).toString();
        const auto isPlainNumber = text == juce::var (kavrel::SafeXml::readNumber (text)).toString();

        if (std::isnan (stored))
            child.setProperty (valueProperty, current, nullptr);
        else if (const auto legal = kavrel::ParameterValue::legalise (*parameter, stored);
                 ! isPlainNumber || stored != legal)
            child.setProperty (valueProperty, legal, nullptr);
    }

    for (auto* parameter : rangedParameters)
    {
        if (described.contains (parameter->getParameterID()))
            continue;

        juce::ValueTree child { paramType };
        child.setProperty (idProperty, parameter->getParameterID(), nullptr);
        child.setProperty (valueProperty, currentValue (*parameter), nullptr);
        newState.appendChild (child, nullptr);
    }
}

//==============================================================================
void KavrelModAudioProcessor::applyFactoryPreset (const FactoryPreset& preset)
{
    const auto& settingIds = getSettingIds();

    for (int i = 0; i < settingIds.size(); ++i)
    {
        if (auto* parameter = parameters.getParameter (settingIds[i]))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (preset.getSetting (i)));
    }
}

void KavrelModAudioProcessor::selectFactoryPreset (int index)
{
    if (! juce::isPositiveAndBelow (index, getNumFactoryPresets()))
        return;

    const auto& preset = getFactoryPresets()[(size_t) index];

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        finishPendingStateRestore();
        const ScopedEdit edit (*this);
        currentProgram.store (index);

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
    currentProgram.store (index);
    applyFactoryPreset (preset);
    pendingProgram.store (index);
    triggerAsyncUpdate();
}

void KavrelModAudioProcessor::markUserPreset (const juce::String& name)
{
    finishPendingStateRestore();
    const ScopedEdit edit (*this);
    writePresetMarker ({ PresetMarker::userPreset, name }, parameters.state, nullptr);
}

bool KavrelModAudioProcessor::loadUserPreset (const juce::String& name)
{
    finishPendingStateRestore();
    const ScopedEdit edit (*this);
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
    finishPendingStateRestore();
    const ScopedEdit edit (*this);
    flushParametersToTree();
    undoManager.beginNewTransaction ("A/B");
    undoManager.perform (new kavrel::ABCompare::ToggleAction (abCompare));
}

void KavrelModAudioProcessor::copyAB()
{
    finishPendingStateRestore();
    const ScopedEdit edit (*this);
    flushParametersToTree();
    abCompare.copy();
}

bool KavrelModAudioProcessor::undo()
{
    finishPendingStateRestore();
    const ScopedEdit edit (*this);
    return undoManager.undo();
}

bool KavrelModAudioProcessor::redo()
{
    finishPendingStateRestore();
    const ScopedEdit edit (*this);
    return undoManager.redo();
}

void KavrelModAudioProcessor::flushParametersToTree() { parameters.copyState(); }

void KavrelModAudioProcessor::syncProgramFromMarker()
{
    const auto marker = readPresetMarker (parameters.state);

    if (marker.program >= 0)
        currentProgram.store (marker.program);

    if (! restoringState)
        updateHostDisplay (ChangeDetails {}.withProgramChanged (true).withNonParameterStateChanged (true));
}

void KavrelModAudioProcessor::parameterValueChanged (int parameterIndex, float newValue)
{
    // Every value but the restore's own: the restoring thread's while it sets the parameters, the
    // message thread's while it applies the hand-over.
    const auto self = juce::Thread::getCurrentThreadId();

    if (self != restoringThread.load() && self != handOverThread.load()
        && juce::isPositiveAndBelow (parameterIndex, getParameters().size()))
        valuesSetSinceHandOver[(size_t) parameterIndex].store (newValue);
}

void KavrelModAudioProcessor::forgetValuesSetSinceHandOver()
{
    for (auto* p : getParameters())
        valuesSetSinceHandOver[(size_t) p->getParameterIndex()].store (std::numeric_limits<float>::quiet_NaN());
}

void KavrelModAudioProcessor::handleAsyncUpdate()
{
    finishPendingStateRestore();

    const auto program = pendingProgram.exchange (-1);

    if (program >= 0)
        writePresetMarker ({ program, {} }, parameters.state, nullptr);
}

void KavrelModAudioProcessor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == parameters.state
        && (property == juce::Identifier (kavrel::ids::presetProgram)
            || property == juce::Identifier (kavrel::ids::presetUser)))
        syncProgramFromMarker();

    stateChanged();
}

void KavrelModAudioProcessor::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) { stateChanged(); }
void KavrelModAudioProcessor::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) { stateChanged(); }
void KavrelModAudioProcessor::valueTreeChildOrderChanged (juce::ValueTree&, int, int) { stateChanged(); }

void KavrelModAudioProcessor::valueTreeRedirected (juce::ValueTree& tree)
{
    if (tree == parameters.state)
        syncProgramFromMarker();

    stateChanged();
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
    p.effectType = juce::jlimit (0, kavrel::settings::effectTypeCount - 1,
                                 (int) std::lround (read (rawType, (float) fallback.effectType)));
    p.rateHz = juce::jlimit ((float) kavrel::settings::minRateHz, (float) kavrel::settings::maxRateHz,
                             read (rawRate, fallback.rateHz));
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
    for (auto& p : inputPeak)
        p.store (0.0f, std::memory_order_relaxed);
    for (auto& p : outputPeak)
        p.store (0.0f, std::memory_order_relaxed);
}

void KavrelModAudioProcessor::reset() { engine.reset(); }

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

    // A run of frames up to the end of the step at a time.
    for (int i = 0; i < numSamples;)
    {
        const auto run = juce::jmin (numSamples - i, juce::jmax (1, historyStepLength - historyCounter));
        historyAccumulator = juce::jmax (largestFiniteMagnitude (left + i, right + i, run), historyAccumulator);
        historyCounter += run;
        i += run;

        if (historyCounter >= historyStepLength)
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
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new KavrelModAudioProcessor(); }
