/*
 * Defines the three logging categories, which drop debug messages unless logging rules enable
 * them.
 */
#include "platform/netext/wire/NetextLog.h"

namespace ravix::platform {

Q_LOGGING_CATEGORY(lcNetext, "ravix.netext", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNetd, "ravix.netd", QtInfoMsg)
Q_LOGGING_CATEGORY(lcIKEv2, "ravix.netd.ikev2", QtInfoMsg)

} // namespace ravix::platform
