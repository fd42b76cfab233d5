#include "WebPage.h"

namespace kavrel
{

    namespace
    {
        BrowserLauncher& testLauncher()
        {
            static BrowserLauncher launcher;
            return launcher;
        }

        // Left as they are: letters, digits and the characters that give a URL its structure.
        bool isKeptAsIs (juce::juce_wchar c)
        {
            if (c >= 128)
                return false;

            return juce::CharacterFunctions::isLetterOrDigit (c) || juce::String ("-._~:/?#[]@!&()*+,;=%").containsChar (c);
        }
    } // namespace

    juce::String makeBrowsableAddress (const juce::String& address)
    {
        const auto trimmed = address.trim();
        const auto lower = trimmed.toLowerCase();
        const auto schemeLength = lower.startsWith ("https://") ? 8 : lower.startsWith ("http://") ? 7
                                                                                                   : 0;

        if (schemeLength == 0)
            return {};

        const auto hostStart = trimmed[schemeLength];

        if (hostStart == 0 || hostStart == '/' || hostStart == '?' || hostStart == '#')
            return {};

        juce::String result;
        result.preallocateBytes (trimmed.getNumBytesAsUTF8());

        for (auto p = trimmed.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (c < 0x20 || c == 0x7f)
                return {};

            if (isKeptAsIs (c))
            {
                result += juce::String::charToString (c);
                continue;
            }

            // Each UTF-8 byte of the character as %XX.
            char bytes[8] {};
            juce::CharPointer_UTF8 writer (bytes);
            writer.write (c);

            for (const auto* b = bytes; *b != 0; ++b)
                result += "%" + juce::String::toHexString ((int) (unsigned char) *b).paddedLeft ('0', 2).toUpperCase();
        }

        return result;
    }

    bool openWebPage (const juce::String& address)
    {
        const auto browsable = makeBrowsableAddress (address);

        if (browsable.isEmpty())
            return false;

        if (auto& launcher = testLauncher())
            return launcher (browsable);

        // Without parsing: the address is handed over exactly as built above.
        return juce::URL::createWithoutParsing (browsable).launchInDefaultBrowser();
    }

    void setBrowserLauncherForTesting (BrowserLauncher launcher)
    {
        testLauncher() = std::move (launcher);
    }

} // namespace kavrel
