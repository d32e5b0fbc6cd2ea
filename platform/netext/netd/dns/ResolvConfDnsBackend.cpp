#include "platform/netext/netd/dns/ResolvConfDnsBackend.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <future>
#include <optional>
#include <string>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/files/AtomicFile.h"
#include "platform/files/FileError.h"
#include "platform/files/FolderEntries.h"
#include "platform/files/UniqueFd.h"
#include "platform/json/JsonRecord.h"
#include "platform/netext/wire/NetextLog.h"
#include "platform/netext/netd/dns/DnsBackend.h"

namespace ravix::platform {

namespace {

constexpr mode_t kBackupMode = 0600;
constexpr int kResolvConfMode = 0644;
constexpr const char* kPreparedSuffix = ".prepared-"; // and a number: a backup prepare() writes
constexpr const char* kHeader = "# Written by ravix-netd while a VPN tunnel is up; restored when it ends.\n";
// Another program's writes come in bursts (truncate, write): the file is read once they have settled.
constexpr int kFollowDelayMs = 100;

// What stood at the path before we wrote ours: a file (content and mode), a link, or nothing.
struct ResolvConfBackup
{
    std::string path;
    std::string kind;                   // "file", "symlink" or "absent"; another kind reads as a file
    std::optional<std::string> target;  // of a link
    std::optional<int> mode;            // of a file; none: 0644
    std::optional<std::string> content; // of a file, Base64

    static constexpr std::string_view recordName = "ResolvConfBackup";
    static constexpr auto fields()
    {
        using R = ResolvConfBackup;
        return std::tuple{json::field("path", "path", &R::path), json::field("kind", "kind", &R::kind),
                json::field("target", "target", &R::target),
                json::field("mode", "mode", &R::mode).codedBy<json::LibraryConversion<int>>(),
                json::field("content", "content", &R::content)};
    }
};

ResolvConfBackup snapshot(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info = {};
    if (lstat(native.constData(), &info) != 0)
        return {path.toStdString(), "absent", std::nullopt, std::nullopt, std::nullopt};
    if (S_ISLNK(info.st_mode)) {
        char target[PATH_MAX];
        const ssize_t length = readlink(native.constData(), target, sizeof(target) - 1);
        if (length < 0)
            throw NetworkConfigError("readlink", errno, path.toStdString());
        return {path.toStdString(), "symlink", std::string(target, size_t(length)), std::nullopt,
                std::nullopt};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw NetworkConfigError("read", errno, path.toStdString());
    return {path.toStdString(), "file", std::nullopt, int(info.st_mode & 07777),
            file.readAll().toBase64().toStdString()};
}

NetworkConfigError damagedBackup(const QString& backupPath, const std::string& what)
{
    return NetworkConfigError("parse", 0, "damaged backup " + backupPath.toStdString() + ": " + what);
}

void restore(const ResolvConfBackup& backup, const QString& backupPath)
{
    const QString path = QString::fromStdString(backup.path);
    const QByteArray native = QFile::encodeName(path);
    if (backup.kind == "absent") {
        unlink(native.constData());
    } else if (backup.kind == "symlink") {
        if (!backup.target)
            throw damagedBackup(backupPath, "target: missing");
        const QByteArray target = QFile::encodeName(QString::fromStdString(*backup.target));
        const QByteArray temporary = native + ".ravix-link";
        unlink(temporary.constData());
        if (symlink(target.constData(), temporary.constData()) != 0
                || rename(temporary.constData(), native.constData()) != 0)
            throw NetworkConfigError("symlink", errno, path.toStdString());
    } else {
        if (!backup.content)
            throw damagedBackup(backupPath, "content: missing");
        writeFileAtomically(path, QByteArray::fromBase64(QByteArray::fromStdString(*backup.content)),
                WriteRules{static_cast<mode_t>(backup.mode.value_or(kResolvConfMode))});
    }
}

class ResolvConfDnsBackend final : public DnsBackend
{
public:
    ResolvConfDnsBackend(QString path, QString backupPath)
        : m_path(std::move(path))
        , m_backupPath(std::move(backupPath))
    {
        m_followCall.setSingleShot(true);
        m_followCall.setInterval(kFollowDelayMs);
        QObject::connect(&m_followCall, &QTimer::timeout, &m_watcher, [this] { follow(); });
        const auto changed = [this] { m_followCall.start(); };
        QObject::connect(&m_watcher, &QFileSystemWatcher::fileChanged, &m_watcher, changed);
        QObject::connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_watcher, changed);
    }

    ~ResolvConfDnsBackend() override { revert(); }

    void apply(const DnsSettings& settings, const std::string&) override
    {
        const bool routesAll = settings.matchDomains.empty()
                || std::find(settings.matchDomains.begin(), settings.matchDomains.end(), "")
                        != settings.matchDomains.end();
        if (!routesAll || settings.servers.empty()) {
            // A file has no per-domain routing: leave the system's resolvers alone.
            qCInfo(lcNetd) << "resolv.conf backend: split DNS or no servers; resolv.conf left as it is";
            revert();
            return;
        }
        if (!m_active) {
            // The backup prepared earlier takes the backup's place when the file is still what it holds.
            const Json backup = json::encode(snapshot(m_path));
            const std::optional<Json> prepared = takePrepared();
            const QString preparedPath = std::exchange(m_preparedPath, {});
            const bool placed = prepared == backup
                    && ::rename(QFile::encodeName(preparedPath).constData(),
                               QFile::encodeName(m_backupPath).constData())
                            == 0;
            if (!placed) {
                if (!preparedPath.isEmpty())
                    QFile::remove(preparedPath);
                try {
                    writeBackup(m_backupPath, backup);
                } catch (const FileError& error) {
                    throw NetworkConfigError("backup", 0, error.what());
                }
            }
            m_active = true;
        } else {
            try {
                takeAnotherProgramsFile();
            } catch (const FileError& error) {
                throw NetworkConfigError("backup", 0, error.what());
            }
        }
        QByteArray content(kHeader);
        for (const auto& server : settings.servers)
            content += "nameserver " + server.toString().toUtf8() + "\n";
        if (!settings.searchDomains.empty()) {
            content += "search";
            for (const auto& domain : settings.searchDomains)
                content += " " + QByteArray::fromStdString(domain);
            content += "\n";
        }
        try {
            // Not flushed: the backup is, and a start after a power loss puts it back.
            WriteRules rules{kResolvConfMode};
            rules.durable = false;
            writeFileAtomically(m_path, content, rules);
        } catch (const FileError& error) {
            throw NetworkConfigError("write", 0, error.what());
        }
        m_written = content;
        watch();
    }

    void prepare() override
    {
        if (m_active || m_prepared.valid())
            return;
        // Beside the backup, never over it: another tunnel's backup may still stand there. Only the flush
        // takes long; the file is read again when the settings come.
        static std::atomic<int> counter = 0;
        m_preparedPath = m_backupPath + kPreparedSuffix + QString::number(++counter);
        m_prepared = std::async(std::launch::async, [path = m_path, preparedPath = m_preparedPath] {
            const Json backup = json::encode(snapshot(path));
            writeBackup(preparedPath, backup);
            return backup;
        });
    }

    void revert() override
    {
        if (!m_active) {
            // A backup prepared for settings that never came.
            takePrepared();
            if (const QString preparedPath = std::exchange(m_preparedPath, {}); !preparedPath.isEmpty())
                QFile::remove(preparedPath);
            return;
        }
        m_active = false;
        m_followCall.stop();
        unwatch();
        if (!isOurs(m_path, m_written)) {
            // Another program wrote it after our last write: its file is the newer one.
            qCInfo(lcNetd) << "resolv.conf was written by another program while the tunnel was up; kept";
            QFile::remove(m_backupPath);
            return;
        }
        try {
            restoreResolvConfBackup(m_backupPath);
        } catch (const std::exception& error) {
            qCCritical(lcNetd) << "restoring resolv.conf failed:" << error.what();
        }
    }

private:
    // Whether the file at `path` is a file that holds `content`.
    static bool isOurs(const QString& path, const QByteArray& content)
    {
        try {
            const ResolvConfBackup now = snapshot(path);
            return now.kind == "file" && now.content == content.toBase64().toStdString();
        } catch (const std::exception&) {
            return false;
        }
    }

    // Another program wrote the file while the tunnel is up (a DHCP client with a new lease): the file it
    // wrote takes the backup's place, so that the tunnel's end puts back the newest. True when it did.
    bool takeAnotherProgramsFile()
    {
        if (isOurs(m_path, m_written))
            return false;
        writeBackup(m_backupPath, json::encode(snapshot(m_path)));
        return true;
    }

    void follow()
    {
        if (!m_active)
            return;
        try {
            if (takeAnotherProgramsFile()) {
                qCInfo(lcNetd) << "resolv.conf was rewritten by another program while the tunnel is up; "
                                  "the tunnel's servers are put back, its file is kept for the tunnel's end";
                WriteRules rules{kResolvConfMode};
                rules.durable = false;
                writeFileAtomically(m_path, m_written, rules);
            }
        } catch (const std::exception& error) {
            qCCritical(lcNetd) << "following a rewritten resolv.conf failed:" << error.what();
        }
        watch();
    }

    // The file and its folder (a rename over the file changes only the folder).
    void watch()
    {
        const QString folder = QFileInfo(m_path).absolutePath();
        if (!m_watcher.directories().contains(folder))
            m_watcher.addPath(folder);
        if (!m_watcher.files().contains(m_path) && QFileInfo::exists(m_path))
            m_watcher.addPath(m_path);
    }

    void unwatch()
    {
        const QStringList paths = m_watcher.files() + m_watcher.directories();
        if (!paths.isEmpty())
            m_watcher.removePaths(paths);
    }

    static void writeBackup(const QString& backupPath, const Json& backup)
    {
        // dump() refuses a link target that is not UTF-8 rather than store another one
        writeFileAtomically(backupPath, QByteArray::fromStdString(backup.dump()), WriteRules{kBackupMode});
    }

    // The backup that prepare() wrote, once it is written; nothing when none was begun or it failed.
    std::optional<Json> takePrepared()
    {
        if (!m_prepared.valid())
            return std::nullopt;
        try {
            return m_prepared.get();
        } catch (const std::exception& error) {
            qCWarning(lcNetd) << "resolv.conf backup not prepared:" << error.what();
            return std::nullopt;
        }
    }

    QString m_path;
    QString m_backupPath;
    bool m_active = false;
    std::future<Json> m_prepared;
    QString m_preparedPath; // where m_prepared writes
    QByteArray m_written;   // what we wrote last
    QFileSystemWatcher m_watcher;
    QTimer m_followCall;
};

} // namespace

QString resolvConfBackupPath(const QString& stateDirectory)
{
    return stateDirectory + "/resolv.conf.backup";
}

void restoreResolvConfBackup(const QString& backupPath)
{
    QFile file(backupPath);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        throw NetworkConfigError("read", errno, backupPath.toStdString());
    const QByteArray bytes = file.readAll();
    file.close();
    // The library's parse, as the backup was always read: a mode of 420.0 is 420.
    const Json document = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    ResolvConfBackup backup;
    try {
        // An optional member that does not read is left out: a damaged mode still lets the file come back.
        backup = json::decodeAvailableFields<ResolvConfBackup>(document);
    } catch (const json::DecodeError& error) {
        throw damagedBackup(backupPath, error.what());
    }
    // A file another program wrote after ours is the newer one.
    QFile current(QString::fromStdString(backup.path));
    const bool linked = QFileInfo(current.fileName()).isSymLink();
    if (!linked && current.open(QIODevice::ReadOnly) && !current.read(qstrlen(kHeader)).startsWith(kHeader)) {
        qCInfo(lcNetd).noquote() << current.fileName()
                                 << "was written by another program after the tunnel's; kept";
        file.remove();
        return;
    }
    if (linked) {
        qCInfo(lcNetd).noquote() << current.fileName() << "was made a link by another program; kept";
        file.remove();
        return;
    }
    restore(backup, backupPath);
    file.remove();
}

int removeLeftPreparedBackups(const QString& backupPath)
{
    const QByteArray native = QFile::encodeName(backupPath);
    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray folderPath = slash > 0 ? native.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    const QByteArray prefix = native.mid(slash + 1) + kPreparedSuffix;
    UniqueFd folder(::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isValid())
        return 0;
    int removed = 0;
    for (const FolderEntry& entry : folderEntries(folder.get())) {
        const QByteArray name = QByteArray::fromStdString(entry.name);
        const QByteArray number = name.mid(prefix.size());
        if (!name.startsWith(prefix) || number.isEmpty() || number.size() > 10
                || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Only a file of ours: a link, a folder or another user's file of that name stays.
        struct stat info = {};
        if (::fstatat(folder.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
                && ::unlinkat(folder.get(), name.constData(), 0) == 0)
            ++removed;
    }
    return removed;
}

std::unique_ptr<DnsBackend> makeResolvConfDnsBackend(const QString& resolvConfPath, const QString& backupPath)
{
    return std::make_unique<ResolvConfDnsBackend>(resolvConfPath, backupPath);
}

} // namespace ravix::platform
