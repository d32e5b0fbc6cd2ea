// ravix-openvpn-up: run by openvpn (--up) after it opened the tunnel device and before it reports the
// connection up. Reads the pushed settings from its environment, checks every value, hands them to the
// adapter over the Unix socket named by RAVIX_UP_SOCKET and exits only once the adapter says whether they
// are applied: 0 when they are, 1 when not (openvpn then ends the connection).

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "openvpn_adapter/UpHookEnvironment.h"
#include "platform/json/Json.h"

extern char** environ;

namespace {

constexpr const char* kSocketVariable = "RAVIX_UP_SOCKET";
// The adapter waits 30 seconds for the settings to be applied; give it a little more to answer.
constexpr int kAnswerTimeoutMs = 40'000;
constexpr std::size_t kMaxAnswer = 65536;

void warn(const std::string& text)
{
    (void)std::fprintf(stderr, "ravix-openvpn-up: %s\n", text.c_str());
}

std::map<std::string, std::string> environmentMap()
{
    std::map<std::string, std::string> map;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos && equals > 0)
            map.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return map;
}

int connectTo(const std::string& path)
{
    sockaddr_un address{};
    if (path.empty() || path.front() != '/' || path.size() >= sizeof address.sun_path) {
        warn(std::string(kSocketVariable) + " is not an absolute socket path");
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        warn(std::string("cannot reach the adapter at ") + kSocketVariable + ": " + std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        const auto n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one line, waiting at most kAnswerTimeoutMs in all.
std::string readAnswer(int fd)
{
    std::string answer;
    int remaining = kAnswerTimeoutMs;
    while (answer.find('\n') == std::string::npos && answer.size() < kMaxAnswer && remaining > 0) {
        pollfd waiting{fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, 1000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            remaining -= 1000;
            continue;
        }
        char buffer[4096];
        const auto n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
}

int run()
{
    const auto environment = environmentMap();
    const auto parsed = ravix::UpHookEnvironment::parse(environment);
    for (const auto& warning : parsed.warnings)
        warn(warning);
    if (!parsed.settings)
        warn(parsed.error);

    const auto socketPath = environment.find(kSocketVariable);
    if (socketPath == environment.end()) {
        warn(std::string(kSocketVariable) + " is missing");
        return 1;
    }
    const int fd = connectTo(socketPath->second);
    if (fd < 0)
        return 1;

    if (!sendAll(fd, ravix::UpHookEnvironment::message(parsed))) {
        warn("cannot send the settings to the adapter");
        close(fd);
        return 1;
    }
    const std::string answerText = readAnswer(fd);
    close(fd);
    const auto document = ravix::json::Json::parse(answerText, nullptr, false);
    std::optional<ravix::UpHookAnswer> answer;
    try {
        answer = ravix::json::decodeAvailableFields<ravix::UpHookAnswer>(
                document); // an error that is no text: "?"
    } catch (const ravix::json::DecodeError&) {
        warn("no answer from the adapter");
        return 1;
    }
    if (!answer->ok) {
        warn("settings not applied: " + answer->error.value_or("?"));
        return 1;
    }
    return parsed.settings ? 0 : 1;
}

} // namespace

int main()
{
    try {
        return run();
    } catch (const std::exception& error) {
        warn(std::string("failed: ") + error.what());
        return 1; // openvpn ends the connection
    }
}
