// What charon's vici socket sends: a stream of length-prefixed packets. ViciError is the only failure
// the reader may report; a packet it reads encodes to the same bytes and decodes to the same packet.

#include "platform/vici/ViciCodec.h"
#include "platform/vici/ViciError.h"
#include "tests/fuzz/FuzzInput.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

void checkRoundTrip(const ViciPacket& packet)
{
    try {
        const QByteArray encoded = ViciCodec::encodePacket(packet);
        if (ViciCodec::decodePacket(QByteArrayView(encoded).sliced(4)) != packet)
            __builtin_trap();
    } catch (const ViciError&) {
        __builtin_trap(); // a packet read from the wire always fits the wire
    }
}

} // namespace
} // namespace ravix::test

using namespace ravix::test;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    // The bytes as one packet without its length, then as a stream in two reads.
    try {
        checkRoundTrip(ViciCodec::decodePacket(input));
    } catch (const ViciError&) {
    }
    const qsizetype split = fuzz::splitPoint(input);
    ViciPacketReader reader;
    try {
        reader.append(QByteArrayView(input).first(split));
        while (const auto packet = reader.take())
            checkRoundTrip(*packet);
        reader.append(QByteArrayView(input).sliced(split));
        while (const auto packet = reader.take())
            checkRoundTrip(*packet);
    } catch (const ViciError&) {
    }
    return 0;
}
