/*
 * Turns packets into length-prefixed bytes and back. For encoding, encodePacket() writes the type
 * byte and name, then encodeMessage() walks the entry tree recursively through encodeInto(). For
 * decoding, a Cursor moves forward over the bytes while decodeMessage() rebuilds the tree with a
 * stack of open sections instead of recursion. ViciPacketReader serves a stream: take() cuts a
 * segment from its buffer once it is complete and hands it to decodePacket(). Input that breaks a
 * rule throws ViciError, so no half-built result is returned.
 */
#include "platform/vici/ViciCodec.h"

#include <string>

#include <QtEndian>

#include "platform/vici/ViciError.h"

namespace ravix::platform {

namespace {

enum Element : std::uint8_t {
    SectionStart = 1,
    SectionEnd = 2,
    KeyValue = 3,
    ListStart = 4,
    ListItem = 5,
    ListEnd = 6,
};

void putName(QByteArray& out, const QByteArray& name)
{
    // The length goes out as one byte, so 1 to 255 bytes fit. An empty name is refused on both
    // sides, here and in Cursor::name().
    if (name.isEmpty() || name.size() > ViciCodec::maxNameBytes)
        throw ViciError("vici: name of " + std::to_string(name.size()) + " bytes does not fit");
    out.append(static_cast<char>(name.size()));
    out.append(name);
}

void putValue(QByteArray& out, const QByteArray& value)
{
    if (value.size() > ViciCodec::maxValueBytes)
        throw ViciError("vici: value of " + std::to_string(value.size()) + " bytes does not fit");
    // High byte first: a value of 300 bytes gives 0x01 0x2c, which Cursor::value() joins again as
    // (1 << 8) | 44.
    out.append(static_cast<char>((value.size() >> 8) & 0xff));
    out.append(static_cast<char>(value.size() & 0xff));
    out.append(value);
}

void encodeInto(QByteArray& out, const ViciMessage& message, int depth)
{
    // The root message has depth 0, so 64 nested sections pass and the 65th throws, the same bound
    // as in decodeMessage().
    if (depth > ViciCodec::maxDepth)
        throw ViciError("vici: sections nested too deeply");
    for (const ViciEntry& entry : message.entries()) {
        switch (entry.kind) {
        case ViciEntry::Kind::Value:
            // The value "b" under the name "a" becomes 03 01 61 00 01 62: element, name length,
            // name, two length bytes, value.
            out.append(static_cast<char>(KeyValue));
            putName(out, entry.name);
            putValue(out, entry.value);
            break;
        case ViciEntry::Kind::List:
            out.append(static_cast<char>(ListStart));
            putName(out, entry.name);
            for (const QByteArray& item : entry.list) {
                out.append(static_cast<char>(ListItem));
                putValue(out, item);
            }
            out.append(static_cast<char>(ListEnd));
            break;
        case ViciEntry::Kind::Section:
            out.append(static_cast<char>(SectionStart));
            putName(out, entry.name);
            encodeInto(out, entry.section, depth + 1);
            out.append(static_cast<char>(SectionEnd));
            break;
        }
    }
}

// Reads forward over bytes it does not own, so the viewed buffer must outlive it. byte() and
// take() call need() first, which keeps m_pos within the view and turns short input into
// ViciError.
class Cursor
{
public:
    explicit Cursor(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }

    bool atEnd() const { return m_pos >= m_bytes.size(); }

    std::uint8_t byte()
    {
        need(1);
        return static_cast<std::uint8_t>(m_bytes[m_pos++]);
    }

    QByteArray take(qsizetype n)
    {
        need(n);
        // A deep copy, so names and values stay valid after the viewed buffer is gone.
        QByteArray out(m_bytes.data() + m_pos, n);
        m_pos += n;
        return out;
    }

    QByteArray name()
    {
        const auto length = byte();
        if (length == 0)
            throw ViciError("vici: empty name");
        return take(length);
    }

    QByteArray value()
    {
        // Two statements fix the reading order; the operands of a single | expression could be
        // evaluated either way round.
        const auto high = byte();
        const auto low = byte();
        return take((qsizetype(high) << 8) | low);
    }

    QByteArrayView rest() const { return m_bytes.sliced(m_pos); }

private:
    void need(qsizetype n) const
    {
        if (m_bytes.size() - m_pos < n)
            throw ViciError("vici: truncated message");
    }

    QByteArrayView m_bytes;
    qsizetype m_pos = 0;
};

bool hasName(ViciPacketType type)
{
    return type == ViciPacketType::CmdRequest || type == ViciPacketType::EventRegister
            || type == ViciPacketType::EventUnregister || type == ViciPacketType::Event;
}

bool hasMessage(ViciPacketType type)
{
    return type == ViciPacketType::CmdRequest || type == ViciPacketType::CmdResponse
            || type == ViciPacketType::Event;
}

} // namespace

QByteArray ViciCodec::encodeMessage(const ViciMessage& message)
{
    QByteArray out;
    encodeInto(out, message, 0);
    return out;
}

QByteArray ViciCodec::encodePacket(const ViciPacket& packet)
{
    QByteArray body;
    body.append(static_cast<char>(packet.type));
    if (hasName(packet.type))
        putName(body, packet.name);
    if (hasMessage(packet.type))
        body.append(encodeMessage(packet.message));
    if (body.size() > maxSegmentBytes)
        throw ViciError("vici: packet of " + std::to_string(body.size()) + " bytes is too large");
    // The length counts the body without these four bytes: registering the event "log" gives 00 00
    // 00 05, then 03 03 6c 6f 67.
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(static_cast<quint32>(body.size()), out.data());
    return out + body;
}

ViciMessage ViciCodec::decodeMessage(QByteArrayView bytes)
{
    Cursor cursor(bytes);
    ViciMessage root;
    // The back of the stack is the message being filled. The pointers lead into entries vectors
    // and stay valid because only the innermost message grows: a parent gets its next entry after
    // its child is popped, so its vector cannot reallocate under an open child.
    std::vector<ViciMessage*> stack{&root};
    while (!cursor.atEnd()) {
        const auto element = cursor.byte();
        ViciMessage& current = *stack.back();
        switch (element) {
        case SectionStart: {
            // The root takes one place on the stack, so a size of 65 means 64 open sections, and
            // one more is refused.
            if (stack.size() > static_cast<size_t>(maxDepth))
                throw ViciError("vici: sections nested too deeply");
            QByteArray name = cursor.name();
            current.setSection(std::move(name), {});
            stack.push_back(&current.entries().back().section);
            break;
        }
        case SectionEnd:
            if (stack.size() == 1)
                throw ViciError("vici: section end outside a section");
            stack.pop_back();
            break;
        case KeyValue: {
            // Read in its own statement: the evaluation order of call arguments is unspecified,
            // and the name must leave the cursor before the value.
            QByteArray name = cursor.name();
            current.set(std::move(name), cursor.value());
            break;
        }
        case ListStart: {
            QByteArray name = cursor.name();
            QList<QByteArray> items;
            // Ends at ListEnd. If the input stops earlier, cursor.byte() throws, so the loop
            // cannot run on.
            for (;;) {
                const auto inner = cursor.byte();
                if (inner == ListEnd)
                    break;
                if (inner != ListItem)
                    throw ViciError("vici: element " + std::to_string(inner) + " inside a list");
                items.append(cursor.value());
            }
            current.setList(std::move(name), std::move(items));
            break;
        }
        case ListItem:
        case ListEnd:
            throw ViciError("vici: list element outside a list");
        default:
            throw ViciError("vici: unknown element type " + std::to_string(element));
        }
    }
    if (stack.size() != 1)
        throw ViciError("vici: section not closed");
    return root;
}

ViciPacket ViciCodec::decodePacket(QByteArrayView segment)
{
    Cursor cursor(segment);
    const auto type = cursor.byte();
    if (type > static_cast<std::uint8_t>(ViciPacketType::Event))
        throw ViciError("vici: unknown packet type " + std::to_string(type));
    ViciPacket packet;
    packet.type = static_cast<ViciPacketType>(type);
    if (hasName(packet.type))
        packet.name = cursor.name();
    // A message takes the whole remainder, and an empty remainder decodes to an empty message.
    if (hasMessage(packet.type))
        packet.message = decodeMessage(cursor.rest());
    else if (!cursor.atEnd())
        throw ViciError("vici: trailing bytes after packet type " + std::to_string(type));
    return packet;
}

std::optional<ViciPacket> ViciPacketReader::take()
{
    if (m_buffer.size() < 4)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData());
    if (length == 0 || length > static_cast<quint32>(ViciCodec::maxSegmentBytes))
        throw ViciError("vici: segment length " + std::to_string(length) + " out of range");
    if (m_buffer.size() - 4 < static_cast<qsizetype>(length))
        return std::nullopt;
    // The segment leaves the buffer before it is decoded, so after a malformed packet the next
    // take() starts at the following one. A length out of range throws with the buffer unchanged,
    // so later calls throw again.
    const QByteArray segment = m_buffer.mid(4, length);
    m_buffer.remove(0, 4 + length);
    return ViciCodec::decodePacket(segment);
}

} // namespace ravix::platform
