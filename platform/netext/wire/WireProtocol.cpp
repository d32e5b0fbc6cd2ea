/*
 * Turns JSON values into length-prefixed frames and cuts a received byte stream back into values.
 * The request, result and error builders only make the JSON; encodeFrame() adds the header. On the
 * receiving side FrameReader gathers bytes through append(), and next() hands out one value per
 * call.
 */
#include "platform/netext/wire/WireProtocol.h"

#include "platform/json/NestingLimit.h"

namespace ravix::platform {

std::string_view wireErrorName(WireErrorCode code)
{
    return rawValue(code);
}

std::optional<WireErrorCode> wireErrorFromName(std::string_view name)
{
    return fromRawValue<WireErrorCode>(name);
}

WireError::WireError(WireErrorCode code, const std::string& message)
    : std::runtime_error(message)
    , m_code(code)
{
}

QByteArray encodeFrame(const Json& value)
{
    // Compact output; invalid UTF-8 in a string is replaced instead of making dump() throw.
    const std::string body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (body.size() > kMaxFrameSize)
        throw WireError(WireErrorCode::BadRequest, "frame too large");
    QByteArray frame;
    // NOLINTNEXTLINE(bugprone-misplaced-widening-cast): one width; the size is bounded above
    frame.reserve(static_cast<qsizetype>(kFrameHeaderSize + body.size()));
    // The check above keeps the size within 32 bits. A body of 300 bytes gets the header 00 00 01
    // 2c.
    const auto size = static_cast<std::uint32_t>(body.size());
    frame.append(static_cast<char>((size >> 24) & 0xff));
    frame.append(static_cast<char>((size >> 16) & 0xff));
    frame.append(static_cast<char>((size >> 8) & 0xff));
    frame.append(static_cast<char>(size & 0xff));
    frame.append(body.data(), static_cast<qsizetype>(body.size()));
    return frame;
}

void FrameReader::append(const QByteArray& bytes)
{
    m_buffer.append(bytes);
}

// One append() may complete several frames, so a caller repeats this until it returns nullopt.
// Waiting for more bytes leaves the buffer untouched.
std::optional<Json> FrameReader::next()
{
    if (static_cast<std::size_t>(m_buffer.size()) < kFrameHeaderSize)
        return std::nullopt;
    // Read as unsigned, since a byte above 0x7f in a signed char would extend its sign into the
    // higher bits of the length.
    const auto* header = reinterpret_cast<const unsigned char*>(m_buffer.constData());
    const std::uint32_t size = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16)
            | (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
    // Judged from the header alone, so an oversized frame is refused before its body is collected.
    if (size > kMaxFrameSize)
        throw WireError(WireErrorCode::BadRequest, "frame too large");
    if (static_cast<std::size_t>(m_buffer.size()) < kFrameHeaderSize + size)
        return std::nullopt;
    // The view points into m_buffer, so parsing has to finish before remove() shifts the bytes.
    auto value = json::parseWithNestingLimit(std::string_view(m_buffer.constData() + kFrameHeaderSize, size),
            kMaxFrameDepth);
    // NOLINTNEXTLINE(bugprone-misplaced-widening-cast): one width; the size is bounded above
    m_buffer.remove(0, static_cast<qsizetype>(kFrameHeaderSize + size));
    if (m_buffer.isEmpty())
        m_buffer.clear(); // remove() keeps the allocation, up to a whole frame's size for every connection
    if (!value)
        throw WireError(WireErrorCode::BadRequest, "frame is not JSON or nests too deep");
    return value;
}

Json requestFrame(std::int64_t id, std::string op, Json arguments)
{
    Json frame = arguments.is_object() ? std::move(arguments) : Json::object();
    // The envelope is written over the arguments, so an argument named "id" or "op" cannot
    // displace the real one.
    const Json envelope = json::encodeFields(RequestFrame{id, std::move(op)});
    for (const auto& [key, value] : envelope.items())
        frame[key] = value;
    return frame;
}

Json resultFrame(std::int64_t id, Json result)
{
    return json::encodeFields(AnswerFrame{id, std::move(result), std::nullopt});
}

Json errorFrame(std::int64_t id, WireErrorCode code, std::string_view message)
{
    return json::encodeFields(AnswerFrame{id, std::nullopt,
            WireErrorBody{std::string(wireErrorName(code)), std::string(message)}});
}

} // namespace ravix::platform
