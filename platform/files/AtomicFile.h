#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ravix::platform {

// How a file is written: its permissions, and to whom root hands it.
struct WriteRules
{
    WriteRules(mode_t mode = 0600, std::optional<uid_t> giveTo = std::nullopt)
        : mode(mode)
        , giveTo(giveTo)
    {
    }

    mode_t mode;                 // set exactly, whatever the umask
    std::optional<uid_t> giveTo; // when we are root: the file goes to this user and its primary group
    // false: not flushed to the disk before it replaces the old file. Still all or nothing for every
    // process, but after a power loss it may be empty; for files whose content no reboot outlives.
    bool durable = true;
};

// Which files a read accepts besides regular files with one name.
struct ReadRules
{
    ReadRules(std::vector<uid_t> owners = {}, qint64 maxSize = -1)
        : owners(std::move(owners))
        , maxSize(maxSize)
    {
    }

    std::vector<uid_t> owners; // accepted owners; empty: any
    qint64 maxSize;            // larger files are refused (EFBIG); -1: no limit
    // For a file that someone else keeps for us (a certificate named in root's environment, an entry in
    // the member's desktop folders) rather than one we write into a folder of ours:
    bool followLink = false;          // a link at the name is followed, and the file it leads to is checked
    bool otherNames = false;          // a file with other names (hard links) is accepted
    bool writableByOwnerOnly = false; // a file its group or others may write is refused
};

// Writes `bytes` as the file `name` of the open folder `folderFd`: into a new temporary file beside it
// (".<name>.<random>.tmp", created exclusively and never through a link), given its owner and mode,
// synced, then renamed over `name`. A link at `name` is replaced, never followed; a reader sees the old
// or the new content whole. On failure the old file stays as it was and the temporary is removed.
// `path` names the file in errors. Throws FileError.
void writeFileAtomicallyAt(int folderFd, const std::string& name, const QByteArray& bytes,
        const WriteRules& rules, const std::string& path);

// The same written in pieces, for content that comes in over time (a download): the temporary is made
// at construction, commit() puts it in place, and without commit() it is removed. Holds its own
// descriptor of the folder. Throws FileError.
class AtomicFileWriter
{
public:
    AtomicFileWriter(int folderFd, std::string name, WriteRules rules, std::string path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(const char* data, qsizetype size);
    void write(const QByteArray& bytes) { write(bytes.constData(), bytes.size()); }
    void commit();
    void cancel(); // removes the temporary; the old file stays as it was

private:
    [[noreturn]] void failWith(const char* operation, int error);

    int m_folder = -1;
    int m_file = -1;
    std::string m_name;
    std::string m_temporary;
    WriteRules m_rules;
    std::string m_path;
};

// The same for a path; the folders above the file are taken as they are (links included).
void writeFileAtomically(const QString& path, const QByteArray& bytes, const WriteRules& rules = {});

// Reads the file `name` of the open folder without following a link or blocking on a FIFO. Refuses
// anything but a regular file, a file with other names (hard links), one of another owner and one that
// is too big (ReadRules may follow a link, accept other names, refuse a file others may write). Throws
// FileError; errnoValue() is ENOENT when there is no file.
QByteArray readFileAt(int folderFd, const std::string& name, const ReadRules& rules, const std::string& path);
QByteArray readFile(const QString& path, const ReadRules& rules = {});

// Gives the open file or folder `fd` to `user` and the user's primary group, when we are root and
// `user` is someone else; does nothing otherwise. Returns the errno of a failure, 0 on success.
int giveTo(int fd, uid_t user);

// True for one path component: not empty, ".", ".." and without '/' or NUL.
bool isSingleName(std::string_view name);

} // namespace ravix::platform
