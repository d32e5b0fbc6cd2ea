#include "openvpn_adapter/TlsCipherList.h"

#include <openssl/objects.h>
#include <openssl/ssl.h>

#include <memory>
#include <vector>

namespace ravix {

namespace {

// Below this, OpenSSL itself calls a suite export grade (40 and 56 bits).
constexpr int kMinimumBits = 80;

struct ContextFree
{
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct ConnectionFree
{
    void operator()(SSL* connection) const { SSL_free(connection); }
};

// openvpn takes the standard names with dashes ("TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384") and hands
// OpenSSL its own names for them; so does the judge, for those OpenSSL knows.
std::string openSslNames(std::string_view list)
{
    std::string result;
    std::size_t start = 0;
    while (start <= list.size()) {
        auto end = list.find(':', start);
        if (end == std::string_view::npos)
            end = list.size();
        std::string item(list.substr(start, end - start));
        if (item.starts_with("TLS-") && item.find("-WITH-") != std::string::npos) {
            std::string standard = item;
            for (char& c : standard)
                c = c == '-' ? '_' : c;
            const std::string name = OPENSSL_cipher_name(standard.c_str());
            if (name != "(NONE)")
                item = name;
        }
        if (!result.empty())
            result += ':';
        result += item;
        start = end + 1;
    }
    return result;
}

} // namespace

std::optional<std::string> TlsCipherList::weakness(std::string_view list, Kind kind)
{
    const std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_client_method()));
    if (!context)
        return "OpenSSL could not judge the list";
    const std::string given(list);
    // A list OpenSSL refuses leaves its context as it was but for a security level it read on its way.
    if (kind == Kind::Tls12)
        SSL_CTX_set_cipher_list(context.get(), openSslNames(given).c_str());
    else
        SSL_CTX_set_ciphersuites(context.get(), given.c_str());
    if (SSL_CTX_get_security_level(context.get()) < 1)
        return "OpenSSL would lower the security level below 1";
    const std::unique_ptr<SSL, ConnectionFree> connection(SSL_new(context.get()));
    if (!connection)
        return "OpenSSL could not judge the list";
    // The suites a handshake would offer: those of the list that the security level and versions allow.
    STACK_OF(SSL_CIPHER)* offered = SSL_get1_supported_ciphers(connection.get());
    std::optional<std::string> why;
    for (int i = 0; offered && i < sk_SSL_CIPHER_num(offered) && !why; ++i) {
        const SSL_CIPHER* suite = sk_SSL_CIPHER_value(offered, i);
        const std::string name = SSL_CIPHER_get_name(suite);
        if (SSL_CIPHER_get_cipher_nid(suite) == NID_undef)
            why = "OpenSSL would offer " + name + ", which does not encrypt";
        else if (SSL_CIPHER_get_auth_nid(suite) == NID_auth_null)
            why = "OpenSSL would offer " + name + ", which authenticates no server";
        else if (SSL_CIPHER_get_bits(suite, nullptr) < kMinimumBits)
            why = "OpenSSL would offer " + name + ", of export strength";
    }
    sk_SSL_CIPHER_free(offered);
    return why;
}

} // namespace ravix
