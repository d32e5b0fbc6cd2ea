#pragma once

#include <QLoggingCategory>

namespace ravix::platform {

Q_DECLARE_LOGGING_CATEGORY(lcNetext) // app-side client and provider host
Q_DECLARE_LOGGING_CATEGORY(lcNetd)   // the daemon
Q_DECLARE_LOGGING_CATEGORY(lcIKEv2)  // the daemon's IKEv2 service

} // namespace ravix::platform
