/*
 * Acts as a client of the running daemon for one administrator verb: it sends a JSON request as a
 * frame over a fresh Unix socket connection, waits for the one answer and prints the outcome.
 * ask() moves the frames, resultOf() tells an error from a result, and text() prepares profile
 * values for the terminal. Both ask() and resultOf() print their reason for failing and return
 * nullopt, so runNetdAdminCommand only has to turn that into exit status 1.
 */
#include "platform/netext/netd/NetdAdminCommand.h"

#include <QFile>
#include <QString>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files/UniqueFd.h"
#include "platform/netext/wire/TunnelStatus.h"
#include "platform/netext/wire/WireProtocol.h"

namespace ravix::platform {

namespace {

// One request over a new connection, blocking; the answer frame, or nullopt with the reason printed.
std::optional<Json> ask(const QString& socketPath, const Json& request)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    // A path that fills sun_path exactly is refused too: the copy below leaves out the terminating
    // zero and relies on a zeroed byte remaining after it. With Linux's 108-byte sun_path, 107
    // bytes fit and 108 do not.
    if (path.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) {
        (void)std::fprintf(stderr, "socket path too long\n");
        return std::nullopt;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        (void)std::fprintf(stderr, "cannot connect to %s: %s (does ravix-netd run?)\n", path.constData(),
                std::strerror(errno));
        return std::nullopt;
    }
    const QByteArray frame = encodeFrame(request);
    // send() may take only part of the frame, so the loop resumes at `done`. MSG_NOSIGNAL turns a
    // closed peer into an error return; otherwise SIGPIPE would end the process before the reason
    // is printed.
    for (qsizetype done = 0; done < frame.size();) {
        const ssize_t n = ::send(fd.get(), frame.constData() + done,
                static_cast<std::size_t>(frame.size() - done), MSG_NOSIGNAL);
        if (n <= 0) {
            (void)std::fprintf(stderr, "netd closed the connection\n");
            return std::nullopt;
        }
        done += n;
    }
    FrameReader reader;
    char buffer[16384];
    try {
        // An answer may arrive over several reads; the reader collects the pieces until next()
        // yields a whole frame. The end of the stream before that counts as a failure.
        while (true) {
            if (auto answer = reader.next())
                return answer;
            const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
            if (n <= 0) {
                (void)std::fprintf(stderr, "netd closed the connection\n");
                return std::nullopt;
            }
            reader.append(QByteArray(buffer, n));
        }
    } catch (const WireError& error) {
        (void)std::fprintf(stderr, "bad answer: %s\n", error.what());
        return std::nullopt;
    }
}

// The answer's result, or nullopt with its error printed.
std::optional<Json> resultOf(const std::optional<Json>& answer)
{
    if (!answer)
        return std::nullopt;
    if (const auto error = answer->find("error"); error != answer->end()) {
        const std::string code = error->value("code", "");
        const std::string message = error->value("message", "");
        (void)std::fprintf(stderr, "%s: %s\n", code.c_str(), message.c_str());
        return std::nullopt;
    }
    // A missing result becomes an empty object: stop and remove still count as done, and list
    // prints only its header.
    return answer->value("result", Json::object());
}

// Members name their profiles: a control character would reach root's terminal as an escape sequence or
// start a line of its own, so each is shown as its code.
std::string text(const Json& value)
{
    const std::string raw = value.is_string() ? value.get<std::string>() : value.dump();
    QString shown;
    // For example, an escape character (27) is shown as \x1b and a newline as \x0a.
    for (const QChar c : QString::fromStdString(raw)) {
        if (c.category() == QChar::Other_Control)
            shown += QString::asprintf("\\x%02x", unsigned(c.unicode()));
        else
            shown += c;
    }
    return shown.toStdString();
}

} // namespace

int runNetdAdminCommand(const QString& socketPath, const QStringList& arguments)
{
    // Without arguments this is an empty string, which matches no verb and ends at the usage text.
    const QString verb = arguments.value(0);
    if (verb == QLatin1String("list") && arguments.size() == 1) {
        const auto result =
                resultOf(ask(socketPath, Json{{"id", 1}, {"op", "loadAll"}, {"allMembers", true}}));
        if (!result)
            return 1;
        std::printf("%-8s %-36s %-13s %s\n", "OWNER", "ID", "STATUS", "NAME");
        for (const Json& profile : result->value("profiles", Json::array())) {
            if (!profile.is_object())
                continue;
            const ProfileStatus status = ProfileStatus::readFrom(profile);
            const Json owner = profile.value("owner", Json());
            // The strings text() returns live until this whole call ends, so their c_str()
            // pointers stay valid while printf reads them.
            std::printf("%-8s %-36s %-13s %s\n", owner.is_null() ? "-" : text(owner).c_str(),
                    text(profile.value("id", Json(""))).c_str(), vpnStatusName(status.statusOrInvalid()),
                    text(profile.value("localizedDescription", Json(""))).c_str());
        }
        return 0;
    }
    if ((verb == QLatin1String("stop") || verb == QLatin1String("remove")) && arguments.size() == 2) {
        const Json request{{"id", 1}, {"op", verb.toStdString()}, {"profileId", arguments[1].toStdString()}};
        if (!resultOf(ask(socketPath, request)))
            return 1;
        const std::string id = text(Json(arguments[1].toStdString()));
        if (verb == QLatin1String("stop"))
            std::printf("stopped the tunnel of profile %s\n", id.c_str());
        else
            std::printf("removed profile %s and stopped its tunnel\n", id.c_str());
        return 0;
    }
    (void)std::fprintf(stderr, "usage: ravix-netd [--socket PATH] list | stop ID | remove ID\n");
    return 2;
}

} // namespace ravix::platform
