#include "EditorFont.h"

#include <KavrelEditorFontData.h>

namespace kavrel
{

    juce::Typeface::Ptr getEmbeddedTypeface()
    {
        // The FreeType face reads the static data in place; the data outlives every typeface.
        return juce::Typeface::createSystemTypefaceFor (KavrelEditorFontData::ipagp_ttf,
                                                        (size_t) KavrelEditorFontData::ipagp_ttfSize);
    }

    void useEmbeddedTypeface()
    {
        auto& defaultLookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
        const auto current = defaultLookAndFeel.getTypefaceForFont (juce::Font());

        // The default look and feel keeps the typeface it was given; a second editor finds it there.
        static const juce::String embeddedName { "IPAPGothic" };

        if (current != nullptr && current->getName() == embeddedName)
            return;

        if (auto typeface = getEmbeddedTypeface())
            defaultLookAndFeel.setDefaultSansSerifTypeface (typeface);
    }

}
