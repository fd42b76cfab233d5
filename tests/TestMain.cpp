#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    kavrel::test::useScratchHome();
    ::testing::InitGoogleTest (&argc, argv);

    // The processor and its editor need JUCE's message manager on this thread.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
