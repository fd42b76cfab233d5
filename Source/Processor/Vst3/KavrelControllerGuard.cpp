/*
 * Puts a reference-counted wrapper around an edit controller, so that host calls pass through here
 * on their way to it. wrap builds the wrapper, the constructor collects one reference to each
 * further interface the inner controller offers, and queryInterface presents an optional interface
 * as the wrapper's own only when that reference was found. The forwarding methods rely on this and
 * go without null checks. Two calls do more than forward: setParamNormalized turns away some
 * values and getParameterInfo adds a flag. The collected references are held until the last
 * release destroys the wrapper.
 */
#include "KavrelControllerGuard.h"

#include "Processor/ParameterLayout.h"

#include <algorithm>
#include <cmath>

namespace kavrel::vst3
{
    using namespace Steinberg;
    using namespace Steinberg::Vst;

    namespace
    {
        // The pointer returned carries the reference that queryInterface added, so the caller owes
        // one release. Null means the interface was refused and nothing is owed.
        template <class Interface>
        Interface* interfaceOf (FUnknown* object)
        {
            Interface* result = nullptr;

            if (object->queryInterface (Interface::iid, (void**) &result) != kResultOk)
                return nullptr;

            return result;
        }

        // Counterpart to interfaceOf: null stands for an interface the inner object lacks, for
        // which no reference was taken.
        template <class Interface>
        void releaseIfSet (Interface* object)
        {
            if (object != nullptr)
                object->release();
        }
        // The VST 3 identifier JUCE's wrapper gives the parameter with this id: the id's string
        // hash with the top bit clear (its default, Studio One compatible form).
        ParamID vst3IdOf (const char* parameterId)
        {
            // The hash is signed and is cast to the unsigned type before the mask: a hash of -2
            // becomes 0xfffffffe, then 0x7ffffffe. The result has to equal the identifier the
            // wrapper registered, or isListParameter would miss the parameter.
            return static_cast<ParamID> (juce::String (parameterId).hashCode()) & 0x7fffffffu;
        }
    } // namespace

    // The table is built on the first call and kept, so later calls hash no strings. A further
    // choice parameter needs its own entry here before getParameterInfo marks it as a list.
    bool KavrelControllerGuard::isListParameter (ParamID id)
    {
        // The choice parameters of the layout.
        static const ParamID listIds[] = { vst3IdOf (kavrel::ids::type) };
        return std::find (std::begin (listIds), std::end (listIds), id) != std::end (listIds);
    }

    FUnknown* KavrelControllerGuard::wrap (FUnknown* inner)
    {
        if (inner == nullptr)
            return nullptr;

        auto* controller = interfaceOf<IEditController> (inner);

        // The failed query added no reference, so inner goes back with the caller's one untouched.
        if (controller == nullptr)
            return inner;

        // The query added a second reference, which the guard keeps in its controller member;
        // giving back the first leaves the count as it was on entry. Releasing before the query
        // could destroy the object.
        inner->release();
        // FUnknown is a base along several paths, so the cast has to pick one. It is the path
        // queryInterface uses for FUnknown, so both yield the same address.
        return static_cast<IEditController*> (new KavrelControllerGuard (controller));
    }

    // Adopts the reference behind inner without an addRef of its own; the other pointers each
    // arrive with a reference from interfaceOf.
    KavrelControllerGuard::KavrelControllerGuard (IEditController* inner)
        : controller (inner), controller2 (interfaceOf<IEditController2> (inner)),
          midiMapping (interfaceOf<IMidiMapping> (inner)),
          infoListener (interfaceOf<ChannelContext::IInfoListener> (inner))
    {
        // These two members belong to the forwarding bases, and an initialiser list can name only
        // the class's own members, so they are assigned in the body.
        connectionPoint = interfaceOf<IConnectionPoint> (inner);
        unitInfo = interfaceOf<IUnitInfo> (inner);
    }

    KavrelControllerGuard::~KavrelControllerGuard()
    {
        releaseIfSet (infoListener);
        releaseIfSet (unitInfo);
        releaseIfSet (midiMapping);
        releaseIfSet (connectionPoint);
        releaseIfSet (controller2);
        // No null check is needed, because wrap builds a guard only around a controller it
        // obtained. This reference goes last, so the inner object is held until the others are
        // returned.
        controller->release();
    }

    //==============================================================================
    tresult PLUGIN_API KavrelControllerGuard::queryInterface (const TUID iid, void** obj)
    {
        if (obj == nullptr)
            return kInvalidArgument;

        const auto is = [&iid] (const FUID& candidate) { return FUnknownPrivate::iidEqual (iid, candidate); };
        // The pointer keeps its exact interface type up to the store: each base has its own vtable
        // pointer, so the address written must be that of the base asked for. The added reference
        // belongs to the caller.
        const auto answer = [this, obj] (auto* face)
        {
            addRef();
            *obj = face;
            return kResultOk;
        };

        // IEditController derives from IPluginBase, which derives from FUnknown, so one address
        // serves all three. Hosts may compare FUnknown pointers to tell whether two interfaces
        // share an object, so this address must stay the same.
        if (is (FUnknown::iid) || is (IPluginBase::iid) || is (IEditController::iid))
            return answer (static_cast<IEditController*> (this));

        // If the inner controller lacks this interface, the request falls through to the final
        // query on the inner object, as it does for the optional interfaces below.
        if (is (IEditController2::iid) && controller2 != nullptr)
            return answer (static_cast<IEditController2*> (this));

        if (is (IConnectionPoint::iid) && connectionPoint != nullptr)
            return answer (static_cast<IConnectionPoint*> (this));

        if (is (IMidiMapping::iid) && midiMapping != nullptr)
            return answer (static_cast<IMidiMapping*> (this));

        if (is (IUnitInfo::iid) && unitInfo != nullptr)
            return answer (static_cast<IUnitInfo*> (this));

        if (is (ChannelContext::IInfoListener::iid) && infoListener != nullptr)
            return answer (static_cast<ChannelContext::IInfoListener*> (this));

        // JUCE's own links between its component and controller (and the SDK's object base)
        // belong to the inner object.
        return controller->queryInterface (iid, obj);
    }

    uint32 PLUGIN_API KavrelControllerGuard::addRef() { return ++refCount; }

    uint32 PLUGIN_API KavrelControllerGuard::release()
    {
        // The count is kept in a local because the member is gone once the object has deleted
        // itself.
        const auto remaining = --refCount;

        if (remaining == 0)
            delete this;

        return remaining;
    }

    //==============================================================================
    tresult PLUGIN_API KavrelControllerGuard::setParamNormalized (ParamID id, ParamValue value)
    {
        // Only NaN and the infinities stop here; a finite value outside the range, such as 1.5,
        // still goes on to the inner controller.
        if (! std::isfinite (value))
            return kInvalidArgument;

        return controller->setParamNormalized (id, value);
    }

    tresult PLUGIN_API KavrelControllerGuard::initialize (FUnknown* context)
    {
        return controller->initialize (context);
    }
    tresult PLUGIN_API KavrelControllerGuard::terminate() { return controller->terminate(); }
    // The stream is handed on unread, so the inner controller finds it at the position the host
    // left it.
    tresult PLUGIN_API KavrelControllerGuard::setComponentState (IBStream* state)
    {
        return controller->setComponentState (state);
    }
    tresult PLUGIN_API KavrelControllerGuard::setState (IBStream* state) { return controller->setState (state); }
    tresult PLUGIN_API KavrelControllerGuard::getState (IBStream* state) { return controller->getState (state); }
    int32 PLUGIN_API KavrelControllerGuard::getParameterCount() { return controller->getParameterCount(); }
    ParamValue PLUGIN_API KavrelControllerGuard::getParamNormalized (ParamID id)
    {
        return controller->getParamNormalized (id);
    }
    IPlugView* PLUGIN_API KavrelControllerGuard::createView (FIDString name) { return controller->createView (name); }

    // The inner controller fills info first and the flag is then ORed in, so the flags it set
    // survive. On failure info is not examined, since its contents may mean nothing.
    tresult PLUGIN_API KavrelControllerGuard::getParameterInfo (int32 paramIndex, ParameterInfo& info)
    {
        const auto result = controller->getParameterInfo (paramIndex, info);

        // JUCE's wrapper never marks a choice as a list, so hosts would show Type as a four-step
        // slider and glide its automation through the types in between.
        if (result == kResultOk && info.stepCount > 0 && isListParameter (info.id))
            info.flags |= ParameterInfo::kIsList;

        return result;
    }

    tresult PLUGIN_API KavrelControllerGuard::getParamStringByValue (ParamID id, ParamValue valueNormalized,
                                                                     String128 string)
    {
        return controller->getParamStringByValue (id, valueNormalized, string);
    }

    tresult PLUGIN_API KavrelControllerGuard::getParamValueByString (ParamID id, TChar* string,
                                                                     ParamValue& valueNormalized)
    {
        return controller->getParamValueByString (id, string, valueNormalized);
    }

    ParamValue PLUGIN_API KavrelControllerGuard::normalizedParamToPlain (ParamID id, ParamValue valueNormalized)
    {
        return controller->normalizedParamToPlain (id, valueNormalized);
    }

    ParamValue PLUGIN_API KavrelControllerGuard::plainParamToNormalized (ParamID id, ParamValue plainValue)
    {
        return controller->plainParamToNormalized (id, plainValue);
    }

    // The handler is passed on and not kept, so this object holds no reference to it that would
    // need releasing.
    tresult PLUGIN_API KavrelControllerGuard::setComponentHandler (IComponentHandler* handler)
    {
        return controller->setComponentHandler (handler);
    }

    //==============================================================================
    tresult PLUGIN_API KavrelControllerGuard::setKnobMode (KnobMode mode) { return controller2->setKnobMode (mode); }
    // controller2 is used unchecked: queryInterface gives out this interface only when the pointer
    // is set.
    tresult PLUGIN_API KavrelControllerGuard::openHelp (TBool onlyCheck) { return controller2->openHelp (onlyCheck); }
    tresult PLUGIN_API KavrelControllerGuard::openAboutBox (TBool onlyCheck)
    {
        return controller2->openAboutBox (onlyCheck);
    }

    // Needs midiMapping to be set, which queryInterface checks before offering the interface. The
    // inner result and id go back unchanged.
    tresult PLUGIN_API KavrelControllerGuard::getMidiControllerAssignment (int32 busIndex, int16 channel,
                                                                           CtrlNumber midiControllerNumber, ParamID& id)
    {
        return midiMapping->getMidiControllerAssignment (busIndex, channel, midiControllerNumber, id);
    }

    // Relies on infoListener in the same way; the attribute list is neither read nor kept here.
    tresult PLUGIN_API KavrelControllerGuard::setChannelContextInfos (IAttributeList* list)
    {
        return infoListener->setChannelContextInfos (list);
    }
} // namespace kavrel::vst3
