#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <string>

#include "platform/log/Log.h"
#include "platform/netext/client/ExtensionRequest.h"

namespace ravix {

// Activation and deactivation of the tunnel provider ("the system extension"), and the outcome in
// isLaunchSysex(): true once a request finished, false after a failure or when the member is not
// allowed to use the tunnel service. Submitting does not change the flag; answers change it shortly
// after they arrive (never inside the answer), the last answer wins. The VPN manager owns one.
class SystemExtension : public QObject, public platform::ExtensionRequestDelegate
{
    Q_OBJECT

public:
    // `bundleIdentifier` gives the main bundle identifier, nullopt when there is none; by default
    // the process's own (mainBundleIdentifier(), empty counting as none).
    using IdentifierSource = std::function<std::optional<std::string>()>;

    explicit SystemExtension(platform::NetdClient& client = platform::NetdClient::shared(),
            IdentifierSource bundleIdentifier = {}, std::string version = {}, QObject* parent = nullptr);

    // Submit the request and return; the outcome arrives later. Without a bundle identifier nothing
    // is logged or submitted. Never fail.
    void installSystemExtension();
    void uninstallSystemExtension();

    bool isLaunchSysex() const { return m_isLaunchSysex; }
    // Why the last request did not finish, as its failure said: the service does not run, or anything
    // else (the member is not allowed to use it, the service refused or failed). With isLaunchSysex().
    bool isServiceNotRunning() const { return m_isServiceNotRunning; }

    void requestDidFinish(const platform::ExtensionRequest& request,
            platform::ExtensionRequestResult result) override;
    void requestDidFail(const platform::ExtensionRequest& request, const platform::VPNError& error) override;
    platform::ReplacementAction actionForReplacingExtension(const platform::ExtensionRequest& request,
            const platform::ExtensionProperties& existing,
            const platform::ExtensionProperties& extension) override;
    void requestNeedsUserApproval(const platform::ExtensionRequest& request) override;
    void requestFoundProperties(const platform::ExtensionRequest& request,
            const std::vector<platform::ExtensionProperties>& properties) override;

signals:
    void isLaunchSysexChanged();
    // There is no settings pane to open here: the app shows how to get access to the tunnel service
    // (membership of its group). Emitted for every request that needs approval.
    void approvalSettingsRequested();

private:
    void submit(platform::ExtensionRequest::Kind kind, const char* format);
    void setLaunchSysexLater(bool value, bool serviceNotRunning = false);

    platform::NetdClient& m_client;
    IdentifierSource m_bundleIdentifier;
    std::string m_version;
    platform::Logger m_logger; // the default logger
    bool m_isLaunchSysex = false;
    bool m_isServiceNotRunning = false;
};

} // namespace ravix
