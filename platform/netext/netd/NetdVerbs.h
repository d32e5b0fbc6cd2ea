#pragma once

#include <QString>

#include <sys/types.h>

#include <optional>

#include "platform/files/UniqueFd.h"
#include "platform/netext/netd/NetdCommandLine.h"

namespace ravix::platform {

// ravix-netd's verbs besides the service itself, each run once from a terminal or a unit and then done;
// each returns the exit status.
int askRunningService(const NetdCommandLine& line); // list, stop ID, remove ID
int liftBlock(const NetdCommandLine& line);
int blockFromBoot(const NetdCommandLine& line);

// The gid of a group given by name or number; nullopt where there is none.
std::optional<gid_t> resolveGroup(const QString& value);

// The lock of the daemon of `stateDirectory`, held for the daemon's whole life: --lift-block knows from
// it for certain whether a daemon runs, and a second daemon never runs over the first one's state.
// Invalid when another process holds it after `tries` attempts; throws FileError when the lock's file
// does not open.
UniqueFd takeDaemonLock(const QString& stateDirectory, int tries);

} // namespace ravix::platform
