#pragma once

#include <QLatin1String>

namespace ravix::adapter_files {

// What one engine run keeps in the adapter's private directory.
inline constexpr QLatin1String kManagementSocket("management.sock");
inline constexpr QLatin1String kHookSocket("up.sock");

} // namespace ravix::adapter_files
