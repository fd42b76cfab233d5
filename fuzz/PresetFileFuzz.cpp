// UserPresets.xml as the preset store reads it: the document, the list, every preset's values.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace kavrel;

    const auto xml = SafeXml::parse (reinterpret_cast<const char*> (data), size, SafeXml::presetFileLimits);

    if (xml == nullptr)
        return 0;

    fuzz::expectXmlRoundTrip (*xml, SafeXml::presetFileLimits);
    const auto list = fuzz::expectTreeRoundTrip (*xml, SafeXml::presetFileLimits);

    for (const auto& preset : list)
    {
        (void) preset.getProperty ("name").toString();

        for (const auto& child : preset.getChildWithName ("PARAMS"))
            (void) SafeXml::toFiniteFloat (child.getProperty ("value"), 0.0f);
    }

    return 0;
}
