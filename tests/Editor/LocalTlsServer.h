/*
 * Answers HTTPS GETs on a loopback port from a table of ready-made responses, one connection at a
 * time, on a thread of its own. The constructor makes the certificate, the TLS context and the
 * listening socket before it starts that thread, which runs serve and passes each accepted
 * connection to handle. The test's thread may fill the table while the server runs, so a mutex
 * guards it, and the stop flag and the request count are atomic. A test creates the server,
 * registers paths, then fetches getUrl under getFetchRules; an unregistered path gets a 404.
 */
#pragma once

// A local HTTPS server for the update fetch's tests, on OpenSSL (Linux only). Its certificate is
// made when the server starts (a self-signed P-256 certificate for IP 127.0.0.1), and written as
// a PEM file the test hands to the fetch as its trusted certificates; nothing else trusts it.

#include "UpdateTestSupport.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <map>
#include <sys/time.h>

namespace kavrel::test
{
    class LocalTlsServer
    {
    public:
        LocalTlsServer()
        {
            makeCertificate();

            context = SSL_CTX_new (TLS_server_method());
            SSL_CTX_use_certificate (context, certificate);
            SSL_CTX_use_PrivateKey (context, key);

            listenFd = socket (AF_INET, SOCK_STREAM, 0);
            const int yes = 1;
            setsockopt (listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            // The zeroed address leaves the port at 0, so the system picks a free one, and
            // getsockname reads it back for getUrl. Servers running side by side therefore don't
            // compete for a fixed port.
            bind (listenFd, reinterpret_cast<sockaddr*> (&address), sizeof (address));

            socklen_t length = sizeof (address);
            getsockname (listenFd, reinterpret_cast<sockaddr*> (&address), &length);
            port = ntohs (address.sin_port);

            listen (listenFd, 8);
            // Started last, because serve uses the socket and the context at once. Starting it in
            // the body also means that mutex and responses, declared after thread, are already
            // constructed.
            thread = std::thread ([this] { serve(); });
        }

        ~LocalTlsServer()
        {
            stopping = true;
            // serve sees the flag after at most one 20 ms poll, or once the current client is
            // done. The join must come before the cleanup below, as the thread still uses the
            // socket and the context until then.
            thread.join();
            close (listenFd);
            SSL_CTX_free (context);
            X509_free (certificate);
            EVP_PKEY_free (key);
            certificateFile.deleteFile();
        }

        // What a GET of path answers: a body (200) or a redirect (302 to location).
        void setBody (const std::string& path, const std::string& body)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // Content-Length counts bytes, so a body of "{}" gives 2. Setting a path again
            // replaces its earlier response, whether that was a body or a redirect.
            responses[path] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                              + std::to_string (body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        }

        void setRedirect (const std::string& path, const std::string& location)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            responses[path] =
                "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }

        std::string getUrl (const std::string& path) const
        {
            return "https://127.0.0.1:" + std::to_string (port) + path;
        }

        // The rules of a fetch that trusts this server's certificate (and otherwise the module's).
        kavrel::update::FetchRules getFetchRules() const
        {
            kavrel::update::FetchRules rules;
            // The destructor deletes this file, so the server must outlive every fetch that uses
            // these rules.
            rules.caBundle = certificateFile.getFullPathName();
            return rules;
        }

        // Requests whose TLS handshake succeeded.
        int getNumRequests() const { return requests; }

    private:
        void makeCertificate()
        {
            key = EVP_EC_gen ("P-256");
            certificate = X509_new();
            // The field counts from zero, so 2 means X.509 version 3, the version that allows the
            // extensions added below.
            X509_set_version (certificate, 2);
            ASN1_INTEGER_set (X509_get_serialNumber (certificate), 1);
            X509_gmtime_adj (X509_getm_notBefore (certificate), -3600);
            X509_gmtime_adj (X509_getm_notAfter (certificate), 86400);
            X509_set_pubkey (certificate, key);

            auto* name = X509_get_subject_name (certificate);
            X509_NAME_add_entry_by_txt (name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*> ("127.0.0.1"),
                                        -1, -1, 0);
            // The issuer equals the subject, and the certificate's own key signs it below: that
            // makes it self-signed.
            X509_set_issuer_name (certificate, name);

            X509V3_CTX extensionContext;
            X509V3_set_ctx_nodb (&extensionContext);
            X509V3_set_ctx (&extensionContext, certificate, certificate, nullptr, nullptr, 0);

            // A client that connects to an IP address checks it against the alternative name's IP
            // entry. CA:TRUE lets the certificate stand as its own issuer in the trusted file.
            for (const auto& [nid, value] :
                 { std::pair<int, const char*> { NID_subject_alt_name, "IP:127.0.0.1" },
                   std::pair<int, const char*> { NID_basic_constraints, "critical,CA:TRUE" } })
            {
                auto* extension = X509V3_EXT_conf_nid (nullptr, &extensionContext, nid, value);
                X509_add_ext (certificate, extension, -1);
                // X509_add_ext stores a copy, so this one is still ours to free.
                X509_EXTENSION_free (extension);
            }

            // The signature covers all the fields set above, so a change after this line would
            // invalidate it.
            X509_sign (certificate, key, EVP_sha256());

            certificateFile = juce::File::createTempFile (".pem");
            auto* out = std::fopen (certificateFile.getFullPathName().toRawUTF8(), "w");
            PEM_write_X509 (out, certificate);
            std::fclose (out);
        }

        void serve()
        {
            while (! stopping)
            {
                pollfd listener { listenFd, POLLIN, 0 };

                // The short timeout lets the loop look at stopping even when nobody connects. A
                // timeout (0) and an error (-1) both just go round again.
                if (poll (&listener, 1, 20) <= 0)
                    continue;

                const auto client = accept (listenFd, nullptr, nullptr);

                if (client < 0)
                    continue;

                // A client that stops talking never holds the server for long.
                timeval timeout { 2, 0 };
                setsockopt (client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
                handle (client);
                close (client);
            }
        }

        void handle (int fd)
        {
            auto* ssl = SSL_new (context);
            // SSL_free does not close a descriptor set this way; serve closes it after handle
            // returns.
            SSL_set_fd (ssl, fd);

            if (SSL_accept (ssl) == 1)
            {
                std::string request;
                char buffer[1024];

                // The head may arrive in several pieces, and its closing blank line may be split
                // between two, so the search covers everything gathered so far.
                while (request.find ("\r\n\r\n") == std::string::npos)
                {
                    const auto n = SSL_read (ssl, buffer, sizeof (buffer));

                    if (n <= 0)
                        break;

                    request.append (buffer, (size_t) n);
                }

                if (request.find ("\r\n\r\n") != std::string::npos)
                {
                    ++requests;
                    // For "GET /a HTTP/1.1" the first space is at 3, so pathStart is 4; the next
                    // space is at 6, which leaves the two characters "/a". A query string stays
                    // part of the path.
                    const auto pathStart = request.find (' ') + 1;
                    const auto path = request.substr (pathStart, request.find (' ', pathStart) - pathStart);
                    std::string response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

                    {
                        // The response is copied under the lock and sent after it is released, so
                        // a slow client never blocks setBody or setRedirect.
                        const std::lock_guard<std::mutex> lock (mutex);

                        if (const auto found = responses.find (path); found != responses.end())
                            response = found->second;
                    }

                    SSL_write (ssl, response.data(), (int) response.size());
                    SSL_shutdown (ssl);
                }
            }

            SSL_free (ssl);
            // OpenSSL keeps its errors in a queue per thread; emptying it keeps a failed handshake
            // from showing up in the next connection.
            ERR_clear_error();
        }

        EVP_PKEY* key = nullptr;
        X509* certificate = nullptr;
        juce::File certificateFile;
        SSL_CTX* context = nullptr;

        int listenFd = -1;
        int port = 0;
        std::thread thread;
        std::atomic<bool> stopping { false };
        std::atomic<int> requests { 0 };

        std::mutex mutex;
        std::map<std::string, std::string> responses;
    };
} // namespace kavrel::test
