#pragma once

#include <QString>

#include <optional>
#include <variant>

namespace ravix {

// One line of openvpn's management interface, parsed. Real-time lines start with '>' and a source
// word; command replies are "SUCCESS: ..." or "ERROR: ..."; anything else is part of a multi-line reply.
namespace management {

// ">STATE:1797235899,CONNECTED,SUCCESS,10.8.0.2,10.99.0.1,1194,,"
struct State
{
    qint64 time = 0;
    QString name;   // "CONNECTED"
    QString detail; // "SUCCESS", "SIGTERM", "auth-failure"
    QString localAddress;
    QString remoteAddress;
    QString remotePort;
};

// ">PASSWORD:Need 'Auth' username/password", ">PASSWORD:Verification Failed: 'Auth'"
struct Password
{
    enum class Kind { Need, VerificationFailed, AuthToken, Other };
    Kind kind = Kind::Other;
    QString type; // "Auth", "Private Key"; "" for AuthToken and Other
    QString text; // the text after "PASSWORD:"
};

// ">LOG:1797235899,I,Initialization Sequence Completed"
struct Log
{
    qint64 time = 0;
    QString flags;
    QString text;
};

// ">HOLD:Waiting for hold release:0"
struct Hold
{
    QString text;
};

// ">FATAL:..." — openvpn's last words before it exits
struct Fatal
{
    QString text;
};

// Any other real-time line: ">INFO:...", ">BYTECOUNT:...", ">UPDOWN:..."
struct Notification
{
    QString source; // "INFO"
    QString text;
};

// "SUCCESS: hold release succeeded" / "ERROR: unknown command"
struct Reply
{
    bool success = false;
    QString text;
};

// A line of a multi-line reply ("END" included).
struct Other
{
    QString text;
};

using Message = std::variant<State, Password, Log, Hold, Fatal, Notification, Reply, Other>;

// Parses one line without its line break (a trailing '\r' is dropped).
Message parseLine(QString line);

// The quoted form of a command argument: in double quotes, with '\' and '"' escaped by a backslash and
// nothing else changed. Nothing when the value holds a line break or NUL, which would end the command.
std::optional<QString> quote(const QString& value);

// The pushed options of a "PUSH: Received control message: 'PUSH_REPLY,...'" log text.
struct PushReply
{
    bool redirectGateway = false;     // "redirect-gateway" without "!ipv4"
    bool redirectGatewayIPv6 = false; // "redirect-gateway ... ipv6"
};
std::optional<PushReply> parsePushReply(const QString& logText);

// A refusal for now of "AUTH: Received control message: AUTH_FAILED,TEMP[backoff 5,advance no]: busy":
// the server is busy and says when to come back.
struct TemporaryRefusal
{
    int backoffSeconds = 0; // "backoff N"; 0 where the server names no pause
    QString message;        // "busy"; may be empty
};
std::optional<TemporaryRefusal> parseTemporaryRefusal(const QString& logText);

} // namespace management

} // namespace ravix
