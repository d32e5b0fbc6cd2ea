#include <gtest/gtest.h>

#include "platform/keychain/SecretServiceKeychain.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

// With a session bus address that leads nowhere, every operation must fail with a clear error, not
// crash, hang or fall back to a plaintext file. The program is its own: the bus address is read once.
TEST(KeychainNoBusTest, EveryOperationFailsAsUnavailable)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ravix-test-bus");
    SecretServiceKeychain keychain("test.ravix.nobus");
    const std::vector<std::pair<const char*, std::function<void()>>> operations{
            {"read", [&] { keychain.readPasswordBlocking("app.token", ""); }},
            {"add", [&] { keychain.addPasswordBlocking("app.token", "", "secret"); }},
            {"replace", [&] { keychain.replacePasswordBlocking("app.token", "", "secret"); }},
            {"delete", [&] { keychain.deletePasswordBlocking("app.token", ""); }},
    };
    for (const auto& [name, operation] : operations) {
        try {
            operation();
            ADD_FAILURE() << name << ": no error";
        } catch (const KeychainError& error) {
            EXPECT_EQ(error.kind(), KeychainError::Kind::Unavailable) << name << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find("secret service"), std::string::npos) << error.what();
            EXPECT_EQ(std::string(error.what()).find("secret\""), std::string::npos);
        }
    }
}

} // namespace
} // namespace ravix::test
