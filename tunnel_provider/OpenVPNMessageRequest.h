#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <string_view>
#include <utility>

#include "platform/json/Json.h"
#include "platform/json/RawValue.h"

namespace ravix {

// The request word the application sends to the running provider. On the wire it is the JSON text
// of one string holding the raw value: the status request is the 8 bytes "status" with its quotes.
enum class OpenVPNMessageRequest { status, resume, pause, connectInfo, kill };

template <>
struct RawValues<OpenVPNMessageRequest>
{
    using R = OpenVPNMessageRequest;
    static constexpr std::pair<R, std::string_view> table[] = {
            {R::status, "status"},
            {R::resume, "resume"},
            {R::pause, "pause"},
            {R::connectInfo, "connectInfo"},
            {R::kill, "kill"},
    };
};

std::optional<OpenVPNMessageRequest> openVPNMessageRequest(std::string_view text);

json::Json toJson(OpenVPNMessageRequest request);
QByteArray encode(OpenVPNMessageRequest request);

// Throws MessageDecodingError: typeMismatch when the value is no string, dataCorrupted when the
// bytes are no JSON or the string is not one of the five words (there is no fallback word).
OpenVPNMessageRequest openVPNMessageRequestFromJson(const json::Json& value);
OpenVPNMessageRequest decodeOpenVPNMessageRequest(QByteArrayView bytes);

} // namespace ravix
