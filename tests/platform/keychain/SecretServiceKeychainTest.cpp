/*
 * Runs the shared keychain contract against SecretServiceKeychain, and gives no keychain when the
 * session bus address is unset, which makes the contract's fixture skip. A further test checks
 * that items belong to the service name and not to the object that wrote them.
 */
#include <QUuid>

#include <gtest/gtest.h>

#include "platform/keychain/SecretServiceKeychain.h"
#include "tests/platform/keychain/KeychainContract.h"

using namespace ravix::platform;

namespace ravix::test {

// Each test gets its own service name, so that items of an earlier run cannot answer.
std::unique_ptr<Keychain> makeKeychainUnderTest()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return nullptr;
    return std::make_unique<SecretServiceKeychain>(
            "test.ravix." + QUuid::createUuid().toString(QUuid::WithoutBraces));
}

namespace {

TEST(SecretServiceKeychainTest, ItemIsStoredUnderTheGivenServiceName)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus; scripts/test runs this with an unlocked gnome-keyring";
    const QString service = "test.ravix." + QUuid::createUuid().toString(QUuid::WithoutBraces);
    SecretServiceKeychain writer(service);
    writer.addPasswordBlocking("app.token", "", "visible only under its service");
    // A second object does the reading, so the value cannot come from something the writer kept to
    // itself.
    EXPECT_EQ(SecretServiceKeychain(service).readPasswordBlocking("app.token", ""),
            "visible only under its service");
    // The other name begins with the writer's whole service name, so a match on the beginning
    // alone would show up here.
    EXPECT_EQ(SecretServiceKeychain(service + ".other").readPasswordBlocking("app.token", ""), std::nullopt);
    writer.deletePasswordBlocking("app.token", "");
}

} // namespace
} // namespace ravix::test
