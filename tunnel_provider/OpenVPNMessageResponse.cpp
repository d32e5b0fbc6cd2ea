#include "tunnel_provider/OpenVPNMessageResponse.h"

#include "tunnel_provider/MessageJson.h"
#include "tunnel_provider/RawValue.h"

namespace ravix {

namespace {

using Json = nlohmann::ordered_json;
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

constexpr auto kStep = "step";
constexpr auto kCount = "count";
constexpr auto kError = "error";
constexpr auto kInfo = "info";

// ConnectModel's keys in writing order, with the field each one holds.
struct ConnectKey
{
    const char* key;
    std::optional<std::string> ConnectModel::*field;
};
const std::array<ConnectKey, 5> kConnectKeys{{
        {"pip", &ConnectModel::publicIP},
        {"sip", &ConnectModel::serverIP},
        {"aid", &ConnectModel::accessID},
        {"apw", &ConnectModel::accessPassword},
        {"cert", &ConnectModel::cert},
}};

} // namespace

std::string_view caseName(OpenVPNMessageResponse::Case kind)
{
    return rawValueIn(kCases, kind);
}

Json connectModelToJson(const ConnectModel& model)
{
    Json json = Json::object();
    for (const auto& [key, field] : kConnectKeys) {
        if (const auto& value = model.*field)
            json[key] = *value;
    }
    return json;
}

ConnectModel connectModelFromJson(const Json& json)
{
    if (!json.is_object())
        messagejson::typeMismatch("Expected to decode ConnectModel from a keyed object.");
    ConnectModel model;
    for (const auto& [key, field] : kConnectKeys) {
        const auto it = json.find(key);
        if (it == json.end() || it->is_null())
            continue;
        if (!it->is_string())
            messagejson::typeMismatch(std::string("Expected a string for key \"") + key + "\".");
        model.*field = it->get<std::string>();
    }
    return model;
}

Json OpenVPNMessageResponse::toJson() const
{
    Json payload = Json::object();
    std::visit(
            [&payload](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, Connecting>) {
                    payload[kStep] = std::string(rawValue(value.step));
                    payload[kCount] = value.count;
                } else if constexpr (std::is_same_v<T, Reassarting>) {
                    payload[kCount] = value.count;
                } else if constexpr (std::is_same_v<T, Error>) {
                    payload[kError] = value.error.toJson();
                } else if constexpr (std::is_same_v<T, ConnectInfo>) {
                    payload[kInfo] = connectModelToJson(value.info);
                }
            },
            m_value);
    Json json = Json::object();
    json[std::string(caseName(kind()))] = std::move(payload);
    return json;
}

QByteArray OpenVPNMessageResponse::encode() const
{
    return messagejson::dump(toJson());
}

OpenVPNMessageResponse OpenVPNMessageResponse::fromJson(const Json& json)
{
    const auto [name, payload] = messagejson::singleCase(
            json, {"idle", "connecting", "reassarting", "disconnected", "stop", "error", "connectInfo"});
    switch (*caseIn(kCases, name)) {
    case C::idle:
        return Idle{};
    case C::connecting: {
        const std::string stepText = messagejson::stringField(*payload, kStep);
        const auto step = openVPNConnectState(stepText);
        if (!step)
            messagejson::dataCorrupted("Cannot initialize OpenVPNConnectState from invalid String value " + stepText);
        return Connecting{*step, messagejson::int64Field(*payload, kCount)};
    }
    case C::reassarting:
        return Reassarting{messagejson::int64Field(*payload, kCount)};
    case C::disconnected:
        return Disconnected{};
    case C::stop:
        return Stop{};
    case C::error:
        return Error{OpenVPNConnectError::fromJson(messagejson::objectField(*payload, kError))};
    case C::connectInfo: {
        const Json& info = messagejson::field(*payload, kInfo);
        return ConnectInfo{connectModelFromJson(info)};
    }
    }
    messagejson::dataCorrupted("Unknown case " + name);
}

OpenVPNMessageResponse OpenVPNMessageResponse::decode(QByteArrayView bytes)
{
    return fromJson(messagejson::parse(bytes));
}

} // namespace ravix
