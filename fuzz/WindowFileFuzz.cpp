// Window.xml as the editor reads it: one element whose "scale" is the saved window size.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace kavrel;

    const auto xml = SafeXml::parse (reinterpret_cast<const char*> (data), size, SafeXml::settingsFileLimits);

    if (xml == nullptr)
        return 0;

    fuzz::expectXmlRoundTrip (*xml, SafeXml::settingsFileLimits);
    (void) SafeXml::readNumber (xml->getStringAttribute ("scale"));
    return 0;
}
