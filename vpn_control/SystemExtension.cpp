/*
 * Asks the platform to activate or deactivate the tunnel provider and turns the answers into two
 * flags. Both public calls go through submit(), which names the provider after the main bundle and
 * passes this object as the delegate. The answers that settle the outcome go through
 * setLaunchSysexLater(), the one place that writes the flags after construction.
 */
#include "vpn_control/SystemExtension.h"

#include <QCoreApplication>
#include <QTimer>

#include "shared/BundleIdentifier.h"

namespace ravix {

namespace {

// Appended to the main bundle identifier: org.example.app gives org.example.app.systemextension.
constexpr const char* kExtensionSuffix = ".systemextension";

std::optional<std::string> processBundleIdentifier()
{
    std::string identifier = mainBundleIdentifier();
    if (identifier.empty())
        return std::nullopt;
    return identifier;
}

} // namespace

// An empty version is replaced by the application's version as it stands now, so that must be set
// before construction. The identifier source is only stored here; submit() calls it anew for each
// request.
SystemExtension::SystemExtension(platform::NetdClient& client, IdentifierSource bundleIdentifier,
        std::string version, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_bundleIdentifier(
              bundleIdentifier ? std::move(bundleIdentifier) : IdentifierSource(processBundleIdentifier))
    , m_version(version.empty() ? QCoreApplication::applicationVersion().toStdString() : std::move(version))
{
}

void SystemExtension::installSystemExtension()
{
    submit(platform::ExtensionRequest::Kind::activation, "[Systemextension] Install %{public}s");
}

void SystemExtension::uninstallSystemExtension()
{
    submit(platform::ExtensionRequest::Kind::deactivation, "[Systemextension] Uninstall %{public}s");
}

void SystemExtension::submit(platform::ExtensionRequest::Kind kind, const char* format)
{
    const auto bundleIdentifier = m_bundleIdentifier();
    if (!bundleIdentifier)
        return;
    const std::string identifier = *bundleIdentifier + kExtensionSuffix;
    m_logger.info(format, identifier); // every start asks: routine
    platform::ExtensionManager::submitRequest(platform::ExtensionRequest(kind, identifier, m_version), *this,
            m_client);
}

// The zero timer fires from the event loop and, with this object as its context, is dropped if the
// object goes first. The reason is written before the signal so that a slot reads both flags from
// the same answer; a change of the reason alone emits nothing.
void SystemExtension::setLaunchSysexLater(bool value, bool serviceNotRunning)
{
    QTimer::singleShot(0, this, [this, value, serviceNotRunning] {
        m_isServiceNotRunning = serviceNotRunning;
        if (std::exchange(m_isLaunchSysex, value) != value)
            emit isLaunchSysexChanged();
    });
}

void SystemExtension::requestDidFinish(const platform::ExtensionRequest&, platform::ExtensionRequestResult)
{
    setLaunchSysexLater(true);
    m_logger.info("[Systemextension] System extension installed");
}

void SystemExtension::requestDidFail(const platform::ExtensionRequest&, const platform::VPNError& error)
{
    // The reason is read now, as a plain bool, because the error reference need not outlive this
    // call.
    setLaunchSysexLater(false, error.isServiceNotRunning());
    m_logger.warning("[Systemextension] %{public}@", error.what());
}

platform::ReplacementAction SystemExtension::actionForReplacingExtension(const platform::ExtensionRequest&,
        const platform::ExtensionProperties&, const platform::ExtensionProperties&)
{
    m_logger.info("[Systemextension] Request to replace existing extension");
    return platform::ReplacementAction::replace;
}

void SystemExtension::requestNeedsUserApproval(const platform::ExtensionRequest& request)
{
    setLaunchSysexLater(false);
    m_logger.warning("[Systemextension] System extension requires user approval: %{public}s",
            request.identifier());
    // Emitted at once while the flag follows a turn later, so a directly connected slot still
    // reads the old isLaunchSysex().
    emit approvalSettingsRequested();
}

void SystemExtension::requestFoundProperties(const platform::ExtensionRequest&,
        const std::vector<platform::ExtensionProperties>& properties)
{
    for (const auto& extension : properties) {
        const std::string line =
                platform::Log::format("[Systemextension] %s, %s", extension.bundleIdentifier);
        m_logger.info(line, extension.url.toString(QUrl::FullyEncoded).toStdString());
    }
}

} // namespace ravix
