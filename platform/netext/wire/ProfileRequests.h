#pragma once

#include <QByteArray>

#include <string>
#include <string_view>
#include <vector>

#include "platform/json/JsonRecord.h"
#include "platform/netext/wire/TunnelProfile.h"
#include "platform/netext/wire/WireProtocol.h"

namespace ravix::platform {

// The arguments of "load", "start", "stop" and "remove": the saved profile meant.
struct ProfileArguments
{
    std::string profileId;

    static constexpr std::string_view recordName = "ProfileArguments";
    static constexpr auto fields()
    {
        return std::tuple{json::field("profileId", "profileId", &ProfileArguments::profileId)};
    }
};

// The arguments of "message": bytes for the profile's provider, which need not be text.
struct MessageArguments
{
    std::string profileId;
    QByteArray data; // Base64 on the wire

    static constexpr std::string_view recordName = "MessageArguments";
    static constexpr auto fields()
    {
        return std::tuple{json::field("profileId", "profileId", &MessageArguments::profileId),
                json::field("data", "data", &MessageArguments::data)};
    }
};

// The arguments of "save": the profile as the member edited it.
struct SaveArguments
{
    TunnelProfile profile;

    static constexpr std::string_view recordName = "SaveArguments";
    static constexpr auto fields()
    {
        return std::tuple{json::field("profile", "profile", &SaveArguments::profile)};
    }
};

// The answer of "load" and "save": the profile with its status members (ProfileStatus) among its own.
struct ProfileAnswer
{
    Json profile;

    static constexpr std::string_view recordName = "ProfileAnswer";
    static constexpr auto fields()
    {
        return std::tuple{json::field("profile", "profile", &ProfileAnswer::profile)};
    }
};

// The answer of "loadAll": the member's profiles, each as in ProfileAnswer. The app has always read null as
// none and an object's member values as the list.
struct ProfileListAnswer
{
    std::vector<Json> profiles;

    static constexpr std::string_view recordName = "ProfileListAnswer";
    static constexpr auto fields()
    {
        return std::tuple{json::field("profiles", "profiles", &ProfileListAnswer::profiles)
                                  .codedBy<json::ContainedValuesCodec<Json>>()
                                  .emptyWhenAbsent()
                                  .mustBeListed()};
    }
};

// Request arguments built outside coroutines (GCC 12 miscompiles braced JSON literals inside them).
Json profileArguments(const std::string& profileId);
Json profileJson(const TunnelProfile& profile);
Json messageArguments(const std::string& profileId, const QByteArray& data);

} // namespace ravix::platform
