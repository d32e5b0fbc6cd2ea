#pragma once

#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>
#include <string>
#include <vector>

#include "platform/netext/client/NetdClient.h"
#include "platform/netext/client/VPNError.h"

namespace ravix::platform {

// An installed tunnel provider as ravix-netd reports it.
struct ExtensionProperties
{
    std::string bundleIdentifier;
    QUrl url; // the provider executable
    std::string bundleVersion;
};

enum class ExtensionRequestResult { completed, willCompleteAfterReboot };
enum class ReplacementAction { cancel, replace };

// An activation, deactivation or properties request for the tunnel provider ("the system
// extension"), answered by ravix-netd: activation makes sure the service runs the provider of this
// identifier (a caller that may not use the service is told that approval is needed), deactivation
// stops the caller's tunnels.
class ExtensionRequest
{
public:
    enum class Kind { activation, deactivation, properties };

    ExtensionRequest(Kind kind, std::string identifier, std::string version = {});

    Kind kind() const { return m_kind; }
    const std::string& identifier() const { return m_identifier; }
    const std::string& version() const { return m_version; } // the caller's copy; empty: any

private:
    Kind m_kind;
    std::string m_identifier;
    std::string m_version;
};

// Receives the answers to a request, on the main thread, after submit() has returned. Exactly one
// of finish, fail, needs approval or found properties ends a request; a replacement question comes
// before the finish or failure of the same request.
class ExtensionRequestDelegate
{
public:
    ExtensionRequestDelegate() = default;
    ExtensionRequestDelegate(const ExtensionRequestDelegate&) {}
    // Copies nothing: each delegate keeps its own liveness token.
    // NOLINTNEXTLINE(bugprone-unhandled-self-assignment): assigning to itself changes nothing either
    ExtensionRequestDelegate& operator=(const ExtensionRequestDelegate&) { return *this; }
    virtual ~ExtensionRequestDelegate() = default;

    virtual void requestDidFinish(const ExtensionRequest& request, ExtensionRequestResult result) = 0;
    virtual void requestDidFail(const ExtensionRequest& request, const VPNError& error) = 0;
    virtual ReplacementAction actionForReplacingExtension(const ExtensionRequest& request,
            const ExtensionProperties& existing, const ExtensionProperties& extension) = 0;
    virtual void requestNeedsUserApproval(const ExtensionRequest& request) = 0;
    virtual void requestFoundProperties(const ExtensionRequest& request,
            const std::vector<ExtensionProperties>& properties) = 0;

private:
    friend class ExtensionManager;

    // Expires with the delegate: a request still in flight then ends without calling it.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

// Submits requests. A delegate or client destroyed while a request is in flight is never called again.
class ExtensionManager
{
public:
    static void submitRequest(ExtensionRequest request, ExtensionRequestDelegate& delegate,
            NetdClient& client = NetdClient::shared());

private:
    static QCoro::Task<> run(ExtensionRequest request, ExtensionRequestDelegate* delegate,
            QPointer<NetdClient> client);
};

} // namespace ravix::platform
