#include "UpdateAddresses.h"

// The build defines both for this file only (cmake/UpdateCheck.cmake), so changing an address
// recompiles nothing else. The build has already refused a manifest address that is not https.
#ifndef KAVREL_UPDATE_MANIFEST_URL
#error "KAVREL_UPDATE_MANIFEST_URL must be defined by the build"
#endif

#ifndef KAVREL_UPDATE_STORE_URL
#error "KAVREL_UPDATE_STORE_URL must be defined by the build"
#endif

namespace
{
    constexpr bool startsWith (const char* text, const char* prefix)
    {
        for (; *prefix != 0; ++text, ++prefix)
            if (*text != *prefix)
                return false;

        return true;
    }
} // namespace

// The manifest decides what the notice shows and which page it opens, so it only ever comes
// over a connection whose certificate is checked.
static_assert (startsWith (KAVREL_UPDATE_MANIFEST_URL, "https://"), "the update manifest address must be https");

namespace kavrel::update
{

    juce::String getManifestUrl() { return juce::String::fromUTF8 (KAVREL_UPDATE_MANIFEST_URL); }

    juce::String getStorePageUrl() { return juce::String::fromUTF8 (KAVREL_UPDATE_STORE_URL); }

} // namespace kavrel::update
