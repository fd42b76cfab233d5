#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The editor tests run on a real display (Xvfb under the test command).
TEST (EditorEnvironment, HasADisplayWithAMainScreen)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr) << "no display: run the editor tests under Xvfb";
    EXPECT_GT (display->userArea.getWidth(), 0);
}
