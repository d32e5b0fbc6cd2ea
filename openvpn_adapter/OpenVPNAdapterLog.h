#pragma once

#include <QLoggingCategory>

namespace ravix {

// Log category of the OpenVPN engine adapter: launches, management dialogue (secrets redacted),
// settings hand-over and reachability.
Q_DECLARE_LOGGING_CATEGORY(lcOpenVPN)

} // namespace ravix
