#include "XScreen.h"
#include "X11TestAtoms.h"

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
            int (*fakeMotion) (Display*, int, int, int, unsigned long) = nullptr;
            int (*fakeButton) (Display*, unsigned int, int, unsigned long) = nullptr;

            Library()
            {
                auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
                auto* xtst = dlopen ("libXtst.so.6", RTLD_LAZY | RTLD_LOCAL);

                if (x11 == nullptr || xtst == nullptr)
                    return;

                // The host side of this process and the plug-in each carry a JUCE, and each JUCE puts
                // in its own X error handler and, when it shuts down, puts back the one it found. When
                // the plug-in's copy shuts down with the first editor, Xlib's default handler can come
                // back, which ends the process on the first late request about a window that has just
                // gone (the host's embedding still asks about it). A handler installed before either
                // JUCE is the one that comes back; like a DAW's, it ignores such errors.
                if (auto setErrorHandler = (decltype (&XSetErrorHandler)) dlsym (x11, "XSetErrorHandler"))
                    setErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

                auto openDisplay = (decltype (&XOpenDisplay)) dlsym (x11, "XOpenDisplay");
                sync = (decltype (sync)) dlsym (x11, "XSync");
                getImage = (decltype (getImage)) dlsym (x11, "XGetImage");
                fakeMotion = (decltype (fakeMotion)) dlsym (xtst, "XTestFakeMotionEvent");
                fakeButton = (decltype (fakeButton)) dlsym (xtst, "XTestFakeButtonEvent");

                if (openDisplay == nullptr || sync == nullptr || getImage == nullptr || fakeMotion == nullptr
                    || fakeButton == nullptr)
                    return;

                // Kept open for the whole run: when its last client leaves, an X server resets.
                display = openDisplay (nullptr);

                if (display == nullptr)
                    return;

                sync (display, False);
            }
        };

        Library& library()
        {
            static Library instance;
            return instance;
        }

        // Before main, so the atoms exist before JUCE first opens the display.
        const bool atomsCreated = createWindowManagerAtoms();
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
