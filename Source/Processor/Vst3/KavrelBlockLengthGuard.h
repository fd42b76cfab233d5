#pragma once

#include "KavrelForwardedInterfaces.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <atomic>
#include <vector>

namespace kavrel::vst3
{
    /** Stands in front of JUCE's audio module object and keeps every process call within the block
        length the host announced in setupProcessing.

        JUCE's wrapper copies each host block into a scratch buffer sized at setupProcessing, without
        checking the length, so a host that sends more samples than it announced writes past the end
        of that buffer. Here such a block is split into chunks of the announced length (the last one
        shorter). The first chunk carries the block's parameter changes, events and output parameter
        changes; every chunk carries the process context, moved on to the chunk's first sample, so
        the transport keeps running through the block. Blocks within the announced length pass
        through untouched.

        A host announcing a block length of 0 or less gets the last length announced before (1024
        at first) in its place: JUCE would size its scratch buffer from it.

        Every interface a host can reach is answered by this object: IComponent, IAudioProcessor
        and, forwarded to JUCE's component, the connection point, unit info and process context
        requirements. A host that asks any of them for IAudioProcessor therefore lands here again,
        never on JUCE's unguarded process call. The one interface handed out from the inner object
        is JUCE's private processor link, which the edit controller asks the connection point for
        and which answers no further interface. Everything else is refused.
    */
    class KavrelBlockLengthGuard : public Steinberg::Vst::IComponent,
                                   public Steinberg::Vst::IAudioProcessor,
                                   public ForwardedConnectionPoint,
                                   public ForwardedUnitInfo,
                                   public Steinberg::Vst::IProcessContextRequirements
    {
    public:
        /** Takes over one reference to inner, which must answer IComponent and IAudioProcessor. */
        static Steinberg::FUnknown* wrap (Steinberg::Vst::IComponent* inner);

        //==============================================================================
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
        Steinberg::uint32 PLUGIN_API addRef() override;
        Steinberg::uint32 PLUGIN_API release() override;

        // IPluginBase and IComponent [message thread]: forwarded.
        Steinberg::tresult PLUGIN_API initialize (Steinberg::FUnknown* context) override;
        Steinberg::tresult PLUGIN_API terminate() override;
        Steinberg::tresult PLUGIN_API getControllerClassId (Steinberg::TUID classId) override;
        Steinberg::tresult PLUGIN_API setIoMode (Steinberg::Vst::IoMode mode) override;
        Steinberg::int32 PLUGIN_API getBusCount (Steinberg::Vst::MediaType type,
                                                 Steinberg::Vst::BusDirection dir) override;
        Steinberg::tresult PLUGIN_API getBusInfo (Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                                  Steinberg::int32 index, Steinberg::Vst::BusInfo& bus) override;
        Steinberg::tresult PLUGIN_API getRoutingInfo (Steinberg::Vst::RoutingInfo& inInfo,
                                                      Steinberg::Vst::RoutingInfo& outInfo) override;
        Steinberg::tresult PLUGIN_API activateBus (Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                                   Steinberg::int32 index, Steinberg::TBool state) override;
        Steinberg::tresult PLUGIN_API setActive (Steinberg::TBool state) override;
        Steinberg::tresult PLUGIN_API setState (Steinberg::IBStream* state) override;
        Steinberg::tresult PLUGIN_API getState (Steinberg::IBStream* state) override;

        // IAudioProcessor [message thread, except process]: forwarded; setupProcessing notes the
        // announced block length and setActive sizes the chunk views.
        Steinberg::tresult PLUGIN_API setBusArrangements (Steinberg::Vst::SpeakerArrangement* inputs,
                                                          Steinberg::int32 numIns,
                                                          Steinberg::Vst::SpeakerArrangement* outputs,
                                                          Steinberg::int32 numOuts) override;
        Steinberg::tresult PLUGIN_API getBusArrangement (Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                         Steinberg::Vst::SpeakerArrangement& arr) override;
        Steinberg::tresult PLUGIN_API canProcessSampleSize (Steinberg::int32 symbolicSampleSize) override;
        Steinberg::uint32 PLUGIN_API getLatencySamples() override;
        Steinberg::tresult PLUGIN_API setupProcessing (Steinberg::Vst::ProcessSetup& setup) override;
        Steinberg::tresult PLUGIN_API setProcessing (Steinberg::TBool state) override;
        Steinberg::uint32 PLUGIN_API getTailSamples() override;

        // [audio thread] never allocates.
        Steinberg::tresult PLUGIN_API process (Steinberg::Vst::ProcessData& data) override;

        // IConnectionPoint, IUnitInfo (the forwarding bases), IProcessContextRequirements [message thread]: forwarded.

        Steinberg::uint32 PLUGIN_API getProcessContextRequirements() override;

    private:
        KavrelBlockLengthGuard (Steinberg::Vst::IComponent* inner, Steinberg::Vst::IAudioProcessor* innerProcessor);
        virtual ~KavrelBlockLengthGuard();

        // Host-side views of one chunk: bus records whose channel pointers point into the block.
        struct ChunkViews
        {
            std::vector<Steinberg::Vst::AudioBusBuffers> buses;
            std::vector<Steinberg::uint64> silence; // per bus, gathered over the chunks of a block
            std::vector<Steinberg::Vst::Sample32*> channels32;
            std::vector<Steinberg::Vst::Sample64*> channels64;
        };

        void sizeChunkViews();
        bool fitsChunkViews (const Steinberg::Vst::ProcessData& data) const noexcept;
        static void pointViewsAt (const Steinberg::Vst::AudioBusBuffers* hostBuses, Steinberg::int32 numBuses,
                                  ChunkViews& views, Steinberg::int32 offset, Steinberg::int32 sampleSize) noexcept;
        static void clearOutputs (Steinberg::Vst::ProcessData& data) noexcept;
        Steinberg::tresult processInChunks (Steinberg::Vst::ProcessData& data, Steinberg::int32 chunkLength);

        std::atomic<Steinberg::uint32> refCount { 1 };
        Steinberg::Vst::IComponent* component = nullptr;
        Steinberg::Vst::IAudioProcessor* processor = nullptr;

        // The inner object's other interfaces; null when it does not offer one (then neither do we).
        Steinberg::Vst::IProcessContextRequirements* contextRequirements = nullptr;

        // Samples; JUCE's component starts out prepared for 1024 until the host announces a length.
        std::atomic<Steinberg::int32> announcedBlockLength { 1024 };

        // Sized on the message thread in setActive, read on the audio thread while active.
        ChunkViews inputViews, outputViews;
    };
}
