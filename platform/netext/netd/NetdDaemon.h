#pragma once

#include "platform/netext/netd/NetdCommandLine.h"

namespace ravix::platform {

// Runs the service until SIGTERM or SIGINT: clears what a daemon that died left, serves its clients and
// tunnels, and stops them all. The exit status.
int runNetdDaemon(const NetdCommandLine& line);

} // namespace ravix::platform
