/*
 * Plays the part of a VST 3 host for the tests: it scans the built bundle, creates the one plug-in
 * in it through JUCE's hosting classes, and then drives parameters, audio, transport and state.
 * load() has to succeed first, as the other methods use its instance. Parameter changes go in by
 * title and are followed by settle(), after which audio runs through process(). State travels as
 * JUCE's host XML, from which the plug-in's own blob can be cut out or replaced. The free
 * functions at the end make and compare test signals.
 */
#include "HostHarness.h"
#include "RawVst3Module.h"

#include <cmath>
#include <cstring>

namespace kavrel::test
{
    // Returns null on failure, with the reason in error; on success the harness is already
    // prepared and can process at once.
    std::unique_ptr<HostHarness> HostHarness::load (double sampleRate, int blockLength, juce::String& error)
    {
        std::unique_ptr<HostHarness> harness (new HostHarness());
        harness->formatManager.addFormat (new juce::VST3PluginFormat());

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, getScanPath (getBuiltBundle()));

        // Exactly one result is required, which also makes getFirst() below valid. Zero means that
        // the bundle could not be read as a plug-in.
        if (found.size() != 1)
        {
            error = "scanning " + getBuiltBundle().getFullPathName() + " found " + juce::String (found.size())
                    + " plug-ins";
            return {};
        }

        // Copied, because the array deletes its descriptions when this function returns.
        harness->description = *found.getFirst();
        harness->instance =
            harness->formatManager.createPluginInstance (harness->description, sampleRate, blockLength, error);

        if (harness->instance == nullptr)
            return {};

        harness->prepare (sampleRate, blockLength);
        return harness;
    }

    // The instance holds only a raw pointer to the play head, so it is detached before the
    // transport goes away.
    HostHarness::~HostHarness()
    {
        if (instance != nullptr)
        {
            instance->releaseResources();
            instance->setPlayHead (nullptr);
        }
    }

    void HostHarness::prepare (double sampleRate, int blockLength)
    {
        // Released first, so that a repeated call, as from settle(), restarts processing instead
        // of preparing an instance that is still active.
        instance->releaseResources();
        instance->setRateAndBufferSizeDetails (sampleRate, blockLength);
        instance->prepareToPlay (sampleRate, blockLength);
        midi.ensureSize (256);
        preparedRate = sampleRate;
        preparedBlockLength = blockLength;
    }

    // Carries pending parameter changes into the plug-in with one silent sample, then prepares
    // again so that a test starts from a fresh state with the new settings. The sample also moves
    // an existing transport on by one, so call setTransport() afterwards if the position must
    // start at 0.
    void HostHarness::settle()
    {
        // JUCE processes in place, so the buffer needs as many channels as the larger of the two
        // sides.
        juce::AudioBuffer<float> silence (
            juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), 1);
        silence.clear();
        process (silence);
        prepare (preparedRate, preparedBlockLength);
    }

    // The match is exact, including case, and the first hit wins. The pointer belongs to the
    // instance.
    juce::AudioProcessorParameter* HostHarness::findParameter (const juce::String& title) const
    {
        for (auto* parameter : instance->getParameters())
            if (parameter->getName (128) == title)
                return parameter;

        return nullptr;
    }

    void HostHarness::setNormalised (const juce::String& title, float normalised)
    {
        if (auto* parameter = findParameter (title))
            parameter->setValueNotifyingHost (normalised);
    }

    // The plug-in's own text conversion gives the normalised value, so a test can write "2" for a
    // rate without knowing the range's mapping.
    void HostHarness::setFromText (const juce::String& title, const juce::String& text)
    {
        if (auto* parameter = findParameter (title))
            parameter->setValueNotifyingHost (parameter->getValueForText (text));
    }

    juce::String HostHarness::getText (const juce::String& title) const
    {
        if (auto* parameter = findParameter (title))
            return parameter->getCurrentValueAsText();

        return {};
    }

    void HostHarness::process (juce::AudioBuffer<float>& buffer, bool bypassed)
    {
        // The buffer is reused between calls, so events left from the last block must not be fed
        // back in.
        midi.clear();

        if (bypassed)
            instance->processBlockBypassed (buffer, midi);
        else
            instance->processBlock (buffer, midi);

        // Advanced after the block, so the play head reports the position of the block's first
        // sample while it is processed.
        if (transport != nullptr)
            transport->samplePosition += buffer.getNumSamples();
    }

    // Restarts at sample 0 and takes its rate from the last prepare(), so call it again after
    // preparing at another rate.
    void HostHarness::setTransport (bool playing, double bpm)
    {
        if (transport == nullptr)
            transport = std::make_unique<Transport>();

        transport->playing = playing;
        transport->bpm = bpm;
        transport->sampleRate = preparedRate;
        transport->samplePosition = 0;
        instance->setPlayHead (transport.get());
    }

    juce::Optional<juce::AudioPlayHead::PositionInfo> HostHarness::Transport::getPosition() const
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setBpm (bpm);
        info.setTimeInSamples (samplePosition);
        info.setTimeInSeconds ((double) samplePosition / sampleRate);
        // Seconds times beats per second: at 48000 Hz and 120 bpm, sample 24000 is 0.5 s and so 1
        // quarter note.
        info.setPpqPosition ((double) samplePosition / sampleRate * bpm / 60.0);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature {});
        return info;
    }

    // Works in place: each block refers to the caller's memory. The last one may be shorter, as
    // 1000 samples in blocks of 512 run as 512 and 488. blockLength is the loop's step and must be
    // above 0.
    void HostHarness::processInBlocks (juce::AudioBuffer<float>& buffer, int blockLength, bool bypassed)
    {
        for (int start = 0; start < buffer.getNumSamples(); start += blockLength)
        {
            const auto length = juce::jmin (blockLength, buffer.getNumSamples() - start);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
            process (block, bypassed);
        }
    }

    juce::MemoryBlock HostHarness::getState() const
    {
        juce::MemoryBlock state;
        instance->getStateInformation (state);
        return state;
    }

    void HostHarness::setState (const juce::MemoryBlock& state)
    {
        instance->setStateInformation (state.getData(), (int) state.getSize());
    }

    namespace
    {
        // JUCE's VST 3 glue ends the IComponent chunk with: int64 0, the private data, its size
        // as int64 and this identifier; everything before that is the plug-in's own blob.
        const char* const privateDataIdentifier = "JUCEPrivateData";

        // With the 15-character identifier and two 8-byte integers, a trailer takes at least 31
        // bytes. A 100-byte chunk with 9 private bytes has a 40-byte trailer and so a 60-byte
        // blob. Without a recognisable trailer the whole chunk counts as the blob.
        size_t pluginBlobLength (const juce::MemoryBlock& chunk)
        {
            const auto identifierLength = std::strlen (privateDataIdentifier);
            const auto size = chunk.getSize();
            const auto* bytes = static_cast<const char*> (chunk.getData());

            // The size test comes first, since the subtraction in the memcmp would wrap around on
            // a shorter chunk.
            if (size < identifierLength + 2 * sizeof (juce::int64)
                || std::memcmp (bytes + size - identifierLength, privateDataIdentifier, identifierLength) != 0)
                return size;

            const auto privateSize = (juce::uint64) juce::ByteOrder::littleEndianInt64 (bytes + size - identifierLength
                                                                                        - sizeof (juce::int64));
            const auto trailer = identifierLength + 2 * sizeof (juce::int64) + privateSize;
            return trailer <= size ? size - trailer : size;
        }

        // The host state is XML in JUCE's binary wrapping, with the chunk as Base64 text. Without
        // that XML or its IComponent element the result is empty.
        juce::MemoryBlock componentChunkOf (const juce::MemoryBlock& hostState)
        {
            juce::MemoryBlock chunk;

            if (const auto xml =
                    juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
                if (const auto* component = xml->getChildByName ("IComponent"))
                    chunk.fromBase64Encoding (component->getAllSubText());

            return chunk;
        }
    }

    juce::MemoryBlock HostHarness::getPluginState() const
    {
        const auto chunk = componentChunkOf (getState());
        return { chunk.getData(), pluginBlobLength (chunk) };
    }

    // Swaps only the plug-in's blob: the private-data trailer and the other XML elements are taken
    // from the current state and put back as they were.
    void HostHarness::setPluginState (const juce::MemoryBlock& pluginState)
    {
        const auto hostState = getState();
        const auto chunk = componentChunkOf (hostState);
        const auto blobLength = pluginBlobLength (chunk);

        juce::MemoryBlock newChunk (pluginState);
        newChunk.append (static_cast<const char*> (chunk.getData()) + blobLength, chunk.getSize() - blobLength);

        auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

        if (xml == nullptr)
            return;

        auto* component = xml->getChildByName ("IComponent");

        if (component == nullptr)
            component = xml->createNewChildElement ("IComponent");

        // The old text has to go first, as getAllSubText() joins all text children and would read
        // old and new as one string.
        component->deleteAllChildElements();
        component->addTextElement (newChunk.toBase64Encoding());

        juce::MemoryBlock newHostState;
        juce::AudioProcessor::copyXmlToBinary (*xml, newHostState);
        setState (newHostState);
    }

    //==============================================================================
    juce::AudioBuffer<float> makeStereoTone (int numSamples, double sampleRate)
    {
        // Each channel has its own frequency, so swapped or merged channels show up in a
        // comparison.
        juce::AudioBuffer<float> buffer (2, numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = (double) i / sampleRate;
            buffer.setSample (0, i, (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 441.0 * t)));
            buffer.setSample (1, i, (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 661.5 * t)));
        }

        return buffer;
    }

    bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (c, i)))
                    return false;

        return true;
    }

    float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        // Buffers of different shape count as infinitely far apart, so a check for equality or a
        // small difference fails instead of reading past the end.
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return std::numeric_limits<float>::infinity();

        auto largest = 0.0f;

        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                largest = juce::jmax (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));

        return largest;
    }
}
