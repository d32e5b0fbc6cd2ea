/*
 * Carries a request to the service and brings its outcome back to a delegate. submitRequest()
 * queues run() for a later turn of the event loop; run() sends one "extension" call, and a second
 * one when the service asks whether to replace a provider. The last outcome picks the delegate
 * callback. The delegate is held only by address, so its liveness token is tested again after each
 * wait and after the replacement question before it is used; the client is held through a QPointer
 * for the same reason.
 */
#include "platform/netext/client/ExtensionRequest.h"

#include <QTimer>

#include "platform/netext/wire/ExtensionMessages.h"

namespace ravix::platform {

namespace {

const char* actionName(ExtensionRequest::Kind kind)
{
    switch (kind) {
    case ExtensionRequest::Kind::activation:
        return "activate";
    case ExtensionRequest::Kind::deactivation:
        return "deactivate";
    case ExtensionRequest::Kind::properties:
        return "properties";
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new kind is not handled above.
    return "activate";
}

Json arguments(const ExtensionRequest& request, const std::string& action)
{
    return json::encodeFields(ExtensionArguments{action, request.identifier(), request.version()});
}

ExtensionProperties propertiesFrom(const std::optional<ExtensionPropertiesForm>& form,
        const std::string& identifier)
{
    ExtensionProperties properties;
    properties.bundleIdentifier = identifier;
    if (!form)
        return properties;
    // The requested identifier fills in only for an absent one; a present but empty string is
    // kept.
    properties.bundleIdentifier = form->identifier.value_or(identifier);
    properties.url = QUrl(QString::fromStdString(form->url.value_or(std::string())));
    properties.bundleVersion = form->version.value_or(std::string());
    return properties;
}

} // namespace

ExtensionRequest::ExtensionRequest(Kind kind, std::string identifier, std::string version)
    : m_kind(kind)
    , m_identifier(std::move(identifier))
    , m_version(std::move(version))
{
}

void ExtensionManager::submitRequest(ExtensionRequest request, ExtensionRequestDelegate& delegate,
        NetdClient& client)
{
    // Answers never arrive inside the submitting call.
    QTimer::singleShot(0,
            [request = std::move(request), delegate = &delegate, alive = std::weak_ptr(delegate.m_alive),
                    client = QPointer(&client)]() mutable {
                // Must come before run(), which reads the token through the delegate's address at
                // once.
                if (!alive.expired())
                    run(std::move(request), delegate, client);
            });
}

QCoro::Task<> ExtensionManager::run(ExtensionRequest request, ExtensionRequestDelegate* delegate,
        QPointer<NetdClient> client)
{
    // Nobody awaits this task: every failure goes to the delegate, unless it went away meanwhile.
    const std::weak_ptr<const bool> alive = delegate->m_alive;
    // Filled in by the handlers or the last branch and delivered after the try, so that all
    // failures share one liveness check.
    std::optional<VPNError> failure;
    try {
        if (!client)
            throw VPNError(VPNErrorCode::ConfigurationUnknown, "the VPN service client is gone");
        Json answer = co_await client->request(std::string("extension"),
                arguments(request, actionName(request.kind())));
        if (alive.expired())
            co_return;
        std::string outcome = json::decode<ExtensionOutcome>(answer).outcome;
        // The service wants a decision first. The second answer overwrites both answer and
        // outcome, so the branches below treat it like a first one; another "replacement" there
        // would match none of them and end as a failure.
        if (outcome == "replacement") {
            const auto answered = json::decode<ExtensionReplacement>(answer);
            const auto existing = propertiesFrom(answered.existing, request.identifier());
            const auto replacement = propertiesFrom(answered.replacement, request.identifier());
            const auto action = delegate->actionForReplacingExtension(request, existing, replacement);
            // The callback runs the delegate's own code, which may have destroyed the delegate or
            // the client.
            if (alive.expired())
                co_return;
            if (!client)
                throw VPNError(VPNErrorCode::ConfigurationUnknown, "the VPN service client is gone");
            answer = co_await client->request(std::string("extension"),
                    arguments(request,
                            action == ReplacementAction::replace ? "replace" : "cancelReplacement"));
            if (alive.expired())
                co_return;
            outcome = json::decode<ExtensionOutcome>(answer).outcome;
        }
        if (outcome == "finished") {
            delegate->requestDidFinish(request, ExtensionRequestResult::completed);
        } else if (outcome == "needsApproval") {
            delegate->requestNeedsUserApproval(request);
        } else if (outcome == "properties") {
            std::vector<ExtensionProperties> list;
            // value_or() returns a vector of its own, which the loop keeps alive after the decoded
            // answer is gone. An absent list is reported as an empty one.
            for (const auto& entry : json::decode<ExtensionPropertiesList>(answer).properties.value_or(
                         std::vector<ExtensionPropertiesForm>{}))
                list.push_back(propertiesFrom(entry, request.identifier()));
            delegate->requestFoundProperties(request, list);
        } else {
            failure = VPNError(VPNErrorCode::ConfigurationUnknown,
                    json::decode<ExtensionFailure>(answer).message.value_or("the extension request failed"));
        }
    } catch (const VPNError& error) {
        // A VPNError keeps its code; other exceptions keep only their text.
        failure = error;
    } catch (const std::exception& error) {
        failure = VPNError(VPNErrorCode::ConfigurationUnknown, error.what());
    }
    if (failure && !alive.expired())
        delegate->requestDidFail(request, *failure);
}

} // namespace ravix::platform
