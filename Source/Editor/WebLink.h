#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace kavrel
{
// True for an absolute http or https address made only of letters, digits and
// - . _ ~ : / ? # % = + @ , (no blanks, quotes or other characters a shell would act on:
// on Linux the framework hands the address to /bin/sh to start the browser).
bool isOpenableWebAddress (const juce::String& address);

// Opens address in the default web browser when isOpenableWebAddress allows it; anything
// else (empty, file:, javascript:, ...) opens nothing. The launch result is not reported.
// [message thread]
void openWebPage (const juce::String& address);

// The maker's product page and how-to base address, set at build time (CMake cache variables
// KAVREL_PRODUCT_PAGE_URL and KAVREL_HOWTO_BASE_URL).
juce::String getProductPageAddress();
juce::String getHowToBaseAddress();

// What actually starts the browser; tests replace it so nothing is launched. Empty: the
// framework's default-browser launch.
std::function<void (const juce::URL&)>& webPageLauncher();
} // namespace kavrel
