#include "tunnel_provider/OpenVPNMessageRequest.h"

#include "tunnel_provider/MessageJson.h"
#include "tunnel_provider/RawValue.h"

namespace ravix {

namespace {

using R = OpenVPNMessageRequest;
constexpr RawValueTable<R, 5> kRequests{{
        {R::status, "status"},
        {R::resume, "resume"},
        {R::pause, "pause"},
        {R::connectInfo, "connectInfo"},
        {R::kill, "kill"},
}};

} // namespace

std::string_view rawValue(OpenVPNMessageRequest request)
{
    return rawValueIn(kRequests, request);
}

std::optional<OpenVPNMessageRequest> openVPNMessageRequest(std::string_view text)
{
    return caseIn(kRequests, text);
}

nlohmann::ordered_json toJson(OpenVPNMessageRequest request)
{
    return std::string(rawValue(request));
}

QByteArray encode(OpenVPNMessageRequest request)
{
    return messagejson::dump(toJson(request));
}

OpenVPNMessageRequest openVPNMessageRequestFromJson(const nlohmann::ordered_json& json)
{
    if (!json.is_string())
        messagejson::typeMismatch("Expected to decode a string but found another value.");
    const auto request = openVPNMessageRequest(json.get_ref<const std::string&>());
    if (!request)
        messagejson::dataCorrupted("Cannot initialize OpenVPNMessageRequest from invalid String value " + json.get<std::string>());
    return *request;
}

OpenVPNMessageRequest decodeOpenVPNMessageRequest(QByteArrayView bytes)
{
    return openVPNMessageRequestFromJson(messagejson::parse(bytes));
}

} // namespace ravix
