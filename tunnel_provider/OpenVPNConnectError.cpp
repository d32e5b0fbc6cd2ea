/*
 * Converts the provider's error to and from its one-key JSON object and builds its what() text.
 * One table links each case with its name, and toJson, fromJson and what() all rely on it. Only
 * moduleError carries a payload, so both directions treat it apart from the other cases.
 */
#include "tunnel_provider/OpenVPNConnectError.h"

#include "platform/json/RawValue.h"
#include "tunnel_provider/MessageJson.h"

namespace ravix {

namespace {

using C = OpenVPNConnectError::Case;
// These names are the JSON keys as well as part of what(). A new case needs a row here, a larger
// array size and an entry in fromJson's list.
constexpr RawValueTable<C, 8> kCases{{
        {C::timeout, "timeout"},
        {C::responseData, "responseData"},
        {C::notFoundServiceInfo, "notFoundServiceInfo"},
        {C::notFoundConnectInfo, "notFoundConnectInfo"},
        {C::notFoundService, "notFoundService"},
        {C::evaluationFailed, "evaluationFailed"},
        {C::moduleError, "moduleError"},
        {C::serverBusy, "serverBusy"},
}};

// moduleError's payload.
struct ModuleErrorPayload
{
    std::string message;

    static constexpr std::string_view recordName = "moduleError";
    static constexpr auto fields()
    {
        return std::tuple{json::field("message", "message", &ModuleErrorPayload::message)};
    }
};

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
    // For the message "no route" the text becomes "OpenVPNConnectError.moduleError: no route";
    // other cases end after their name.
    if (kind == Case::moduleError)
        m_what += ": " + m_message;
}

OpenVPNConnectError OpenVPNConnectError::moduleError(std::string message)
{
    return OpenVPNConnectError(Case::moduleError, std::move(message));
}

json::Json OpenVPNConnectError::toJson() const
{
    auto payload = json::Json::object();
    if (m_case == Case::moduleError)
        payload = json::encodeFields(ModuleErrorPayload{m_message});
    json::Json result = json::Json::object();
    result[std::string(caseName(m_case))] = std::move(payload);
    return result;
}

OpenVPNConnectError OpenVPNConnectError::fromJson(const json::Json& value)
{
    const auto [name, body] = messagejson::singleCase(value,
            {"timeout", "responseData", "notFoundServiceInfo", "notFoundConnectInfo", "notFoundService",
                    "evaluationFailed", "moduleError", "serverBusy"});
    // The optional is dereferenced unchecked: singleCase returns only names from the list above,
    // and each of them has a row in kCases. The two must stay in step.
    const Case kind = *caseIn(kCases, name);
    if (kind == Case::moduleError)
        return moduleError(messagejson::payload<ModuleErrorPayload>(*body).message);
    // For these cases the body must be an object, but whatever it holds is ignored.
    return OpenVPNConnectError(kind);
}

} // namespace ravix
