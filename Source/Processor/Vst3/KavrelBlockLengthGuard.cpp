/*
 * Stands between a VST3 host and the inner component, and cuts any block longer than the announced
 * length into chunks the inner processor has room for. setupProcessing records that length and
 * process splits by it; most other calls go straight through. The chunks are not copies: the chunk
 * views are arrays of pointers into the host's own buffers, moved along for each chunk. They are
 * sized in the constructor and again on activation, so splitting a block allocates nothing here.
 * Before any view is written, fitsChunkViews must have accepted the block.
 */
#include "KavrelBlockLengthGuard.h"
#include "KavrelVst3Classes.h"

#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <algorithm>
#include <cstring>

namespace kavrel::vst3
{
    using namespace Steinberg;
    using namespace Steinberg::Vst;

    namespace
    {
        bool sameIid (const TUID a, const TUID b) noexcept { return FUnknownPrivate::iidEqual (a, b); }

        // The block's transport as it stands a number of samples into the block. The MIDI clock
        // offset belongs to the block start and is dropped; bar and cycle positions are kept.
        ProcessContext advancedBy (const ProcessContext& context, int64 samples) noexcept
        {
            auto advanced = context;
            // At 48000 Hz, 480 samples are 0.01 s. Without a sample rate the seconds stay 0, so
            // the system time and musical position stand still while the sample counters still
            // move.
            const auto seconds = context.sampleRate > 0.0 ? (double) samples / context.sampleRate : 0.0;

            // VST3 defines this field as always valid, so unlike the others it has no state flag
            // to test.
            advanced.projectTimeSamples += samples;

            if ((context.state & ProcessContext::kContTimeValid) != 0)
                advanced.continousTimeSamples += samples;

            // System time is in nanoseconds, so 0.01 s adds 10,000,000.
            if ((context.state & ProcessContext::kSystemTimeValid) != 0)
                advanced.systemTime += (int64) (seconds * 1.0e9);

            // The musical position is in quarter notes and needs the tempo to move: at 120 beats
            // per minute, 0.01 s adds 0.02.
            if ((context.state & ProcessContext::kProjectTimeMusicValid) != 0
                && (context.state & ProcessContext::kTempoValid) != 0)
                advanced.projectTimeMusic += seconds * context.tempo / 60.0;

            advanced.state &= ~(uint32) ProcessContext::kClockValid;
            return advanced;
        }

        // Channels of all buses of one direction, or -1 when the host's records make no sense.
        int64 totalChannels (const AudioBusBuffers* buses, int32 numBuses) noexcept
        {
            // 64 bits wide, so large channel counts cannot wrap round to a small sum that would
            // pass fitsChunkViews.
            int64 total = 0;

            for (int32 i = 0; i < numBuses; ++i)
            {
                if (buses[i].numChannels < 0)
                    return -1;

                total += buses[i].numChannels;
            }

            return total;
        }
    }

    // Takes over the caller's reference to inner. The guard keeps it, together with the one
    // queryInterface gives for the processor, and releases both in its destructor. A component
    // without an audio processor is handed back unwrapped, its reference untouched.
    FUnknown* KavrelBlockLengthGuard::wrap (IComponent* inner)
    {
        if (inner == nullptr)
            return nullptr;

        IAudioProcessor* innerProcessor = nullptr;

        if (inner->queryInterface (IAudioProcessor::iid, (void**) &innerProcessor) != kResultOk
            || innerProcessor == nullptr)
            return inner;

        // FUnknown is reached through several of the guard's bases, so the cast to IComponent
        // picks one. It is the same face queryInterface gives for FUnknown.
        return static_cast<IComponent*> (new KavrelBlockLengthGuard (inner, innerProcessor));
    }

    KavrelBlockLengthGuard::KavrelBlockLengthGuard (IComponent* inner, IAudioProcessor* innerProcessor)
        : component (inner), processor (innerProcessor)
    {
        // These three interfaces are optional and a failed query is no error. The guard's own
        // queryInterface offers each one only when its pointer was obtained here.
        inner->queryInterface (IConnectionPoint::iid, (void**) &connectionPoint);
        inner->queryInterface (IUnitInfo::iid, (void**) &unitInfo);
        inner->queryInterface (IProcessContextRequirements::iid, (void**) &contextRequirements);
        sizeChunkViews();
    }

    KavrelBlockLengthGuard::~KavrelBlockLengthGuard()
    {
        // Gives back what the constructor's queries obtained, then the two references passed in by
        // wrap.
        if (contextRequirements != nullptr)
            contextRequirements->release();
        if (unitInfo != nullptr)
            unitInfo->release();
        if (connectionPoint != nullptr)
            connectionPoint->release();

        processor->release();
        component->release();
    }

    //==============================================================================
    tresult PLUGIN_API KavrelBlockLengthGuard::queryInterface (const TUID iid, void** obj)
    {
        if (obj == nullptr)
            return kInvalidArgument;

        // Callers cast to the exact base first, because obj is an untyped pointer that the host
        // will read as the interface it asked for. The reference added here belongs to the host.
        const auto answer = [this, obj] (auto* face)
        {
            addRef();
            *obj = face;
            return kResultOk;
        };

        // One pointer serves all three, as IComponent derives from the other two. Component
        // identity rests on FUnknown always giving the same address.
        if (sameIid (iid, FUnknown::iid) || sameIid (iid, IPluginBase::iid) || sameIid (iid, IComponent::iid))
            return answer (static_cast<IComponent*> (this));

        if (sameIid (iid, IAudioProcessor::iid))
            return answer (static_cast<IAudioProcessor*> (this));

        if (sameIid (iid, IConnectionPoint::iid) && connectionPoint != nullptr)
            return answer (static_cast<IConnectionPoint*> (this));

        if (sameIid (iid, IUnitInfo::iid) && unitInfo != nullptr)
            return answer (static_cast<IUnitInfo*> (this));

        if (sameIid (iid, IProcessContextRequirements::iid) && contextRequirements != nullptr)
            return answer (static_cast<IProcessContextRequirements*> (this));

        // JUCE's edit controller finds the processor through this link when it is connected to
        // the component directly. The object behind it answers no other interface.
        if (sameIid (iid, juceProcessorLinkId))
            return component->queryInterface (iid, obj);

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API KavrelBlockLengthGuard::addRef() { return ++refCount; }

    uint32 PLUGIN_API KavrelBlockLengthGuard::release()
    {
        // The count is kept in a local because no member may be touched after the delete.
        const auto remaining = --refCount;

        if (remaining == 0)
            delete this;

        return remaining;
    }

    //==============================================================================
    tresult PLUGIN_API KavrelBlockLengthGuard::initialize (FUnknown* context)
    {
        return component->initialize (context);
    }
    tresult PLUGIN_API KavrelBlockLengthGuard::terminate() { return component->terminate(); }
    tresult PLUGIN_API KavrelBlockLengthGuard::getControllerClassId (TUID classId)
    {
        return component->getControllerClassId (classId);
    }
    tresult PLUGIN_API KavrelBlockLengthGuard::setIoMode (IoMode mode) { return component->setIoMode (mode); }

    int32 PLUGIN_API KavrelBlockLengthGuard::getBusCount (MediaType type, BusDirection dir)
    {
        return component->getBusCount (type, dir);
    }

    tresult PLUGIN_API KavrelBlockLengthGuard::getBusInfo (MediaType type, BusDirection dir, int32 index, BusInfo& bus)
    {
        return component->getBusInfo (type, dir, index, bus);
    }

    tresult PLUGIN_API KavrelBlockLengthGuard::getRoutingInfo (RoutingInfo& inInfo, RoutingInfo& outInfo)
    {
        return component->getRoutingInfo (inInfo, outInfo);
    }

    tresult PLUGIN_API KavrelBlockLengthGuard::activateBus (MediaType type, BusDirection dir, int32 index, TBool state)
    {
        return component->activateBus (type, dir, index, state);
    }

    tresult PLUGIN_API KavrelBlockLengthGuard::setActive (TBool state)
    {
        // The bus arrangement is fixed while active, so the chunk views are sized for it here.
        if (state != 0)
            sizeChunkViews();

        // Forwarded last, so the views are ready before the component becomes active. Deactivation
        // leaves them as they are.
        return component->setActive (state);
    }

    tresult PLUGIN_API KavrelBlockLengthGuard::setState (IBStream* state) { return component->setState (state); }
    tresult PLUGIN_API KavrelBlockLengthGuard::getState (IBStream* state) { return component->getState (state); }

    //==============================================================================
    tresult PLUGIN_API KavrelBlockLengthGuard::setBusArrangements (SpeakerArrangement* inputs, int32 numIns,
                                                                   SpeakerArrangement* outputs, int32 numOuts)
    {
        return processor->setBusArrangements (inputs, numIns, outputs, numOuts);
    }

    tresult PLUGIN_API KavrelBlockLengthGuard::getBusArrangement (BusDirection dir, int32 index,
                                                                  SpeakerArrangement& arr)
    {
        return processor->getBusArrangement (dir, index, arr);
    }

    tresult PLUGIN_API KavrelBlockLengthGuard::canProcessSampleSize (int32 symbolicSampleSize)
    {
        return processor->canProcessSampleSize (symbolicSampleSize);
    }

    // Splitting adds no delay, since each chunk is written straight to its place in the host's
    // output, so the inner value needs no correction.
    uint32 PLUGIN_API KavrelBlockLengthGuard::getLatencySamples() { return processor->getLatencySamples(); }

    tresult PLUGIN_API KavrelBlockLengthGuard::setupProcessing (ProcessSetup& setup)
    {
        // JUCE sizes its scratch buffer from the announced length, and a length of 0 or less would
        // leave nothing (or worse) to copy a block into; the last usable length stands instead.
        auto usable = setup;

        // After an accepted 512, a setup announcing 0 is passed on as 512. The change is made in a
        // copy, so the host's structure keeps its own value. Relaxed access is enough for the
        // atomic, as the number stands alone and no other data is published through it.
        if (usable.maxSamplesPerBlock <= 0)
            usable.maxSamplesPerBlock = announcedBlockLength.load (std::memory_order_relaxed);

        const auto result = processor->setupProcessing (usable);

        // JUCE's component keeps its previous preparation when it refuses a setup.
        if (result == kResultOk)
            announcedBlockLength.store (usable.maxSamplesPerBlock, std::memory_order_relaxed);

        return result;
    }

    tresult PLUGIN_API KavrelBlockLengthGuard::setProcessing (TBool state) { return processor->setProcessing (state); }
    uint32 PLUGIN_API KavrelBlockLengthGuard::getTailSamples() { return processor->getTailSamples(); }

    //==============================================================================
    tresult PLUGIN_API KavrelBlockLengthGuard::process (ProcessData& data)
    {
        // At least one sample per chunk, so a host that announced nothing still makes progress.
        const auto chunkLength = std::max<int32> (1, announcedBlockLength.load (std::memory_order_relaxed));
        // The pointer offsets depend on the sample type, so a block in any other format goes to
        // the inner processor whole and is left for it to answer.
        const auto splittable = data.symbolicSampleSize == kSample32 || data.symbolicSampleSize == kSample64;

        // This also lets through blocks of 0 samples, which hosts send to deliver parameter
        // changes without audio.
        if (data.numSamples <= chunkLength || ! splittable)
            return processor->process (data);

        if (! fitsChunkViews (data))
        {
            // More buses or channels than the active arrangement: we cannot split the block, and
            // passing it on whole would overrun JUCE's scratch buffer.
            clearOutputs (data);
            return kResultFalse;
        }

        return processInChunks (data, chunkLength);
    }

    tresult KavrelBlockLengthGuard::processInChunks (ProcessData& data, int32 chunkLength)
    {
        // A shallow copy: the first chunk carries the host's own parameter changes, events and
        // transport, and only the bus arrays are exchanged for the views.
        ProcessData chunk = data;

        if (data.numInputs > 0)
            chunk.inputs = inputViews.buses.data();

        if (data.numOutputs > 0)
            chunk.outputs = outputViews.buses.data();

        // An output bus is reported silent only when every chunk left it silent.
        std::fill (outputViews.silence.begin(), outputViews.silence.end(), ~(uint64) 0);

        // Declared outside the loop because chunk points to it while the inner processor runs.
        ProcessContext laterContext {};
        tresult result = kResultOk;

        // The offset is 64 bits wide so that the last addition cannot overflow when the block or
        // chunk length is near the 32-bit limit.
        for (int64 offset = 0; offset < data.numSamples; offset += chunkLength)
        {
            // The last chunk takes what is left: 1200 samples in chunks of 512 run at offsets 0,
            // 512 and 1024 with lengths 512, 512 and 176.
            chunk.numSamples = (int32) std::min<int64> (chunkLength, data.numSamples - offset);
            pointViewsAt (data.inputs, data.numInputs, inputViews, (int32) offset, data.symbolicSampleSize);
            pointViewsAt (data.outputs, data.numOutputs, outputViews, (int32) offset, data.symbolicSampleSize);

            if (offset > 0)
            {
                // Changes and events belong to the block as a whole and went with the first chunk.
                chunk.inputParameterChanges = nullptr;
                chunk.outputParameterChanges = nullptr;
                chunk.inputEvents = nullptr;
                chunk.outputEvents = nullptr;

                // The transport goes with every chunk: a chunk without it would look like a stopped
                // host, and the next block's start like a restart of playback.
                if (data.processContext != nullptr)
                {
                    // Worked out from the host's context each time rather than from the previous
                    // chunk's, so rounding does not add up over a long block.
                    laterContext = advancedBy (*data.processContext, offset);
                    chunk.processContext = &laterContext;
                }
            }

            result = processor->process (chunk);

            if (result != kResultOk)
                break;

            // Each bit stands for one channel. Chunks reporting binary 11 and then 01 leave 01, so
            // only the first channel still counts as silent. The inner processor writes its flags
            // to the views, which is why they are collected from there before the next chunk
            // resets them.
            for (int32 bus = 0; bus < data.numOutputs; ++bus)
                outputViews.silence[(size_t) bus] &= outputViews.buses[(size_t) bus].silenceFlags;
        }

        // The views are private to the guard, so the combined flags have to be carried to the
        // host's buses. After a failed chunk the host's flags stay as they were.
        if (result == kResultOk)
            for (int32 bus = 0; bus < data.numOutputs; ++bus)
                data.outputs[bus].silenceFlags = outputViews.silence[(size_t) bus];

        return result;
    }

    //==============================================================================

    uint32 PLUGIN_API KavrelBlockLengthGuard::getProcessContextRequirements()
    {
        return contextRequirements->getProcessContextRequirements();
    }

    //==============================================================================
    void KavrelBlockLengthGuard::sizeChunkViews()
    {
        for (auto [dir, views] : { std::pair { kInput, &inputViews }, std::pair { kOutput, &outputViews } })
        {
            // A negative count is treated as no buses, as it would turn into a huge size in the
            // assignments below.
            const auto numBuses = std::max<int32> (0, component->getBusCount (kAudio, dir));
            size_t numChannels = 0;

            for (int32 i = 0; i < numBuses; ++i)
            {
                BusInfo info {};

                if (component->getBusInfo (kAudio, dir, i, info) == kResultOk)
                    numChannels += (size_t) std::max<int32> (0, info.channelCount);
            }

            // The channel pointers of all buses of one direction lie end to end in one array:
            // buses of 2 and 1 channels need three slots. The sample format is not known here, so
            // the 32-bit and 64-bit arrays both get the full size.
            views->buses.assign ((size_t) numBuses, AudioBusBuffers {});
            views->silence.assign ((size_t) numBuses, 0);
            views->channels32.assign (numChannels, nullptr);
            views->channels64.assign (numChannels, nullptr);
        }
    }

    bool KavrelBlockLengthGuard::fitsChunkViews (const ProcessData& data) const noexcept
    {
        const auto fits = [] (const AudioBusBuffers* buses, int32 numBuses, const ChunkViews& views)
        {
            // A direction without buses fits even when its pointer is null, since nothing will be
            // read from it.
            if (numBuses <= 0)
                return true;

            if (buses == nullptr || (size_t) numBuses > views.buses.size())
                return false;

            const auto channels = totalChannels (buses, numBuses);
            // channels32 speaks for both arrays, as sizeChunkViews gives them the same size. Only
            // the total counts, because pointViewsAt packs the buses closely: a host sending 1 and
            // 2 channels fits views sized for 2 and 1.
            return channels >= 0 && (size_t) channels <= views.channels32.size();
        };

        return fits (data.inputs, data.numInputs, inputViews) && fits (data.outputs, data.numOutputs, outputViews);
    }

    void KavrelBlockLengthGuard::pointViewsAt (const AudioBusBuffers* hostBuses, int32 numBuses, ChunkViews& views,
                                               int32 offset, int32 sampleSize) noexcept
    {
        // The first free slot in the flat pointer array. With buses of 2 and 1 channels, the
        // second bus starts at slot 2. There are no bounds checks here; fitsChunkViews has made
        // them for the whole block.
        size_t nextChannel = 0;

        for (int32 bus = 0; bus < numBuses; ++bus)
        {
            const auto& host = hostBuses[bus];
            auto& view = views.buses[(size_t) bus];
            view.numChannels = host.numChannels;
            // A channel the host marks silent for the whole block is silent in each part of it, so
            // the flags hold for every chunk.
            view.silenceFlags = host.silenceFlags;

            if (sampleSize == kSample64)
            {
                auto** channels = views.channels64.data() + nextChannel;

                // A missing channel stays null instead of becoming null plus an offset, which the
                // inner processor could no longer recognise as missing.
                for (int32 c = 0; host.channelBuffers64 != nullptr && c < host.numChannels; ++c)
                    channels[c] = host.channelBuffers64[c] != nullptr ? host.channelBuffers64[c] + offset : nullptr;

                // A bus without a channel array passes that on as null too, rather than as slots
                // left over from an earlier block.
                view.channelBuffers64 = host.channelBuffers64 != nullptr ? channels : nullptr;
            }
            else
            {
                auto** channels = views.channels32.data() + nextChannel;

                for (int32 c = 0; host.channelBuffers32 != nullptr && c < host.numChannels; ++c)
                    channels[c] = host.channelBuffers32[c] != nullptr ? host.channelBuffers32[c] + offset : nullptr;

                view.channelBuffers32 = host.channelBuffers32 != nullptr ? channels : nullptr;
            }

            // The slots are used up even when the host gave no buffers, in step with the total
            // checked by fitsChunkViews.
            nextChannel += (size_t) host.numChannels;
        }
    }

    void KavrelBlockLengthGuard::clearOutputs (ProcessData& data) noexcept
    {
        // Works on the host's own arrays and not on the views, since it runs just when the block
        // may have more buses or channels than the views hold.
        for (int32 bus = 0; data.outputs != nullptr && bus < data.numOutputs; ++bus)
        {
            auto& out = data.outputs[bus];

            for (int32 c = 0; c < out.numChannels; ++c)
            {
                if (data.symbolicSampleSize == kSample64)
                {
                    // numSamples is greater than the chunk length here, and so positive, which
                    // keeps the conversion to an unsigned size sound. All bytes zero is 0.0 in
                    // both sample formats.
                    if (out.channelBuffers64 != nullptr && out.channelBuffers64[c] != nullptr)
                        std::memset (out.channelBuffers64[c], 0, sizeof (Sample64) * (size_t) data.numSamples);
                }
                else if (out.channelBuffers32 != nullptr && out.channelBuffers32[c] != nullptr)
                {
                    std::memset (out.channelBuffers32[c], 0, sizeof (Sample32) * (size_t) data.numSamples);
                }
            }

            // Marks every channel silent, to agree with the zeros just written.
            out.silenceFlags = ~(uint64) 0;
        }
    }
}
