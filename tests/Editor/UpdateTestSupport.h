#pragma once

#include "Update/CheckRegistry.h"
#include "Update/UpdateChecker.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kavrel::test
{
    // The few socket calls of the local server, on BSD sockets or on Winsock.
    namespace sockets
    {
#ifdef _WIN32
        using Handle = SOCKET;
        constexpr Handle invalid = INVALID_SOCKET;
        constexpr int noSignal = 0; // a send to a closed peer fails with an error, no signal
        using Length = int;         // Winsock's byte counts

        inline void closeSocket (Handle s) { closesocket (s); }
        inline int pollSockets (pollfd* fds, unsigned long count, int milliseconds)
        {
            return WSAPoll (fds, count, milliseconds);
        }

        // Winsock needs WSAStartup once per user of it; the counts nest.
        struct Library
        {
            Library()
            {
                WSADATA data;
                started = WSAStartup (MAKEWORD (2, 2), &data) == 0;
            }

            ~Library()
            {
                if (started)
                    WSACleanup();
            }

            bool started = false;
        };
#else
        using Handle = int;
        constexpr Handle invalid = -1;
        constexpr int noSignal = MSG_NOSIGNAL;
        using Length = size_t;

        inline void closeSocket (Handle s) { close (s); }
        inline int pollSockets (pollfd* fds, nfds_t count, int milliseconds) { return poll (fds, count, milliseconds); }

        struct Library
        {};
#endif
    } // namespace sockets

    // Sets (or, with no value, removes) an environment variable for one test and restores it.
    class ScopedEnvironment
    {
    public:
        ScopedEnvironment (const char* variableName, std::optional<std::string> value) : name (variableName)
        {
            if (const auto* old = std::getenv (name))
                previous = std::string (old);

            apply (value);
        }

        ~ScopedEnvironment() { apply (previous); }

    private:
        void apply (const std::optional<std::string>& value)
        {
            if (value.has_value())
                setenv (name, value->c_str(), 1);
            else
                unsetenv (name);
        }

        const char* name;
        std::optional<std::string> previous;
    };

    // A one-connection-at-a-time HTTP server on 127.0.0.1, on a thread of its own, so that the
    // update check can be tested against answers we choose without any real network.
    class LocalHttpServer
    {
    public:
        enum class Mode
        {
            respond,     // sends the response body with Content-Length, then closes
            neverAnswer, // reads the request and then says nothing until the client gives up
            endlessBody, // sends the body's start, then spaces until the client hangs up
            redirect,    // answers 302 with the body as the Location
            drip         // announces 64000 bytes, then sends one space every 9 ms (just over 100 B/s)
        };

        // listening false: the port is bound but refuses connections until startListening().
        explicit LocalHttpServer (bool listening = true)
        {
            listenFd = socket (AF_INET, SOCK_STREAM, 0);
            const int yes = 1;
            setsockopt (listenFd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*> (&yes), sizeof (yes));

            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            address.sin_port = 0;
            bind (listenFd, reinterpret_cast<sockaddr*> (&address), sizeof (address));

            socklen_t length = sizeof (address);
            getsockname (listenFd, reinterpret_cast<sockaddr*> (&address), &length);
            port = ntohs (address.sin_port);

            if (listening)
                startListening();
        }

        ~LocalHttpServer()
        {
            stopping = true;

            if (thread.joinable())
                thread.join();

            sockets::closeSocket (listenFd);
        }

        void startListening()
        {
            listen (listenFd, 8);
            thread = std::thread ([this] { serve(); });
        }

        void setResponse (std::string newBody, Mode newMode = Mode::respond)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            body = std::move (newBody);
            mode = newMode;
        }

        juce::String getUrl() const { return "http://127.0.0.1:" + juce::String (port) + "/kavrel/latest.json"; }

        // The rules of a fetch from this plain-HTTP server: the first request may be http.
        static kavrel::update::FetchRules getFetchRules()
        {
            kavrel::update::FetchRules rules;
            rules.allowPlainHttpFirstRequest = true;
            return rules;
        }
        int getNumRequests() const { return requests; }
        bool clientHungUp() const { return hungUp; }

    private:
        void serve()
        {
            while (! stopping)
            {
                pollfd listener { listenFd, POLLIN, 0 };

                if (sockets::pollSockets (&listener, 1, 20) <= 0)
                    continue;

                const auto client = accept (listenFd, nullptr, nullptr);

                if (client != sockets::invalid)
                {
                    handle (client);
                    sockets::closeSocket (client);
                }
            }
        }

        // Waits up to 20 ms for the client; false once it hung up or we stop.
        bool waitReadable (sockets::Handle fd, std::string& received)
        {
            pollfd p { fd, POLLIN, 0 };

            if (sockets::pollSockets (&p, 1, 20) <= 0)
                return ! stopping;

            char buffer[1024];
            const auto n = recv (fd, buffer, sizeof (buffer), 0);

            if (n <= 0)
            {
                hungUp = true;
                return false;
            }

            received.append (buffer, (size_t) n);
            return ! stopping;
        }

        bool sendAll (sockets::Handle fd, const std::string& data)
        {
            size_t sent = 0;

            while (sent < data.size() && ! stopping)
            {
                pollfd p { fd, POLLOUT, 0 };

                if (sockets::pollSockets (&p, 1, 20) <= 0)
                    continue;

                const auto n = send (fd, data.data() + sent, (sockets::Length) (data.size() - sent), sockets::noSignal);

                if (n <= 0)
                {
                    hungUp = true;
                    return false;
                }

                sent += (size_t) n;
            }

            return sent == data.size();
        }

        void handle (sockets::Handle fd)
        {
            std::string request;

            while (request.find ("\r\n\r\n") == std::string::npos)
                if (! waitReadable (fd, request))
                    return;

            ++requests;

            std::string responseBody;
            Mode responseMode;

            {
                const std::lock_guard<std::mutex> lock (mutex);
                responseBody = body;
                responseMode = mode;
            }

            if (responseMode == Mode::neverAnswer)
            {
                std::string ignored;

                while (waitReadable (fd, ignored))
                {}

                return;
            }

            if (responseMode == Mode::redirect)
            {
                sendAll (fd, "HTTP/1.1 302 Found\r\nLocation: " + responseBody
                                 + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }

            if (responseMode == Mode::drip)
            {
                if (! sendAll (
                        fd,
                        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 64000\r\nConnection: close\r\n\r\n"))
                    return;

                for (int i = 0; i < 64000 && sendAll (fd, " "); ++i)
                    std::this_thread::sleep_for (std::chrono::milliseconds (9));

                return;
            }

            if (responseMode == Mode::endlessBody)
            {
                if (! sendAll (fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"
                                       + responseBody))
                    return;

                const std::string filler (16384, ' ');

                while (sendAll (fd, filler))
                {}

                return;
            }

            sendAll (fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                             + std::to_string (responseBody.size()) + "\r\nConnection: close\r\n\r\n" + responseBody);
        }

        sockets::Library socketLibrary; // before the socket, which it outlives
        sockets::Handle listenFd = sockets::invalid;
        int port = 0;
        std::thread thread;
        std::atomic<bool> stopping { false };
        std::atomic<int> requests { 0 };
        std::atomic<bool> hungUp { false };

        std::mutex mutex;
        std::string body;
        Mode mode = Mode::respond;
    };

    // Waits (without the message loop: the worker reports through its shared state) until the
    // fetch has left the running state; false after timeoutMs.
    inline bool waitForFetch (const std::shared_ptr<UpdateChecker::Shared>& fetch, int timeoutMs = 15000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (fetch != nullptr && fetch->state == UpdateChecker::Shared::running)
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::Thread::sleep (5);
        }

        return fetch != nullptr;
    }

    // The environment of the update tests: no test-mode answer (the test command sets one for
    // the whole run to keep every other editor off the network) and no proxy for 127.0.0.1.
    struct UpdateTestEnvironment
    {
        ScopedEnvironment noTestMode { "KAVREL_UPDATE_TEST", std::nullopt };
        ScopedEnvironment noTestNotes { "KAVREL_UPDATE_TEST_NOTES", std::nullopt };
        ScopedEnvironment noProxy { "no_proxy", std::string ("127.0.0.1,localhost") };
        ScopedEnvironment noProxyUpper { "NO_PROXY", std::string ("127.0.0.1,localhost") };
    };
} // namespace kavrel::test
