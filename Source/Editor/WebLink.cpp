/*
 * Decodes the two build-time addresses as UTF-8, so non-ASCII characters in them survive.
 */
#include "WebLink.h"

namespace kavrel
{
    juce::String getProductPageAddress() { return juce::String (juce::CharPointer_UTF8 (KAVREL_PRODUCT_PAGE_URL)); }

    juce::String getHowToBaseAddress() { return juce::String (juce::CharPointer_UTF8 (KAVREL_HOWTO_BASE_URL)); }
} // namespace kavrel
