#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kavrel
{
    // The typeface embedded in the plug-in (Latin and Japanese glyphs). [message thread]
    juce::Typeface::Ptr getEmbeddedTypeface();

    // Makes the embedded typeface the default sans-serif typeface of every font this module
    // draws (JUCE resolves fonts through the default look and feel, whichever look and feel a
    // component uses). Cheap when it is already in place. [message thread]
    void useEmbeddedTypeface();
}
