/*
 * Runs KeyChainManager against the secret service of the running session, to show that tokens and
 * keys really reach it and can be read back. A test writes or deletes through one manager, waits
 * for flush, then builds a second manager with restart and checks what that one loads. The two
 * managers share only the keychain and the token folder, so an answer from the second cannot come
 * from the first one's memory. Where no service answers, SetUp skips the test.
 */
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include "RAVIX/core/Storage/KeyChainManager.h"
#include "platform/async/BlockingWait.h"
#include "platform/keychain/SecretServiceKeychain.h"

namespace ravix::test {
namespace {

template <typename T>
T wait(QCoro::Task<T> task)
{
    // The task is held by value, so it stays alive until the blocking wait has its result.
    return platform::blockingWait(task);
}

// The keychain items against the session's secret service. Each test uses a service name of its
// own and removes its items at the end.
class KeyChainManagerSecretServiceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The item need not exist, as a missing one reads as nothing. Only an unreachable service
        // skips; another keychain error is rethrown and fails the test.
        try {
            wait(keychain.readPassword("probe", ""));
        } catch (const platform::KeychainError& error) {
            if (error.kind() == platform::KeychainError::Kind::Unavailable)
                GTEST_SKIP() << "no secret service in this session: " << error.what();
            throw;
        }
    }

    void TearDown() override
    {
        // These names follow from the bundle identifier and display name in options(), so a change
        // there must be made here too. TearDown also runs after a skip, when the deletes may
        // throw.
        for (const char* name : {"RAVIX.token", "net.ravix.it.cryption", "RAVIX.deviceID"}) {
            try {
                wait(keychain.deletePassword(name, ""));
            } catch (const platform::KeychainError&) {
                // not there: nothing to clean
            }
        }
    }

    KeyChainManager::Options options() const
    {
        return {.bundleIdentifier = "net.ravix.it",
                .displayName = std::string("RAVIX"),
                .tokenBaseFolder = m_base.path().toStdString()};
    }

    // What a fresh start of the application finds.
    std::unique_ptr<KeyChainManager> restart()
    {
        auto next = std::make_unique<KeyChainManager>(keychain, options());
        wait(next->load());
        return next;
    }

    QTemporaryDir m_base;
    // The process id keeps test processes running at the same time off each other's items.
    platform::SecretServiceKeychain keychain{"net.ravix.keychain-test-" + QString::number(::getpid())};
};

TEST_F(KeyChainManagerSecretServiceTest, MissingItemReadsAsNothing)
{
    const auto manager = restart();
    EXPECT_EQ(manager->getToken(), std::nullopt);
    EXPECT_EQ(manager->cryptionKey(), std::nullopt);
    EXPECT_EQ(wait(keychain.readPassword("RAVIX.token", "")), std::nullopt);
}

TEST_F(KeyChainManagerSecretServiceTest, ReplaceReplacesAndSurvivesARestart)
{
    KeyChainManager manager(keychain, options());
    manager.setToken("rt-first");
    manager.setToken("rt-second");
    const SymmetricKey key = CryptionManager::makeKey();
    manager.saveCryptionKey(CryptionManager::makeKey());
    manager.saveCryptionKey(key);
    wait(manager.flush());

    const auto next = restart();
    EXPECT_EQ(next->getToken(), "rt-second");
    EXPECT_EQ(next->cryptionKey(), CryptionManager::keyData(key));
}

TEST_F(KeyChainManagerSecretServiceTest, DeleteDeletes)
{
    KeyChainManager manager(keychain, options());
    manager.setToken("rt");
    manager.saveCryptionKey(CryptionManager::makeKey());
    wait(manager.flush());
    manager.deleteToken();
    manager.deleteCryptionKey();
    // The earlier flush put both items in the service, so these deletes have something to remove.
    wait(manager.flush());

    const auto next = restart();
    EXPECT_EQ(next->getToken(), std::nullopt);
    EXPECT_EQ(next->cryptionKey(), std::nullopt);
}

} // namespace
} // namespace ravix::test
