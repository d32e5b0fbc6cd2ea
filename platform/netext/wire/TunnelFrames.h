#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/JsonRecord.h"
#include "platform/netext/wire/TunnelProfile.h"
#include "platform/netext/wire/WireProtocol.h"

// The frames between ravix-netd's TunnelSupervisor and a provider over their socketpair. A frame with an
// "op" is a request (without an id when no answer is wanted); one without is the answer to the request of
// its id: written as an AnswerFrame, read as a TunnelAnswer. Each request writes its op after its id.
namespace ravix::platform {

// The op of a frame, or none for an answer. An op that is not text, null included, fails the frame.
struct FrameOp
{
    std::optional<std::string> op;

    static constexpr std::string_view recordName = "FrameOp";
    static constexpr auto fields() { return std::tuple{json::field("op", "op", &FrameOp::op).nullRefused()}; }
};

// ---- netd to provider

struct StartFrame
{
    std::int64_t id = 0;
    std::string op = "start";
    TunnelProviderProtocol protocolConfiguration;
    std::optional<Json> options = Json::object(); // a provider takes a missing one as {}
    // When ravix-netd began this start, in nanoseconds of the machine's monotonic clock (steady_clock):
    // the provider's fixed wait counts from there, so the provider's own launch is part of it.
    std::optional<std::int64_t> askedAtNs;

    static constexpr std::string_view recordName = "StartFrame";
    static constexpr auto fields()
    {
        using R = StartFrame;
        return std::tuple{
                json::field("id", "id", &R::id),
                json::field("op", "op", &R::op).writeOnly(),
                json::field("protocolConfiguration", "protocolConfiguration", &R::protocolConfiguration),
                json::field("options", "options", &R::options),
                json::field("askedAtNs", "askedAtNs", &R::askedAtNs),
        };
    }
};

struct StopFrame
{
    std::string op = "stop";
    std::int64_t reason = 0; // StopReason

    static constexpr std::string_view recordName = "StopFrame";
    static constexpr auto fields()
    {
        using R = StopFrame;
        return std::tuple{json::field("op", "op", &R::op).writeOnly(),
                json::field("reason", "reason", &R::reason)};
    }
};

// An app message; the answer's result is a MessageResult. A provider reads it with decodeAvailableFields(): a
// message whose data does not read is still answered (with no answer).
struct MessageFrame
{
    std::int64_t id = 0;
    std::string op = "message";
    std::optional<QByteArray> data;

    static constexpr std::string_view recordName = "MessageFrame";
    static constexpr auto fields()
    {
        using R = MessageFrame;
        return std::tuple{
                json::field("id", "id", &R::id),
                json::field("op", "op", &R::op).writeOnly(),
                json::field("data", "data", &R::data),
        };
    }
};

// The provider's answer to a message: null when it has none.
struct MessageResult
{
    std::optional<QByteArray> data;

    static constexpr std::string_view recordName = "MessageResult";
    static constexpr auto fields()
    {
        return std::tuple{json::field("data", "data", &MessageResult::data).nullWhenEmpty()};
    }
};

// Without an id the provider sleeps without answering.
struct SleepFrame
{
    std::optional<std::int64_t> id;
    std::string op = "sleep";

    static constexpr std::string_view recordName = "SleepFrame";
    static constexpr auto fields()
    {
        using R = SleepFrame;
        return std::tuple{json::field("id", "id", &R::id).nullRefused(),
                json::field("op", "op", &R::op).writeOnly()};
    }
};

struct WakeFrame
{
    std::string op = "wake";

    static constexpr std::string_view recordName = "WakeFrame";
    static constexpr auto fields() { return std::tuple{json::field("op", "op", &WakeFrame::op).writeOnly()}; }
};

// ---- provider to netd

// Applies the settings, or removes them when they are null or missing. netd reads them once it answers.
struct SettingsFrame
{
    std::int64_t id = 0;
    std::string op = "setNetworkSettings";
    std::optional<Json> settings;

    static constexpr std::string_view recordName = "SettingsFrame";
    static constexpr auto fields()
    {
        using R = SettingsFrame;
        return std::tuple{
                json::field("id", "id", &R::id),
                json::field("op", "op", &R::op).writeOnly(),
                json::field("settings", "settings", &R::settings).nullWhenEmpty(),
        };
    }
};

// The error a provider gives up with.
struct ProviderErrorBody
{
    std::string domain;
    std::int64_t code = 0;
    std::string message;

    static constexpr std::string_view recordName = "ProviderErrorBody";
    static constexpr auto fields()
    {
        using R = ProviderErrorBody;
        return std::tuple{
                json::field("domain", "domain", &R::domain),
                json::field("code", "code", &R::code),
                json::field("message", "message", &R::message),
        };
    }
};

// The provider ends its tunnel; netd reads only the op.
struct CancelFrame
{
    std::string op = "cancel";
    std::optional<ProviderErrorBody> error;

    static constexpr std::string_view recordName = "CancelFrame";
    static constexpr auto fields()
    {
        using R = CancelFrame;
        return std::tuple{
                json::field("op", "op", &R::op).writeOnly(),
                json::field("error", "error", &R::error).nullWhenEmpty(),
        };
    }
};

struct ReassertingFrame
{
    std::string op = "reasserting";
    bool value = false;

    static constexpr std::string_view recordName = "ReassertingFrame";
    static constexpr auto fields()
    {
        using R = ReassertingFrame;
        return std::tuple{json::field("op", "op", &R::op).writeOnly(),
                json::field("value", "value", &R::value)};
    }
};

// ---- answers, either way

// An answer as both sides read it. Any error but null fails the request, with its message where it has one;
// an error counts over a result.
struct TunnelAnswer
{
    std::int64_t id = 0;
    std::optional<Json> result;
    std::optional<WireErrorBody> error;

    static constexpr std::string_view recordName = "TunnelAnswer";
    static constexpr auto fields()
    {
        using R = TunnelAnswer;
        return std::tuple{
                json::field("id", "id", &R::id),
                json::field("result", "result", &R::result),
                json::field("error", "error", &R::error).codedBy<AnyErrorBody>(),
        };
    }
};

} // namespace ravix::platform
