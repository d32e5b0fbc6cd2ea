/*
 * Checks journal sending and the Logger above it against a Unix datagram socket bound in a
 * temporary folder. A test sends first and then calls receive, which takes one waiting datagram,
 * gets the entry's bytes from it or from the file passed with it, and has parse cut them into a
 * map of fields. Both ends run on the test's thread, so receive must not block, and an entry has
 * to be queued before it is read.
 */
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/JournalWriter.h"
#include "platform/log/Log.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

// A journal socket of the test's own, read as journald reads it: the datagram's bytes, or the whole
// file a datagram passes (which must be sealed), cut into fields.
class JournalSocket : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        path = folder.filePath(QStringLiteral("socket")).toStdString();
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The copy stops one byte short of the array, and the address was zeroed, so the path
        // stays terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // A receive buffer for the largest entry that still goes as a datagram.
        const int size = 8 * 1024 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }

    // Only the descriptor is closed here; the bound socket file goes with the temporary folder.
    void TearDown() override { ::close(fd); }

    struct Received
    {
        std::map<std::string, std::string> fields;
        bool passedAsFile = false;
        bool sealed = false;
    };

    // Takes the oldest waiting entry, or returns nothing when the queue is empty. Call it once for
    // each entry sent.
    std::optional<Received> receive()
    {
        // An entry that comes as a datagram has to fit this 1 MiB, since recvmsg cuts off the
        // rest. A larger one is expected as a file, whose size is not bound by this buffer.
        std::vector<char> bytes(1 << 20);
        iovec part{bytes.data(), bytes.size()};
        // The CMSG macros read a cmsghdr from this buffer, hence the alignment. CMSG_SPACE counts
        // the header and padding around the one descriptor.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        // MSG_DONTWAIT makes an empty queue return -1 at once, so a lost entry fails the test
        // instead of hanging it.
        const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0)
            return std::nullopt;
        Received received;
        std::string entry(bytes.data(), std::size_t(n));
        // The kernel has made a new descriptor in this process for the passed file, so it has to
        // be closed here.
        if (cmsghdr* header = CMSG_FIRSTHDR(&message); header && header->cmsg_type == SCM_RIGHTS) {
            int file = -1;
            std::memcpy(&file, CMSG_DATA(header), sizeof(int));
            received.passedAsFile = true;
            // A file that does not support seals gives -1, which has every bit set. Without the
            // test for a negative value it would pass as sealed.
            const int seals = ::fcntl(file, F_GET_SEALS);
            received.sealed =
                    seals >= 0 && (seals & F_SEAL_WRITE) && (seals & F_SEAL_SHRINK) && (seals & F_SEAL_GROW);
            struct stat info
            {
            };
            ::fstat(file, &info);
            // The file's content takes the place of the datagram's own bytes. pread starts at
            // offset 0 whatever the file position is, which the sender shares and may have moved
            // by writing.
            entry.resize(std::size_t(info.st_size));
            EXPECT_EQ(::pread(file, entry.data(), entry.size(), 0), info.st_size);
            ::close(file);
        }
        received.fields = parse(entry);
        return received;
    }

    // A field comes in one of two forms, told apart by what follows its name. After "=" the value
    // runs to the line's end: in "PRIORITY=6\n" the sign is at 8, the line break at 10, the value
    // is one byte and the next field starts at 11. After a line break come an eight-byte length,
    // the value and a closing line break, so the value may hold line breaks itself.
    static std::map<std::string, std::string> parse(const std::string& entry)
    {
        std::map<std::string, std::string> fields;
        for (std::size_t at = 0; at < entry.size();) {
            const std::size_t end = entry.find_first_of("=\n", at);
            if (end == std::string::npos)
                break;
            const std::string name = entry.substr(at, end - at);
            if (entry[end] == '=') {
                const std::size_t line = entry.find('\n', end);
                fields[name] = entry.substr(end + 1, line - end - 1);
                at = line + 1;
            } else {
                std::uint64_t length = 0;
                // The length is little-endian, so the highest byte is taken first. The cast keeps
                // a byte of 0x80 or more from being widened as a negative number.
                for (int i = 7; i >= 0; --i)
                    length = (length << 8) | static_cast<unsigned char>(entry[end + 1 + std::size_t(i)]);
                fields[name] = entry.substr(end + 9, length);
                // Nine skips the line break and the length, one more the closing line break. For
                // MESSAGE with a 16-byte value, the name ends at 7, the value starts at 16 and the
                // next field at 33.
                at = end + 9 + length + 1;
            }
        }
        return fields;
    }

    QTemporaryDir folder;
    std::string path;
    int fd = -1;
};

} // namespace

TEST_F(JournalSocket, EveryFieldArrivesAsSent)
{
    struct Case
    {
        const char* name;
        std::string message;
        bool asFile;
    };
    // The third message contains both characters that parse splits on and ends in a line break, so
    // it survives only when sent with its length. The last one is 6 MiB and four bytes and must
    // arrive as a sealed file.
    const Case cases[] = {
            {"one line", "connected to 203.0.113.5", false},
            {"empty", "", false},
            {"line breaks and an equals sign", "a=b\nsecond line\n", false},
            {"larger than a datagram", std::string(6 * 1024 * 1024, 'x') + "\nend", true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(sendJournalEntry(path,
                {{"MESSAGE", c.message}, {"PRIORITY", "6"}, {"RAVIX_CATEGORY", "API"}}))
                << c.name;
        const auto received = receive();
        ASSERT_TRUE(received) << c.name;
        EXPECT_EQ(received->passedAsFile, c.asFile) << c.name;
        EXPECT_EQ(received->sealed, c.asFile) << c.name;
        // The whole map is compared, so an extra field fails the test as well as a missing one.
        const std::map<std::string, std::string> expected{{"MESSAGE", c.message}, {"PRIORITY", "6"},
                {"RAVIX_CATEGORY", "API"}};
        EXPECT_EQ(received->fields, expected) << c.name;
    }
}

TEST_F(JournalSocket, LogEntriesNameTheirProgramProcessAndLevel)
{
    setLogRouting({path, false});
    Logger("PacketTunnel", "OpenVPN").warning("server unreachable");
    Logger().error("failed");
    // The routing is shared by the process, so it is put back before the first ASSERT, which could
    // leave the test early.
    setLogRouting(detectLogRouting());

    const auto warning = receive();
    ASSERT_TRUE(warning);
    // Journal priorities are the syslog ones, where a lower number is more severe: 4 for a
    // warning, 3 for an error.
    const std::map<std::string, std::string> expected{{"MESSAGE", "server unreachable"}, {"PRIORITY", "4"},
            {"SYSLOG_IDENTIFIER", program_invocation_short_name}, {"SYSLOG_PID", std::to_string(::getpid())},
            {"RAVIX_SUBSYSTEM", "PacketTunnel"}, {"RAVIX_CATEGORY", "OpenVPN"}};
    EXPECT_EQ(warning->fields, expected);
    // The socket keeps the order of sending, so the second datagram is the error.
    const auto error = receive();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->fields.at("PRIORITY"), "3");
    EXPECT_EQ(error->fields.at("RAVIX_CATEGORY"), "default");
}

TEST_F(JournalSocket, NoJournalIsAFailureNotAHang)
{
    // Nothing is bound at this path, so the send has to report failure. The empty queue after it
    // shows that the entry did not land in the fixture's socket either.
    EXPECT_FALSE(sendJournalEntry(path + "-missing", {{"MESSAGE", "lost"}}));
    EXPECT_FALSE(receive());
}

} // namespace ravix::test
