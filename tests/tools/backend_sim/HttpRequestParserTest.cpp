/*
 * Feeds raw bytes to the request parser and compares what comes out, then compares the exact bytes
 * the server writes for an answer. On the parser side, append() only adds input and take() hands
 * out one complete request at a time, so an empty result means either that more bytes are needed
 * or that the input was refused, and failed() tells the two apart. On the server side, serialize()
 * builds head and body from an Answer, while serializeHead() is given the body length separately.
 * No socket or TLS is involved in these tests.
 */
#include "tools/backend_sim/HttpRequestParser.h"

#include <gtest/gtest.h>

#include "tools/backend_sim/HttpsServer.h"

using ravix::tools::Answer;
using ravix::tools::HttpRequestParser;
using ravix::tools::HttpsServer;

namespace ravix::test {
namespace {

// The whole stream is appended before the first take(), so the parser has to hold the second
// request back while it returns the first.
TEST(HttpRequestParser, ReadsPipelinedRequestsFedByteByByte)
{
    // The declared length 5 is exactly the five bytes of {"a"}, and the next request follows
    // without a separator. An error of one byte in the body length would damage the method of the
    // second request.
    const QByteArray stream = "DELETE /api/v1/member?x=1 HTTP/1.1\r\n"
                              "Host: h\r\n"
                              "ZELK-RT:  rt-1 \r\n"
                              "content-length: 5\r\n"
                              "\r\n"
                              "{\"a\"}"
                              "GET /api/v1/config/info HTTP/1.1\r\n"
                              "Connection: close\r\n"
                              "\r\n";
    HttpRequestParser parser;
    // One byte per append() puts a break at every position, including between CR and LF and inside
    // field names.
    for (char c : stream)
        parser.append(QByteArray(1, c));

    auto first = parser.take();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->request.method, "DELETE");
    EXPECT_EQ(first->request.path, "/api/v1/member");
    EXPECT_EQ(first->request.query, "x=1");
    EXPECT_EQ(first->request.body, "{\"a\"}");
    // A fatal check, because the next lines index into the list.
    ASSERT_EQ(first->request.headers.size(), 3u);
    // The name keeps the case it was sent in, while the spaces around the value are removed.
    EXPECT_EQ(first->request.headers[1].first, "ZELK-RT");
    EXPECT_EQ(first->request.headers[1].second, "rt-1");
    EXPECT_TRUE(first->keepAlive);

    auto second = parser.take();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->request.path, "/api/v1/config/info");
    EXPECT_TRUE(second->request.body.isEmpty());
    EXPECT_FALSE(second->keepAlive);
    // Nothing is left over, and running out of input is not a failure.
    EXPECT_FALSE(parser.take());
    EXPECT_FALSE(parser.failed());
}

// Only 5 of the 10 announced bytes arrive at first, so take() must give nothing yet and must keep
// the head and the partial body for the next append().
TEST(HttpRequestParser, WaitsForTheWholeBody)
{
    HttpRequestParser parser;
    parser.append("POST /a HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345");
    EXPECT_FALSE(parser.take());
    parser.append("67890");
    auto request = parser.take();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->request.body, "1234567890");
}

struct KeepAliveCase
{
    const char* name;
    // Request line and fields, each ending in CRLF. The blank line that closes the head is left
    // out and added by the test.
    QByteArray head;
    bool keepAlive;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failure messages instead of the raw contents of the struct.
void PrintTo(const KeepAliveCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeepAliveTest : public testing::TestWithParam<KeepAliveCase>
{
};

// HTTP/1.1 stays open unless the field says close, and HTTP/1.0 closes unless it says keep-alive.
// The "Close" row also shows that the value is compared without regard to case.
TEST_P(KeepAliveTest, FollowsVersionAndConnectionField)
{
    HttpRequestParser parser;
    parser.append(GetParam().head + "\r\n");
    auto request = parser.take();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->keepAlive, GetParam().keepAlive);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Connections, KeepAliveTest, testing::Values(
    KeepAliveCase{"Http11Default",   "GET / HTTP/1.1\r\n",                          true},
    KeepAliveCase{"Http11Close",     "GET / HTTP/1.1\r\nConnection: Close\r\n",     false},
    KeepAliveCase{"Http10Default",   "GET / HTTP/1.0\r\n",                          false},
    KeepAliveCase{"Http10KeepAlive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n", true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct BadCase
{
    const char* name;
    QByteArray input;
    // The HTTP status that goes with the refusal, as reported by failureStatus().
    int status;
};

void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadRequestTest : public testing::TestWithParam<BadCase>
{
};

// Refusals must not wait for more input. HugeBody is refused from its declared length with no body
// byte sent, and EndlessHeader after 70 * 1024 = 71680 bytes of a field that never reaches its
// line end.
TEST_P(BadRequestTest, FailsWithStatus)
{
    HttpRequestParser parser;
    parser.append(GetParam().input);
    EXPECT_FALSE(parser.take());
    EXPECT_TRUE(parser.failed());
    EXPECT_EQ(parser.failureStatus(), GetParam().status);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Refused, BadRequestTest, testing::Values(
    BadCase{"NoVersion",         "GET /\r\n\r\n",                                                  400},
    BadCase{"RelativeTarget",    "GET api HTTP/1.1\r\n\r\n",                                       400},
    BadCase{"BadMethodToken",    "G(T / HTTP/1.1\r\n\r\n",                                         400},
    BadCase{"FieldWithoutColon", "GET / HTTP/1.1\r\nBroken\r\n\r\n",                               400},
    BadCase{"NegativeLength",    "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",                  400},
    BadCase{"TextLength",        "POST / HTTP/1.1\r\nContent-Length: ten\r\n\r\n",                 400},
    BadCase{"Chunked",           "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",          501},
    BadCase{"HugeBody",          "POST / HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n",        413},
    BadCase{"EndlessHeader",     "GET / HTTP/1.1\r\nX: " + QByteArray(qsizetype{70} * 1024, 'a'),            431}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(HttpsServerSerialize, WritesFieldsInOrderAndExactCase)
{
    // An empty value still yields a line, with the space after the colon. The length is added
    // after the given fields: 2 for the two bytes of "{}".
    const Answer answer{401, {{"authorization", ""}, {"ZELK-RT", "rt"}, {"X-a", "1"}}, "{}", {}, false};
    EXPECT_EQ(HttpsServer::serialize(answer),
            "HTTP/1.1 401 Unauthorized\r\n"
            "authorization: \r\n"
            "ZELK-RT: rt\r\n"
            "X-a: 1\r\n"
            "Content-Length: 2\r\n"
            "\r\n"
            "{}");
}

// Two names that differ only in case are the same field in HTTP, yet both lines must survive in
// their order, so the headers cannot go through a map. An empty body still gets a length of 0.
TEST(HttpsServerSerialize, RepeatedFieldsStayRepeated)
{
    const Answer answer{200, {{"Authorization", "A1"}, {"AUTHORIZATION", "A2"}}, "", {}, false};
    EXPECT_EQ(HttpsServer::serialize(answer),
            "HTTP/1.1 200 OK\r\nAuthorization: A1\r\nAUTHORIZATION: A2\r\nContent-Length: 0\r\n\r\n");
}

TEST(HttpsServerSerialize, FramingFollowsCompressionAndClosing)
{
    Answer compressed{200, {}, "{}", {}, false};
    compressed.compression = ravix::tools::Compression::gzip;
    // The length passed in is that of the body as sent, so the head says 22 although the
    // uncompressed text has 2 bytes.
    const QByteArray gzipHead = HttpsServer::serializeHead(compressed, 22);
    EXPECT_EQ(gzipHead, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 22\r\n\r\n");

    // A scripted encoding wins: the script may claim one the body does not have.
    Answer claimed{200, {{"content-encoding", "br"}}, "{}", {}, false};
    // The scripted name is in lower case and still suppresses the added field, so the lookup
    // ignores case and only "br" is written.
    claimed.compression = ravix::tools::Compression::deflate;
    EXPECT_EQ(HttpsServer::serializeHead(claimed, 2),
            "HTTP/1.1 200 OK\r\ncontent-encoding: br\r\nContent-Length: 2\r\n\r\n");

    // Closing after the body: the body ends with the connection, no length is added.
    Answer closing{200, {}, "abc", {}, false};
    closing.closeAfter = true;
    EXPECT_EQ(HttpsServer::serialize(closing), "HTTP/1.1 200 OK\r\n\r\nabc");
}

TEST(HttpsServerSerialize, KeepsAGivenContentLength)
{
    // A script may lie about the length on purpose (a truncated answer).
    const Answer answer{200, {{"content-length", "10"}}, "abc", {}, false};
    // The body has 3 bytes but the head keeps announcing 10, and no second length line is added.
    EXPECT_EQ(HttpsServer::serialize(answer), "HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\nabc");
}

} // namespace
} // namespace ravix::test
