/*
 * Builds request arguments by filling the matching record and encoding it, so member names come
 * from the same field tables that describe decoding.
 */
#include "platform/netext/wire/ProfileRequests.h"

namespace ravix::platform {

Json profileArguments(const std::string& profileId)
{
    return json::encodeFields(ProfileArguments{profileId});
}

Json profileJson(const TunnelProfile& profile)
{
    return json::encodeFields(SaveArguments{profile});
}

Json messageArguments(const std::string& profileId, const QByteArray& data)
{
    return json::encodeFields(MessageArguments{profileId, data});
}

} // namespace ravix::platform
