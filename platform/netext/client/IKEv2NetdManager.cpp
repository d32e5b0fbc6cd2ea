/*
 * Moves the IKEv2 profile between memory and the service and tracks its tunnel's status. Load and
 * save both end in adopt(), which replaces the in-memory profile with the one in the answer and
 * settles which status is newer. Remove clears the protocol and status itself, while start and
 * stop only send a request and leave the status to the service's events. Since the manager may be
 * destroyed during a wait, load, save and remove test a QPointer to it before they change its
 * members.
 */
#include "platform/netext/client/IKEv2NetdManager.h"

#include <utility>

#include "platform/netext/client/VPNError.h"

namespace ravix::platform {

namespace {

// Arguments built outside coroutines (GCC 12 miscompiles braced JSON literals inside them).
Json statusOnly()
{
    return Json::object();
}

Json saveArguments(const IKEv2PasswordArguments& password, const IKEv2Profile& profile)
{
    Json arguments = json::encodeFields(password);
    // Merges the profile's fields beside the password in one flat object; on a shared key the
    // profile's value would win.
    arguments.update(json::encodeFields(IKEv2SaveArguments{profile}));
    return arguments;
}

} // namespace

IKEv2NetdManager::IKEv2NetdManager(NetdClient& client, QObject* parent)
    : IKEv2Manager(parent)
    , m_client(client)
{
    connect(&m_client, &NetdClient::statusEvent, this,
            [this](const QString& profileId, VPNStatus status, const std::optional<QDateTime>& date) {
                if (profileId == QLatin1String(kIKEv2ProfileId))
                    setStatus(status, date);
            });
    connect(&m_client, &NetdClient::connectionLost, this, [this] {
        // Invalid is the status before anything is known and after a removal, so a lost connection
        // must not turn it into Disconnected.
        if (m_status != VPNStatus::Invalid)
            setStatus(VPNStatus::Disconnected, std::nullopt);
    });
}

void IKEv2NetdManager::setStatus(VPNStatus status, std::optional<QDateTime> connectedDate)
{
    // Compared before the overwrite, and emitted after both members are set, so a listener reads
    // the new status together with its date.
    const bool changed = status != m_status;
    m_status = status;
    m_connectedDate = std::move(connectedDate);
    if (changed)
        emit statusChanged();
}

void IKEv2NetdManager::adopt(const Json& result, std::uint64_t answeredAt)
{
    // Decoded into a local first: an answer that cannot be read throws before any member has
    // changed.
    std::optional<IKEv2Profile> stored;
    try {
        stored = decodeRecord<IKEv2ProfileAnswer>(result).profile;
    } catch (const WireError& error) {
        throw VPNError(VPNErrorCode::ConfigurationUnknown, error.what());
    }
    if (!stored) {
        m_protocol.reset();
        m_localizedDescription.reset();
        m_enabled = false;
        m_onDemandEnabled = false;
        m_onDemandRules.clear();
    } else {
        m_protocol = std::move(stored->protocolConfiguration);
        m_localizedDescription = std::move(stored->localizedDescription);
        m_enabled = stored->isEnabled;
        m_onDemandEnabled = stored->isOnDemandEnabled;
        m_onDemandRules = std::move(stored->onDemandRules);
    }
    // Events may arrive between the answer and this call. With answeredAt 4, a latest event for
    // this profile numbered 5 wins over the answer's status; one numbered 4 or lower was already
    // counted when the answer came, so the answer's status is used.
    if (auto newer = m_client.statusEventAfter(QString::fromLatin1(kIKEv2ProfileId), answeredAt)) {
        setStatus(newer->status, std::move(newer->connectedDate));
        return;
    }
    const ProfileStatus status = ProfileStatus::readFrom(result);
    setStatus(status.statusOrInvalid(), status.connectedDateTime());
}

QCoro::Task<> IKEv2NetdManager::loadFromPreferences()
{
    const QPointer self(this);
    const auto [result, answeredAt] = co_await m_client.answered("ikev2.load", statusOnly());
    if (self)
        adopt(result, answeredAt);
}

QCoro::Task<IKEv2PasswordArguments> IKEv2NetdManager::passwordArguments()
{
    IKEv2PasswordArguments arguments;
    // The password stays absent without a protocol, without a resolver or when the item is gone. A
    // save goes on without it; a start refuses.
    if (m_protocol && m_passwordResolver) {
        const auto password = co_await m_passwordResolver(m_protocol->passwordReference);
        if (password)
            arguments.password = password->toStdString();
    }
    co_return arguments;
}

QCoro::Task<> IKEv2NetdManager::saveToPreferences()
{
    const QPointer self(this);
    // Copied before the first wait, so setters called meanwhile do not alter what is sent. adopt()
    // then overwrites such changes with the profile in the answer.
    IKEv2Profile profile;
    profile.localizedDescription = m_localizedDescription.value_or(std::string());
    profile.isEnabled = m_enabled;
    profile.isOnDemandEnabled = m_onDemandEnabled;
    profile.onDemandRules = m_onDemandRules;
    profile.protocolConfiguration = m_protocol;
    if (!profile.protocolConfiguration)
        throw VPNError(VPNErrorCode::ConfigurationInvalid, "the IKEv2 profile has no protocol configuration");
    const IKEv2PasswordArguments password = co_await passwordArguments();
    const auto [result, answeredAt] =
            co_await m_client.answered("ikev2.save", saveArguments(password, profile));
    if (self)
        adopt(result, answeredAt);
}

QCoro::Task<> IKEv2NetdManager::removeFromPreferences()
{
    const QPointer self(this);
    co_await m_client.request("ikev2.remove", statusOnly());
    if (!self)
        co_return;
    // Cleared before the status changes, so a statusChanged() listener already finds the protocol
    // absent.
    m_protocol.reset();
    setStatus(VPNStatus::Invalid, std::nullopt);
}

QCoro::Task<> IKEv2NetdManager::startVPNTunnel()
{
    // Tests only the in-memory protocol. The request carries the password and no profile, so edits
    // that were not saved do not reach the service here.
    if (!m_protocol)
        throw VPNError(VPNErrorCode::ConfigurationInvalid, "the IKEv2 profile is not saved");
    const IKEv2PasswordArguments password = co_await passwordArguments();
    if (!password.password)
        throw VPNError(VPNErrorCode::ConfigurationInvalid, "the IKEv2 password is missing from the keychain");
    co_await m_client.request("ikev2.start", json::encodeFields(password));
}

void IKEv2NetdManager::stopVPNTunnel()
{
    // The task is dropped on purpose: the coroutine runs on without it, and stopTask() swallows
    // the request's exceptions because nobody could receive them.
    stopTask();
}

QCoro::Task<> IKEv2NetdManager::stopTask()
{
    try {
        co_await m_client.request("ikev2.stop", statusOnly());
    } catch (const std::exception&) {
        // A stop never fails; the status push tells what happened.
    }
}

} // namespace ravix::platform
