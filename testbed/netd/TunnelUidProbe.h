#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ravix::test {

// Tasks (threads, not zombies) that run with real uid `uid`, over the whole machine.
int runningTasksOf(uid_t uid);

// The processes with a task whose real uid is `uid`, zombies too.
std::vector<pid_t> processesOf(uid_t uid);

// The first `count` tunnel uids a netd starting now would take, in order: no account, no claim held in
// `claimsFolder`, no process. Fewer when the range has no more.
std::vector<uid_t> nextFreeTunnelUids(const std::string& claimsFolder, std::size_t count);

// Makes `folder` (mode 0700) with `files` empty files in it, all owned by `uid`, as a tunnel of that uid
// would leave them. False when any step fails.
bool plantFilesOf(uid_t uid, const std::string& folder, int files);

} // namespace ravix::test
