/*
 * Checks the translation between vici messages and their bytes in both directions, and the reader
 * that cuts a byte stream into packets. Expected bytes are written as spaced hex and compared with
 * what the codec produces; the same bytes are then decoded and compared with the message. Further
 * suites feed it messages it must not encode and bytes it must not accept, each of which has to
 * end in ViciError. The last test splits a stream at every position, as a socket may deliver it.
 */
#include "platform/vici/ViciCodec.h"

#include <gtest/gtest.h>

#include "platform/vici/ViciError.h"

using ravix::platform::ViciCodec;
using ravix::platform::ViciError;
using ravix::platform::ViciMessage;
using ravix::platform::ViciPacket;
using ravix::platform::ViciPacketReader;
using ravix::platform::ViciPacketType;

namespace ravix::test {
namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The encoding example of the vici protocol description:
//   key1 = value1, section1 = { sub-section = { key2 = value2 }, list1 = [ item1, item2 ] }
ViciMessage exampleMessage()
{
    ViciMessage message;
    message.set("key1", "value1");
    ViciMessage& section1 = message.section("section1");
    section1.section("sub-section").set("key2", "value2");
    section1.setList("list1", {"item1", "item2"});
    return message;
}

// Each element starts with a tag byte: 01 opens a section and 02 closes it, 03 is a key with its
// value, 04 opens a list, 05 is an item and 06 closes the list. Names carry a one-byte length and
// values a two-byte one, so key1 is preceded by 04 and value1 by 0006.
const QByteArray exampleBytes = hex("03 04 6b657931 0006 76616c756531"
                                    "01 08 73656374696f6e31"
                                    "01 0b 7375622d73656374696f6e"
                                    "03 04 6b657932 0006 76616c756532"
                                    "02"
                                    "04 05 6c69737431"
                                    "05 0005 6974656d31"
                                    "05 0005 6974656d32"
                                    "06"
                                    "02");

TEST(ViciCodec, EncodesTheProtocolExample)
{
    // Compared as hex text so that a failure prints readable bytes.
    EXPECT_EQ(ViciCodec::encodeMessage(exampleMessage()).toHex(' ').toStdString(),
            exampleBytes.toHex(' ').toStdString());
}

TEST(ViciCodec, DecodesTheProtocolExample)
{
    const ViciMessage decoded = ViciCodec::decodeMessage(exampleBytes);
    EXPECT_EQ(decoded, exampleMessage());
    EXPECT_EQ(decoded.value("key1"), QByteArray("value1"));
    ASSERT_TRUE(decoded.findSection("section1"));
    EXPECT_EQ(decoded.findSection("section1")->list("list1"), (QList<QByteArray>{"item1", "item2"}));
    EXPECT_EQ(decoded.findSection("section1")->findSection("sub-section")->value("key2"),
            QByteArray("value2"));
    EXPECT_FALSE(decoded.value("section1")) << "a section is not a value";
}

struct PacketCase
{
    const char* name;
    ViciPacket packet;
    // The prefix counts what follows it, not itself. The version request is one type byte, one
    // name length byte and seven name bytes, hence 00000009.
    QByteArray bytes; // with the length prefix
};

void PrintTo(const PacketCase& c, std::ostream* os)
{
    *os << c.name;
}

class ViciPacketTest : public testing::TestWithParam<PacketCase>
{
};

TEST_P(ViciPacketTest, EncodesToGoldenBytes)
{
    EXPECT_EQ(ViciCodec::encodePacket(GetParam().packet).toHex(' ').toStdString(),
            GetParam().bytes.toHex(' ').toStdString());
}

// The second take() must return nothing, which shows that the reader used up exactly the one
// packet. For the event with a section that is 61 bytes, 3d, after the prefix.
TEST_P(ViciPacketTest, DecodesFromGoldenBytes)
{
    ViciPacketReader reader;
    reader.append(GetParam().bytes);
    const auto packet = reader.take();
    ASSERT_TRUE(packet);
    EXPECT_EQ(*packet, GetParam().packet);
    EXPECT_FALSE(reader.take());
}

ViciMessage successYes()
{
    ViciMessage m;
    m.set("success", "yes");
    return m;
}

// Nests a value and a list in a section, so that the packet holds each kind of element; the
// reassembly test uses it again.
ViciMessage listSaEvent()
{
    ViciMessage m;
    m.section("demo").set("state", "ESTABLISHED").setList("local-vips", {"10.8.0.65"});
    return m;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Packets, ViciPacketTest, testing::Values(
    PacketCase{"CmdRequestVersion",  {ViciPacketType::CmdRequest, "version", {}},
               hex("00000009 00 07 76657273696f6e")},
    PacketCase{"CmdResponse",        {ViciPacketType::CmdResponse, {}, successYes()},
               hex("0000000f 01 03 07 73756363657373 0003 796573")},
    PacketCase{"CmdUnknown",         {ViciPacketType::CmdUnknown, {}, {}},       hex("00000001 02")},
    PacketCase{"EventRegister",      {ViciPacketType::EventRegister, "ike-updown", {}},
               hex("0000000c 03 0a 696b652d7570646f776e")},
    PacketCase{"EventUnregister",    {ViciPacketType::EventUnregister, "log", {}}, hex("00000005 04 03 6c6f67")},
    PacketCase{"EventConfirm",       {ViciPacketType::EventConfirm, {}, {}},     hex("00000001 05")},
    PacketCase{"EventUnknown",       {ViciPacketType::EventUnknown, {}, {}},     hex("00000001 06")},
    PacketCase{"EventWithSection",   {ViciPacketType::Event, "list-sa", listSaEvent()},
               hex("0000003d 07 07 6c6973742d7361"
                   "01 04 64656d6f"
                   "03 05 7374617465 000b 45535441424c4953484544"
                   "04 0a 6c6f63616c2d76697073 05 0009 31302e382e302e3635 06"
                   "02")}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ViciCodec, ValuesAreBytesOfAnyKind)
{
    ViciMessage message;
    // The explicit size is needed because the first byte is zero, which would end a plain C string
    // and leave the value empty.
    message.set("binary", QByteArray("\x00\x01\xff", 3));
    message.set("empty", "");
    message.set("key1", "first").set("key1", "second"); // order and repeats are kept
    message.setList("nolist", {});
    const ViciMessage decoded = ViciCodec::decodeMessage(ViciCodec::encodeMessage(message));
    EXPECT_EQ(decoded, message);
    // With a repeated key the lookup gives the first value, although both survive the round trip.
    EXPECT_EQ(decoded.value("key1"), QByteArray("first"));
    EXPECT_EQ(decoded.value("binary")->size(), 3);
    EXPECT_EQ(decoded.list("nolist"), QList<QByteArray>{});
}

TEST(ViciCodec, LargestValueFitsItsLengthField)
{
    ViciMessage message;
    message.set("cert", QByteArray(ViciCodec::maxValueBytes, 'x'));
    const QByteArray bytes = ViciCodec::encodeMessage(message);
    // The value's length field starts at offset 6, after the tag, the name length and the four
    // bytes of the name. Its two bytes are both ff, so the limit of 65535 is the largest number
    // the field can hold.
    EXPECT_EQ(bytes.mid(6, 2), hex("ffff"));
    EXPECT_EQ(ViciCodec::decodeMessage(bytes), message);
}

struct RefusedEncoding
{
    const char* name;
    ViciMessage message;
};

void PrintTo(const RefusedEncoding& c, std::ostream* os)
{
    *os << c.name;
}

class ViciEncodeRefusal : public testing::TestWithParam<RefusedEncoding>
{
};

// The sizes sit just past what the length fields can carry: 256 for a name whose length has one
// byte, and 65536 for a value or list item whose length has two. Truncating them instead would
// produce bytes that decode into something else.
TEST_P(ViciEncodeRefusal, Throws)
{
    EXPECT_THROW(ViciCodec::encodeMessage(GetParam().message), ViciError);
}

// Lets a case build its message inside the table. Filling must succeed even with names and values
// that are too long, since the limits are enforced only when the message is encoded.
ViciMessage with(void (*fill)(ViciMessage&))
{
    ViciMessage m;
    fill(m);
    return m;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Encoding, ViciEncodeRefusal, testing::Values(
    RefusedEncoding{"NameTooLong",     with([](ViciMessage& m) { m.set(QByteArray(256, 'n'), "v"); })},
    RefusedEncoding{"EmptyName",       with([](ViciMessage& m) { m.set("", "v"); })},
    RefusedEncoding{"ValueTooLong",    with([](ViciMessage& m) { m.set("k", QByteArray(65536, 'v')); })},
    RefusedEncoding{"ListItemTooLong", with([](ViciMessage& m) { m.setList("k", {QByteArray(65536, 'v')}); })},
    RefusedEncoding{"SectionNameLong", with([](ViciMessage& m) { m.section(QByteArray(300, 's')); })}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct MalformedCase
{
    const char* name;
    QByteArray bytes; // a message body
};

void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.name;
}

class ViciMalformedMessage : public testing::TestWithParam<MalformedCase>
{
};

// Covers lengths that promise more than is there, unknown tags and wrong nesting. TruncatedValue
// announces five bytes and has two; SectionNotClosed is well formed up to its end, where the
// section is still open; the inside-list cases close everything properly, so only the forbidden
// element can be the reason for refusal.
TEST_P(ViciMalformedMessage, IsRefused)
{
    EXPECT_THROW(ViciCodec::decodeMessage(GetParam().bytes), ViciError);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Messages, ViciMalformedMessage, testing::Values(
    MalformedCase{"TruncatedValue",      hex("03 01 6b 0005 6162")},
    MalformedCase{"TruncatedName",       hex("03 05 6b")},
    MalformedCase{"MissingValueLength",  hex("03 01 6b 00")},
    MalformedCase{"EmptyName",           hex("03 00 0000")},
    MalformedCase{"UnknownElement",      hex("09")},
    MalformedCase{"ZeroElement",         hex("00")},
    MalformedCase{"SectionEndAtTop",     hex("02")},
    MalformedCase{"SectionNotClosed",    hex("01 01 73 03 01 6b 0000")},
    MalformedCase{"ListNotClosed",       hex("04 01 6c 05 0001 61")},
    MalformedCase{"ItemOutsideList",     hex("05 0001 61")},
    MalformedCase{"ListEndOutsideList",  hex("06")},
    MalformedCase{"SectionInsideList",   hex("04 01 6c 01 01 73 02 06")},
    MalformedCase{"KeyValueInsideList",  hex("04 01 6c 03 01 6b 0000 06")}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ViciCodec, RefusesSectionsNestedBeyondTheLimit)
{
    QByteArray deep;
    // Both loops run maxDepth + 2 times, so as many sections are closed as were opened and the
    // depth alone is wrong. With a limit of 10 that would make 12 nested sections.
    for (int i = 0; i <= ViciCodec::maxDepth + 1; ++i)
        deep += hex("01 01 73");
    for (int i = 0; i <= ViciCodec::maxDepth + 1; ++i)
        deep += hex("02");
    EXPECT_THROW(ViciCodec::decodeMessage(deep), ViciError);
}

struct MalformedPacket
{
    const char* name;
    QByteArray bytes; // with the length prefix
};

void PrintTo(const MalformedPacket& c, std::ostream* os)
{
    *os << c.name;
}

class ViciMalformedPacket : public testing::TestWithParam<MalformedPacket>
{
};

// Refusal must come as an exception, not as the empty result that means more bytes are awaited.
// OverMaximumLength shows the difference: 00080001 is 524289, and the reader must reject it with
// only the prefix at hand. In EventNameTruncated the packet is complete by its length of 3, but
// the name claims five bytes and has one.
TEST_P(ViciMalformedPacket, IsRefused)
{
    ViciPacketReader reader;
    reader.append(GetParam().bytes);
    EXPECT_THROW(reader.take(), ViciError);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Packets, ViciMalformedPacket, testing::Values(
    MalformedPacket{"UnknownType",         hex("00000001 08")},
    MalformedPacket{"ZeroLength",          hex("00000000")},
    MalformedPacket{"OverMaximumLength",   hex("00080001")},
    MalformedPacket{"TrailingAfterConfirm", hex("00000002 05 00")},
    MalformedPacket{"RequestWithoutName",  hex("00000001 00")},
    MalformedPacket{"EventNameTruncated",  hex("00000003 07 05 61")}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ViciPacketReader, ReassemblesPacketsSplitAnywhere)
{
    const QByteArray stream = ViciCodec::encodePacket({ViciPacketType::Event, "list-sa", listSaEvent()})
            + ViciCodec::encodePacket({ViciPacketType::CmdResponse, {}, {}});
    // Both ends are included, so one part is empty in the first and last round. The stream has 70
    // bytes, 65 for the event and 5 for the response: a cut at 2 falls inside the first length
    // prefix, one at 65 exactly between the packets.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        ViciPacketReader reader;
        std::vector<ViciPacket> packets;
        for (const QByteArray& part : {stream.left(cut), stream.mid(cut)}) {
            reader.append(part);
            // One append can complete no packet, one or both, so the reader is drained after each
            // part. With the cut at 2 the first part yields none and the second yields two.
            while (auto packet = reader.take())
                packets.push_back(*packet);
        }
        ASSERT_EQ(packets.size(), 2u) << "cut at " << cut;
        EXPECT_EQ(packets[0].message, listSaEvent());
        EXPECT_EQ(packets[1].type, ViciPacketType::CmdResponse);
    }
}

} // namespace
} // namespace ravix::test
