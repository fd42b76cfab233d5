// The factory presets as a host meets them: the .vstpreset files the build writes, read through
// the VST 3 SDK's own preset reader into a fresh audio module and edit controller of the built
// bundle, as a host does when the user picks one from its preset list.
#include "RawVst3Module.h"

#include "Processor/FactoryPresets.h"
#include "Processor/ParameterLayout.h"

#include <gtest/gtest.h>
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/vstpresetfile.h>

#include <map>

using namespace Steinberg;

namespace
{
    const FUID audioModuleClass (0xABCDEF01, 0x9182FAEB, 0x5665786F, 0x51616C74);

    juce::File presetFolder() { return juce::File (KAVREL_FACTORY_VSTPRESETS_DIR); }

    // The plug-in's own state as the audio module gives it to a host, as XML.
    std::unique_ptr<juce::XmlElement> componentStateOf (Vst::IComponent& component)
    {
        auto stream = owned (new MemoryStream());

        if (component.getState (stream) != kResultOk)
            return nullptr;

        return juce::AudioProcessor::getXmlFromBinary (stream->getData(), (int) stream->getSize());
    }

    std::map<juce::String, Vst::ParamID> parameterIdsByTitle (Vst::IEditController& controller)
    {
        std::map<juce::String, Vst::ParamID> ids;

        for (int32 i = 0; i < controller.getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};

            if (controller.getParameterInfo (i, info) == kResultOk)
                ids[kavrel::test::toJuceString (info.title)] = info.id;
        }

        return ids;
    }

    juce::String textOf (Vst::IEditController& controller, Vst::ParamID id)
    {
        Vst::String128 text {};
        controller.getParamStringByValue (id, controller.getParamNormalized (id), text);
        return kavrel::test::toJuceString (text);
    }
} // namespace

TEST (FactoryVstPreset, TheBuildWritesOneFilePerFactoryPresetAndNothingElse)
{
    juce::StringArray expected, found;

    for (const auto& preset : getFactoryPresets())
        expected.add (juce::String (preset.name) + ".vstpreset");

    for (const auto& entry :
         juce::RangedDirectoryIterator (presetFolder(), false, "*", juce::File::findFilesAndDirectories))
        found.add (entry.getFile().getFileName());

    expected.sort (false);
    found.sort (false);
    EXPECT_EQ (found.joinIntoString (", "), expected.joinIntoString (", "))
        << "in " << presetFolder().getFullPathName();
}

TEST (FactoryVstPreset, EachFileLoadsExactlyItsFactoryPresetThroughTheSdksReader)
{
    juce::String error;
    const auto module = kavrel::test::RawVst3Module::open (kavrel::test::getBuiltBundle(), error);
    ASSERT_NE (module, nullptr) << error;

    const auto& presets = getFactoryPresets();

    for (size_t index = 0; index < presets.size(); ++index)
    {
        const auto& preset = presets[index];
        SCOPED_TRACE (preset.name);
        const auto file = presetFolder().getChildFile (juce::String (preset.name) + ".vstpreset");
        ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();

        // A fresh instance whose settings differ from every preset's, so each value must come
        // from the file.
        const auto pair = module->createConnectedPair (error);
        ASSERT_NE (pair, nullptr) << error;
        const auto ids = parameterIdsByTitle (*pair->controller);

        for (const auto& [title, id] : ids)
            if (title != "Bypass")
                pair->controller->setParamNormalized (id, 0.77);

        auto stream = owned (Vst::FileStream::open (file.getFullPathName().toRawUTF8(), "rb"));
        ASSERT_NE (stream, nullptr) << "cannot open " << file.getFullPathName();

        // The reader also checks that the file belongs to the audio module's class.
        ASSERT_TRUE (Vst::PresetFile::loadPreset (stream, audioModuleClass, pair->component, pair->controller))
            << "the SDK's reader refused the file";

        // What the audio module now holds: the preset's four values, and its marker, which the
        // editor's preset box shows as the preset's name.
        const auto state = componentStateOf (*pair->component);
        ASSERT_NE (state, nullptr) << "the module's state is not the plug-in's";
        const auto* params = state->getChildByName (kavrel::ids::paramsRoot);
        ASSERT_NE (params, nullptr);

        EXPECT_EQ (params->getIntAttribute ("presetProgram", -99), (int) index) << "marker program";
        EXPECT_EQ (params->getStringAttribute ("presetUser"), "") << "marker user name";

        const std::pair<const char*, float> values[] = {
            { kavrel::ids::type, (float) preset.type },
            { kavrel::ids::rate, preset.rate },
            { kavrel::ids::depth, preset.depth },
            { kavrel::ids::mix, preset.mix },
        };

        for (const auto& [id, value] : values)
        {
            const auto* param = params->getChildByAttribute ("id", id);
            ASSERT_NE (param, nullptr) << id;
            // The value the parameter holds for the table's value: its range's round trip
            // through 0..1 may move it by a float rounding step.
            EXPECT_NEAR (param->getDoubleAttribute ("value", -1.0), value, 1.0e-6 * juce::jmax (1.0f, value))
                << id << " in the module's state";
        }

        // What the host shows through the controller.
        EXPECT_EQ (textOf (*pair->controller, ids.at ("Type")), typeChoices[(int) preset.type]);
        EXPECT_EQ (textOf (*pair->controller, ids.at ("Depth")), juce::String (juce::roundToInt (preset.depth)) + " %");
        EXPECT_EQ (textOf (*pair->controller, ids.at ("Mix")), juce::String (juce::roundToInt (preset.mix)) + " %");
    }
}
