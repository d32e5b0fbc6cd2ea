#pragma once

#include <exception>
#include <string>

// The one error with which every throwing request of the API client fails.
namespace ravix {

class NetworkError : public std::exception
{
public:
    enum class Kind {
        validError,    // the server answered outside 200-299, not 401: status code, line feed, error record
        decodeError,   // any failure that is not the server's: transport, time-out, an undecodable header
        downloadError, // never produced
        unauthorized,  // the server answered 401
    };

    static NetworkError validError(std::string text) { return {Kind::validError, std::move(text)}; }
    static NetworkError decodeError(std::string text) { return {Kind::decodeError, std::move(text)}; }
    static NetworkError downloadError(std::string text) { return {Kind::downloadError, std::move(text)}; }
    static NetworkError unauthorized() { return {Kind::unauthorized, {}}; }

    // Why a decodeError happened, where the member is told something other than "check your connection".
    enum class Cause {
        transport,        // the connection failed, timed out or was lost
        certificate,      // the TLS handshake refused the backend's certificate
        answerTooLarge,   // the answer was larger than the client takes
        answerUnreadable, // a 2xx answer whose body is not JSON at all (a proxy's or portal's HTML page)
        serverDown,       // the backend's host refused the connection: reached, but nothing serves there
    };
    static NetworkError certificateError(std::string text)
    {
        return withCause(Cause::certificate, std::move(text));
    }
    static NetworkError answerTooLarge(std::string text)
    {
        return withCause(Cause::answerTooLarge, std::move(text));
    }
    static NetworkError answerUnreadable(std::string text)
    {
        return withCause(Cause::answerUnreadable, std::move(text));
    }
    static NetworkError serverDown(std::string text) { return withCause(Cause::serverDown, std::move(text)); }

    Kind kind() const { return m_kind; }
    Cause cause() const { return m_cause; }
    // The connection was refused at the TLS handshake (an untrusted certificate), not lost.
    bool isCertificateFailure() const { return m_cause == Cause::certificate; }

    // The text the member-facing code sees: the payload of validError, "" for every other case (the
    // decodeError and downloadError texts are hidden here on purpose).
    std::string description() const { return m_kind == Kind::validError ? m_text : std::string(); }

    // The payload text of any case, for logs: the hidden decodeError text lives here. Empty for unauthorized.
    const std::string& detail() const { return m_text; }

    // "validError: 404\n..." and the like; the payload never holds a token or a password.
    const char* what() const noexcept override { return m_what.c_str(); }

    friend bool operator==(const NetworkError& a, const NetworkError& b)
    {
        return a.m_kind == b.m_kind && a.m_text == b.m_text && a.m_cause == b.m_cause;
    }

private:
    NetworkError(Kind kind, std::string text)
        : m_kind(kind)
        , m_text(std::move(text))
        , m_what(std::string(kindName(kind)) + (m_text.empty() ? "" : ": " + m_text))
    {
    }

    static NetworkError withCause(Cause cause, std::string text)
    {
        NetworkError error(Kind::decodeError, std::move(text));
        error.m_cause = cause;
        return error;
    }

    static const char* kindName(Kind kind)
    {
        switch (kind) {
        case Kind::validError:
            return "validError";
        case Kind::decodeError:
            return "decodeError";
        case Kind::downloadError:
            return "downloadError";
        case Kind::unauthorized:
            return "unauthorized";
        }
        return "unknown";
    }

    Kind m_kind;
    std::string m_text;
    std::string m_what;
    Cause m_cause = Cause::transport;
};

} // namespace ravix
