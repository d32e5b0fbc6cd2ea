// Bytes a client or a provider sends ravix-netd: cut into frames, and every frame read by the
// records netd and its clients decode from frames. WireError is the only failure they may report.

#include "platform/netext/wire/ExtensionMessages.h"
#include "platform/netext/wire/IKEv2Profile.h"
#include "platform/netext/wire/TunnelFrames.h"
#include "platform/netext/wire/TunnelStatus.h"
#include "platform/netext/wire/TunnelNetworkSettings.h"
#include "platform/netext/wire/ProfileRequests.h"
#include "platform/netext/wire/WireProtocol.h"
#include "tests/fuzz/FuzzInput.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

template <typename Read>
void attempt(Read read)
{
    try {
        read();
    } catch (const WireError&) {
    }
}

// A decoded record encodes to a frame that decodes to the same record.
template <typename Record>
void roundTrip(const Record& record)
{
    const Json json = record.toJson();
    FrameReader reader;
    try {
        reader.append(encodeFrame(json));
        if (Record::fromJson(*reader.next()).toJson() != json)
            __builtin_trap();
    } catch (const WireError&) {
        __builtin_trap(); // what netd wrote, it cannot read back
    }
}

// A frame record read from a frame writes what reads back as the same record.
template <typename Record>
void roundTripRecord(const Json& frame)
{
    const Json json = ravix::json::encode(decodeRecord<Record>(frame));
    try {
        if (ravix::json::encode(decodeRecord<Record>(json)) != json)
            __builtin_trap();
    } catch (const WireError&) {
        __builtin_trap();
    }
}

void readFrame(const Json& frame)
{
    attempt([&] { decodeRecord<RequestFrame>(frame); });
    attempt([&] {
        if (const auto answer = ravix::json::tryDecode<AnswerFrame>(frame);
                answer && answer->error && answer->error->code)
            wireErrorFromName(*answer->error->code);
    });
    attempt([&] { decodeRecord<ProfileArguments>(frame); });
    attempt([&] { decodeRecord<MessageArguments>(frame); });
    attempt([&] { decodeRecord<ExtensionArguments>(frame); });
    attempt([&] { decodeRecord<IKEv2PasswordArguments>(frame); });
    attempt([&] { ProfileStatus::readFrom(frame).connectedDateTime(); });
    attempt([&] { decodeRecord<ProfileListAnswer>(frame); });
    attempt([&] { decodeRecord<IKEv2ProfileAnswer>(frame); });
    attempt([&] { roundTrip(decodeRecord<SaveArguments>(frame).profile); });
    attempt([&] { roundTrip(decodeRecord<IKEv2SaveArguments>(frame).profile); });
    attempt([&] {
        if (frame.is_object() && frame.contains("settings"))
            roundTrip(TunnelNetworkSettings::fromJson(frame.at("settings")));
    });
    attempt([&] { decodeRecord<FrameOp>(frame); });
    attempt([&] { roundTripRecord<TunnelAnswer>(frame); });
    attempt([&] { roundTripRecord<StartFrame>(frame); });
    attempt([&] { roundTripRecord<StopFrame>(frame); });
    attempt([&] { roundTripRecord<MessageFrame>(frame); });
    attempt([&] { roundTripRecord<SleepFrame>(frame); });
    attempt([&] { roundTripRecord<SettingsFrame>(frame); });
    attempt([&] { roundTripRecord<ReassertingFrame>(frame); });
    attempt([&] { roundTripRecord<CancelFrame>(frame); });
    attempt([&] { ravix::json::tryDecode<MessageResult>(frame); });
    // Answers carry a copy of what was asked: every frame read must encode again.
    attempt([&] { encodeFrame(frame); });
}

} // namespace
} // namespace ravix::test

using namespace ravix::test;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const qsizetype split = fuzz::splitPoint(input);
    FrameReader reader;
    try {
        reader.append(input.left(split));
        while (const auto frame = reader.next())
            readFrame(*frame);
        reader.append(input.mid(split));
        while (const auto frame = reader.next())
            readFrame(*frame);
    } catch (const WireError&) {
        // The stream is unusable after this, as FramedSocket treats it.
    }
    return 0;
}
