#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QByteArrayView>

#include "platform/vici/ViciMessage.h"

namespace ravix::platform {

enum class ViciPacketType : std::uint8_t {
    CmdRequest = 0,      // name + message
    CmdResponse = 1,     // message
    CmdUnknown = 2,      // nothing: the command does not exist
    EventRegister = 3,   // name
    EventUnregister = 4, // name
    EventConfirm = 5,    // nothing: (un)registration done
    EventUnknown = 6,    // nothing: the event does not exist
    Event = 7,           // name + message
};

struct ViciPacket
{
    ViciPacketType type = ViciPacketType::CmdRequest;
    QByteArray name;     // CmdRequest, EventRegister, EventUnregister, Event
    ViciMessage message; // CmdRequest, CmdResponse, Event

    friend bool operator==(const ViciPacket&, const ViciPacket&) = default;
};

// The vici wire format. A message is a stream of elements: SECTION_START name, SECTION_END,
// KEY_VALUE name value, LIST_START name, LIST_ITEM value, LIST_END. Names carry an 8-bit length,
// values a 16-bit big-endian one. A packet is a type byte, a name with an 8-bit length for the
// named types, and a message; on the socket each packet is preceded by its 32-bit big-endian length.
class ViciCodec
{
public:
    static constexpr qsizetype maxSegmentBytes = 512 * 1024;
    static constexpr int maxNameBytes = 255;
    static constexpr int maxValueBytes = 65535;
    static constexpr int maxDepth = 64;

    // Throw ViciError for a name or value that does not fit its length field, or an empty name.
    static QByteArray encodeMessage(const ViciMessage& message);
    static QByteArray encodePacket(const ViciPacket& packet); // with the length prefix

    // Throw ViciError for anything malformed: truncated elements, unknown types, unbalanced
    // sections or lists, items outside a list, trailing bytes.
    static ViciMessage decodeMessage(QByteArrayView bytes);
    static ViciPacket decodePacket(QByteArrayView segment); // without the length prefix
};

// Splits a byte stream into packets.
class ViciPacketReader
{
public:
    void append(QByteArrayView bytes) { m_buffer.append(bytes); }
    // The next whole packet, if one has arrived. Throws ViciError for a malformed or oversized one.
    std::optional<ViciPacket> take();

private:
    QByteArray m_buffer;
};

} // namespace ravix::platform
