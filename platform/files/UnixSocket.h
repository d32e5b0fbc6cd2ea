#pragma once

#include <QString>

#include <sys/types.h>

#include <optional>
#include <set>

#include "platform/files/UniqueFd.h"

namespace ravix::platform {

// Who may connect to a listening socket: its mode (connecting needs write access) and its group.
struct SocketRules
{
    SocketRules(mode_t mode = 0600, std::optional<gid_t> group = std::nullopt)
        : mode(mode)
        , group(group)
    {
    }

    mode_t mode;                // set exactly, whatever the umask
    std::optional<gid_t> group; // the socket's group; nullopt: ours
};

// A Unix stream socket listening at `path`, which nobody can reach before its group and mode are set:
// bound in a new private folder beside `path`, given its group and mode, listening, and only then
// renamed to `path` (an old socket, file or link there is replaced, a folder is not). The folders above
// `path` are taken as they are. Throws FileError; nothing is left beside `path` on failure.
UniqueFd listenOnUnixSocket(const QString& path, const SocketRules& rules = {}, int backlog = 50);

// Refuses connects to the socket at `path` (made with `rules`) by each of `denied`, whatever its groups,
// with an access ACL that keeps the rules' mode; an empty set removes the ACL. A uid already connected
// keeps its connections. Refusal at the path costs the socket's listen queue nothing. False, with errno,
// where the file system keeps no ACLs.
bool denyConnects(const QString& path, const SocketRules& rules, const std::set<uid_t>& denied);

} // namespace ravix::platform
