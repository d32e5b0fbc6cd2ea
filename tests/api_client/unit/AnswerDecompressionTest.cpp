#include <gtest/gtest.h>

#include <QByteArray>

#include <optional>
#include <string>

#include "api_client/API.h"

// The answer's body as its server compressed it, decompressed within the answer bound, away from the
// event loop (API::decompressed).

namespace ravix::test {
namespace {

constexpr qint64 kLimit = 1024 * 1024;

// A zlib stream ("deflate" as HTTP names it): Qt's compressed form without its four-byte length.
QByteArray zlibStream(const QByteArray& data)
{
    return qCompress(data, 9).mid(4);
}

// The same data with no zlib header or trailer: "deflate" as some servers send it.
QByteArray rawDeflate(const QByteArray& data)
{
    const QByteArray stream = zlibStream(data);
    return stream.mid(2, stream.size() - 6);
}

quint32 crc32Of(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray littleEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xFF);
    return bytes;
}

QByteArray gzip(const QByteArray& data)
{
    return QByteArray::fromHex("1f8b0800000000000003") + rawDeflate(data) + littleEndian(crc32Of(data))
            + littleEndian(quint32(data.size()));
}

struct DecompressionCase
{
    const char* name;
    QByteArray body;
    QByteArray encoding;
    std::optional<QByteArray> bytes; // what comes out, when it does
    bool tooLarge = false;
    std::string failure = {};
};

void PrintTo(const DecompressionCase& c, std::ostream* os)
{
    *os << c.name;
}

class AnswerDecompressionTest : public testing::TestWithParam<DecompressionCase>
{
};

TEST_P(AnswerDecompressionTest, GivesTheBodyWithinTheBoundOrSaysWhy)
{
    const DecompressionCase& c = GetParam();
    const API::Decompressed out = API::decompressed(c.body, c.encoding, kLimit);
    EXPECT_EQ(out.tooLarge, c.tooLarge);
    EXPECT_EQ(out.failure.value_or(""), c.failure);
    if (c.bytes)
        EXPECT_EQ(out.bytes, *c.bytes);
    else
        EXPECT_TRUE(out.bytes.isEmpty()) << "nothing of a refused body is kept";
}

const QByteArray kText = R"({"status":true,"data":{"title":"공지"}})";
const QByteArray kAtTheLimit(kLimit, 'n');
const QByteArray kOverTheLimit(kLimit + 1, 'n');

// clang-format off
INSTANTIATE_TEST_SUITE_P(Bodies, AnswerDecompressionTest, testing::Values(
    DecompressionCase{"Plain",                kText,                        "",          kText},
    DecompressionCase{"Identity",             kText,                        "identity",  kText},
    DecompressionCase{"PlainOverTheLimit",    kOverTheLimit,                "",          std::nullopt, true},
    DecompressionCase{"Gzip",                 gzip(kText),                  "gzip",      kText},
    DecompressionCase{"GzipInCapitals",       gzip(kText),                  " GZIP ",    kText},
    DecompressionCase{"Deflate",              zlibStream(kText),            "deflate",   kText},
    DecompressionCase{"DeflateBare",          rawDeflate(kText),            "deflate",   kText},
    DecompressionCase{"GzipAtTheLimit",       gzip(kAtTheLimit),            "gzip",      kAtTheLimit},
    DecompressionCase{"GzipOneByteOver",      gzip(kOverTheLimit),          "gzip",      std::nullopt, true},
    DecompressionCase{"GzipBomb",             gzip(QByteArray(64 * kLimit, '\0')), "gzip", std::nullopt, true},
    DecompressionCase{"GzipCutShort",         gzip(kText).left(12),         "gzip",      std::nullopt, false,
                                              "Decompression failed: the body ends early"},
    DecompressionCase{"NotGzip",              "not gzip at all",            "gzip",      std::nullopt, false,
                                              "Decompression failed: incorrect header check"},
    DecompressionCase{"UnknownEncoding",      kText,                        "br",        std::nullopt, false,
                                              "Decompression failed: the encoding br is not known"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace ravix::test
