// A host's saved state as setStateInformation gets it: the binary wrapper, the document inside,
// and the tree restored from it (the processor reads "PARAMS" and "ABInactive" and their values).
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace kavrel;

    // The wrapper's byte count and magic number come from the input too; the size the host
    // reports is the size it hands over.
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    const auto xml = SafeXml::parseBinary (data, (int) size);

    if (xml == nullptr)
        return 0;

    fuzz::expectXmlRoundTrip (*xml, SafeXml::stateLimits);
    const auto state = fuzz::expectTreeRoundTrip (*xml, SafeXml::stateLimits);

    // What the restore looks at.
    for (const auto& params :
         { state.getChildWithName ("PARAMS"), state.getChildWithName ("ABInactive").getChildWithName ("PARAMS") })
        for (const auto& child : params)
        {
            (void) SafeXml::toFiniteFloat (child.getProperty ("value"), 0.0f);
            (void) SafeXml::readNumber (child.getProperty ("value").toString());
        }

    (void) (int) state.getProperty ("currentProgram", 0);
    (void) (int) state.getProperty ("abSlot", 0);
    return 0;
}
