/*
 * Puts a thin layer over the plug-in factory that JUCE builds and adds one class to its list. The
 * exported entry point creates or re-references a single shared object, and every host call goes
 * through it. Class queries are routed by index: JUCE's factory answers the lower ones, this layer
 * the one directly after them. Creation is routed by class ID instead; audio module and controller
 * instances are first obtained from JUCE, then wrapped in a guard that is asked for the interface
 * the host wants.
 */
#include "KavrelPluginFactory.h"

#include "KavrelBlockLengthGuard.h"
#include "KavrelControllerGuard.h"
#include "KavrelPluginCompatibility.h"
#include "KavrelVst3Classes.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <cstring>

// JUCE's own entry point; the build renames it in the wrapper's translation unit so that the
// module exports ours.
extern "C" Steinberg::IPluginFactory* PLUGIN_API JuceGetPluginFactory();

namespace kavrel::vst3
{
    using namespace Steinberg;

    namespace
    {
        // Holds no reference of its own: the host's count keeps the object alive, and the
        // destructor clears this pointer so that a later entry-point call builds a new factory.
        KavrelPluginFactory* globalFactory = nullptr;
    }

    bool sameClassId (const TUID a, const char* b) noexcept
    {
        // IDs are raw bytes that may contain zeros, so a string comparison could stop early. b
        // must point to 16 readable bytes unless it is null, which matches nothing.
        return b != nullptr && std::memcmp (a, b, sizeof (TUID)) == 0;
    }

    const PClassInfo2& KavrelPluginFactory::getCompatibilityClassInfo()
    {
        static const PClassInfo2 info (compatibilityClassId, PClassInfo::kManyInstances,
                                       pluginCompatibilityClassCategory, JucePlugin_Name, 0, "",
                                       JucePlugin_Manufacturer, JucePlugin_VersionString, kVstVersionString);
        return info;
    }

    KavrelPluginFactory::KavrelPluginFactory (IPluginFactory* juceFactory) : juce (juceFactory)
    {
        // A successful query adds a reference that the destructor gives back. Without the
        // interface the pointer stays null, and the calls that need it answer kNotImplemented for
        // JUCE's classes.
        juce->queryInterface (IPluginFactory2::iid, (void**) &juce2);
        juce->queryInterface (IPluginFactory3::iid, (void**) &juce3);
        // Read once, because this number also fixes our own index: with two JUCE classes, 0 and 1
        // are theirs, 2 is ours and countClasses() returns 3.
        numJuceClasses = juce->countClasses();
    }

    KavrelPluginFactory::~KavrelPluginFactory()
    {
        if (juce3 != nullptr)
            juce3->release();
        if (juce2 != nullptr)
            juce2->release();
        juce->release();

        // The comparison keeps a factory that was not made by the entry point from clearing
        // another one's pointer.
        if (globalFactory == this)
            globalFactory = nullptr;
    }

    //==============================================================================
    tresult PLUGIN_API KavrelPluginFactory::queryInterface (const TUID iid, void** obj)
    {
        if (obj == nullptr)
            return kInvalidArgument;

        const auto answers = [&] (const FUID& candidate) { return FUnknownPrivate::iidEqual (iid, candidate); };

        // One pointer serves all four IDs because IPluginFactory3 inherits from the other three in
        // a single chain.
        if (answers (IPluginFactory3::iid) || answers (IPluginFactory2::iid) || answers (IPluginFactory::iid)
            || answers (FUnknown::iid))
        {
            addRef();
            *obj = static_cast<IPluginFactory3*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API KavrelPluginFactory::addRef() { return ++refCount; }

    uint32 PLUGIN_API KavrelPluginFactory::release()
    {
        // Kept in a local because refCount is gone once the object has deleted itself.
        const auto remaining = --refCount;

        if (remaining == 0)
            delete this;

        return remaining;
    }

    //==============================================================================
    tresult PLUGIN_API KavrelPluginFactory::getFactoryInfo (PFactoryInfo* info) { return juce->getFactoryInfo (info); }

    int32 PLUGIN_API KavrelPluginFactory::countClasses() { return numJuceClasses + 1; }

    // JUCE's factory indexes its class list without a bound check, so only valid indices reach it.
    tresult PLUGIN_API KavrelPluginFactory::getClassInfo (int32 index, PClassInfo* info)
    {
        if (info == nullptr)
            return kInvalidArgument;

        if (index >= 0 && index < numJuceClasses)
            return juce->getClassInfo (index, info);

        // Negative indices and those beyond our own class end here.
        if (index != compatibilityIndex())
            return kInvalidArgument;

        // PClassInfo has fewer fields, so it is rebuilt from the four that both forms share.
        const auto& ours = getCompatibilityClassInfo();
        *info = PClassInfo (ours.cid, ours.cardinality, ours.category, ours.name);
        return kResultOk;
    }

    tresult PLUGIN_API KavrelPluginFactory::getClassInfo2 (int32 index, PClassInfo2* info)
    {
        if (info == nullptr)
            return kInvalidArgument;

        if (index >= 0 && index < numJuceClasses)
            return juce2 != nullptr ? juce2->getClassInfo2 (index, info) : kNotImplemented;

        if (index != compatibilityIndex())
            return kInvalidArgument;

        *info = getCompatibilityClassInfo();
        return kResultOk;
    }

    tresult PLUGIN_API KavrelPluginFactory::getClassInfoUnicode (int32 index, PClassInfoW* info)
    {
        if (info == nullptr)
            return kInvalidArgument;

        if (index >= 0 && index < numJuceClasses)
            return juce3 != nullptr ? juce3->getClassInfoUnicode (index, info) : kNotImplemented;

        if (index != compatibilityIndex())
            return kInvalidArgument;

        *info = PClassInfoW();
        // Widens the 8-bit strings into the UTF-16 fields of the freshly constructed record.
        info->fromAscii (getCompatibilityClassInfo());
        return kResultOk;
    }

    tresult PLUGIN_API KavrelPluginFactory::setHostContext (FUnknown* context)
    {
        return juce3 != nullptr ? juce3->setHostContext (context) : kNotImplemented;
    }

    //==============================================================================
    tresult PLUGIN_API KavrelPluginFactory::createInstance (FIDString cid, FIDString iid, void** obj)
    {
        if (obj == nullptr)
            return kInvalidArgument;

        *obj = nullptr;

        // *obj is already null here, so a call refused for a missing ID leaves no stale pointer
        // with the caller.
        if (cid == nullptr || iid == nullptr)
            return kInvalidArgument;

        // The interface ID is copied as 16 raw bytes, not as a terminated string, so the caller
        // must supply all of them whichever class it asks for.
        TUID wanted;
        std::memcpy (wanted, iid, sizeof (TUID));

        if (sameClassId (compatibilityClassId, cid))
        {
            // The creation reference is dropped after the query: on success the host's reference
            // keeps the object alive, on refusal this release destroys it.
            auto* compatibility = new KavrelPluginCompatibility();
            const auto result = compatibility->queryInterface (wanted, obj);
            compatibility->release();
            return result;
        }

        if (sameClassId (audioModuleClassId, cid))
        {
            // JUCE is asked for IComponent whatever the host wanted, since that is the type the
            // guard wraps. The host's own interface ID is used only on the guard.
            Vst::IComponent* component = nullptr;
            const auto created = juce->createInstance (cid, Vst::IComponent::iid, (void**) &component);

            // A success code without an object becomes kNoInterface, so the host is not told
            // kResultOk with a null result.
            if (created != kResultOk || component == nullptr)
                return created != kResultOk ? created : kNoInterface;

            auto* guarded = KavrelBlockLengthGuard::wrap (component);
            const auto result = guarded->queryInterface (wanted, obj);
            guarded->release();
            return result;
        }

        if (sameClassId (controllerClassId, cid))
        {
            // Same sequence as for the audio module, with IEditController as the type to wrap.
            Vst::IEditController* controller = nullptr;
            const auto created = juce->createInstance (cid, Vst::IEditController::iid, (void**) &controller);

            if (created != kResultOk || controller == nullptr)
                return created != kResultOk ? created : kNoInterface;

            auto* guarded = KavrelControllerGuard::wrap (controller);
            const auto result = guarded->queryInterface (wanted, obj);
            guarded->release();
            return result;
        }

        // IDs that match none of the three go to JUCE unwrapped, and its result is returned as it
        // is.
        return juce->createInstance (cid, iid, obj);
    }
}

//==============================================================================
// The module's entry point. Like JUCE's, it hands out one factory and counts the host's references
// to it; the factory deletes itself when the host has released them all.
extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    using kavrel::vst3::globalFactory;

    // A new factory starts with a count of 1, which is the caller's reference; later calls add one
    // each. Two calls therefore need two releases before it is deleted.
    if (globalFactory == nullptr)
    {
        auto* juceFactory = JuceGetPluginFactory();

        // Nothing is stored in this case, so the next call tries again.
        if (juceFactory == nullptr)
            return nullptr;

        globalFactory = new kavrel::vst3::KavrelPluginFactory (juceFactory);
    }
    else
    {
        globalFactory->addRef();
    }

    return globalFactory;
}
