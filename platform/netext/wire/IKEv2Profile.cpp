/*
 * Turns the IKEv2 profile into JSON and back, both driven by its fields() table.
 */
#include "platform/netext/wire/IKEv2Profile.h"

namespace ravix::platform {

Json IKEv2Profile::toJson() const
{
    return json::encodeFields(*this);
}

IKEv2Profile IKEv2Profile::fromJson(const Json& value)
{
    return decodeRecord<IKEv2Profile>(value);
}

} // namespace ravix::platform
