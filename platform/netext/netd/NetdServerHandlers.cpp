/*
 * Answers what a connected client asks about its profiles, their tunnels and the system extension.
 * A request goes by the uid in the client's credentials, and that uid with a profile id is the key
 * into both the store's saved profiles and the supervisors of live tunnels. Listing, removing and
 * stopping are where uid 0 reaches past its own entries. A saved change goes to the store first
 * and then to the supervisor, and a profile goes back to the client with its status merged in by
 * profileWithStatus.
 */
#include "platform/netext/netd/NetdServer.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>

#include "platform/netext/wire/ExtensionMessages.h"
#include "platform/netext/wire/NetextLog.h"
#include "platform/netext/wire/ProfileRequests.h"
#include "platform/netext/wire/TunnelFrames.h"

// The handlers of NetdServer's request table: each answers one op for the calling member.

namespace ravix::platform {

namespace {

constexpr const char* kExtensionSuffix = ".systemextension";

// The length test comes first so that the subtraction below cannot wrap, and it refuses the bare
// suffix: "a.systemextension" has 17 characters against the suffix's 16 and goes on to the domain
// name check, which sees the whole string.
bool isExtensionIdentifier(const std::string& identifier)
{
    const std::string suffix = kExtensionSuffix;
    return identifier.size() > suffix.size() && identifier.size() <= 255
            && identifier.compare(identifier.size() - suffix.size(), suffix.size(), suffix) == 0
            && isValidDomainName(identifier);
}

// A missing field, or one that is not a boolean such as 1 or "true", counts as no instead of
// making get throw.
bool asksForEveryMember(const Json& frame)
{
    const auto it = frame.find("allMembers");
    return it != frame.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

Json NetdServer::handleHello(const Client& client, const Json&, std::int64_t)
{
    return Json{{"version", m_options.version.toStdString()}, {"uid", client.credentials.uid}};
}

// With "allMembers", root gets every member's profiles, each with its "owner"; another member's
// provider configuration (their sealed token key) stays out.
Json NetdServer::handleLoadAll(const Client& client, const Json& frame, std::int64_t)
{
    const uid_t uid = client.credentials.uid;
    ProfileListAnswer answer;
    // A member other than root who sets "allMembers" gets no error, just their own list without
    // "owner". A load that throws here fails the whole request, unlike in the loop below.
    if (uid != 0 || !asksForEveryMember(frame)) {
        for (const auto& profile : m_store->load(uid))
            answer.profiles.push_back(profileWithStatus(uid, profile));
        return json::encodeFields(answer);
    }
    std::vector<uid_t> owners = m_store->members();
    // Ascending uid, so the answer's order does not hang on the order members() gives.
    std::sort(owners.begin(), owners.end());
    for (const uid_t owner : owners) {
        std::vector<TunnelProfile> profiles;
        try {
            profiles = m_store->load(owner);
        } catch (const WireError& error) {
            qCCritical(lcNetd) << "profiles of uid" << owner << "not listed:" << error.what();
            continue;
        }
        for (const auto& profile : profiles) {
            Json json = profileWithStatus(owner, profile);
            // The contains test has to come first, as operator[] would add a null entry for a
            // missing key, and erasing by key throws on anything but an object. Root's own
            // profiles keep their provider configuration.
            if (owner != 0 && json.contains("protocolConfiguration")
                    && json["protocolConfiguration"].is_object())
                json["protocolConfiguration"].erase("providerConfiguration");
            json["owner"] = owner;
            answer.profiles.push_back(std::move(json));
        }
    }
    return json::encodeFields(answer);
}

// Finds whose profile a request means. Anyone but root gets their own uid without a lookup; for
// root the order is its own profiles, the other members' profiles, then the live tunnels. If 1000
// and 1001 both held the same id, the one members() gives first would win. With no match the
// caller's uid comes back, and the handler's own lookup decides what to answer.
uid_t NetdServer::ownerFor(const Client& client, const std::string& profileId) const
{
    const uid_t uid = client.credentials.uid;
    if (uid != 0 || m_store->find(uid, profileId))
        return uid;
    for (const uid_t owner : m_store->members()) {
        try {
            if (m_store->find(owner, profileId))
                return owner;
        } catch (const WireError&) {
            // a damaged file holds nothing root can act on
        }
    }
    // Supervisors are keyed by uid and profile id, so a tunnel the store no longer knows can still
    // be traced to its owner and stopped.
    for (const auto& [key, supervisor] : m_supervisors) {
        if (key.second == profileId)
            return key.first; // a tunnel of a profile already removed, still stopping
    }
    return uid;
}

Json NetdServer::handleLoad(const Client& client, const Json& frame, std::int64_t)
{
    const uid_t uid = client.credentials.uid;
    const auto profile = m_store->find(uid, decodeRecord<ProfileArguments>(frame).profileId);
    if (!profile)
        throw WireError(WireErrorCode::NotFound, "no such profile");
    return json::encodeFields(ProfileAnswer{profileWithStatus(uid, *profile)});
}

Json NetdServer::handleSave(const Client& client, const Json& frame, std::int64_t)
{
    const uid_t uid = client.credentials.uid;
    TunnelProfile profile = decodeRecord<SaveArguments>(frame).profile;
    // An empty id stands for a new profile; any other id must already be in the caller's own
    // store, so a client cannot choose the id of a new one.
    if (!profile.id.empty() && !m_store->find(uid, profile.id))
        throw WireError(WireErrorCode::NotFound, "no such profile");
    // From here on the stored copy is used, since the supervisor lookup needs the id that save
    // returned.
    profile = m_store->save(uid, std::move(profile));
    TunnelSupervisor* supervisor = findSupervisor(uid, profile.id);
    if (supervisor) {
        // The supervisor gets the new settings before any stop, so it does not go through the stop
        // with the old ones.
        supervisor->updateProfile(profile);
        if (!profile.isEnabled)
            supervisor->stop(StopReason::ConfigurationDisabled);
    }
    const bool onDemand = profile.isEnabled && profile.isOnDemandEnabled && profile.hasConnectOnDemandRule()
            && profile.protocolConfiguration;
    // A tunnel already running is not started a second time. The status in the answer is read
    // after this, so it reflects the start or stop made here.
    if (onDemand && (!supervisor || !supervisor->isRunning()))
        startTunnel(uid, profile); // a connect-any rule matches at once
    return json::encodeFields(ProfileAnswer{profileWithStatus(uid, profile)});
}

// root removes any member's profile.
Json NetdServer::handleRemove(const Client& client, const Json& frame, std::int64_t)
{
    const std::string profileId = decodeRecord<ProfileArguments>(frame).profileId;
    const uid_t uid = ownerFor(client, profileId);
    if (uid != client.credentials.uid)
        qCInfo(lcNetd).noquote() << "root removes profile" << QString::fromStdString(profileId) << "of uid"
                                 << uid;
    if (!m_store->remove(uid, profileId))
        throw WireError(WireErrorCode::NotFound, "no such profile");
    if (TunnelSupervisor* supervisor = findSupervisor(uid, profileId)) {
        // The store has already let go of the profile, so the supervisor's own copy is the one to
        // edit. On-demand is cleared before the stop, so that the supervisor no longer holds a
        // profile that asks to be connected. The pointer is not used after dropIfIdle.
        TunnelProfile gone = supervisor->profile();
        gone.isOnDemandEnabled = false;
        supervisor->updateProfile(gone);
        supervisor->stop(StopReason::ConfigurationRemoved);
        dropIfIdle(supervisor);
    }
    return Json::object();
}

Json NetdServer::handleStart(const Client& client, const Json& frame, std::int64_t)
{
    const uid_t uid = client.credentials.uid;
    const auto profile = m_store->find(uid, decodeRecord<ProfileArguments>(frame).profileId);
    // The request carries just an id, so the tunnel runs with the stored settings. Root is held to
    // its own profiles here, unlike in handleStop.
    if (!profile)
        throw WireError(WireErrorCode::NotFound, "no such profile");
    startTunnel(uid, *profile);
    return Json::object();
}

// root stops any member's tunnel.
Json NetdServer::handleStop(const Client& client, const Json& frame, std::int64_t)
{
    const std::string profileId = decodeRecord<ProfileArguments>(frame).profileId;
    const uid_t uid = ownerFor(client, profileId);
    // Without a supervisor there is nothing to stop and the answer is still success, so stopping
    // twice, or stopping an unknown id, is no error.
    if (TunnelSupervisor* supervisor = findSupervisor(uid, profileId)) {
        if (uid != client.credentials.uid)
            qCInfo(lcNetd).noquote() << "root stops the tunnel of profile"
                                     << QString::fromStdString(profileId) << "of uid" << uid;
        supervisor->stop(StopReason::UserInitiated);
    }
    return Json::object();
}

// Answers later, when the provider has: returns null.
Json NetdServer::handleMessage(const Client& client, const Json& frame, std::int64_t id)
{
    const uid_t uid = client.credentials.uid;
    const auto [profileId, data] = decodeRecord<MessageArguments>(frame);
    if (!m_store->find(uid, profileId))
        throw WireError(WireErrorCode::NotFound, "no such profile");
    // The answer may come after the client has gone: QPointer turns null when the socket is
    // destroyed, and the reply is then dropped.
    const QPointer<FramedSocket> socket = client.socket;
    auto reply = [socket, id](std::optional<QByteArray> answer) {
        if (socket)
            socket->send(resultFrame(id, json::encode(MessageResult{std::move(answer)})));
    };
    TunnelSupervisor* supervisor = findSupervisor(uid, profileId);
    if (!supervisor)
        reply(std::nullopt);
    else
        supervisor->sendMessage(data, reply);
    return nullptr;
}

// Refusals a client can expect come back as results, while an unknown action throws. Approval is
// tested before the frame is decoded, and the identifier and the installed provider before the
// action is looked at, so even "deactivate" answers "failed" when the provider is missing.
Json NetdServer::handleExtension(const Client& client, const Json& frame, bool allowed)
{
    if (!allowed) {
        qCInfo(lcNetd) << "extension request from uid" << client.credentials.uid << "needs approval";
        return json::encodeFields(ExtensionOutcome{"needsApproval"});
    }
    const auto [action, identifier, wanted] = decodeRecord<ExtensionArguments>(frame);
    if (!isExtensionIdentifier(identifier))
        return json::encodeFields(ExtensionFailure{"failed", "unknown extension identifier"});
    const QFileInfo provider(m_options.environment.providerPath);
    if (!provider.isFile() || !provider.isExecutable())
        return json::encodeFields(ExtensionFailure{"failed", "the tunnel provider is not installed"});
    const std::string installed = m_options.version.toStdString();
    if (action == "properties") {
        const ExtensionPropertiesForm entry{identifier,
                QUrl::fromLocalFile(provider.absoluteFilePath()).toString().toStdString(), installed};
        return json::encodeFields(
                ExtensionPropertiesList{"properties", std::vector<ExtensionPropertiesForm>{entry}});
    }
    if (action == "activate") {
        // Versions are compared as text, with no notion of newer: installed "1.2" and wanted
        // "1.2.0" give a replacement answer naming both, while an empty wanted version accepts
        // whatever is installed.
        if (!wanted.empty() && wanted != installed)
            return json::encodeFields(ExtensionReplacement{"replacement",
                    ExtensionPropertiesForm{{}, {}, installed}, ExtensionPropertiesForm{{}, {}, wanted}});
        return json::encodeFields(ExtensionOutcome{"finished"});
    }
    if (action == "replace") {
        // The provider and the daemon come from one package: the installed copy is the one to use, and
        // the next tunnel start runs it.
        return json::encodeFields(ExtensionOutcome{"finished"});
    }
    if (action == "cancelReplacement")
        return json::encodeFields(ExtensionFailure{"failed", "replacement cancelled"});
    if (action == "deactivate") {
        const uid_t uid = client.credentials.uid;
        // Stops the caller's own tunnels and leaves their profiles stored; this holds for root
        // too.
        for (auto& [key, supervisor] : m_supervisors) {
            if (key.first == uid)
                supervisor->stop(StopReason::UserInitiated);
        }
        return json::encodeFields(ExtensionOutcome{"finished"});
    }
    throw WireError(WireErrorCode::BadRequest, "unknown extension action " + action);
}

Json NetdServer::profileWithStatus(uid_t uid, const TunnelProfile& profile) const
{
    // The stored profile gives the status until a supervisor reports something other than
    // Disconnected. A disabled profile is thus Invalid, yet shows its tunnel's real state while
    // that is still going down.
    VPNStatus status =
            profile.isEnabled && profile.protocolConfiguration ? VPNStatus::Disconnected : VPNStatus::Invalid;
    std::optional<QDateTime> connectedDate;
    if (const TunnelSupervisor* supervisor = findSupervisor(uid, profile.id)) {
        if (supervisor->status() != VPNStatus::Disconnected)
            status = supervisor->status();
        connectedDate = supervisor->connectedDate();
    }
    Json json = profile.toJson();
    ProfileStatus(status, connectedDate).writeInto(json);
    return json;
}

} // namespace ravix::platform
