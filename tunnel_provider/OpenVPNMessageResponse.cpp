/*
 * Converts a provider answer to its JSON object and back. Writing takes the key from the variant's
 * active alternative and the body from that alternative's field table; reading first settles which
 * case key is present, then builds the matching alternative from its body. The byte forms go
 * through the same JSON value.
 */
#include "tunnel_provider/OpenVPNMessageResponse.h"

#include "platform/json/RawValue.h"
#include "tunnel_provider/MessageJson.h"

namespace ravix {

namespace {

using json::Json;
using C = OpenVPNMessageResponse::Case;

constexpr RawValueTable<C, 7> kCases{{
        {C::idle, "idle"},
        {C::connecting, "connecting"},
        {C::reassarting, "reassarting"},
        {C::disconnected, "disconnected"},
        {C::stop, "stop"},
        {C::error, "error"},
        {C::connectInfo, "connectInfo"},
}};

} // namespace

std::string_view caseName(OpenVPNMessageResponse::Case kind)
{
    return rawValueIn(kCases, kind);
}

Json OpenVPNMessageResponse::toJson() const
{
    Json payload = Json::object();
    std::visit(
            [&payload](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                // Idle, Disconnected and Stop declare no field table, so their payload stays the
                // empty object made above; Reassarting{3} ends as {"reassarting":{"count":3}}.
                if constexpr (json::TableRecord<T>)
                    payload = json::encodeFields(value);
            },
            m_value);
    Json result = Json::object();
    // kind() is the variant's index cast to Case, so Case and Value must keep the same order or a
    // payload gets another case's name.
    result[std::string(caseName(kind()))] = std::move(payload);
    return result;
}

QByteArray OpenVPNMessageResponse::encode() const
{
    return messagejson::dump(toJson());
}

OpenVPNMessageResponse OpenVPNMessageResponse::fromJson(const Json& json)
{
    const auto [name, body] = messagejson::singleCase(json,
            {"idle", "connecting", "reassarting", "disconnected", "stop", "error", "connectInfo"});
    // The dereference relies on each word listed above also being in kCases; a new case has to be
    // added in both places and in this switch.
    switch (*caseIn(kCases, name)) {
    case C::idle:
        return Idle{};
    case C::connecting:
        return messagejson::payload<Connecting>(*body);
    case C::reassarting:
        return messagejson::payload<Reassarting>(*body);
    case C::disconnected:
        return Disconnected{};
    case C::stop:
        return Stop{};
    case C::error:
        return Error{OpenVPNConnectError::fromJson(messagejson::field(*body, Error::errorKey))};
    case C::connectInfo:
        return messagejson::payload<ConnectInfo>(*body);
    }
    messagejson::dataCorrupted("Unknown case " + name);
}

OpenVPNMessageResponse OpenVPNMessageResponse::decode(QByteArrayView bytes)
{
    return fromJson(messagejson::parse(bytes));
}

} // namespace ravix
