#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ravix {

// The request word the application sends to the running provider. On the wire it is the JSON text
// of one string holding the raw value: the status request is the 8 bytes "status" with its quotes.
enum class OpenVPNMessageRequest { status, resume, pause, connectInfo, kill };

std::string_view rawValue(OpenVPNMessageRequest request);
std::optional<OpenVPNMessageRequest> openVPNMessageRequest(std::string_view text);

nlohmann::ordered_json toJson(OpenVPNMessageRequest request);
QByteArray encode(OpenVPNMessageRequest request);

// Throws MessageDecodingError: typeMismatch when the value is no string, dataCorrupted when the
// bytes are no JSON or the string is not one of the five words (there is no fallback word).
OpenVPNMessageRequest openVPNMessageRequestFromJson(const nlohmann::ordered_json& json);
OpenVPNMessageRequest decodeOpenVPNMessageRequest(QByteArrayView bytes);

} // namespace ravix
