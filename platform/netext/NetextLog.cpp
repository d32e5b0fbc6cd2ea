/*
 * Defines the logging categories, both starting at info level by default.
 */
#include "platform/netext/NetextLog.h"

namespace ravix::platform {

Q_LOGGING_CATEGORY(lcNetext, "ravix.netext", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNetd, "ravix.netd", QtInfoMsg)

} // namespace ravix::platform
