/*
 * Keeps client-side copies of tunnel profiles in step with the service through load, save and
 * remove requests. Edits change only the local profile until a save sends it. Load and save
 * answers pass through adopt, which replaces the whole profile, binds the session to its
 * identifier and then sets the status. The manager can be destroyed while a request is pending, so
 * the member coroutines check a QPointer before touching it again.
 */
#include "platform/netext/client/TunnelProviderManager.h"

#include "platform/netext/wire/ProfileRequests.h"

namespace ravix::platform {

namespace {

// Turns a decoding failure into a VPNError, so a malformed answer reaches callers as
// ConfigurationUnknown and not as a WireError.
template <json::TableRecord R>
R readAnswer(const Json& result)
{
    try {
        return decodeRecord<R>(result);
    } catch (const WireError& error) {
        throw VPNError(VPNErrorCode::ConfigurationUnknown, error.what());
    }
}

} // namespace

TunnelProviderManager::TunnelProviderManager(NetdClient& client, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_session(client)
{
}

QCoro::Task<std::vector<std::shared_ptr<TunnelProviderManager>>>
TunnelProviderManager::loadAllFromPreferences(NetdClient& client)
{
    const auto [result, answeredAt] = co_await client.answered(std::string("loadAll"));
    std::vector<std::shared_ptr<TunnelProviderManager>> managers;
    for (const Json& entry : readAnswer<ProfileListAnswer>(result).profiles) {
        auto manager = std::make_shared<TunnelProviderManager>(client);
        manager->adopt(entry, answeredAt);
        managers.push_back(std::move(manager));
    }
    co_return managers;
}

QCoro::Task<> TunnelProviderManager::loadFromPreferences()
{
    if (m_profile.id.empty())
        co_return;
    const QPointer self(this);
    const auto [result, answeredAt] =
            co_await m_client.answered(std::string("load"), profileArguments(m_profile.id));
    if (self)
        adopt(readAnswer<ProfileAnswer>(result).profile, answeredAt);
}

QCoro::Task<> TunnelProviderManager::saveToPreferences()
{
    const QPointer self(this);
    const auto [result, answeredAt] = co_await m_client.answered(std::string("save"), profileJson(m_profile));
    if (self)
        adopt(readAnswer<ProfileAnswer>(result).profile, answeredAt);
}

QCoro::Task<> TunnelProviderManager::removeFromPreferences()
{
    if (m_profile.id.empty())
        throw VPNError(VPNErrorCode::ConfigurationStale, "the profile is not saved");
    const QPointer self(this);
    co_await m_client.request(std::string("remove"), profileArguments(m_profile.id));
    if (!self)
        co_return;
    // Reached only after the service has answered: a failed request throws first and leaves the
    // identifier in place. The other fields stay, so a later save can send them again.
    m_profile.id.clear();
    m_session.bind({});
    m_session.update(VPNStatus::Invalid, std::nullopt);
}

std::optional<std::string> TunnelProviderManager::localizedDescription() const
{
    if (!m_hasName)
        return std::nullopt;
    return m_profile.localizedDescription;
}

void TunnelProviderManager::setLocalizedDescription(std::optional<std::string> name)
{
    // Tracked apart from the text because the profile stores a missing name as an empty string.
    // adopt judges by the text alone and reads an empty name as missing.
    m_hasName = name.has_value();
    m_profile.localizedDescription = std::move(name).value_or(std::string());
}

void TunnelProviderManager::setProtocolConfiguration(std::optional<TunnelProviderProtocol> protocol)
{
    m_profile.protocolConfiguration = std::move(protocol);
}

// If the profile does not decode, this throws before any member changes. With answeredAt at 5, a
// sixth status event for this profile wins and the status in the answer is not read.
void TunnelProviderManager::adopt(const Json& json, std::uint64_t answeredAt)
{
    try {
        m_profile = TunnelProfile::fromJson(json);
        m_hasName = !m_profile.localizedDescription.empty();
        m_session.bind(m_profile.id);
        // A save that starts an on-demand tunnel is answered between its events: those after the
        // answer may have reached the client before this profile was bound.
        if (auto newer = m_client.statusEventAfter(QString::fromStdString(m_profile.id), answeredAt)) {
            m_session.update(newer->status, std::move(newer->connectedDate));
            return;
        }
        const ProfileStatus status = ProfileStatus::readFrom(json);
        m_session.update(status.statusOrInvalid(), status.connectedDateTime());
    } catch (const WireError& error) {
        throw VPNError(VPNErrorCode::ConfigurationUnknown, error.what());
    }
}

} // namespace ravix::platform
