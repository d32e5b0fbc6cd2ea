// The behaviour every keychain backend must show; linked into one test program per backend.
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/async/BlockingWait.h"
#include "tests/platform/keychain/KeychainContract.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

// Turns the expected exception into a value, so that a test can compare the kind in one EXPECT_EQ.
// An exception of another type passes through to GoogleTest. When the action throws nothing, the
// failure is recorded here, so even a caller that expects Failed, the value returned then, does
// not pass.
KeychainError::Kind failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const KeychainError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no KeychainError";
    return KeychainError::Kind::Failed;
}

// A DER certificate made at run time by the openssl tool; empty when the tool is missing.
QByteArray makeDerCertificate()
{
    // The folder and the private key in it are deleted on return, so the certificate has to be
    // read into memory before that.
    QTemporaryDir dir;
    QProcess process;
    process.start(QStringLiteral("openssl"),
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                    "1", "-subj", "/CN=vpn.example.test", "-keyout", dir.filePath("key.pem"), "-outform",
                    "DER", "-out", dir.filePath("cert.der")});
    // The wait has no time limit. It returns false when the process could not start, which is how
    // a missing tool ends in an empty result.
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return {};
    QFile file(dir.filePath("cert.der"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class KeychainContractTest : public testing::Test
{
protected:
    // A null keychain means the backend cannot run here. Skipping in SetUp keeps the test body
    // from running, so the tests may use the pointer without a check.
    void SetUp() override
    {
        keychain = makeKeychainUnderTest();
        if (!keychain)
            GTEST_SKIP() << "no session bus; scripts/test runs this with an unlocked gnome-keyring";
    }

    std::unique_ptr<Keychain> keychain;
};

TEST_F(KeychainContractTest, MissingItemReadsAsNothing)
{
    EXPECT_EQ(keychain->readPasswordBlocking("app.token", ""), std::nullopt);
    EXPECT_EQ(keychain->findCertificateBlocking("sub-1"), std::nullopt);
}

TEST_F(KeychainContractTest, AddReadDeleteKeepsBytesExactly)
{
    // The length is given because the value holds a zero byte: taken as a C string it would end
    // after 18 bytes. The 28 bytes are the 27 written ones and the literal's closing zero, so a
    // zero at the end must survive too.
    const QByteArray value("S3cret \"quoted\" \xc3\xbc\x00\xff binary", 28);
    keychain->addPasswordBlocking("app.token", "", value);
    EXPECT_EQ(keychain->readPasswordBlocking("app.token", ""), value);

    keychain->deletePasswordBlocking("app.token", "");
    EXPECT_EQ(keychain->readPasswordBlocking("app.token", ""), std::nullopt);
    // Deleting an absent item is an error of its own kind, not a silent success.
    EXPECT_EQ(failureOf([&] { keychain->deletePasswordBlocking("app.token", ""); }),
            KeychainError::Kind::ItemNotFound);
}

TEST_F(KeychainContractTest, AddRefusesAnExistingItemAndReplaceReplaces)
{
    keychain->addPasswordBlocking("com.example.app", "sub-7", "old");
    // The refused add must also leave the stored value alone, which the read after it checks.
    EXPECT_EQ(failureOf([&] { keychain->addPasswordBlocking("com.example.app", "sub-7", "new"); }),
            KeychainError::Kind::DuplicateItem);
    EXPECT_EQ(keychain->readPasswordBlocking("com.example.app", "sub-7"), "old");

    keychain->replacePasswordBlocking("com.example.app", "sub-7", "new");
    EXPECT_EQ(keychain->readPasswordBlocking("com.example.app", "sub-7"), "new");
    // Replace needs no earlier item: sub-8 does not exist yet and is created.
    keychain->replacePasswordBlocking("com.example.app", "sub-8", "created by replace");
    EXPECT_EQ(keychain->readPasswordBlocking("com.example.app", "sub-8"), "created by replace");

    keychain->deletePasswordBlocking("com.example.app", "sub-7");
    keychain->deletePasswordBlocking("com.example.app", "sub-8");
}

TEST_F(KeychainContractTest, ServiceAndAccountNameItemsApart)
{
    // These names would run into each other in a backend that joins service and account
    // carelessly: "a/b" without an account against "a" with account "b", and a service that
    // already looks like the encoded form of the first.
    keychain->replacePasswordBlocking("a/b", "", "slash in service");
    keychain->replacePasswordBlocking("a", "b", "account b");
    keychain->replacePasswordBlocking("a%2Fb", "", "encoded-looking service");
    EXPECT_EQ(keychain->readPasswordBlocking("a/b", ""), "slash in service");
    EXPECT_EQ(keychain->readPasswordBlocking("a", "b"), "account b");
    EXPECT_EQ(keychain->readPasswordBlocking("a%2Fb", ""), "encoded-looking service");
    // An empty account is a name like another, not a wildcard, so the item of account "b" must not
    // answer here.
    EXPECT_EQ(keychain->readPasswordBlocking("a", ""), std::nullopt);
    // The first pair spells out its type because the element type of the list is deduced from it;
    // bare braces alone could not be deduced.
    for (const auto& [service, account] : {std::pair{"a/b", ""}, {"a", "b"}, {"a%2Fb", ""}})
        keychain->deletePasswordBlocking(service, account);
}

TEST_F(KeychainContractTest, CertificateItemsByLabel)
{
    const QByteArray der = makeDerCertificate();
    if (der.isEmpty())
        GTEST_SKIP() << "the openssl tool could not make a certificate";

    // PEM text is refused, as the backend takes DER only.
    EXPECT_EQ(failureOf([&] { keychain->addCertificateBlocking("sub-1", "-----BEGIN CERTIFICATE-----"); }),
            KeychainError::Kind::InvalidData);
    // A valid certificate with bytes after it is refused as well, so it is not enough that the
    // data starts well. The find that follows shows that neither refused add stored something.
    EXPECT_EQ(failureOf([&] { keychain->addCertificateBlocking("sub-1", der + "trailing"); }),
            KeychainError::Kind::InvalidData);
    EXPECT_EQ(keychain->findCertificateBlocking("sub-1"), std::nullopt);

    keychain->addCertificateBlocking("sub-1", der);
    EXPECT_EQ(keychain->findCertificateBlocking("sub-1"), der);
    // A certificate does not answer for a password of the same name.
    EXPECT_EQ(keychain->readPasswordBlocking("sub-1", ""), std::nullopt);
    // The same bytes under the same label still count as a duplicate.
    EXPECT_EQ(failureOf([&] { keychain->addCertificateBlocking("sub-1", der); }),
            KeychainError::Kind::DuplicateItem);

    keychain->deleteCertificateBlocking("sub-1");
    EXPECT_EQ(keychain->findCertificateBlocking("sub-1"), std::nullopt);
    EXPECT_EQ(failureOf([&] { keychain->deleteCertificateBlocking("sub-1"); }),
            KeychainError::Kind::ItemNotFound);
}

TEST_F(KeychainContractTest, CoroutineFormsGiveTheSameResults)
{
    // Each task is run to its end before the next one is made, so the read sees the finished add.
    blockingWait(keychain->addPassword("app.cryption", "", QByteArray(32, '\x01')));
    EXPECT_EQ(blockingWait(keychain->readPassword("app.cryption", "")), QByteArray(32, '\x01'));
    blockingWait(keychain->deletePassword("app.cryption", ""));
    // The error must travel out of the coroutine and be thrown to the waiting caller, not get lost
    // in the task.
    EXPECT_THROW(blockingWait(keychain->deletePassword("app.cryption", "")), KeychainError);
}

} // namespace
} // namespace ravix::test
