/*
 * Writes a request as a bare JSON string holding its raw value, and reads it back. Decoding runs
 * from bytes through parse to the raw-value lookup, and failures throw MessageDecodingError.
 */
#include "tunnel_provider/OpenVPNMessageRequest.h"

#include "tunnel_provider/MessageJson.h"

namespace ravix {

std::optional<OpenVPNMessageRequest> openVPNMessageRequest(std::string_view text)
{
    return fromRawValue<OpenVPNMessageRequest>(text);
}

json::Json toJson(OpenVPNMessageRequest request)
{
    return std::string(rawValue(request));
}

QByteArray encode(OpenVPNMessageRequest request)
{
    return messagejson::dump(toJson(request));
}

OpenVPNMessageRequest openVPNMessageRequestFromJson(const json::Json& json)
{
    // Must come before get_ref, which throws nlohmann's own exception when the value is not a
    // string.
    if (!json.is_string())
        messagejson::typeMismatch("Expected to decode a string but found another value.");
    const auto request = openVPNMessageRequest(json.get_ref<const std::string&>());
    if (!request)
        messagejson::dataCorrupted("Cannot initialize OpenVPNMessageRequest from invalid String value "
                + json.get<std::string>());
    return *request;
}

OpenVPNMessageRequest decodeOpenVPNMessageRequest(QByteArrayView bytes)
{
    return openVPNMessageRequestFromJson(messagejson::parse(bytes));
}

} // namespace ravix
