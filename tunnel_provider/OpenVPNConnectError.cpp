#include "tunnel_provider/OpenVPNConnectError.h"

#include "tunnel_provider/MessageJson.h"
#include "tunnel_provider/RawValue.h"

namespace ravix {

namespace {

using C = OpenVPNConnectError::Case;
constexpr RawValueTable<C, 7> kCases{{
        {C::timeout, "timeout"},
        {C::responseData, "responseData"},
        {C::notFoundServiceInfo, "notFoundServiceInfo"},
        {C::notFoundConnectInfo, "notFoundConnectInfo"},
        {C::notFoundService, "notFoundService"},
        {C::evaluationFailed, "evaluationFailed"},
        {C::moduleError, "moduleError"},
}};

constexpr auto kMessageKey = "message";

} // namespace

std::string_view caseName(OpenVPNConnectError::Case kind)
{
    return rawValueIn(kCases, kind);
}

OpenVPNConnectError::OpenVPNConnectError(Case kind)
    : OpenVPNConnectError(kind, {})
{
}

OpenVPNConnectError::OpenVPNConnectError(Case kind, std::string message)
    : m_case(kind)
    , m_message(std::move(message))
    , m_what("OpenVPNConnectError." + std::string(caseName(kind)))
{
    if (kind == Case::moduleError)
        m_what += ": " + m_message;
}

OpenVPNConnectError OpenVPNConnectError::moduleError(std::string message)
{
    return OpenVPNConnectError(Case::moduleError, std::move(message));
}

nlohmann::ordered_json OpenVPNConnectError::toJson() const
{
    auto payload = nlohmann::ordered_json::object();
    if (m_case == Case::moduleError)
        payload[kMessageKey] = m_message;
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json[std::string(caseName(m_case))] = std::move(payload);
    return json;
}

OpenVPNConnectError OpenVPNConnectError::fromJson(const nlohmann::ordered_json& json)
{
    const auto [name, payload] = messagejson::singleCase(json,
            {"timeout", "responseData", "notFoundServiceInfo", "notFoundConnectInfo", "notFoundService",
                    "evaluationFailed", "moduleError"});
    const Case kind = *caseIn(kCases, name);
    if (kind == Case::moduleError)
        return moduleError(messagejson::stringField(*payload, kMessageKey));
    return OpenVPNConnectError(kind);
}

} // namespace ravix
