#include "WebLink.h"

namespace kavrel
{
bool isOpenableWebAddress (const juce::String& address)
{
    const auto scheme = address.upToFirstOccurrenceOf ("://", true, false).toLowerCase();

    if (scheme != "http://" && scheme != "https://")
        return false;

    if (address.length() <= scheme.length())
        return false;

    return address.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#%=+@,");
}

std::function<void (const juce::URL&)>& webPageLauncher()
{
    static std::function<void (const juce::URL&)> launcher;
    return launcher;
}

void openWebPage (const juce::String& address)
{
    if (! isOpenableWebAddress (address))
        return;

    const juce::URL url (address);

    if (auto& launcher = webPageLauncher())
        launcher (url);
    else
        url.launchInDefaultBrowser();
}
} // namespace kavrel

namespace kavrel
{
juce::String getProductPageAddress()
{
    return juce::String (juce::CharPointer_UTF8 (KAVREL_PRODUCT_PAGE_URL));
}

juce::String getHowToBaseAddress()
{
    return juce::String (juce::CharPointer_UTF8 (KAVREL_HOWTO_BASE_URL));
}
} // namespace kavrel
