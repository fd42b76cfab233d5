#pragma once

// Drives components on the (Xvfb) desktop with mouse, wheel and key events that go through the
// window's peer, exactly the road a real event takes after the window system delivered it:
// hit testing, enter/exit, button state and keyboard focus are all the framework's own. The
// pointer is moved there too, since the framework asks the window system where it is.
#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

namespace juce
{
// The message loop's own single step (juce_events, Linux): handles one queued message or
// window-system event. The plug-in's code is built without modal loops, so the public
// runDispatchLoopUntil is not there.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace kavrel::test
{
// Handles what is queued now (posted calls, async notifications, window events), then waits
// up to milliseconds for more.
inline void pumpMessages (int milliseconds = 30)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    do
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }

        juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounter() < end);
}

// JUCE asks the X server for the window-manager atoms "only if they exist" and then uses the
// answer (0 on a bare Xvfb that no window manager ever touched) in XChangeProperty, which
// ends the process with BadAtom. Creating the atoms first makes a bare server look like one
// with a window manager; X atoms live as long as the server's life. libX11 is opened as JUCE opens
// it, at run time, so the tests need no link to it.
inline bool ensureWindowManagerAtoms()
{
    static const bool done = []
    {
        auto* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

        if (library == nullptr)
            return false;

        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        auto openDisplay = (OpenDisplay) dlsym (library, "XOpenDisplay");
        auto internAtom = (InternAtom) dlsym (library, "XInternAtom");

        if (openDisplay == nullptr || internAtom == nullptr)
            return false;

        // Held for the life of the process: when its last client leaves, an X server resets and
        // forgets its atoms.
        static void* display = nullptr;
        display = openDisplay (nullptr);

        if (display == nullptr)
            return false;

        for (const auto* name : {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE",
                                 "WM_STATE", "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                 "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS",
                                 "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS",
                                 "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_FULLSCREEN",
                                 "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                                 "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_CLOSE",
                                 "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_NORMAL"})
            internAtom (display, name, 0);

        return true;
    }();

    return done;
}

// Before main: JUCE reads the atoms once, when it first opens the display.
inline const bool windowManagerAtomsCreated = ensureWindowManagerAtoms();

class SyntheticInput
{
public:
    // Moves the pointer to position (in target's own coordinates, transforms included).
    static void move (juce::Component& target, juce::Point<int> position, juce::ModifierKeys mods = {})
    {
        send (target, position, mods);
    }

    // Press and release at position; mods may add keyboard modifiers to the left button.
    static void click (juce::Component& target, juce::Point<int> position, juce::ModifierKeys mods = {})
    {
        send (target, position, mods);
        send (target, position, mods.withFlags (juce::ModifierKeys::leftButtonModifier));
        send (target, position, mods);
    }

    static void clickCentre (juce::Component& target) { click (target, target.getLocalBounds().getCentre()); }

    // A press at from, a drag to to (target coordinates), the release there.
    static void drag (juce::Component& target, juce::Point<int> from, juce::Point<int> to)
    {
        const auto down = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        send (target, from, {});
        send (target, from, down);
        send (target, (from + to) / 2, down);
        send (target, to, down);
        send (target, to, {});
    }

    // One wheel event at position; one notch of a mouse wheel is deltaY = +-0.234375 (up = +).
    static void wheel (juce::Component& target, juce::Point<int> position, float deltaY)
    {
        send (target, position, {});
        auto& peer = peerOf (target);
        juce::MouseWheelDetails details;
        details.deltaX = 0.0f;
        details.deltaY = deltaY;
        details.isReversed = false;
        details.isSmooth = false;
        details.isInertial = false;
        peer.handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, positionInPeer (target, position),
                               nextTime(), details);
    }

    // A key press delivered to the window of target (it reaches the focused component, or
    // the window's own component when nothing has focus).
    static bool key (juce::Component& target, const juce::KeyPress& keyPress)
    {
        return peerOf (target).handleKeyPress (keyPress);
    }

    static juce::ComponentPeer& peerOf (juce::Component& target)
    {
        auto* peer = target.getPeer();
        jassert (peer != nullptr); // the component must be on the desktop
        return *peer;
    }

private:
    static juce::Point<float> positionInPeer (juce::Component& target, juce::Point<int> position)
    {
        auto& top = peerOf (target).getComponent();
        return top.getLocalPoint (&target, position.toFloat());
    }

    static void send (juce::Component& target, juce::Point<int> position, juce::ModifierKeys mods)
    {
        auto& peer = peerOf (target);
        juce::Desktop::setMousePosition (target.localPointToGlobal (position));
        juce::ModifierKeys::currentModifiers = mods;
        peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, positionInPeer (target, position),
                               mods, juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, nextTime());
    }

    // 500 ms apart, beyond the double-click interval, so two clicks never make a double click.
    static juce::int64 nextTime()
    {
        static juce::int64 time = juce::Time::currentTimeMillis();
        time += 500;
        return time;
    }
};
} // namespace kavrel::test
