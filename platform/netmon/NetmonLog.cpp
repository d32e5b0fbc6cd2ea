/*
 * Defines the netmon log category; debug messages are off by default.
 */
#include "platform/netmon/NetmonLog.h"

namespace ravix::platform {

Q_LOGGING_CATEGORY(lcNetmon, "ravix.netmon", QtInfoMsg)

} // namespace ravix::platform
