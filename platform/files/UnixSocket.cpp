#include "platform/files/UnixSocket.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/files/FileError.h"

namespace ravix::platform {

namespace {

constexpr char kSocketName[] = "s";

bool fitsAddress(const std::string& path)
{
    return path.size() < sizeof(sockaddr_un::sun_path);
}

} // namespace

UniqueFd listenOnUnixSocket(const QString& path, const SocketRules& rules, int backlog)
{
    const std::string native = QFile::encodeName(path).toStdString();
    const std::string shown = path.toStdString();
    const auto slash = native.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
    const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        throw FileError("listen on", shown, EINVAL, "is not a socket path");
    if (!fitsAddress(native))
        throw FileError("listen on", shown, ENAMETOOLONG);

    const UniqueFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.isValid())
        throw FileError("open folder of", shown, errno);

    // Short, so that the socket's path inside it still fits the address.
    const std::string temporary =
            "." + QByteArray::number(QRandomGenerator::system()->generate64(), 16).toStdString() + ".new";
    const std::string temporarySocket = folder + "/" + temporary + "/" + kSocketName;
    if (!fitsAddress(temporarySocket))
        throw FileError("listen on", shown, ENAMETOOLONG, "is too long to bind beside");
    if (::mkdirat(parent.get(), temporary.c_str(), 0700) != 0)
        throw FileError("create folder beside", shown, errno);
    const UniqueFd made(
            ::openat(parent.get(), temporary.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto failWith = [&](const char* operation, int error) {
        socket.reset();
        if (made.isValid())
            ::unlinkat(made.get(), kSocketName, 0);
        ::unlinkat(parent.get(), temporary.c_str(), AT_REMOVEDIR);
        throw FileError(operation, shown, error);
    };
    if (!made.isValid())
        failWith("create folder beside", errno);
    if (!socket.isValid())
        failWith("create socket", errno);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, temporarySocket.c_str(), temporarySocket.size() + 1);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        failWith("bind", errno);
    // Nobody else can reach into the new folder, so its one entry is the socket we bound.
    if (rules.group
            && ::fchownat(made.get(), kSocketName, static_cast<uid_t>(-1), *rules.group, AT_SYMLINK_NOFOLLOW)
                    != 0)
        failWith("set group of", errno);
    if (::fchmodat(made.get(), kSocketName, rules.mode, 0) != 0)
        failWith("set permissions of", errno);
    if (::listen(socket.get(), backlog) != 0)
        failWith("listen on", errno);
    if (::renameat(made.get(), kSocketName, parent.get(), name.c_str()) != 0)
        failWith("move socket to", errno);
    ::unlinkat(parent.get(), temporary.c_str(), AT_REMOVEDIR);
    return socket;
}

} // namespace ravix::platform
