// An OpenVPN profile from the backend. The checker never fails other than by refusing it, and the text
// it writes for openvpn is itself a profile it accepts, read back to the same directives and blocks:
// what openvpn reads is what was checked.

#include "openvpn_adapter/ProfileSanitizer.h"
#include "tests/fuzz/FuzzInput.h"

using namespace ravix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto result = ProfileSanitizer::sanitize(test::fuzz::bytes(data, size));
    if (result.profile.has_value() == !result.error.empty())
        __builtin_trap();
    if (!result.profile)
        return 0;
    const QByteArray text = result.profile->text();
    const auto again = ProfileSanitizer::sanitize(text);
    if (!again.profile)
        __builtin_trap(); // openvpn would read a profile we refuse
    if (again.profile->items != result.profile->items || again.profile->autologin != result.profile->autologin
            || again.profile->redirectGateway != result.profile->redirectGateway
            || again.profile->redirectGatewayIPv6 != result.profile->redirectGatewayIPv6
            || again.profile->receivesCompression != result.profile->receivesCompression
            || again.profile->tlsVersionMin != result.profile->tlsVersionMin
            || again.profile->servers != result.profile->servers
            || again.profile->resolveRetrySeconds != result.profile->resolveRetrySeconds
            || again.profile->randomHostname != result.profile->randomHostname)
        __builtin_trap();
    if (again.profile->text() != text)
        __builtin_trap();
    return 0;
}
