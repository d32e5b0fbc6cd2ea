#include <gtest/gtest.h>

#include <string>

#include "openvpn_adapter/TlsCipherList.h"

namespace ravix::test {
namespace {

using Kind = TlsCipherList::Kind;

// The judge on lists as written, without the line rules' filter in front of it.
TEST(TlsCipherList, WeakIsWhatOpenSSLWouldOffer)
{
    struct Row
    {
        const char* list;
        Kind kind;
        const char* weakness; // nullptr: not weak
    };
    // clang-format off
    const Row rows[] = {
        {"DEFAULT",                              Kind::Tls12, nullptr},
        {"HIGH:!aNULL:@SECLEVEL=2",              Kind::Tls12, nullptr},
        {"eNULL:aNULL:@SECLEVEL=1",              Kind::Tls12, nullptr}, // listed, never offered at level 1
        {"NoSuchSuite",                          Kind::Tls12, nullptr}, // openvpn fails to start on it
        {"@SECLEVEL=0",                          Kind::Tls12, "security level below 1"},
        {"DEFAULT:@SECLEVEL=0",                  Kind::Tls12, "security level below 1"},
        {"DEFAULT@SECLEVEL=0",                   Kind::Tls12, "security level below 1"},
        {"eNULL@SECLEVEL=0",                     Kind::Tls12, "security level below 1"},
        {"ALL;@SECLEVEL=0@STRENGTH",             Kind::Tls12, "security level below 1"},
        {"TLS_AES_256_GCM_SHA384",               Kind::Tls13, nullptr},
        {"TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256", Kind::Tls13, nullptr},
    };
    // clang-format on
    for (const auto& row : rows) {
        const auto weakness = TlsCipherList::weakness(row.list, row.kind);
        if (!row.weakness) {
            EXPECT_FALSE(weakness) << row.list << ": " << weakness.value_or("");
            continue;
        }
        ASSERT_TRUE(weakness) << row.list;
        EXPECT_NE(weakness->find(row.weakness), std::string::npos) << row.list << ": " << *weakness;
    }
}

} // namespace
} // namespace ravix::test
