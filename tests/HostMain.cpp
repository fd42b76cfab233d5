/*
 * Runs the registered GoogleTest cases with JUCE initialised throughout.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

int main (int argc, char** argv)
{
    kavrel::test::useScratchHome();
    ::testing::InitGoogleTest (&argc, argv);
    // Destroyed only after RUN_ALL_TESTS has returned.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
