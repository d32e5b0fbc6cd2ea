// A stand-in for openvpn that speaks its management interface from a script, for the adapter's tests.
// Arguments: the script file, then openvpn's own (only "--management <path> unix" is read). The script
// holds the lines the engine sends, in blocks separated by "---": the first on connecting, each next one
// after the next "hold release". Every command received is appended to "commands" beside the script and
// answered with SUCCESS; "signal SIGTERM" ends the engine, as does the end of the connection.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::vector<std::string>> readBlocks(const std::string& path)
{
    std::vector<std::vector<std::string>> blocks(1);
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (line == "---")
            blocks.emplace_back();
        else if (!line.empty())
            blocks.back().push_back(line);
    }
    return blocks;
}

bool sendLine(int fd, const std::string& line)
{
    const std::string bytes = line + "\r\n";
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string script = argv[1];
    const std::string folder = script.substr(0, script.rfind('/'));
    std::string management;
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--management") == 0)
            management = argv[i + 1];
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, management.c_str(), sizeof(address.sun_path) - 1);
    if (management.empty() || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return 3;

    const auto blocks = readBlocks(script);
    std::size_t next = 0;
    const auto sendBlock = [&] {
        if (next < blocks.size()) {
            for (const auto& line : blocks[next])
                sendLine(fd, line);
        }
        ++next;
    };
    sendBlock();
    std::ofstream commands(folder + "/commands", std::ios::app);
    std::string buffer;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
        buffer.append(chunk, static_cast<std::size_t>(n));
        for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
            const std::string command = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            commands << command << std::endl;
            sendLine(fd, "SUCCESS: " + command);
            if (command == "signal SIGTERM") {
                sendLine(fd, ">STATE:9,EXITING,SIGTERM,,,,,");
                return 0;
            }
            if (command == "hold release")
                sendBlock();
        }
    }
    return 0;
}
