/*
 * Supplies two base classes that pass every connection point and unit info call to a pointer held
 * in a protected member, so that several wrappers can share the forwarding code. Neither class
 * defines queryInterface, addRef or release, so both stay abstract and the deriving class supplies
 * one set of them for all its interfaces. That class also has to fill the pointers before a call
 * can arrive and release them at the end, since nothing here does either. No call checks for null,
 * so an interface may be offered only while its pointer is set.
 */
#pragma once

#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>

namespace kavrel::vst3
{
    /** The connection point of an object that stands in front of one of JUCE's objects: every
        call goes to the inner object's connection point. The outer object owns the reference in
        `connectionPoint` (null when the inner object has none; then the outer one answers none)
        and answers queryInterface, addRef and release itself.
    */
    class ForwardedConnectionPoint : public Steinberg::Vst::IConnectionPoint
    {
    public:
        // The other side is passed on as it came, so the inner point may be handed a wrapper and
        // not the object behind it. Any further interface it asks that wrapper for is then decided
        // by the wrapper's own queryInterface.
        Steinberg::tresult PLUGIN_API connect (Steinberg::Vst::IConnectionPoint* other) override
        {
            return connectionPoint->connect (other);
        }
        // Expects the same pointer that was given to connect; as neither call alters it, the inner
        // point sees matching values.
        Steinberg::tresult PLUGIN_API disconnect (Steinberg::Vst::IConnectionPoint* other) override
        {
            return connectionPoint->disconnect (other);
        }
        Steinberg::tresult PLUGIN_API notify (Steinberg::Vst::IMessage* message) override
        {
            return connectionPoint->notify (message);
        }

    protected:
        // Stays null until the deriving class assigns it. There is no destructor here to release
        // it, so the deriving class must.
        Steinberg::Vst::IConnectionPoint* connectionPoint = nullptr;
    };

    /** The unit info of an object that stands in front of one of JUCE's objects, forwarded the
        same way to the inner object's `unitInfo`.
    */
    class ForwardedUnitInfo : public Steinberg::Vst::IUnitInfo
    {
    public:
        Steinberg::int32 PLUGIN_API getUnitCount() override { return unitInfo->getUnitCount(); }
        Steinberg::int32 PLUGIN_API getProgramListCount() override { return unitInfo->getProgramListCount(); }
        Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() override { return unitInfo->getSelectedUnit(); }
        // The selection is kept by the inner object alone, so getSelectedUnit has no copy here
        // that could fall out of step.
        Steinberg::tresult PLUGIN_API selectUnit (Steinberg::Vst::UnitID unitId) override
        {
            return unitInfo->selectUnit (unitId);
        }

        // Indices are not range-checked here or in the calls below; the inner object judges them,
        // and its result code and whatever it wrote go back unchanged.
        Steinberg::tresult PLUGIN_API getUnitInfo (Steinberg::int32 unitIndex, Steinberg::Vst::UnitInfo& info) override
        {
            return unitInfo->getUnitInfo (unitIndex, info);
        }

        Steinberg::tresult PLUGIN_API getProgramListInfo (Steinberg::int32 listIndex,
                                                          Steinberg::Vst::ProgramListInfo& info) override
        {
            return unitInfo->getProgramListInfo (listIndex, info);
        }

        Steinberg::tresult PLUGIN_API getProgramName (Steinberg::Vst::ProgramListID listId,
                                                      Steinberg::int32 programIndex,
                                                      Steinberg::Vst::String128 name) override
        {
            return unitInfo->getProgramName (listId, programIndex, name);
        }

        Steinberg::tresult PLUGIN_API getProgramInfo (Steinberg::Vst::ProgramListID listId,
                                                      Steinberg::int32 programIndex,
                                                      Steinberg::Vst::CString attributeId,
                                                      Steinberg::Vst::String128 attributeValue) override
        {
            return unitInfo->getProgramInfo (listId, programIndex, attributeId, attributeValue);
        }

        Steinberg::tresult PLUGIN_API hasProgramPitchNames (Steinberg::Vst::ProgramListID listId,
                                                            Steinberg::int32 programIndex) override
        {
            return unitInfo->hasProgramPitchNames (listId, programIndex);
        }

        Steinberg::tresult PLUGIN_API getProgramPitchName (Steinberg::Vst::ProgramListID listId,
                                                           Steinberg::int32 programIndex, Steinberg::int16 midiPitch,
                                                           Steinberg::Vst::String128 name) override
        {
            return unitInfo->getProgramPitchName (listId, programIndex, midiPitch, name);
        }

        Steinberg::tresult PLUGIN_API getUnitByBus (Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                                    Steinberg::int32 busIndex, Steinberg::int32 channel,
                                                    Steinberg::Vst::UnitID& unitId) override
        {
            return unitInfo->getUnitByBus (type, dir, busIndex, channel, unitId);
        }

        // The stream is passed on without being read or moved.
        Steinberg::tresult PLUGIN_API setUnitProgramData (Steinberg::int32 listOrUnitId, Steinberg::int32 programIndex,
                                                          Steinberg::IBStream* data) override
        {
            return unitInfo->setUnitProgramData (listOrUnitId, programIndex, data);
        }

    protected:
        // Follows the same rule as connectionPoint: null at first, then assigned and released by
        // the deriving class, which must not offer IUnitInfo while it is null.
        Steinberg::Vst::IUnitInfo* unitInfo = nullptr;
    };
} // namespace kavrel::vst3
