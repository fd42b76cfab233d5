#include "RenderToolFixture.h"

#if JUCE_LINUX

#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using namespace kavrel::test;

namespace
{
    // An X display that counts the clients connecting to it: it listens where Xlib looks first for
    // display :N on Linux (the abstract socket "/tmp/.X11-unix/XN") and closes every connection at
    // once, so that a client gives up instead of waiting for the server's greeting.
    class CountingDisplay
    {
    public:
        CountingDisplay()
        {
            listener = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

            // A display number no server and no other test uses.
            for (int number = 4000 + (int) (getpid() % 2000); listener >= 0 && number < 9000; number += 7)
            {
                sockaddr_un address {};
                address.sun_family = AF_UNIX;
                const auto path = "/tmp/.X11-unix/X" + std::to_string (number);
                std::memcpy (address.sun_path + 1, path.data(), path.size()); // sun_path[0] = 0: abstract
                const auto length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + path.size());

                if (bind (listener, (const sockaddr*) &address, length) == 0 && listen (listener, 16) == 0)
                {
                    name = ":" + juce::String (number);
                    break;
                }
            }

            if (name.isNotEmpty())
                acceptor = std::thread ([this] { acceptAll(); });
        }

        ~CountingDisplay()
        {
            stopping = true;

            if (acceptor.joinable())
                acceptor.join();

            if (listener >= 0)
                close (listener);
        }

        bool isListening() const { return name.isNotEmpty(); }
        juce::String getName() const { return name; }
        int getNumConnections() const { return connections; }

    private:
        void acceptAll()
        {
            while (! stopping)
            {
                pollfd waiting { listener, POLLIN, 0 };

                if (poll (&waiting, 1, 20) > 0)
                    if (const auto client = accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC); client >= 0)
                    {
                        ++connections;
                        close (client);
                    }
            }
        }

        int listener = -1;
        juce::String name;
        std::atomic<bool> stopping { false };
        std::atomic<int> connections { 0 };
        std::thread acceptor;
    };
} // namespace

// The tool never shows a window, so it must not make the plug-in's runtime connect to the display
// of the session it runs in (a JUCE plug-in's runtime opens DISPLAY, or ":0.0", before its first
// instance can be made).
TEST_F (RenderToolTest, NoRunConnectsToTheDisplay)
{
    CountingDisplay display;
    ASSERT_TRUE (display.isListening()) << "no free display number for the test";
    ASSERT_EQ (setenv ("DISPLAY", display.getName().toRawUTF8(), 1), 0);

    ASSERT_TRUE (writeWav (folder.getChildFile ("in.wav"), makeTestSignal (2, 44100.0, 4410), 44100.0, 24));
    ASSERT_TRUE (folder.getChildFile ("rendered").createDirectory().wasOk());

    const struct
    {
        const char* what;
        juce::StringArray arguments;
    } runs[] = {
        { "a render", { "--type", "Chorus", "in.wav", "out.wav" } },
        { "a batch", { "--type", "Phaser", "-j", "2", "-o", "rendered", "in.wav", "out.wav" } },
        { "the listing", { "--list" } },
    };

    for (const auto& run : runs)
    {
        const auto result = render (run.arguments);
        ASSERT_TRUE (result.exited && result.exitCode == 0) << run.what << "\n" << result.describe();
        EXPECT_EQ (display.getNumConnections(), 0) << run.what << " connected to display " << display.getName();
    }

    unsetenv ("DISPLAY");
}

#endif
