#pragma once

#include <QDateTime>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/JsonRecord.h"
#include "platform/netext/wire/WireProtocol.h"

namespace ravix::platform {

// Status of a tunnel profile's connection; the numbers travel on the wire.
enum class VPNStatus : int {
    Invalid = 0,       // no such profile, or it is disabled
    Disconnected = 1,  // no provider runs
    Connecting = 2,    // provider started; its start has not completed
    Connected = 3,     // start completed without error and the provider is not reasserting
    Reasserting = 4,   // connected once, the provider is reconnecting
    Disconnecting = 5, // a stop or cancel is under way
};

const char* vpnStatusName(VPNStatus status);

// The event ravix-netd pushes to a member when a profile's status changes.
struct StatusEvent
{
    std::string event = "status";
    std::string profileId;
    VPNStatus status = VPNStatus::Invalid;
    std::optional<std::int64_t> connectedDate; // milliseconds since the epoch

    static constexpr std::string_view recordName = "StatusEvent";
    static constexpr auto fields()
    {
        using R = StatusEvent;
        return std::tuple{
                json::field("event", "event", &R::event),
                json::field("profileId", "profileId", &R::profileId),
                json::field("status", "status", &R::status)
                        .codedBy<json::IntegerEnumCodec<VPNStatus, 0, 5>>(),
                json::field("connectedDate", "connectedDate", &R::connectedDate).nullWhenEmpty(),
        };
    }
};

// A status number as the app reads it in profile answers: what the JSON library makes an int of (a fraction
// cut off, a Boolean as 0 or 1) within 0..5.
struct ProfileStatusCodec
{
    static VPNStatus decode(const Json& value);
    static Json encode(VPNStatus status) { return static_cast<std::int64_t>(status); }
    static std::string describe(VPNStatus status) { return vpnStatusName(status); }
};

// The members ravix-netd writes after a profile's own in the answers that carry one ("load", "save",
// "loadAll" and IKEv2's): the status and the connected date, null when there is none. The app reads a
// status that is missing or does not read as invalid, and a date that is no 64-bit integer as none.
struct ProfileStatus
{
    std::optional<VPNStatus> status;           // always written
    std::optional<std::int64_t> connectedDate; // milliseconds since the epoch

    static constexpr std::string_view recordName = "ProfileStatus";
    static constexpr auto fields()
    {
        using R = ProfileStatus;
        return std::tuple{
                json::field("status", "status", &R::status).codedBy<ProfileStatusCodec>(),
                json::field("connectedDate", "connectedDate", &R::connectedDate).nullWhenEmpty(),
        };
    }

    ProfileStatus() = default;
    ProfileStatus(VPNStatus status, const std::optional<QDateTime>& connectedDate);

    // Adds the members to an answer, after its own.
    void writeInto(Json& answer) const;
    static ProfileStatus readFrom(const Json& answer);
    VPNStatus statusOrInvalid() const { return status.value_or(VPNStatus::Invalid); }
    std::optional<QDateTime> connectedDateTime() const;
};

} // namespace ravix::platform
