// What a client sends backend_sim: HTTP/1.1 requests on one connection, in two reads. The parser
// never fails other than by marking the stream failed with a 4xx/5xx status; every request it
// yields has a token method, a path starting with '/', and exactly the body its length named.

#include "tests/fuzz/FuzzInput.h"
#include "tools/backend_sim/HttpRequestParser.h"

using ravix::tools::HttpRequestParser;

namespace ravix::test {
namespace {

void drain(HttpRequestParser& parser)
{
    while (const auto parsed = parser.take()) {
        const auto& request = parsed->request;
        if (request.method.isEmpty() || !request.path.startsWith('/'))
            __builtin_trap();
        const auto length = request.header("Content-Length");
        if (request.body.size() != (length ? length->trimmed().toLongLong() : 0))
            __builtin_trap();
    }
}

} // namespace
} // namespace ravix::test

using namespace ravix::test;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const qsizetype split = fuzz::splitPoint(input);
    HttpRequestParser parser;
    parser.append(input.left(split));
    drain(parser);
    parser.append(input.mid(split));
    drain(parser);
    if (parser.failed() && (parser.failureStatus() < 400 || parser.failureStatus() > 599))
        __builtin_trap();
    return 0;
}
