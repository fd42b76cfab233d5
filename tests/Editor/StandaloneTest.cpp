// The Standalone app on a machine without any audio device: it must still open its window with
// the editor at the opening size. The app is started as a user starts it, and its window is looked
// up on the X display (on Windows among the desktop's top-level windows).
#include "Common/Platform.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

#if JUCE_WINDOWS
#include <string>
#include <windows.h>
#else
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#endif

namespace
{
#if JUCE_WINDOWS
    // The desktop's top-level windows. JUCE titles the Standalone app's window with the app's name.
    struct WindowList
    {
        bool isUsable() const { return true; }

        // Frame bounds of the first shown top-level window with this title.
        std::optional<juce::Rectangle<int>> findWindow (const char* name) const
        {
            struct Search
            {
                std::wstring title;
                std::optional<juce::Rectangle<int>> found;
            } search { juce::String (name).toWideCharPointer(), {} };

            EnumWindows (
                [] (HWND window, LPARAM data) -> BOOL
                {
                    auto& s = *reinterpret_cast<Search*> (data);
                    wchar_t title[256] = {};
                    RECT frame {};

                    if (IsWindowVisible (window) && GetWindowTextW (window, title, 256) > 0 && s.title == title
                        && GetWindowRect (window, &frame))
                    {
                        s.found = juce::Rectangle<int> (frame.left, frame.top, frame.right - frame.left,
                                                        frame.bottom - frame.top);
                        return FALSE;
                    }

                    return TRUE;
                },
                reinterpret_cast<LPARAM> (&search));

            return search.found;
        }
    };

    // The editor keeps its window size in %APPDATA% (the Windows tests run in a scratch Wine
    // prefix), not under HOME: the app must open at the size of a first start.
    void removeSavedWindowSize() { kavrel::platform::getWindowSettingsFile().deleteFile(); }
#else
    // The few Xlib calls the check needs, loaded at run time (the test binary does not link X11).
    struct Xlib
    {
        Xlib()
        {
            library = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);

            if (library == nullptr)
                return;

            openDisplay = reinterpret_cast<decltype (openDisplay)> (dlsym (library, "XOpenDisplay"));
            closeDisplay = reinterpret_cast<decltype (closeDisplay)> (dlsym (library, "XCloseDisplay"));
            queryTree = reinterpret_cast<decltype (queryTree)> (dlsym (library, "XQueryTree"));
            getClassHint = reinterpret_cast<decltype (getClassHint)> (dlsym (library, "XGetClassHint"));
            getAttributes = reinterpret_cast<decltype (getAttributes)> (dlsym (library, "XGetWindowAttributes"));
            xfree = reinterpret_cast<decltype (xfree)> (dlsym (library, "XFree"));
        }

        bool isUsable() const
        {
            return openDisplay != nullptr && closeDisplay != nullptr && queryTree != nullptr && getClassHint != nullptr
                   && getAttributes != nullptr && xfree != nullptr;
        }

        // Size of the first shown top-level window of this class (JUCE names the class after the app).
        std::optional<juce::Rectangle<int>> findWindow (const char* name) const
        {
            auto* display = openDisplay (nullptr);

            if (display == nullptr)
                return {};

            std::optional<juce::Rectangle<int>> found;
            ::Window rootReturn = 0, parentReturn = 0;
            ::Window* children = nullptr;
            unsigned int numChildren = 0;

            if (queryTree (display, DefaultRootWindow (display), &rootReturn, &parentReturn, &children, &numChildren)
                != 0)
            {
                for (unsigned int i = 0; i < numChildren && ! found; ++i)
                {
                    XClassHint hint {};

                    if (getClassHint (display, children[i], &hint) != 0)
                    {
                        XWindowAttributes attributes {};

                        if (hint.res_class != nullptr && std::strcmp (hint.res_class, name) == 0
                            && getAttributes (display, children[i], &attributes) != 0
                            && attributes.map_state == IsViewable)
                            found =
                                juce::Rectangle<int> (attributes.x, attributes.y, attributes.width, attributes.height);

                        if (hint.res_name != nullptr)
                            xfree (hint.res_name);

                        if (hint.res_class != nullptr)
                            xfree (hint.res_class);
                    }
                }

                if (children != nullptr)
                    xfree (children);
            }

            closeDisplay (display);
            return found;
        }

        void* library = nullptr;
        Display* (*openDisplay) (const char*) = nullptr;
        int (*closeDisplay) (Display*) = nullptr;
        Status (*queryTree) (Display*, ::Window, ::Window*, ::Window*, ::Window**, unsigned int*) = nullptr;
        Status (*getClassHint) (Display*, ::Window, XClassHint*) = nullptr;
        Status (*getAttributes) (Display*, ::Window, XWindowAttributes*) = nullptr;
        int (*xfree) (void*) = nullptr;
    };

    using WindowList = Xlib;

    void removeSavedWindowSize() {} // kept under HOME, which the test makes new
#endif
}

TEST (StandaloneApp, OpensItsWindowWithoutAnAudioDevice)
{
    WindowList desktop;
    ASSERT_TRUE (desktop.isUsable()) << "libX11 not found";
    ASSERT_FALSE (desktop.findWindow ("KAVREL MOD Free").has_value()) << "a window of that name is already open";

    // Its own HOME: the app keeps its audio settings there, the editor its window size.
    const auto home = juce::File::createTempFile ("kavrel-standalone-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    removeSavedWindowSize();

    // The path as the system writes it (the build's own form on Windows has forward slashes).
    const auto appPath = juce::File (KAVREL_STANDALONE_APP).getFullPathName();
    juce::ChildProcess app;
    ASSERT_TRUE (kavrel::test::startChildProcess (app, juce::StringArray { appPath }, 0)) << "cannot start " << appPath;

    std::optional<juce::Rectangle<int>> window;

    for (int i = 0; i < 150 && ! window && app.isRunning(); ++i)
    {
        juce::Thread::sleep (100);
        window = desktop.findWindow ("KAVREL MOD Free");
    }

    const auto stillRunning = app.isRunning();
    app.kill();
    home.deleteRecursively();
    removeSavedWindowSize();

    ASSERT_TRUE (stillRunning) << "the app ended by itself: " << app.readAllProcessOutput();
    ASSERT_TRUE (window.has_value()) << "no window appeared";

    // The window frame adds a title bar and borders around the 918 x 476 editor.
    EXPECT_GE (window->getWidth(), 918) << "window narrower than the editor's opening size";
    EXPECT_LE (window->getWidth(), 918 + 16) << "the editor did not open at its opening width";
    EXPECT_GE (window->getHeight(), 476) << "window lower than the editor's opening size";
    EXPECT_LE (window->getHeight(), 476 + 100) << "the editor did not open at its opening height";
}
