#pragma once

// The X server seen as a user sees it: the real pointer and buttons (XTest) and the pixels on
// the screen. The host tests use it for a plug-in editor, whose code lives in the plug-in's own
// copy of JUCE and can only be reached as a user reaches it. libX11 and libXtst are opened at
// run time; without a display every call reports failure.
#include <cstdint>
#include <vector>

namespace kavrel::test::xscreen
{
    // Pointer to screen position (pixels from the top-left corner of the screen).
    bool movePointer (int x, int y);

    // Left button press and release where the pointer is.
    bool clickLeftButton();

    // 0xAARRGGBB pixels of the screen rectangle, row by row; empty on failure.
    std::vector<std::uint32_t> grab (int x, int y, int width, int height);
} // namespace kavrel::test::xscreen
