#include "XScreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

namespace kavrel::test::xscreen
{
namespace
{
    struct Library
    {
        Display* display = nullptr;
        decltype (&XSync) sync = nullptr;
        decltype (&XGetImage) getImage = nullptr;
        decltype (&XInternAtom) internAtom = nullptr;
        int (*fakeMotion) (Display*, int, int, int, unsigned long) = nullptr;
        int (*fakeButton) (Display*, unsigned int, int, unsigned long) = nullptr;

        Library()
        {
            auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
            auto* xtst = dlopen ("libXtst.so.6", RTLD_LAZY | RTLD_LOCAL);

            if (x11 == nullptr || xtst == nullptr)
                return;

            auto openDisplay = (decltype (&XOpenDisplay)) dlsym (x11, "XOpenDisplay");
            sync = (decltype (sync)) dlsym (x11, "XSync");
            getImage = (decltype (getImage)) dlsym (x11, "XGetImage");
            internAtom = (decltype (internAtom)) dlsym (x11, "XInternAtom");
            fakeMotion = (decltype (fakeMotion)) dlsym (xtst, "XTestFakeMotionEvent");
            fakeButton = (decltype (fakeButton)) dlsym (xtst, "XTestFakeButtonEvent");

            if (openDisplay == nullptr || sync == nullptr || getImage == nullptr || internAtom == nullptr || fakeMotion == nullptr || fakeButton == nullptr)
                return;

            // Kept open for the whole run: when its last client leaves, an X server resets.
            display = openDisplay (nullptr);

            if (display == nullptr)
                return;

            // JUCE asks for the window-manager atoms "only if they exist" and passes the
            // answer (0 on a bare Xvfb) to XChangeProperty, which ends the process with
            // BadAtom. Creating them first makes a bare server look like one with a window
            // manager.
            for (const auto* name : {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE",
                                     "WM_STATE", "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                     "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS",
                                     "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS",
                                     "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_FULLSCREEN",
                                     "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                                     "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_CLOSE",
                                     "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_NORMAL"})
                internAtom (display, name, False);

            sync (display, False);
        }
    };

    Library& library()
    {
        static Library instance;
        return instance;
    }

    // Before main, so the atoms exist before JUCE first opens the display.
    const bool openedBeforeMain = library().display != nullptr;
} // namespace

bool movePointer (int x, int y)
{
    auto& x11 = library();

    if (x11.display == nullptr)
        return false;

    x11.fakeMotion (x11.display, -1, x, y, CurrentTime);
    x11.sync (x11.display, False);
    return true;
}

bool clickLeftButton()
{
    auto& x11 = library();

    if (x11.display == nullptr)
        return false;

    x11.fakeButton (x11.display, 1, True, CurrentTime);
    x11.sync (x11.display, False);
    x11.fakeButton (x11.display, 1, False, CurrentTime);
    x11.sync (x11.display, False);
    return true;
}

std::vector<std::uint32_t> grab (int x, int y, int width, int height)
{
    auto& x11 = library();
    std::vector<std::uint32_t> pixels;

    if (x11.display == nullptr || width <= 0 || height <= 0)
        return pixels;

    auto* image = x11.getImage (x11.display, DefaultRootWindow (x11.display), x, y, (unsigned) width,
                                (unsigned) height, AllPlanes, ZPixmap);

    if (image == nullptr)
        return pixels;

    pixels.reserve ((size_t) (width * height));

    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixels.push_back (0xFF000000u | (std::uint32_t) (image->f.get_pixel (image, column, row) & 0xFFFFFF));

    image->f.destroy_image (image);
    return pixels;
}
} // namespace kavrel::test::xscreen
