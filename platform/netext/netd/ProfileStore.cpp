#include "platform/netext/netd/ProfileStore.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ravix::platform {

namespace {

constexpr int kFolderMode = 0700;
constexpr int kFileMode = 0600;
constexpr int kFormatVersion = 1;

[[noreturn]] void fail(const std::string& step, const QString& path, int error)
{
    throw WireError(WireErrorCode::Internal,
            step + " " + path.toStdString() + ": " + std::strerror(error));
}

void ensureFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (mkdir(native.constData(), kFolderMode) != 0 && errno != EEXIST)
        fail("mkdir", path, errno);
    struct stat info{};
    if (lstat(native.constData(), &info) != 0)
        fail("lstat", path, errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        throw WireError(WireErrorCode::Internal, "state folder " + path.toStdString() + " is not ours");
    if ((info.st_mode & 07777) != kFolderMode && chmod(native.constData(), kFolderMode) != 0)
        fail("chmod", path, errno);
}

// The file's JSON, or null when there is no file.
Json readJsonFile(const QString& path)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return nullptr;
        fail("open", path, errno);
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        close(fd);
        throw WireError(WireErrorCode::Internal, "cannot read " + path.toStdString());
    }
    const QByteArray bytes = file.readAll();
    const Json json = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        throw WireError(WireErrorCode::Internal, "profile file " + path.toStdString() + " is damaged");
    return json;
}

std::vector<uid_t> uidsOfFiles(const QString& folder)
{
    std::vector<uid_t> uids;
    const auto entries = QDir(folder).entryList({"*.json"}, QDir::Files);
    for (const auto& name : entries) {
        bool ok = false;
        const uint uid = name.chopped(5).toUInt(&ok);
        if (ok)
            uids.push_back(static_cast<uid_t>(uid));
    }
    return uids;
}

} // namespace

void writeFileAtomically(const QString& path, const QByteArray& bytes, int mode)
{
    const QByteArray temporary = QFile::encodeName(path + ".tmp-" + QUuid::createUuid().toString(QUuid::Id128));
    const int fd = open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        fail("open", path, errno);
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            unlink(temporary.constData());
            fail("write", path, error);
        }
        written += n;
    }
    if (fchmod(fd, static_cast<mode_t>(mode)) != 0 || fsync(fd) != 0) {
        const int error = errno;
        close(fd);
        unlink(temporary.constData());
        fail("fsync", path, error);
    }
    close(fd);
    if (rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        unlink(temporary.constData());
        fail("rename", path, error);
    }
}

ProfileStore::ProfileStore(QString stateDirectory)
    : m_directory(std::move(stateDirectory))
{
    ensureFolder(m_directory);
    ensureFolder(m_directory + "/profiles");
    ensureFolder(m_directory + "/ikev2");
}

QString ProfileStore::ikev2PathFor(uid_t uid) const
{
    return m_directory + "/ikev2/" + QString::number(uid) + ".json";
}

std::optional<IKEv2Profile> ProfileStore::loadIKEv2(uid_t uid) const
{
    const QString path = ikev2PathFor(uid);
    const Json json = readJsonFile(path);
    if (json.is_null())
        return std::nullopt;
    if (!json.contains("profile"))
        throw WireError(WireErrorCode::Internal, "profile file " + path.toStdString() + " is damaged");
    try {
        return IKEv2Profile::fromJson(json.at("profile"));
    } catch (const WireError&) {
        throw WireError(WireErrorCode::Internal, "profile file " + path.toStdString() + " is damaged");
    }
}

void ProfileStore::saveIKEv2(uid_t uid, const IKEv2Profile& profile)
{
    const Json document{{"version", kFormatVersion}, {"profile", profile.toJson()}};
    writeFileAtomically(ikev2PathFor(uid), QByteArray::fromStdString(document.dump(2)), kFileMode);
}

void ProfileStore::removeIKEv2(uid_t uid)
{
    const QString path = ikev2PathFor(uid);
    if (unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        fail("unlink", path, errno);
}

std::vector<uid_t> ProfileStore::ikev2Members() const
{
    return uidsOfFiles(m_directory + "/ikev2");
}

QString ProfileStore::pathFor(uid_t uid) const
{
    return m_directory + "/profiles/" + QString::number(uid) + ".json";
}

std::vector<TunnelProfile> ProfileStore::load(uid_t uid) const
{
    const QString path = pathFor(uid);
    const Json json = readJsonFile(path);
    if (json.is_null())
        return {};
    if (!json.contains("profiles") || !json.at("profiles").is_array())
        throw WireError(WireErrorCode::Internal, "profile file " + path.toStdString() + " is damaged");
    std::vector<TunnelProfile> profiles;
    for (const auto& entry : json.at("profiles"))
        profiles.push_back(TunnelProfile::fromJson(entry));
    return profiles;
}

std::optional<TunnelProfile> ProfileStore::find(uid_t uid, const std::string& id) const
{
    for (auto& profile : load(uid)) {
        if (profile.id == id)
            return profile;
    }
    return std::nullopt;
}

TunnelProfile ProfileStore::save(uid_t uid, TunnelProfile profile)
{
    auto profiles = load(uid);
    for (auto& existing : profiles) {
        if (!profile.id.empty() && existing.id == profile.id) {
            existing = profile;
            write(uid, profiles);
            return profile;
        }
    }
    profile.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    profiles.push_back(profile);
    write(uid, profiles);
    return profile;
}

bool ProfileStore::remove(uid_t uid, const std::string& id)
{
    auto profiles = load(uid);
    const auto count = std::erase_if(profiles, [&](const TunnelProfile& p) { return p.id == id; });
    if (count == 0)
        return false;
    write(uid, profiles);
    return true;
}

std::vector<uid_t> ProfileStore::members() const
{
    return uidsOfFiles(m_directory + "/profiles");
}

void ProfileStore::write(uid_t uid, const std::vector<TunnelProfile>& profiles)
{
    Json list = Json::array();
    for (const auto& profile : profiles)
        list.push_back(profile.toJson());
    const Json document{{"version", kFormatVersion}, {"profiles", std::move(list)}};
    writeFileAtomically(pathFor(uid), QByteArray::fromStdString(document.dump(2)), kFileMode);
}

} // namespace ravix::platform
