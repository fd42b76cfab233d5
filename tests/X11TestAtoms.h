#pragma once

#ifndef _WIN32
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace kavrel::test
{
    // JUCE 7 looks up the window-manager protocol atoms without creating them and sets them on
    // every new window; on a bare Xvfb, where no window manager has created them, the first
    // window then fails with BadAtom and Xlib ends the process. Creating them on a connection
    // kept open for the whole process (a server reset would drop them) makes windows work.
    // Must run before JUCE opens its display: call it from a static initialiser.
    inline bool createWindowManagerAtoms()
    {
#ifdef _WIN32
        return true; // no X server: Windows windows need no atoms
#else
        auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);

        if (x11 == nullptr)
            return false;

        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));

        if (openDisplay == nullptr || internAtom == nullptr)
            return false;

        // A few tries: a server that has just lost its last client resets and refuses connections
        // for a moment.
        static void* const display = [openDisplay]
        {
            void* d = nullptr;

            for (int attempt = 0; attempt < 20 && d == nullptr; ++attempt)
                if ((d = openDisplay (nullptr)) == nullptr)
                    usleep (50 * 1000);

            return d;
        }();

        if (display == nullptr)
            return false;

        for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_STATE",
                            "WM_CHANGE_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            internAtom (display, name, 0);

        return true;
#endif
    }
}
