// The token file as either process opens it: the file's bytes as found on disk, and the text a
// sealed file holds once opened (any bytes someone with the key could have sealed). Opening never
// fails other than with nothing; a token that opens seals again to a file that opens to it.

#include "platform/crypto/AesGcm.h"
#include "tests/fuzz/FuzzInput.h"
#include "shared/TokenSeal.h"

using namespace ravix;

namespace ravix::test {
namespace {

const QByteArray kKey(32, '\x5a');
const QByteArray kNonce(12, '\x01');

void checkToken(const std::string& token)
{
    const auto sealed = sealToken(kKey, token);
    if (!sealed || openToken(kKey, *sealed) != token)
        __builtin_trap();
    if (!utf8Text(QByteArray::fromStdString(token)))
        __builtin_trap(); // a token is always UTF-8 text
}

} // namespace
} // namespace ravix::test

using namespace ravix::test;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);

    // The file's bytes: almost always the wrong tag, sometimes too short.
    if (const auto token = openToken(kKey, input))
        checkToken(*token);

    // The same bytes as the sealed text: strict Base64 of UTF-8.
    const auto fromText = tokenFromBase64(input);
    const auto fromFile = openToken(kKey, platform::AesGcm::seal(input, kKey, kNonce));
    if (fromText != fromFile)
        __builtin_trap();
    if (fromText)
        checkToken(*fromText);
    return 0;
}
