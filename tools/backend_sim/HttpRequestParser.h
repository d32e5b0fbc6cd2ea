#pragma once

#include <deque>
#include <optional>

#include <QByteArray>

#include "tools/backend_sim/BackendSim.h"

namespace ravix::tools {

// Incremental parser of HTTP/1.1 requests on one connection: request line, header fields (kept in
// order and exact case) and a Content-Length body. Any method is accepted, DELETE with a body too.
// Chunked bodies are refused. Several requests in one read are queued in order.
class HttpRequestParser
{
public:
    static constexpr int maxHeaderBytes = 64 * 1024;
    static constexpr qsizetype maxBodyBytes = 16 * 1024 * 1024;

    struct Parsed
    {
        LoggedRequest request;
        bool keepAlive = true; // false after "Connection: close" or for HTTP/1.0 without keep-alive
    };

    // Adds received bytes; parses every request they complete.
    void append(const QByteArray& bytes);
    // The oldest complete request, if any.
    std::optional<Parsed> take();
    // Set once the stream cannot be read further (the connection should get 400 and close).
    bool failed() const { return m_failed; }
    int failureStatus() const { return m_failureStatus; }
    const QByteArray& failureReason() const { return m_failureReason; }

private:
    bool parseOne();
    void fail(int status, QByteArray reason);

    QByteArray m_buffer;
    std::deque<Parsed> m_ready;
    bool m_failed = false;
    int m_failureStatus = 0;
    QByteArray m_failureReason;
};

} // namespace ravix::tools
