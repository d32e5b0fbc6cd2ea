/*
 * Points resolv.conf at a tunnel's DNS servers and brings back what stood there before. The first
 * apply() that takes over saves the path's state as JSON in a backup file and only then writes the
 * new content; revert(), which the destructor also calls, plays the backup back and deletes it.
 * The backup names the path it belongs to, so restoreResolvConfBackup() needs no backend object
 * and can also restore what an earlier process left.
 */
#include "platform/netext/netd/ResolvConfDnsBackend.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/AtomicFile.h"
#include "platform/files/FileError.h"
#include "platform/netext/NetextLog.h"
#include "platform/netext/DnsBackend.h"
#include "platform/netext/netd/ProfileStore.h"

namespace ravix::platform {

namespace {

constexpr mode_t kBackupMode = 0600;
constexpr int kResolvConfMode = 0644;
constexpr const char* kHeader = "# Written by ravix-netd while a VPN tunnel is up; restored when it ends.\n";

// What stood at the path before we wrote ours: a file (content and mode), a link, or nothing.
Json snapshot(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info = {};
    if (lstat(native.constData(), &info) != 0)
        return Json{{"path", path.toStdString()}, {"kind", "absent"}};
    if (S_ISLNK(info.st_mode)) {
        char target[PATH_MAX];
        const ssize_t length = readlink(native.constData(), target, sizeof(target) - 1);
        if (length < 0)
            throw NetworkConfigError("readlink", errno, path.toStdString());
        // readlink() adds no terminating null, so the string is built from the returned length.
        return Json{{"path", path.toStdString()}, {"kind", "symlink"}, {"target", std::string(target, size_t(length))}};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw NetworkConfigError("read", errno, path.toStdString());
    // The content goes through base64 because a JSON string must be valid UTF-8, which a file's
    // bytes need not be.
    return Json{{"path", path.toStdString()}, {"kind", "file"}, {"mode", int(info.st_mode & 07777)},
            {"content", file.readAll().toBase64().toStdString()}};
}

void restore(const Json& backup)
{
    const QString path = QString::fromStdString(backup.at("path").get<std::string>());
    const std::string kind = backup.at("kind").get<std::string>();
    const QByteArray native = QFile::encodeName(path);
    if (kind == "absent") {
        unlink(native.constData());
    } else if (kind == "symlink") {
        const QByteArray target = QFile::encodeName(QString::fromStdString(backup.at("target").get<std::string>()));
        // The link is made under a temporary name and renamed over the path, since symlink() fails
        // where something already exists; rename() replaces it in one step. A temporary link left
        // by an interrupted run is removed first.
        const QByteArray temporary = native + ".ravix-link";
        unlink(temporary.constData());
        if (symlink(target.constData(), temporary.constData()) != 0
                || rename(temporary.constData(), native.constData()) != 0)
            throw NetworkConfigError("symlink", errno, path.toStdString());
    } else {
        const QByteArray content =
                QByteArray::fromBase64(QByteArray::fromStdString(backup.at("content").get<std::string>()));
        int mode = kResolvConfMode;
        try {
            // A backup without a mode gives the default here; one whose mode is not a number
            // throws, and the default set above stays.
            mode = backup.value("mode", kResolvConfMode);
        } catch (const Json::exception&) {
            // a damaged mode does not keep the member's file from coming back
        }
        writeFileAtomically(path, content, WriteRules{static_cast<mode_t>(mode)});
    }
}

class ResolvConfDnsBackend final : public DnsBackend
{
public:
    ResolvConfDnsBackend(QString path, QString backupPath)
        : m_path(std::move(path))
        , m_backupPath(std::move(backupPath))
    {
    }

    ~ResolvConfDnsBackend() override { revert(); }

    void apply(const DnsSettings& settings, const std::string&) override
    {
        // No match domains, or an empty one among them, means every name goes to the tunnel: {}
        // and {"corp.example", ""} count, {"corp.example"} alone does not.
        const bool routesAll = settings.matchDomains.empty()
                || std::find(settings.matchDomains.begin(), settings.matchDomains.end(), "")
                        != settings.matchDomains.end();
        if (!routesAll || settings.servers.empty()) {
            // A file has no per-domain routing: leave the system's resolvers alone.
            qCInfo(lcNetd) << "resolv.conf backend: split DNS or no servers; resolv.conf left as it is";
            // Settings may change from all names to split DNS while ours is in place; the saved
            // state then has to come back.
            revert();
            return;
        }
        // Only the first write takes a snapshot. A second apply() with other servers would
        // otherwise save our own file as the member's, and the original would be lost.
        if (!m_active) {
            try {
                const Json backup = snapshot(m_path);
                writeFileAtomically(m_backupPath, QByteArray::fromStdString(backup.dump()), WriteRules{kBackupMode});
            } catch (const FileError& error) {
                throw NetworkConfigError("backup", 0, error.what());
            }
            // Set before resolv.conf is written, so that revert() also runs the restore when that
            // write fails.
            m_active = true;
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
            writeFileAtomically(m_path, content, WriteRules{kResolvConfMode});
        } catch (const FileError& error) {
            throw NetworkConfigError("write", 0, error.what());
        }
    }

    void revert() override
    {
        if (!m_active)
            return;
        // Cleared before the attempt, so a failing restore is tried once and not again from the
        // destructor. The backup file stays then, and restoreResolvConfBackup() can still use it.
        m_active = false;
        try {
            restoreResolvConfBackup(m_backupPath);
        } catch (const std::exception& error) {
            qCWarning(lcNetd) << "restoring resolv.conf failed:" << error.what();
        }
    }

private:
    QString m_path;
    QString m_backupPath;
    bool m_active = false;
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
    // With exceptions off, broken JSON comes back as a discarded value and is reported below as a
    // damaged backup.
    const Json backup = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (backup.is_discarded() || !backup.is_object() || !backup.contains("path") || !backup.contains("kind"))
        throw NetworkConfigError("parse", 0, "damaged backup " + backupPath.toStdString());
    restore(backup);
    // Reached only when restore() did not throw, so a failed restore keeps its backup.
    file.remove();
}

std::unique_ptr<DnsBackend> makeResolvConfDnsBackend(const QString& resolvConfPath, const QString& backupPath)
{
    return std::make_unique<ResolvConfDnsBackend>(resolvConfPath, backupPath);
}

} // namespace ravix::platform
