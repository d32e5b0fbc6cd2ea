// ravix-ikev2-updown: charon runs it (as the updown command of ravix-netd's IKEv2 connections) on
// every up and down of the tunnel, with the PLUTO_* environment. It reports the connection and the
// DNS servers charon received to ravix-netd over its socket and exits; ravix-netd checks everything.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/netext/wire/WireProtocol.h"
#include "platform/netext/netd/ikev2/IKEv2CharonConfig.h"

using namespace ravix::platform;
namespace json = ravix::json;

namespace {

// charon waits for this program while it brings the tunnel up or down: never for long.
constexpr int kTimeoutSeconds = 3;
constexpr std::int64_t kRequestId = 1;

// netd's answer as the helper reads it: only an error object refuses; any other answer, with or without an
// id, lets charon go on.
struct UpdownAnswer
{
    std::optional<WireErrorBody> error;

    static constexpr std::string_view recordName = "UpdownAnswer";
    static constexpr auto fields()
    {
        return std::tuple{json::field("error", "error", &UpdownAnswer::error).codedBy<ErrorBodyMembers>()};
    }
};

std::optional<WireErrorBody> refusal(const Json& answer)
{
    try {
        return json::decodeAvailableFields<UpdownAnswer>(answer).error;
    } catch (const json::DecodeError&) {
        return std::nullopt; // not an object
    }
}

int failWith(const std::string& what)
{
    (void)std::fprintf(stderr, "ravix-ikev2-updown: %s\n", what.c_str());
    return 1;
}

bool sendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
                ::send(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

std::optional<Json> readAnswer(int fd)
{
    FrameReader reader;
    char buffer[4096];
    for (;;) {
        if (auto frame = reader.next())
            return frame;
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        reader.append(QByteArray(buffer, static_cast<qsizetype>(n)));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--socket") != 0)
        return failWith("usage: ravix-ikev2-updown --socket PATH");
    const std::string socketPath = argv[2];

    const auto report = ikev2UpdownReportFromEnvironment([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
    if (!report)
        return 0; // prepare-* and other verbs: nothing to report

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(address.sun_path))
        return failWith("socket path too long");
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failWith(std::string("socket: ") + std::strerror(errno));
    const timeval timeout{kTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(fd);
        return failWith(std::string("ravix-netd is not reachable: ") + std::strerror(error));
    }

    const Json request = requestFrame(kRequestId, "ikev2.updown", *report);
    std::optional<Json> answer;
    try {
        if (sendAll(fd, encodeFrame(request)))
            answer = readAnswer(fd);
    } catch (const std::exception& error) {
        ::close(fd);
        return failWith(error.what());
    }
    ::close(fd);
    if (!answer)
        return failWith("ravix-netd did not answer");
    if (const auto error = refusal(*answer))
        return failWith("refused (" + error->code.value_or(std::string())
                + "): " + error->message.value_or(std::string()));
    return 0;
}
