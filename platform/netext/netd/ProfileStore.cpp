/*
 * Keeps each member's profiles as JSON files named by uid, a list of tunnel profiles in one folder
 * and a single IKEv2 profile in another. Reading goes from the file through a JSON check to the
 * typed record, and writing goes back the same way after the limits are checked. Nothing is
 * cached, so each call sees the file as it is. save() and remove() load the whole list, change it
 * and write it back without a lock, so calls for one member must not overlap.
 */
#include "platform/netext/netd/ProfileStore.h"

#include "platform/netext/netd/ikev2/IKEv2CharonConfig.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "platform/files/AtomicFile.h"
#include "platform/files/FileError.h"
#include "platform/files/PrivateDirectory.h"

namespace ravix::platform {

namespace {

constexpr mode_t kFileMode = 0600;
constexpr std::int64_t kFormatVersion = 1;

// profiles/<uid>.json: the member's tunnel profiles in save order.
struct TunnelProfilesFile
{
    std::int64_t version = kFormatVersion;
    std::vector<TunnelProfile> profiles;

    static constexpr std::string_view recordName = "TunnelProfilesFile";
    static constexpr auto fields()
    {
        using R = TunnelProfilesFile;
        return std::tuple{json::field("version", "version", &R::version).writeOnly(),
                json::field("profiles", "profiles", &R::profiles)};
    }
};

// ikev2/<uid>.json: the member's one IKEv2 profile.
struct IKEv2ProfileFile
{
    std::int64_t version = kFormatVersion;
    IKEv2Profile profile;

    static constexpr std::string_view recordName = "IKEv2ProfileFile";
    static constexpr auto fields()
    {
        using R = IKEv2ProfileFile;
        return std::tuple{json::field("version", "version", &R::version).writeOnly(),
                json::field("profile", "profile", &R::profile)};
    }
};

WireError damaged(const QString& path)
{
    return WireError(WireErrorCode::Internal, "profile file " + path.toStdString() + " is damaged");
}

// Takes the error number as an argument, so the message does not depend on errno staying unchanged
// while it is built.
[[noreturn]] void fail(const std::string& step, const QString& path, int error)
{
    throw WireError(WireErrorCode::Internal, step + " " + path.toStdString() + ": " + std::strerror(error));
}

// Called for its effect on the folder; the handle is not kept. File errors become WireError here
// and in the two helpers below, so callers deal with one type.
void ensureFolder(const QString& path)
{
    try {
        PrivateDirectory::open(path); // 0700
    } catch (const FileError& error) {
        throw WireError(WireErrorCode::Internal, error.what());
    }
}

// The file's JSON, or null when there is no file.
Json readJsonFile(const QString& path)
{
    QByteArray bytes;
    try {
        bytes = readFile(path, ReadRules{{geteuid()}});
    } catch (const FileError& error) {
        // Just a missing file counts as empty. If other read errors did too, save() would replace
        // a list it could not read with a new one.
        if (error.errnoValue() == ENOENT)
            return nullptr;
        throw WireError(WireErrorCode::Internal, error.what());
    }
    // Not json::parse: its exact decimals inside providerConfiguration would not survive dump().
    Json json = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    // The parser is told not to throw and marks bad input as discarded. A file holding a bare
    // `null` is refused here as well, so a null result can mean nothing but a missing file.
    if (json.is_discarded() || !json.is_object())
        throw damaged(path);
    return json;
}

void writeJsonFile(const QString& path, const Json& document)
{
    try {
        writeFileAtomically(path, QByteArray::fromStdString(document.dump(2)), WriteRules{kFileMode});
    } catch (const FileError& error) {
        throw WireError(WireErrorCode::Internal, error.what());
    }
}

std::vector<uid_t> uidsOfFiles(const QString& folder)
{
    std::vector<uid_t> uids;
    const auto entries = QDir(folder).entryList({"*.json"}, QDir::Files);
    for (const auto& name : entries) {
        bool ok = false;
        // Cuts off ".json": "1000.json" gives 1000, while "notes.json" does not convert and is
        // skipped.
        const uint uid = name.chopped(5).toUInt(&ok);
        if (ok)
            uids.push_back(static_cast<uid_t>(uid));
    }
    return uids;
}

[[noreturn]] void overLimit(const std::string& what, std::size_t limit, const char* unit)
{
    throw WireError(WireErrorCode::BadRequest,
            what + " exceeds the limit of " + std::to_string(limit) + " " + unit);
}

void checkLength(const char* field, const std::string& value, std::size_t limit)
{
    // Counts bytes, not characters: 600 two-byte letters are 1200 bytes and exceed a limit of
    // 1024.
    if (value.size() > limit)
        overLimit(field, limit, "bytes");
}

// Single fields are checked before the whole profile, so that the error names the field at fault
// where there is one.
void checkLimits(const TunnelProfile& profile)
{
    checkLength("localizedDescription", profile.localizedDescription, ProfileStore::kMaxDescriptionBytes);
    if (profile.onDemandRules.size() > ProfileStore::kMaxOnDemandRules)
        overLimit("onDemandRules", ProfileStore::kMaxOnDemandRules, "rules");
    if (const auto& protocol = profile.protocolConfiguration) {
        checkLength("serverAddress", protocol->serverAddress, ProfileStore::kMaxNameBytes);
        checkLength("providerBundleIdentifier", protocol->providerBundleIdentifier,
                ProfileStore::kMaxNameBytes);
        if (protocol->username)
            checkLength("username", *protocol->username, ProfileStore::kMaxDescriptionBytes);
        // Measured on the compact form. The file is written with indentation and may be larger
        // than the sum of these sizes.
        if (protocol->providerConfiguration.dump().size() > ProfileStore::kMaxProviderConfigurationBytes)
            overLimit("providerConfiguration", ProfileStore::kMaxProviderConfigurationBytes, "bytes");
    }
    if (profile.toJson().dump().size() > ProfileStore::kMaxProfileBytes)
        overLimit("the profile", ProfileStore::kMaxProfileBytes, "bytes");
}

} // namespace

// The state folder comes first, as the other two lie inside it.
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
    // Both kinds of error mean the same for a stored file: its content does not make a valid
    // profile.
    try {
        return json::decode<IKEv2ProfileFile>(json).profile;
    } catch (const json::DecodeError&) {
        throw damaged(path);
    } catch (const WireError&) {
        throw damaged(path);
    }
}

void ProfileStore::saveIKEv2(uid_t uid, const IKEv2Profile& profile)
{
    // Checked before the file is touched, so a refused profile leaves the old one in place.
    checkIKEv2ProfileLimits(profile);
    writeJsonFile(ikev2PathFor(uid), json::encode(IKEv2ProfileFile{kFormatVersion, profile}));
}

void ProfileStore::removeIKEv2(uid_t uid)
{
    const QString path = ikev2PathFor(uid);
    // A file that is already gone is the result asked for, not an error.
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
    try {
        return json::decode<TunnelProfilesFile>(json).profiles; // a profile that does not read: BadRequest
    } catch (const json::DecodeError&) {
        throw damaged(path);
    }
}

// Reads and decodes the member's whole file on each call, so a damaged file throws here too
// instead of looking like an unknown id.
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
    checkLimits(profile);
    // Throws on a damaged file, before anything could be written over it.
    auto profiles = load(uid);
    for (auto& existing : profiles) {
        // An empty id never matches, not even a stored profile whose id is empty.
        if (!profile.id.empty() && existing.id == profile.id) {
            // Replaced in place, which keeps the order. The limit on the number of profiles is not
            // applied here, so a member who has all 16 can still change one.
            existing = profile;
            write(uid, profiles);
            return profile;
        }
    }
    // Reached for additions: with 16 stored the 17th is refused, and the file stays as it was.
    if (profiles.size() >= kMaxProfilesPerMember)
        overLimit("a member's profiles", kMaxProfilesPerMember, "profiles");
    // An id the caller sent but the store does not know is replaced too, so the caller must go on
    // with the id of the returned profile.
    profile.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    profiles.push_back(profile);
    write(uid, profiles);
    return profile;
}

// Removing the last profile writes an empty list and leaves the file, so members() still names the
// uid.
bool ProfileStore::remove(uid_t uid, const std::string& id)
{
    auto profiles = load(uid);
    const auto count = std::erase_if(profiles, [&](const TunnelProfile& p) { return p.id == id; });
    // Nothing changed, so the file is not rewritten.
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
    writeJsonFile(pathFor(uid), json::encode(TunnelProfilesFile{kFormatVersion, profiles}));
}

} // namespace ravix::platform
