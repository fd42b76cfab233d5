#pragma once

#include <juce_core/juce_core.h>

namespace kavrel
{
    // The maker's product page and how-to base address, set at build time (CMake cache variables
    // KAVREL_PRODUCT_PAGE_URL and KAVREL_HOWTO_BASE_URL). They are opened through openWebPage
    // (Common/WebPage.h), like every other address.
    juce::String getProductPageAddress();
    juce::String getHowToBaseAddress();
} // namespace kavrel
