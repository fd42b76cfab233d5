#pragma once

#include <pluginterfaces/base/funknown.h>

namespace kavrel::vst3
{
    /** The class IDs our factory answers with. They follow the wrapper's scheme: two fixed words per
        class, then the manufacturer code 'Vexo' and the plug-in code 'Qalt' as big-endian
        four-character words. The bytes are laid out by the SDK's INLINE_UID for this platform, so
        they compare equal to the IDs JUCE's wrapper registers for the first two classes.
    */
    inline constexpr Steinberg::uint32 manufacturerWord = 0x5665786F; // 'Vexo'
    inline constexpr Steinberg::uint32 pluginWord = 0x51616C74;       // 'Qalt'

#if defined(JucePlugin_ManufacturerCode) && defined(JucePlugin_PluginCode)
    static_assert (manufacturerWord == (Steinberg::uint32) JucePlugin_ManufacturerCode,
                   "manufacturer code differs from the build's");
    static_assert (pluginWord == (Steinberg::uint32) JucePlugin_PluginCode, "plug-in code differs from the build's");
#endif

    inline constexpr Steinberg::TUID audioModuleClassId =
        INLINE_UID (0xABCDEF01, 0x9182FAEB, manufacturerWord, pluginWord);
    inline constexpr Steinberg::TUID controllerClassId =
        INLINE_UID (0xABCDEF01, 0x1234ABCD, manufacturerWord, pluginWord);
    inline constexpr Steinberg::TUID compatibilityClassId =
        INLINE_UID (0xABCDEF01, 0xC0DEF00D, manufacturerWord, pluginWord);

    /** The interface through which JUCE's edit controller reaches the processor behind a directly
        connected component (JUCE's private "JuceAudioProcessor" interface, same scheme).
    */
    inline constexpr Steinberg::TUID juceProcessorLinkId =
        INLINE_UID (0x0101ABAB, 0xABCDEF01, manufacturerWord, pluginWord);

    inline constexpr const char* pluginCompatibilityClassCategory = "Plugin Compatibility Class";

    /** True when the two IDs hold the same 16 bytes. */
    bool sameClassId (const Steinberg::TUID a, const char* b) noexcept;
}
