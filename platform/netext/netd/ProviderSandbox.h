#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/files/UniqueFd.h"
#include "platform/netext/netd/FolderRemoval.h"
#include "platform/netext/netd/TunnelIdentities.h"

namespace ravix::platform {

// What netd prepares for a provider that runs without privileges, and takes away when it has ended.
namespace sandbox {

// Between fork and exec (async-signal-safe only): drops to `identity` for good, with no supplementary
// groups, empty capability sets (bounding set too, where netd may change it) and no_new_privs. False
// when any step failed; the child must not go on then.
bool dropPrivileges(const ProviderIdentity& identity);

// Where a tunnel's processes may make, write, rename and remove files at all (Landlock): below its runtime
// folder and the member's folder (open as `memberFolderFd`), and into /dev/null and the tun device; not in
// /tmp, /var/tmp, /dev/shm or any other place every user may write. An invalid descriptor where the kernel
// has no Landlock (or the unit's filter refuses it): the modes alone decide then, and what the uid leaves
// goes when it is released (TunnelIdentities). Throws FileError when a folder cannot be named in them.
UniqueFd makeWriteRules(const QString& runtimeFolder, int memberFolderFd);
// Between fork and exec (async-signal-safe), after no_new_privs: the rules hold for this process and all
// it starts. False when the kernel refused them.
bool restrictWrites(int rules);

// Lets the tunnel group open /dev/net/tun where its mode does not let everybody (an entry in its
// access list). Throws FileError.
void allowTunDevice(gid_t tunnelGroup);
// A persistent tun device `name` owned by `identity`, which openvpn attaches to without CAP_NET_ADMIN;
// an existing one is taken over (given to `identity`). Throws NetworkConfigError, also while an engine
// still holds it.
void prepareTunDevice(const std::string& name, const ProviderIdentity& identity);
// Removes the persistent device `name` once nothing holds it any more; false when it is still held
// (its engine lives on) or was not there. Never throws.
bool removeTunDevice(const std::string& name);

// Makes the folder (with `mode`) unless it is there, and opens it without following a link; it must be
// root's. `info` gets its status. Throws FileError.
UniqueFd openRootFolder(const QByteArray& path, mode_t mode, struct stat& info);

// The base of the providers' runtime folders: root's, which only root may write, which others may enter.
// Throws FileError.
void ensureRuntimeBase(const QString& base);
// A new folder below `base` for one provider, owned by `identity`, mode 0700. Throws FileError.
QString makeRuntimeFolder(const QString& base, const ProviderIdentity& identity);
// Removes one provider's runtime folder and all in it, at any depth, without following links, also where
// the provider's user swaps a folder in it for a link meanwhile (removeFolderTree()). Takes as long as
// the folder holds files: netd runs it on TunnelIdentities' remover. Never throws.
RemovalCount removeRuntimeFolder(const QString& folder);
// The provider runtime folders below `base` now (what a netd that died left).
QStringList leftRuntimeFolders(const QString& base);

// The per-member folders of the token and status files: `base` is root's, entered by everyone but the
// tunnel group; `<base>/<uid>` belongs to the member, mode 0770, and its ACL (also the default one, for
// every file made in it) gives the member and the tunnel group read and write, nobody else. Nobody but
// root can make either. Files already in the folder get the list only where the member or a tunnel made
// them (their owner) and they have no other name: never a file of root's or another user's that the
// member moved in. Without a tunnel group (providers as root) the folder keeps its group and gets no
// list. Throws FileError.
void ensureMemberBase(const QString& base, gid_t tunnelGroup);
UniqueFd openMemberFolder(const QString& base, uid_t member, std::optional<gid_t> tunnelGroup);

} // namespace sandbox

} // namespace ravix::platform
