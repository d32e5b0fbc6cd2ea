#pragma once

#include <string>
#include <string_view>

namespace ravix {

// The application's bundle identifier; the provider's is this followed by ".systemextension".
inline constexpr char kApplicationBundleIdentifier[] = "net.ravix.RAVIX";
inline constexpr char kSystemExtensionSuffix[] = ".systemextension";

// The identifier of this process's bundle: the application's unless the process set another one
// at start (the provider sets the application's identifier followed by ".systemextension").
std::string mainBundleIdentifier();
void setMainBundleIdentifier(std::string identifier);

// The application's identifier as seen from `bundleIdentifier`: when it contains ".systemextension"
// anywhere, its last dot-separated component is dropped; otherwise it is returned unchanged.
std::string appBundleIdentifier(std::string_view bundleIdentifier);
// The same for this process's bundle.
std::string appBundleIdentifier();

} // namespace ravix
