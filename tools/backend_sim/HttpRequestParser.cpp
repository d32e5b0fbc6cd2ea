/*
 * Cuts a byte stream into HTTP requests, however the bytes were split on arrival. append adds to
 * m_buffer and runs parseOne until it needs more bytes or fails; finished requests wait in m_ready
 * until take removes them. A failure is final and discards the unread bytes, but requests
 * completed before it can still be taken.
 */
#include "tools/backend_sim/HttpRequestParser.h"

#include <QList>

namespace ravix::tools {

namespace {

const QByteArray headerEnd = "\r\n\r\n";

// Spaces and colons are not token characters, so a header written "Host : x" is refused because
// its name ends in a space.
bool isToken(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                || QByteArray("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

void HttpRequestParser::append(const QByteArray& bytes)
{
    if (m_failed)
        return;
    m_buffer.append(bytes);
    // One read may complete several requests; each successful pass removes its own bytes, so the
    // loop ends.
    while (!m_failed && parseOne()) {}
}

std::optional<HttpRequestParser::Parsed> HttpRequestParser::take()
{
    if (m_ready.empty())
        return std::nullopt;
    Parsed parsed = std::move(m_ready.front());
    m_ready.pop_front();
    return parsed;
}

void HttpRequestParser::fail(int status, QByteArray reason)
{
    m_failed = true;
    m_failureStatus = status;
    m_failureReason = std::move(reason);
    m_buffer.clear();
}

// Returns true only when a request was queued. False means either a failure or too few bytes, and
// in the second case the request stays in the buffer and is parsed again from its start on the
// next append.
bool HttpRequestParser::parseOne()
{
    // Blank lines between requests are allowed before a request line.
    while (m_buffer.startsWith("\r\n"))
        m_buffer.remove(0, 2);

    const qsizetype end = m_buffer.indexOf(headerEnd);
    if (end < 0) {
        // Stops a client that never ends its header section from growing the buffer without limit;
        // the later check covers an oversized section that arrives complete.
        if (m_buffer.size() > maxHeaderBytes)
            fail(431, "header section too large");
        return false;
    }
    if (end > maxHeaderBytes) {
        fail(431, "header section too large");
        return false;
    }

    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
    // Two spaces in a row yield an extra empty part, so the count is no longer 3 and the line is
    // refused.
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || !requestLine[1].startsWith('/')
            || !requestLine[2].startsWith("HTTP/1.")) {
        fail(400, "malformed request line");
        return false;
    }

    Parsed parsed;
    LoggedRequest& request = parsed.request;
    request.method = requestLine[0];
    const QByteArray& target = requestLine[1];
    const qsizetype question = target.indexOf('?');
    // Only the first question mark splits: "/a?b=1" gives path "/a" and query "b=1".
    request.path = question < 0 ? target : target.left(question);
    request.query = question < 0 ? QByteArray() : target.mid(question + 1);
    const bool http10 = requestLine[2] == "HTTP/1.0";

    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // Covers a missing colon (-1) and an empty name (0). A continuation line that starts with
        // a space fails too.
        if (colon <= 0 || !isToken(line.left(colon))) {
            fail(400, "malformed header field");
            return false;
        }
        request.headers.emplace_back(line.left(colon), line.mid(colon + 1).trimmed());
    }

    // Only Content-Length marks the end of a body here, so the bytes of a chunked body would be
    // read as the next request.
    if (const auto encoding = request.header("Transfer-Encoding");
            encoding && encoding->trimmed().toLower() != "identity") {
        fail(501, "chunked bodies are not supported");
        return false;
    }
    qsizetype length = 0;
    if (const auto value = request.header("Content-Length")) {
        bool ok = false;
        length = value->trimmed().toLongLong(&ok);
        if (!ok || length < 0) {
            fail(400, "bad Content-Length");
            return false;
        }
        // Refused on the announced length, before the body is collected.
        if (length > maxBodyBytes) {
            fail(413, "body too large");
            return false;
        }
    }
    const qsizetype bodyStart = end + headerEnd.size();
    // With the header end at 100 and a length of 50, the body starts at 104 and 154 bytes are
    // needed.
    if (m_buffer.size() - bodyStart < length)
        return false;

    request.body = m_buffer.mid(bodyStart, length);
    // What follows the body stays in the buffer as the start of the next request.
    m_buffer.remove(0, bodyStart + length);

    const QByteArray connection = request.header("Connection").value_or(QByteArray()).toLower();
    // HTTP/1.0 closes unless the client asks to keep the connection; later versions keep it unless
    // the client asks to close.
    parsed.keepAlive = http10 ? connection.contains("keep-alive") : !connection.contains("close");
    m_ready.push_back(std::move(parsed));
    return true;
}

} // namespace ravix::tools
