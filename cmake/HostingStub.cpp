// Anchor source: the library is JUCE with VST 3 hosting enabled.
