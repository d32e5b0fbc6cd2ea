/*
 * Keeps one process-wide bundle identifier behind a mutex, handing out copies, and derives the
 * application's identifier from it.
 */
#include "shared/BundleIdentifier.h"

#include <mutex>

namespace ravix {

namespace {

std::mutex g_mutex;
std::string g_mainBundleIdentifier = kApplicationBundleIdentifier;

} // namespace

std::string mainBundleIdentifier()
{
    const std::lock_guard lock(g_mutex);
    return g_mainBundleIdentifier;
}

void setMainBundleIdentifier(std::string identifier)
{
    const std::lock_guard lock(g_mutex);
    g_mainBundleIdentifier = std::move(identifier);
}

std::string appBundleIdentifier(std::string_view bundleIdentifier)
{
    if (bundleIdentifier.find(kSystemExtensionSuffix) == std::string_view::npos)
        return std::string(bundleIdentifier);
    // The suffix begins with a dot, so rfind() finds one here: "net.ravix.RAVIX.systemextension"
    // gives "net.ravix.RAVIX".
    const auto lastDot = bundleIdentifier.rfind('.');
    return std::string(bundleIdentifier.substr(0, lastDot));
}

std::string appBundleIdentifier()
{
    return appBundleIdentifier(mainBundleIdentifier());
}

} // namespace ravix
