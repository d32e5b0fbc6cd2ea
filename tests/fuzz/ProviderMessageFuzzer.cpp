// A provider message in both directions: the request word the application sends and the tagged
// answer the provider sends back. MessageDecodingError is the only failure either decoder may report,
// and whatever decodes encodes to bytes that decode to the same value.

#include "tests/fuzz/FuzzInput.h"
#include "tunnel_provider/MessageDecodingError.h"
#include "tunnel_provider/OpenVPNMessageRequest.h"
#include "tunnel_provider/OpenVPNMessageResponse.h"

using namespace ravix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = test::fuzz::bytes(data, size);
    try {
        const OpenVPNMessageRequest request = decodeOpenVPNMessageRequest(input);
        if (decodeOpenVPNMessageRequest(encode(request)) != request)
            __builtin_trap();
    } catch (const MessageDecodingError&) {
    }
    try {
        const OpenVPNMessageResponse response = OpenVPNMessageResponse::decode(input);
        if (OpenVPNMessageResponse::decode(response.encode()).toJson() != response.toJson())
            __builtin_trap();
    } catch (const MessageDecodingError&) {
    }
    return 0;
}
