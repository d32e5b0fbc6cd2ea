/*
 * Checks the bytes AnswerBody produces from an Answer: the scripted body with a run of one byte
 * inserted at an offset, then optionally compressed. The table-driven test drains small bodies in
 * pieces of several sizes, so the result must not depend on how it is read. The other tests use
 * fills of many megabytes: one reads just the first bytes, the other inflates the compressed
 * stream with zlib and compares it with the plain text.
 */
#include "tools/backend_sim/AnswerBody.h"

#include <optional>
#include <zlib.h>

#include <gtest/gtest.h>

using ravix::tools::Answer;
using ravix::tools::AnswerBody;
using ravix::tools::BodyFill;
using ravix::tools::Compression;

namespace ravix::test {
namespace {

// The body as sent, read in pieces of `piece` bytes.
QByteArray readInPieces(AnswerBody& body, qint64 piece)
{
    QByteArray out;
    while (!body.atEnd()) {
        const QByteArray next = body.read(piece);
        // A piece may be shorter than asked but not longer, and until atEnd() it must hold
        // something, or this loop makes no progress.
        EXPECT_LE(next.size(), piece);
        EXPECT_FALSE(next.isEmpty());
        out += next;
    }
    return out;
}

// Inflates a gzip (windowBits 31) or zlib (15) stream; nothing when it is not one whole stream.
std::optional<QByteArray> inflate(const QByteArray& in, int windowBits)
{
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    stream.avail_in = static_cast<uInt>(in.size());
    QByteArray out;
    char buffer[4096];
    int result;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = ::inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
    } while (result == Z_OK);
    inflateEnd(&stream);
    // zlib reports the stream's end only after its checksum has matched. Truncated input leaves
    // the loop with another code, and input left over means bytes after the stream.
    if (result != Z_STREAM_END || stream.avail_in != 0)
        return std::nullopt;
    return out;
}

struct FillCase
{
    const char* name;
    QByteArray body;
    BodyFill fill;
    QByteArray expected;
};

void PrintTo(const FillCase& c, std::ostream* os)
{
    *os << c.name;
}

class AnswerBodyFillTest : public testing::TestWithParam<FillCase>
{
};

TEST_P(AnswerBodyFillTest, InsertsTheFillWhereAsked)
{
    const FillCase& c = GetParam();
    Answer answer;
    answer.body = c.body;
    answer.fill = c.fill;
    // Pieces of 3 cut through the fill: in InsideJsonText it covers bytes 6 to 9, so one read
    // gives "zzz" and the next the last z with the closing quote and brace.
    for (const qint64 piece : {qint64{1}, qint64{3}, qint64{1024}}) {
        SCOPED_TRACE(piece);
        AnswerBody body(answer);
        EXPECT_EQ(body.size(), c.expected.size());
        EXPECT_EQ(readInPieces(body, piece), c.expected);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Fills, AnswerBodyFillTest, testing::Values(
    FillCase{"NoFill",            R"({"a":""})", {},                 R"({"a":""})"},
    FillCase{"InsideJsonText",    R"({"a":""})", {6, 4, 'z'},        R"({"a":"zzzz"})"},
    FillCase{"AtTheStart",        "ab",          {0, 2, '.'},        "..ab"},
    FillCase{"OffsetPastTheEnd",  "ab",          {99, 3, '.'},       "ab..."},
    FillCase{"NegativeCountNone", "ab",          {1, -5, '.'},       "ab"},
    FillCase{"FillOnly",          "",            {0, 5, 'q'},        "qqqqq"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(AnswerBody, LargeFillIsProducedAsItIsRead)
{
    Answer answer;
    answer.body = "[]";
    answer.fill = {1, qint64{240} * 1024 * 1024, ' '};
    AnswerBody body(answer);

    EXPECT_EQ(body.size(), qint64{240} * 1024 * 1024 + 2);
    EXPECT_EQ(body.read(3), "[  ");
}

TEST(AnswerBody, CompressesTheFilledBodyInTheAskedFormat)
{
    Answer answer;
    answer.body = R"({"data":""})";
    // Offset 9 lies between the two quotes of the empty string.
    answer.fill = {9, 3 * 1024 * 1024, 'x'};
    const QByteArray plain = R"({"data":")" + QByteArray(3 * 1024 * 1024, 'x') + R"("})";

    struct Row
    {
        Compression compression;
        // 15 is the largest window with a zlib header, which HTTP calls deflate; adding 16 makes
        // zlib expect a gzip header.
        int windowBits; // how zlib reads it back
        QByteArray encoding;
    };
    for (const Row& row :
            {Row{Compression::gzip, 15 + 16, "gzip"}, Row{Compression::deflate, 15, "deflate"}}) {
        SCOPED_TRACE(row.encoding.constData());
        answer.compression = row.compression;
        AnswerBody body(answer);
        const QByteArray sent = body.readAll();

        EXPECT_EQ(body.size(), sent.size());
        EXPECT_LT(sent.size(), 64 * 1024) << "a fill compresses well";
        EXPECT_EQ(inflate(sent, row.windowBits), plain);
        EXPECT_EQ(AnswerBody::contentEncoding(row.compression), row.encoding);
    }
}

} // namespace
} // namespace ravix::test
