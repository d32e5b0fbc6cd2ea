#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include "api_client/ConnectModel.h"
#include "platform/json/Json.h"
#include "tunnel_provider/OpenVPNConnectError.h"
#include "tunnel_provider/MessageJson.h"
#include "tunnel_provider/OpenVPNConnectState.h"

namespace ravix {

// The provider's tagged answer to a message. On the wire: a JSON object with exactly one key, the
// case name ("reassarting" is spelled so on both sides), whose value is always an object holding
// the payload fields by name (empty for a case without payload), e.g.
// {"connecting":{"step":"info","count":2}}.
class OpenVPNMessageResponse
{
public:
    struct Idle
    {
    };
    struct Connecting
    {
        OpenVPNConnectState step;
        std::int64_t count; // the connect loop's reset count

        static constexpr std::string_view recordName = "Connecting";
        static constexpr auto fields()
        {
            return std::tuple{json::field("step", "step", &Connecting::step),
                    json::field("count", "count", &Connecting::count).codedBy<messagejson::WholeNumber>()};
        }
    };
    struct Reassarting
    {
        std::int64_t count; // the provider's reconnect count

        static constexpr std::string_view recordName = "Reassarting";
        static constexpr auto fields()
        {
            return std::tuple{
                    json::field("count", "count", &Reassarting::count).codedBy<messagejson::WholeNumber>()};
        }
    };
    struct Disconnected
    {
    };
    struct Stop
    {
    };
    struct Error
    {
        OpenVPNConnectError error;

        // Written from the table; read by hand, as an OpenVPNConnectError has no empty state to fill.
        static constexpr std::string_view errorKey = "error";
        static constexpr std::string_view recordName = "Error";
        static constexpr auto fields() { return std::tuple{json::field("error", errorKey, &Error::error)}; }
    };
    struct ConnectInfo
    {
        ConnectModel info;

        static constexpr std::string_view recordName = "ConnectInfo";
        static constexpr auto fields() { return std::tuple{json::field("info", "info", &ConnectInfo::info)}; }
    };
    using Value = std::variant<Idle, Connecting, Reassarting, Disconnected, Stop, Error, ConnectInfo>;

    // The case, in declaration order.
    enum class Case { idle, connecting, reassarting, disconnected, stop, error, connectInfo };

    // From any case: OpenVPNMessageResponse response = OpenVPNMessageResponse::Stop{};
    template <typename T>
    requires std::is_constructible_v<Value, T> OpenVPNMessageResponse(T value)
        : m_value(std::move(value))
    {
    }

    Case kind() const { return static_cast<Case>(m_value.index()); }
    const Value& value() const { return m_value; }
    template <typename T>
    const T* get() const
    {
        return std::get_if<T>(&m_value);
    }

    json::Json toJson() const;
    QByteArray encode() const;

    // Throws MessageDecodingError. The value must be an object; keys that name no case are ignored;
    // none or two case keys fail with "Invalid number of keys found, expected one."; the case's
    // value must be an object whose payload fields are found by name (missing: keyNotFound, null:
    // valueNotFound, wrong JSON type: typeMismatch, "step" naming no state: dataCorrupted).
    static OpenVPNMessageResponse fromJson(const json::Json& value);
    static OpenVPNMessageResponse decode(QByteArrayView bytes);

private:
    Value m_value;
};

std::string_view caseName(OpenVPNMessageResponse::Case kind);

} // namespace ravix
