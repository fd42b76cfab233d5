#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Opening a web page in the default browser: the editor's link buttons and the page the update
// manifest names. An address may come from the network, so only http and https addresses are
// opened (a file:, javascript: or custom-handler address is ignored), and characters that a
// browser launcher's shell command could read (quotes, $, `, \, blanks, anything outside ASCII)
// are percent-encoded first. On Linux the browser is started without a shell, the address as
// its one argument.
namespace kavrel
{
    // The address as it is handed to the browser, or empty when it is not a usable http or https
    // address (another scheme, no host, or control characters).
    juce::String makeBrowsableAddress (const juce::String& address);

    // Opens the address in the system's default browser when makeBrowsableAddress accepts it.
    // True when a browser was launched. [message thread]
    bool openWebPage (const juce::String& address);

    // Replaces the system browser (tests only); an empty function restores it.
    using BrowserLauncher = std::function<bool (const juce::String& browsableAddress)>;
    void setBrowserLauncherForTesting (BrowserLauncher launcher);
} // namespace kavrel
