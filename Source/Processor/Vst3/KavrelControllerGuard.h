#pragma once

#include "KavrelForwardedInterfaces.h"

#include <pluginterfaces/vst/ivstchannelcontextinfo.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>

#include <atomic>

namespace kavrel::vst3
{
    /** Stands in front of JUCE's edit controller and keeps host values that are not finite numbers
        away from the parameters.

        It also answers the choice parameters' information as lists (kIsList), which JUCE's
        wrapper leaves out.

        JUCE's controller clamps a value the host sets with setParamNormalized into 0..1 and hands
        it to the plug-in's parameter. The clamp lets NaN through and turns +Inf and -Inf into the
        ends of the range, so a host sending Inf for Mix would silence the effect. Here such a
        value is refused (kInvalidArgument) and the parameter keeps its value; the processor's own
        parameters ignore the same values when they arrive with a block.

        Every interface JUCE's controller offers a host is answered by this object and forwarded;
        identifiers only JUCE's own code asks for (its private controller and processor links) are
        handed to the inner object.
    */
    class KavrelControllerGuard : public Steinberg::Vst::IEditController,
                                  public Steinberg::Vst::IEditController2,
                                  public ForwardedConnectionPoint,
                                  public Steinberg::Vst::IMidiMapping,
                                  public ForwardedUnitInfo,
                                  public Steinberg::Vst::ChannelContext::IInfoListener
    {
    public:
        /** Takes over one reference to inner, which must answer IEditController. Returns the
            guard as FUnknown with one reference, or inner itself when it lacks IEditController.
        */
        static Steinberg::FUnknown* wrap (Steinberg::FUnknown* inner);

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
        Steinberg::uint32 PLUGIN_API addRef() override;
        Steinberg::uint32 PLUGIN_API release() override;

        // IPluginBase, IEditController [message thread]: forwarded, except that setParamNormalized
        // refuses a value that is not finite.
        Steinberg::tresult PLUGIN_API initialize (Steinberg::FUnknown* context) override;
        Steinberg::tresult PLUGIN_API terminate() override;
        Steinberg::tresult PLUGIN_API setComponentState (Steinberg::IBStream* state) override;
        Steinberg::tresult PLUGIN_API setState (Steinberg::IBStream* state) override;
        Steinberg::tresult PLUGIN_API getState (Steinberg::IBStream* state) override;
        Steinberg::int32 PLUGIN_API getParameterCount() override;
        Steinberg::tresult PLUGIN_API getParameterInfo (Steinberg::int32 paramIndex,
                                                        Steinberg::Vst::ParameterInfo& info) override;
        Steinberg::tresult PLUGIN_API getParamStringByValue (Steinberg::Vst::ParamID id,
                                                             Steinberg::Vst::ParamValue valueNormalized,
                                                             Steinberg::Vst::String128 string) override;
        Steinberg::tresult PLUGIN_API getParamValueByString (Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
                                                             Steinberg::Vst::ParamValue& valueNormalized) override;
        Steinberg::Vst::ParamValue PLUGIN_API
        normalizedParamToPlain (Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue valueNormalized) override;
        Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized (Steinberg::Vst::ParamID id,
                                                                      Steinberg::Vst::ParamValue plainValue) override;
        Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized (Steinberg::Vst::ParamID id) override;
        Steinberg::tresult PLUGIN_API setParamNormalized (Steinberg::Vst::ParamID id,
                                                          Steinberg::Vst::ParamValue value) override;
        Steinberg::tresult PLUGIN_API setComponentHandler (Steinberg::Vst::IComponentHandler* handler) override;
        Steinberg::IPlugView* PLUGIN_API createView (Steinberg::FIDString name) override;

        // IEditController2, IMidiMapping, IInfoListener: forwarded (IConnectionPoint and IUnitInfo by the bases).
        Steinberg::tresult PLUGIN_API setKnobMode (Steinberg::Vst::KnobMode mode) override;
        Steinberg::tresult PLUGIN_API openHelp (Steinberg::TBool onlyCheck) override;
        Steinberg::tresult PLUGIN_API openAboutBox (Steinberg::TBool onlyCheck) override;

        Steinberg::tresult PLUGIN_API getMidiControllerAssignment (Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                                   Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                                   Steinberg::Vst::ParamID& id) override;

        Steinberg::tresult PLUGIN_API setChannelContextInfos (Steinberg::Vst::IAttributeList* list) override;

        // True for the VST 3 identifiers of the plug-in's choice parameters.
        static bool isListParameter (Steinberg::Vst::ParamID id);

    private:
        explicit KavrelControllerGuard (Steinberg::Vst::IEditController* inner);
        virtual ~KavrelControllerGuard();

        std::atomic<Steinberg::uint32> refCount { 1 };
        Steinberg::Vst::IEditController* controller = nullptr;

        // The inner object's other interfaces; null when it does not offer one (then neither do we).
        Steinberg::Vst::IEditController2* controller2 = nullptr;
        Steinberg::Vst::IMidiMapping* midiMapping = nullptr;
        Steinberg::Vst::ChannelContext::IInfoListener* infoListener = nullptr;
    };
} // namespace kavrel::vst3
