#pragma once

// Drives components on the (Xvfb) desktop with mouse, wheel and key events that go through the
// window's peer, exactly the road a real event takes after the window system delivered it:
// hit testing, enter/exit, button state and keyboard focus are all the framework's own. The
// pointer is moved there too, since the framework asks the window system where it is.
#include <juce_gui_basics/juce_gui_basics.h>

#include "X11TestAtoms.h"

#if JUCE_WINDOWS
#include <windows.h>
#endif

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
            {}

            juce::Thread::sleep (1);
        } while (juce::Time::getMillisecondCounter() < end);
    }

    // Runs the message loop until done() or timeoutMs; whether done() came true.
    template <typename Condition>
    bool pumpUntil (Condition done, int timeoutMs)
    {
        for (auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs; ! done();)
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            pumpMessages (20);
        }

        return true;
    }

    // Before main: JUCE reads the window-manager atoms once, when it first opens the display.
    inline const bool windowManagerAtomsCreated = createWindowManagerAtoms();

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

        // A click whose button is up again after 100 ms: a short click, not a long press (which
        // the framework takes for a press held from 300 ms on, as each event of click comes 500 ms
        // after the one before).
        static void shortClick (juce::Component& target, juce::Point<int> position)
        {
            send (target, position, {});
            send (target, position, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
            send (target, position, {}, 100);
        }

        // Press and release of the right button at position.
        static void rightClick (juce::Component& target, juce::Point<int> position)
        {
            send (target, position, {});
            send (target, position, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
            send (target, position, {});
        }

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

        // What the framework delivers for one notch of a mouse wheel (up = +): X11 sends one button
        // press per notch, which JUCE turns into +-50/256; Windows sends WHEEL_DELTA, +-0.234375.
#if JUCE_LINUX || JUCE_BSD
        static constexpr float wheelNotch = 50.0f / 256.0f;
#else
        static constexpr float wheelNotch = 0.234375f;
#endif

        // One wheel event at position (deltaY in wheel units: wheelNotch per notch).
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

        // Makes the window of target the system's foreground window, as the user's first click on
        // it does. JUCE's popup menus close at once while no window of the process is in front, and
        // Wine puts a new process's window in front only once it was clicked or asked to. Windows
        // only: the Linux run does without it.
        static void bringToForeground (juce::Component& target)
        {
#if JUCE_WINDOWS
            SetForegroundWindow (static_cast<HWND> (peerOf (target).getNativeHandle()));
            pumpMessages (50);
#else
            juce::ignoreUnused (target);
#endif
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

        static void send (juce::Component& target, juce::Point<int> position, juce::ModifierKeys mods,
                          int millisecondsAfterLast = 500)
        {
            auto& peer = peerOf (target);
            juce::Desktop::setMousePosition (target.localPointToGlobal (position));
            juce::ModifierKeys::currentModifiers = mods;
            peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, positionInPeer (target, position),
                                   mods, juce::MouseInputSource::defaultPressure,
                                   juce::MouseInputSource::defaultOrientation, nextTime (millisecondsAfterLast));
        }

        // 500 ms apart unless told otherwise, beyond the double-click interval, so two clicks never
        // make a double click.
        static juce::int64 nextTime (int millisecondsAfterLast = 500)
        {
            static juce::int64 time = juce::Time::currentTimeMillis();
            time += millisecondsAfterLast;
            return time;
        }
    };
} // namespace kavrel::test
