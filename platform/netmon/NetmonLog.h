/*
 * Declares the log category that the netmon sources share.
 */
#pragma once

#include <QLoggingCategory>

namespace ravix::platform {

Q_DECLARE_LOGGING_CATEGORY(lcNetmon)

} // namespace ravix::platform
