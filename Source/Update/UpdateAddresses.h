#pragma once

#include <juce_core/juce_core.h>

// The two addresses the update check knows, fixed when the plug-in is built (CMake cache
// variables KAVREL_UPDATE_MANIFEST_URL and KAVREL_UPDATE_STORE_URL, see the README).
namespace kavrel::update
{
    // The manifest fetched once per process: always https, last path segment "latest.json".
    juce::String getManifestUrl();

    // The product page the test mode announces as its update page.
    juce::String getStorePageUrl();
} // namespace kavrel::update
