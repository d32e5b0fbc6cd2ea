/*
 * Names connection statuses and carries a profile's status and connected date in JSON answers. The
 * writer builds a ProfileStatus and merges it into an answer that already holds the profile; the
 * reader takes the same two members back out.
 */
#include "platform/netext/wire/TunnelStatus.h"

namespace ravix::platform {

const char* vpnStatusName(VPNStatus status)
{
    switch (status) {
    case VPNStatus::Invalid:
        return "invalid";
    case VPNStatus::Disconnected:
        return "disconnected";
    case VPNStatus::Connecting:
        return "connecting";
    case VPNStatus::Connected:
        return "connected";
    case VPNStatus::Reasserting:
        return "reasserting";
    case VPNStatus::Disconnecting:
        return "disconnecting";
    }
    return "invalid";
}

VPNStatus ProfileStatusCodec::decode(const Json& value)
{
    // As the library makes an int of it, without wrapping what is out of range.
    const double number =
            value.is_boolean() ? double(value.get<bool>()) : json::LibraryConversion<double>::decode(value);
    // Tested before the cast, because converting a double that int cannot hold is undefined. The
    // open bounds allow for truncation toward zero: -0.5 gives 0 and 5.9 gives 5, while -1 and 6
    // are refused. The negated form also refuses NaN.
    if (!(number > -1 && number < 6))
        throw json::DecodeError("value out of range");
    return static_cast<VPNStatus>(static_cast<int>(number));
}

ProfileStatus::ProfileStatus(VPNStatus status, const std::optional<QDateTime>& connectedDate)
    : status(status)
{
    if (connectedDate)
        this->connectedDate = connectedDate->toMSecsSinceEpoch();
}

void ProfileStatus::writeInto(Json& answer) const
{
    answer.update(json::encodeFields(*this)); // new members go last, in table order
}

ProfileStatus ProfileStatus::readFrom(const Json& answer)
{
    // Without an object both members stay empty, so statusOrInvalid() gives Invalid.
    if (!answer.is_object())
        return {};
    return json::decodeAvailableFields<ProfileStatus>(answer);
}

std::optional<QDateTime> ProfileStatus::connectedDateTime() const
{
    if (!connectedDate)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*connectedDate, Qt::UTC);
}

} // namespace ravix::platform
