/*
 * Checks the framing that carries JSON messages, a big-endian length followed by the text, and the
 * fixed shape of result and error answers. encodeFrame produces the bytes; FrameReader collects
 * them through append and hands out whole messages through next, in whatever pieces they arrive.
 * Limits on size and nesting are tested on both sides of the boundary where it matters.
 */
#include <gtest/gtest.h>

#include "platform/netext/wire/WireProtocol.h"

using namespace ravix::platform;

namespace ravix::test {

TEST(WireProtocol, FramesSurviveAnyChunking)
{
    const Json first{{"id", 1}, {"op", "hello"}};
    // Multi-byte characters and escaped quotes make the byte length differ from the character
    // count; the header must hold the former.
    const Json second{{"id", 2}, {"result", {{"text", "ü€ \"quoted\""}}}};
    const QByteArray stream = encodeFrame(first) + encodeFrame(second);
    // The header itself is big-endian: 4 bytes of length, then the JSON text.
    EXPECT_EQ(stream.left(4), QByteArray::fromHex("00000015")); // {"id":1,"op":"hello"} is 21 bytes

    // Chunks of 1 and 3 bytes split even the 4-byte header, while 1000 delivers both frames in one
    // append.
    for (int chunk : {1, 3, 7, 1000}) {
        FrameReader reader;
        std::vector<Json> frames;
        for (qsizetype at = 0; at < stream.size(); at += chunk) {
            reader.append(stream.mid(at, chunk));
            // next yields nothing until a frame is complete, and one append can complete several,
            // so it is called until it comes back empty.
            while (auto frame = reader.next())
                frames.push_back(*frame);
        }
        ASSERT_EQ(frames.size(), 2u) << "chunk " << chunk;
        EXPECT_EQ(frames[0], first);
        EXPECT_EQ(frames[1], second);
    }
}

TEST(WireProtocol, RefusesOversizedAndMalformedFrames)
{
    FrameReader tooLarge;
    tooLarge.append(QByteArray::fromHex("00100001")); // 1 MiB + 1, announced before any body arrives
    EXPECT_THROW(tooLarge.next(), WireError);

    FrameReader notJson;
    // The header announces exactly the 3 bytes that follow. The frame is complete, so the error
    // comes from parsing and not from waiting for more.
    notJson.append(QByteArray::fromHex("00000003") + "{x:");
    try {
        notJson.next();
        FAIL() << "accepted a body that is not JSON";
    } catch (const WireError& error) {
        EXPECT_EQ(error.code(), WireErrorCode::BadRequest);
    }

    // The text alone reaches the limit, and the 11 bytes of {"blob":""} around it push the frame
    // over.
    const Json huge{{"blob", std::string(kMaxFrameSize, 'a')}};
    EXPECT_THROW(encodeFrame(huge), WireError);
}

TEST(WireProtocol, RefusesBodiesNestedTooDeepOrWithNumbersNoDoubleHolds)
{
    // Builds the header by hand, highest byte first, so bodies that encodeFrame might refuse can
    // still be fed to the reader.
    const auto frame = [](const std::string& body) {
        const auto size = static_cast<std::uint32_t>(body.size());
        QByteArray bytes;
        for (int shift : {24, 16, 8, 0})
            bytes.append(static_cast<char>((size >> shift) & 0xff));
        return bytes + QByteArray::fromStdString(body);
    };
    // A depth of 2 gives "[[]]". At 300000 the body is 600000 bytes, below 1 MiB, so depth and not
    // size is what gets it refused.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };

    // Deep enough that copying or writing the value would run out of stack in netd.
    for (const std::string& body : {nested(300000), "{\"id\":1,\"profile\":" + nested(kMaxFrameDepth) + "}",
                 std::string("{\"id\":1e500}")}) {
        FrameReader reader;
        reader.append(frame(body));
        EXPECT_THROW(reader.next(), WireError) << body.substr(0, 40);
    }

    // Exactly the permitted depth is read and can be written again. The same nesting inside an
    // object, as above, is one level too many.
    FrameReader reader;
    reader.append(frame(nested(kMaxFrameDepth)));
    const auto deepest = reader.next();
    ASSERT_TRUE(deepest);
    EXPECT_EQ(encodeFrame(*deepest), frame(nested(kMaxFrameDepth)));
}

TEST(WireProtocol, ErrorCodesRoundTripByName)
{
    for (auto code : {WireErrorCode::BadRequest, WireErrorCode::NotAuthorized, WireErrorCode::NotFound,
                 WireErrorCode::NotSaved, WireErrorCode::Disabled, WireErrorCode::ProviderFailed,
                 WireErrorCode::Internal})
        EXPECT_EQ(wireErrorFromName(wireErrorName(code)), code);
    EXPECT_EQ(wireErrorName(WireErrorCode::NotAuthorized), "not_authorized");
    // Names are matched with their case, and an unknown one gives an empty optional, not a default
    // code.
    EXPECT_FALSE(wireErrorFromName("NOT_AUTHORIZED").has_value());
    EXPECT_FALSE(wireErrorFromName("").has_value());
    EXPECT_EQ(errorFrame(7, WireErrorCode::NotFound, "no such profile").dump(),
            R"({"id":7,"error":{"code":"not_found","message":"no such profile"}})");
}

TEST(WireProtocol, AnswerFramesToExactBytes)
{
    for (auto [code, name] : {std::pair{WireErrorCode::BadRequest, "bad_request"},
                 std::pair{WireErrorCode::NotSaved, "not_saved"},
                 std::pair{WireErrorCode::Disabled, "disabled"},
                 std::pair{WireErrorCode::ProviderFailed, "provider_failed"},
                 std::pair{WireErrorCode::Internal, "internal"}})
        EXPECT_EQ(errorFrame(-1, code, "").dump(),
                std::string(R"({"id":-1,"error":{"code":")") + name + R"(","message":""}})");
    // Leaving the result out gives an empty object, whereas an explicit null stays null.
    EXPECT_EQ(resultFrame(3).dump(), R"({"id":3,"result":{}})");
    EXPECT_EQ(resultFrame(4, Json{{"z", 1}, {"a", nullptr}}).dump(), R"({"id":4,"result":{"z":1,"a":null}})");
    EXPECT_EQ(resultFrame(5, Json(nullptr)).dump(), R"({"id":5,"result":null})");
}

TEST(WireProtocol, Base64KeepsArbitraryBytes)
{
    // The length is given because the data starts with a zero byte, where a terminator search
    // would stop.
    const QByteArray bytes("\x00\xff\"status\"\n", 11);
    EXPECT_EQ(ravix::json::decode<QByteArray>(ravix::json::encode(bytes)), bytes);
    EXPECT_THROW(ravix::json::decode<QByteArray>(Json("not base64!")), ravix::json::DecodeError);
}

} // namespace ravix::test
