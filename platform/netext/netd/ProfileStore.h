#pragma once

#include <QString>

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/netext/wire/IKEv2Profile.h"
#include "platform/netext/wire/TunnelProfile.h"

namespace ravix::platform {

// The saved tunnel profiles, one file per member (uid) under `<directory>/profiles/`, in the order
// they were first saved. The folder is 0700 and the files 0600, both root's: the provider
// configuration inside them holds the token key. Every write replaces the file atomically.
class ProfileStore
{
public:
    // What a member may keep: beyond, save() refuses with WireError(BadRequest) naming the limit and
    // writes nothing. All of a member's profiles fit one answer frame.
    static constexpr std::size_t kMaxProfilesPerMember = 16;
    static constexpr std::size_t kMaxProfileBytes = 10 * 1024; // the stored profile's JSON
    static constexpr std::size_t kMaxDescriptionBytes = 1024;  // localizedDescription, username
    static constexpr std::size_t kMaxNameBytes = 255;          // serverAddress, providerBundleIdentifier
    static constexpr std::size_t kMaxProviderConfigurationBytes = 8 * 1024; // its JSON
    static constexpr std::size_t kMaxOnDemandRules = 16;

    explicit ProfileStore(QString stateDirectory); // creates the folder; throws WireError(Internal)

    std::vector<TunnelProfile> load(uid_t uid) const; // a missing file is an empty list; throws WireError
    std::optional<TunnelProfile> find(uid_t uid, const std::string& id) const;

    // Replaces the profile with the same id, or appends it with a fresh id when its id is empty or
    // unknown. Returns the stored profile (with its id). Throws WireError(BadRequest) beyond a limit
    // above, WireError(Internal) when the write fails.
    TunnelProfile save(uid_t uid, TunnelProfile profile);
    bool remove(uid_t uid, const std::string& id); // false when there was no such profile

    std::vector<uid_t> members() const; // uids that have a profile file

    // The member's one IKEv2 profile, under `<directory>/ikev2/` with the same file rules. It holds the
    // keychain reference of the password, never the password.
    std::optional<IKEv2Profile> loadIKEv2(uid_t uid) const; // throws WireError
    // Throws WireError(BadRequest) beyond a limit of checkIKEv2ProfileLimits() (and writes nothing),
    // WireError(Internal) when the write fails.
    void saveIKEv2(uid_t uid, const IKEv2Profile& profile);
    void removeIKEv2(uid_t uid); // throws WireError(Internal)
    std::vector<uid_t> ikev2Members() const;

private:
    QString pathFor(uid_t uid) const;
    QString ikev2PathFor(uid_t uid) const;
    void write(uid_t uid, const std::vector<TunnelProfile>& profiles);

    QString m_directory;
};

} // namespace ravix::platform
