#pragma once

#include <QByteArray>

#include "platform/json/JsonRecord.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ravix::platform {

// Frames between the app and ravix-netd, and between ravix-netd and a provider: a 4-byte big-endian
// length, then that many bytes of one JSON value (UTF-8). Requests carry "id" and "op"; answers carry
// the same "id" and either "result" or "error" {"code", "message"}; pushed events carry "event".

inline constexpr std::size_t kMaxFrameSize = 1024 * 1024; // a profile with its OpenVPN text fits easily
inline constexpr std::size_t kFrameHeaderSize = 4;
inline constexpr int kMaxFrameDepth = 64; // arrays and objects inside one another; ours need a handful

using json::Json;

// Stable error codes of error frames; the app maps them to its own error domain.
enum class WireErrorCode {
    BadRequest,     // malformed frame, unknown op, missing or invalid argument
    NotAuthorized,  // the caller is neither root nor a member of the configured group
    NotFound,       // no such profile (for this caller)
    NotSaved,       // the profile has no protocol configuration
    Disabled,       // the profile is disabled
    ProviderFailed, // the provider could not be started
    Internal,       // anything else; the message says what
};

} // namespace ravix::platform

template <>
struct ravix::RawValues<ravix::platform::WireErrorCode>
{
    using C = platform::WireErrorCode;
    static constexpr RawValueTable<C, 7> table{{
            {C::BadRequest, "bad_request"},
            {C::NotAuthorized, "not_authorized"},
            {C::NotFound, "not_found"},
            {C::NotSaved, "not_saved"},
            {C::Disabled, "disabled"},
            {C::ProviderFailed, "provider_failed"},
            {C::Internal, "internal"},
    }};
};

namespace ravix::platform {

std::string_view wireErrorName(WireErrorCode code);
std::optional<WireErrorCode> wireErrorFromName(std::string_view name);

// An error that travels in an error frame. what() never holds a secret.
class WireError : public std::runtime_error
{
public:
    WireError(WireErrorCode code, const std::string& message);
    WireErrorCode code() const { return m_code; }

private:
    WireErrorCode m_code;
};

// Encodes one frame; throws WireError(BadRequest) when the encoded value exceeds kMaxFrameSize.
QByteArray encodeFrame(const Json& value);

// Collects bytes from a stream and cuts them into frames.
class FrameReader
{
public:
    void append(const QByteArray& bytes);

    // The next complete frame, or nullopt while more bytes are needed. Throws WireError(BadRequest) for
    // a length over kMaxFrameSize or a body that is not JSON or nests deeper than kMaxFrameDepth; the
    // stream is then unusable.
    std::optional<Json> next();

    // The bytes it holds allocated: nothing once every frame it was given has been taken.
    qsizetype capacity() const { return m_buffer.capacity(); }
    // Whether bytes of a frame not yet taken are held.
    bool holdsBytes() const { return !m_buffer.isEmpty(); }

private:
    QByteArray m_buffer;
};

// The error of an error frame. A reader takes a missing member as empty, and an unknown code as internal.
struct WireErrorBody
{
    std::optional<std::string> code; // wireErrorName()
    std::optional<std::string> message;

    static constexpr std::string_view recordName = "WireErrorBody";
    static constexpr auto fields()
    {
        using R = WireErrorBody;
        return std::tuple{
                json::field("code", "code", &R::code).nullRefused(),
                json::field("message", "message", &R::message).nullRefused(),
        };
    }
};

// An answer frame: the id of its request and either the result or the error.
struct AnswerFrame
{
    std::int64_t id = 0;
    std::optional<Json> result; // a reader takes a missing one as an empty object
    std::optional<WireErrorBody> error;

    static constexpr std::string_view recordName = "AnswerFrame";
    static constexpr auto fields()
    {
        using R = AnswerFrame;
        return std::tuple{
                json::field("id", "id", &R::id),
                json::field("result", "result", &R::result),
                json::field("error", "error", &R::error).nullRefused(),
        };
    }
};

// An error body as the lenient readers take it: an object whose code and message each read on their own, as
// missing where they are not text. Anything but an object fails.
struct ErrorBodyMembers
{
    struct Members
    {
        std::optional<std::string> code;
        std::optional<std::string> message;

        static constexpr std::string_view recordName = "WireErrorBody";
        static constexpr auto fields()
        {
            return std::tuple{json::field("code", "code", &Members::code),
                    json::field("message", "message", &Members::message)};
        }
    };

    static WireErrorBody decode(const Json& value)
    {
        Members members = json::decodeAvailableFields<Members>(value);
        return {std::move(members.code), std::move(members.message)};
    }
    static Json encode(const WireErrorBody& body) { return json::encodeFields(body); }
    static std::string describe(const WireErrorBody& body) { return json::describe(body); }
};

// Any value as an error: an object read by ErrorBodyMembers, anything else an error without its text.
struct AnyErrorBody : ErrorBodyMembers
{
    static WireErrorBody decode(const Json& value)
    {
        return value.is_object() ? ErrorBodyMembers::decode(value) : WireErrorBody{};
    }
};

// A request frame's envelope: its id, which the answer carries back, and the op; the op's arguments are
// members beside them.
struct RequestFrame
{
    std::int64_t id = 0;
    std::string op;

    static constexpr std::string_view recordName = "RequestFrame";
    static constexpr auto fields()
    {
        return std::tuple{json::field("id", "id", &RequestFrame::id),
                json::field("op", "op", &RequestFrame::op)};
    }
};

// A request: the op's arguments (an object, or nothing), then the envelope.
Json requestFrame(std::int64_t id, std::string op, Json arguments = Json::object());
Json resultFrame(std::int64_t id, Json result = Json::object());
Json errorFrame(std::int64_t id, WireErrorCode code, std::string_view message);

// Reads a record's field table into `record` (see JsonRecord.h): a value that does not read is
// WireError(BadRequest), and the fields before the one that failed keep what they read.
template <json::TableRecord R>
void decodeRecordInto(const Json& value, R& record)
{
    try {
        json::decodeFieldsInto(value, record);
    } catch (const json::DecodeError& error) {
        throw WireError(WireErrorCode::BadRequest, error.what());
    }
}

// Reads a record's field table (see JsonRecord.h); a value that does not read is WireError(BadRequest).
template <json::TableRecord R>
R decodeRecord(const Json& value)
{
    R record{};
    decodeRecordInto(value, record);
    return record;
}

} // namespace ravix::platform
