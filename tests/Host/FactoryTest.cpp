// What a host reads from the module's plug-in factory before it creates anything.
#include "PluginCompatibilityInterface.h"
#include "RawVst3Module.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <public.sdk/source/common/memorystream.h>

#include <cstring>

using namespace Steinberg;

namespace
{
    // One row of what the factory must report. The tests compare class IDs as text, through
    // idText(), so a mismatch prints readable IDs.
    struct ExpectedClass
    {
        const char* category;
        FUID id;
        const char* subCategories;
    };

    // Row order is the factory's index order, and several tests also pick rows by position: 0 is
    // the audio module, 1 its controller, 2 the compatibility class. The IDs differ only in their
    // second word, so a new or reordered row has to keep both the order and that word right.
    const ExpectedClass expectedClasses[] {
        { "Audio Module Class", FUID (0xABCDEF01, 0x9182FAEB, 0x5665786F, 0x51616C74), "Fx|Modulation" },
        { "Component Controller Class", FUID (0xABCDEF01, 0x1234ABCD, 0x5665786F, 0x51616C74), "Fx|Modulation" },
        { "Plugin Compatibility Class", FUID (0xABCDEF01, 0xC0DEF00D, 0x5665786F, 0x51616C74), "" },
    };

    // Records a failure but still returns, because gtest's ASSERT macros cannot be used in a
    // function that returns a value. Callers therefore repeat the null check with ASSERT_NE before
    // they touch the module.
    std::unique_ptr<kavrel::test::RawVst3Module> openModule()
    {
        juce::String error;
        auto module = kavrel::test::RawVst3Module::open (kavrel::test::getBuiltBundle(), error);
        EXPECT_NE (module, nullptr) << error;
        return module;
    }

    // A TUID is a plain char array, which EXPECT_EQ would compare by address; as std::string the
    // contents are compared. The buffer holds 32 hexadecimal digits and the terminator.
    std::string idText (const TUID id)
    {
        char8 text[33] = {};
        FUID::fromTUID (id).toString (text);
        return text;
    }

    // The rule a host applies when it reads the compatibility JSON with the SDK's module-info
    // reader: a JSON array of objects, each naming a class ID as "New" and at least one older
    // class ID in its "Old" list; a class ID is 32 hexadecimal digits. An entry that breaks the
    // rule makes the whole text unreadable. Returns what breaks it, or an empty string.
    juce::String compatibilityJsonFault (const std::string& text)
    {
        // This overload of parse() returns a Result, which keeps malformed text apart from valid
        // JSON of the wrong shape. "[" fails here, while a lone object parses and is refused at
        // the array check.
        juce::var parsed;
        const auto result = juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size()), parsed);

        if (result.failed())
            return "not JSON: " + result.getErrorMessage();

        const auto* entries = parsed.getArray();

        if (entries == nullptr)
            return "not a JSON array";

        // isString() is needed besides the length and digit checks, since toString() would also
        // turn a JSON number into text. A missing property arrives as a void var and fails here
        // too, so callers need no separate check for it.
        const auto isClassId = [] (const juce::var& v)
        {
            const auto id = v.toString();
            return v.isString() && id.length() == 32 && id.containsOnly ("0123456789abcdefABCDEF");
        };

        // An empty array never enters this loop and so counts as readable, which is the form the
        // plug-in itself returns.
        for (int i = 0; i < entries->size(); ++i)
        {
            const auto& entry = entries->getReference (i);
            const auto where = "entry " + juce::String (i) + ": ";

            if (entry.getDynamicObject() == nullptr)
                return where + "not an object";

            if (! isClassId (entry["New"]))
                return where + "\"New\" is not a class ID";

            // getArray() gives null both when "Old" is absent and when it is not an array; the
            // emptiness check after it catches "Old": []. The null test has to come first.
            const auto* old = entry["Old"].getArray();

            if (old == nullptr || old->isEmpty())
                return where + "no old class ID in \"Old\"";

            for (const auto& id : *old)
                if (! isClassId (id))
                    return where + "\"Old\" holds something that is not a class ID";
        }

        return {};
    }
}

TEST (Factory, BuiltBundlePathNamesTheBundle)
{
    const auto bundle = kavrel::test::getBuiltBundle();
    EXPECT_EQ (bundle.getFileName(), "KAVREL MOD Free.vst3") << bundle.getFullPathName();
    // A VST 3 bundle is a folder, so a plain file of the same name would not do.
    EXPECT_TRUE (bundle.isDirectory()) << "the bundle was not built at " << bundle.getFullPathName();
}

TEST (Factory, FactoryInfoNamesTheVendorWithUnicodeFlag)
{
    auto module = openModule();
    ASSERT_NE (module, nullptr);

    PFactoryInfo info {};
    ASSERT_EQ (module->getFactory().getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Morlo");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    // The SDK's Unicode flag is 1 << 4, that is 16. Comparing the whole value instead of testing
    // one bit also catches any additional flag.
    EXPECT_EQ (info.flags, 16) << "factory flags should be exactly the Unicode flag";
}

// Reads each class through all three generations of the factory interface, since hosts differ in
// which one they ask for and the answers must agree.
TEST (Factory, ThreeClassesInOrderWithTheirIdentity)
{
    auto module = openModule();
    ASSERT_NE (module, nullptr);
    auto& factory = module->getFactory();
    auto factory2 = module->getFactory2();
    auto factory3 = module->getFactory3();
    ASSERT_NE (factory2, nullptr) << "the factory must answer IPluginFactory2";
    ASSERT_NE (factory3, nullptr) << "the factory must answer IPluginFactory3";

    // Stops the test on a wrong count, because the loop below pairs factory indices with table
    // rows one to one.
    ASSERT_EQ (factory.countClasses(), 3);

    for (int32 index = 0; index < 3; ++index)
    {
        const auto& expected = expectedClasses[index];
        SCOPED_TRACE (expected.category);

        PClassInfo info {};
        ASSERT_EQ (factory.getClassInfo (index, &info), kResultOk);
        EXPECT_EQ (idText (info.cid), idText (expected.id.toTUID())) << "class ID";
        EXPECT_STREQ (info.category, expected.category);
        EXPECT_STREQ (info.name, "KAVREL MOD Free");
        EXPECT_EQ (info.cardinality, PClassInfo::kManyInstances);

        PClassInfo2 info2 {};
        ASSERT_EQ (factory2->getClassInfo2 (index, &info2), kResultOk);
        EXPECT_EQ (idText (info2.cid), idText (expected.id.toTUID()));
        EXPECT_STREQ (info2.category, expected.category);
        EXPECT_STREQ (info2.name, "KAVREL MOD Free");
        EXPECT_STREQ (info2.subCategories, expected.subCategories);
        EXPECT_STREQ (info2.vendor, "Morlo");
        EXPECT_STREQ (info2.version, "1.0.0");
        EXPECT_STREQ (info2.sdkVersion, "VST 3.7.12") << "the SDK version the class reports";
        EXPECT_EQ (info2.classFlags, 0u);
        // The same number as PClassInfo::kManyInstances, written out here as the raw value a host
        // receives.
        EXPECT_EQ (info2.cardinality, 0x7FFFFFFF);

        // In the Unicode struct only name, vendor, version and SDK version are 16-bit strings and
        // need converting; category and subcategories stay 8-bit and compare directly.
        PClassInfoW infoW {};
        ASSERT_EQ (factory3->getClassInfoUnicode (index, &infoW), kResultOk);
        EXPECT_EQ (idText (infoW.cid), idText (expected.id.toTUID()));
        EXPECT_STREQ (infoW.category, expected.category);
        EXPECT_EQ (kavrel::test::toJuceString (infoW.name), "KAVREL MOD Free");
        EXPECT_STREQ (infoW.subCategories, expected.subCategories);
        EXPECT_EQ (kavrel::test::toJuceString (infoW.vendor), "Morlo");
        EXPECT_EQ (kavrel::test::toJuceString (infoW.version), "1.0.0");
        EXPECT_EQ (kavrel::test::toJuceString (infoW.sdkVersion), "VST 3.7.12");
        EXPECT_EQ (infoW.classFlags, 0u);
        EXPECT_EQ (infoW.cardinality, 0x7FFFFFFF);
    }
}

TEST (Factory, IndicesOutsideTheClassListAreRefused)
{
    auto module = openModule();
    ASSERT_NE (module, nullptr);
    auto factory3 = module->getFactory3();
    ASSERT_NE (factory3, nullptr);

    // Valid indices are 0 to 2, so 3 is the first one past the end, and -1 covers a check that
    // looks only at the upper bound. IPluginFactory3 inherits the IPluginFactory2 call, so one
    // pointer serves both.
    for (const int32 index : { -1, 3, 1000 })
    {
        PClassInfo info {};
        PClassInfo2 info2 {};
        PClassInfoW infoW {};
        EXPECT_NE (module->getFactory().getClassInfo (index, &info), kResultOk) << "index " << index;
        EXPECT_NE (factory3->getClassInfo2 (index, &info2), kResultOk) << "index " << index;
        EXPECT_NE (factory3->getClassInfoUnicode (index, &infoW), kResultOk) << "index " << index;
    }
}

TEST (Factory, TheCompatibilityRuleOfHostsRefusesAnEntryWithoutOldIds)
{
    struct Case
    {
        // The text handed to compatibilityJsonFault(); readable is true where that function must
        // return an empty string.
        const char* json;
        bool readable;
    };

    // The checker below must itself tell the forms apart, or its verdict on ours proves nothing.
    const Case cases[] {
        { "[]", true },
        { R"([{"New": "ABCDEF019182FAEB5665786F51616C74", "Old": ["0123456789ABCDEF0123456789ABCDEF"]}])", true },
        { R"([{"New": "ABCDEF019182FAEB5665786F51616C74", "Old": []}])", false },
        { R"([{"New": "ABCDEF019182FAEB5665786F51616C74"}])", false },
        { R"([{"New": "ABCDEF01", "Old": ["0123456789ABCDEF0123456789ABCDEF"]}])", false },
        { R"({"New": "ABCDEF019182FAEB5665786F51616C74"})", false },
        { "[", false },
    };

    // The fault text is printed with the JSON, so a failing row shows which part of the rule
    // decided it.
    for (const auto& c : cases)
        EXPECT_EQ (compatibilityJsonFault (c.json).isEmpty(), c.readable)
            << c.json << ": " << compatibilityJsonFault (c.json);
}

TEST (Factory, CompatibilityClassReplacesNothingInAFormHostsCanRead)
{
    auto module = openModule();
    ASSERT_NE (module, nullptr);

    auto compatibility = module->create<IPluginCompatibility> (expectedClasses[2].id.toTUID());
    ASSERT_NE (compatibility, nullptr) << "class 2 must answer IPluginCompatibility";

    // A new MemoryStream starts with one reference; owned() takes that one over without adding
    // another, so the stream is released at the end of the test.
    auto stream = owned (new MemoryStream());
    ASSERT_EQ (compatibility->getCompatibilityJSON (stream), kResultOk);

    // Built from pointer and size, because the stream's bytes are not to be read as a terminated
    // string.
    const std::string json (stream->getData(), (size_t) stream->getSize());
    EXPECT_EQ (json, "[]") << "this first release replaces no older class";
    EXPECT_EQ (compatibilityJsonFault (json), juce::String()) << "a host reading the JSON with the SDK drops it";

    EXPECT_NE (compatibility->getCompatibilityJSON (nullptr), kResultOk) << "a missing stream must be refused";
}

TEST (Factory, CompatibilityClassAnswersNoAudioInterfaces)
{
    auto module = openModule();
    ASSERT_NE (module, nullptr);

    // The refusal alone would also hold if the class could not be created at all; creating it as
    // FUnknown on the next line rules that out.
    EXPECT_EQ (module->create<Vst::IComponent> (expectedClasses[2].id.toTUID()), nullptr);
    EXPECT_NE (module->create<FUnknown> (expectedClasses[2].id.toTUID()), nullptr);
}

TEST (Factory, UnknownClassIsNotCreated)
{
    auto module = openModule();
    ASSERT_NE (module, nullptr);

    // Shares the first, third and fourth words with the real classes, so a factory that compared
    // only part of the ID would wrongly create something.
    const FUID unknown (0xABCDEF01, 0x00000000, 0x5665786F, 0x51616C74);
    EXPECT_EQ (module->create<FUnknown> (unknown.toTUID()), nullptr);
}

TEST (Factory, AudioModuleAnswersTheHostInterfacesWithOneIdentity)
{
    auto module = openModule();
    ASSERT_NE (module, nullptr);

    auto component = module->create<Vst::IComponent> (expectedClasses[0].id.toTUID());
    ASSERT_NE (component, nullptr);

    // Whatever the host asks for first, IComponent and IAudioProcessor lead to the same object.
    FUnknownPtr<Vst::IAudioProcessor> processor (component.get());
    ASSERT_NE (processor, nullptr);
    FUnknownPtr<Vst::IComponent> componentAgain (processor.get());
    EXPECT_EQ (componentAgain.get(), component.get()) << "IComponent through IAudioProcessor is another object";

    // Under the COM rules the SDK follows, two interface pointers belong to one object exactly
    // when asking both for FUnknown gives the same address. The other interfaces may have
    // different addresses within that object.
    FUnknownPtr<FUnknown> identityFromComponent (component.get());
    FUnknownPtr<FUnknown> identityFromProcessor (processor.get());
    EXPECT_EQ (identityFromComponent.get(), identityFromProcessor.get()) << "FUnknown identity differs";

    // The interfaces JUCE's component offers besides those two still reach it.
    EXPECT_NE (FUnknownPtr<Vst::IConnectionPoint> (component.get()), nullptr);
    EXPECT_NE (FUnknownPtr<Vst::IUnitInfo> (component.get()), nullptr);
    EXPECT_NE (FUnknownPtr<Vst::IProcessContextRequirements> (component.get()), nullptr);

    // A host uses this ID to create the matching edit controller, so it has to equal the second
    // row of the table.
    TUID controllerId;
    ASSERT_EQ (component->getControllerClassId (controllerId), kResultOk);
    EXPECT_EQ (idText (controllerId), idText (expectedClasses[1].id.toTUID()));

    auto audioModuleFromFactory = module->create<Vst::IAudioProcessor> (expectedClasses[0].id.toTUID());
    EXPECT_NE (audioModuleFromFactory, nullptr) << "the audio module must be creatable as IAudioProcessor";
}
