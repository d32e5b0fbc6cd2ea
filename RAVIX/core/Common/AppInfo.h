#pragma once

#include <QString>

#include <optional>
#include <string>

namespace ravix {

// What the application knows about its own bundle: display name, short version and identifier. The
// values of the built application come from the build; tests give their own.
struct BundleInfo
{
    std::optional<std::string> displayName;
    std::optional<std::string> shortVersion;
    std::optional<std::string> identifier;

    static const BundleInfo& main();
};

// "ver " followed by the short version; "ver " alone without one.
QString appVersionText(const BundleInfo& bundle = BundleInfo::main());
// The display name; empty without one.
std::string bundleDisplayName(const BundleInfo& bundle = BundleInfo::main());

// The service's web pages.
QString webURL();
QString signUpURL();
QString findIDURL();
QString paymentStaticURL();
QString paymentDynamicURL();
QString ipChangeURL();

// The backend's base address built into the application.
std::string builtInBackendURL();

} // namespace ravix
