/*
 * Tests how the IKEv2 certificate text is decoded, how a config is made from connect info, and how
 * Certificate writes passwords and certificates to a keychain. A MemoryKeychain stands in for the
 * real one, so a test can count the stored items or make the keychain unavailable. The fixture's
 * tests run the coroutines to their end with blockingWait and then mostly read the keychain
 * directly, so they check what was stored and not only what was returned.
 */
#include <string>

#include <gtest/gtest.h>

#include <QSslCertificate>

#include "platform/async/BlockingWait.h"
#include "platform/keychain/MemoryKeychain.h"
#include "tests/support/IKEv2TestCertificates.h"
#include "vpn_control/IKEv2Certificate.h"
#include "vpn_control/IKEv2Config.h"
#include "vpn_control/IKEv2Error.h"

namespace ravix::test {
namespace {

using platform::blockingWait;
using platform::MemoryKeychain;
using test::kOtherCertificatePem;
using test::kServerCertificatePem;

constexpr const char* kBundle = "net.ravix.RAVIX";

// SUB-1 is also the name that the fixture's password() and certificate() look up, so an install of
// a config made here can be read back through them.
IKEv2Config makeConfig(std::string cert = kServerCertificatePem, std::string password = "pa ss w0rd")
{
    return IKEv2Config{kBundle, "SUB-1", "SUB-1", "203.0.113.7", "198.51.100.1", "alice", std::move(password),
            std::move(cert)};
}

// Joins the lines that do not contain CERTIFICATE, which leaves one run of Base64. A last line
// without a line feed has end at npos; substr then clamps the huge length to the rest of the text,
// and at jumps to the size to end the loop.
std::string stripMarkers(const std::string& pem)
{
    std::string out;
    for (std::size_t at = 0; at < pem.size();) {
        const auto end = pem.find('\n', at);
        const std::string line = pem.substr(at, end - at);
        if (line.find("CERTIFICATE") == std::string::npos)
            out += line;
        at = end == std::string::npos ? pem.size() : end + 1;
    }
    return out;
}

std::string withCrLf(const std::string& pem)
{
    std::string out;
    for (char c : pem) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

TEST(IKEv2PemTest, DecodesOnlyStrictBase64AfterTheMarkersAndLineFeeds)
{
    const QByteArray der = QSslCertificate(QByteArray(kServerCertificatePem), QSsl::Pem).toDer();
    ASSERT_FALSE(der.isEmpty());
    struct Case
    {
        const char* name;
        std::string text;
        bool decodes;
    };
    // The accepted rows must yield the same bytes. A second end marker is dropped like the first,
    // while a carriage return, space or tab is not skipped and makes the whole text fail.
    const Case cases[] = {
            {"PEM with line feeds", kServerCertificatePem, true},
            {"bare Base64", stripMarkers(kServerCertificatePem), true},
            {"markers twice", std::string(kServerCertificatePem) + "-----END CERTIFICATE-----", true},
            {"CR LF line ends", withCrLf(kServerCertificatePem), false},
            {"a space inside", "MIIB fTCC", false},
            {"a tab after the end marker", std::string(kServerCertificatePem) + "\t", false},
    };
    for (const auto& c : cases) {
        const auto decoded = pemToDer(c.text);
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.name;
        if (c.decodes && decoded) {
            EXPECT_EQ(*decoded, der) << c.name;
        }
    }
}

TEST(IKEv2ConfigTest, NeedsEveryTextOfTheConnectInfoButAcceptsEmptyOnes)
{
    const ConnectModel full{"203.0.113.7", "198.51.100.1", "alice", "", kServerCertificatePem};
    const auto config = IKEv2Config::fromConnectInfo(full, "SUB-1");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->vpnName, "SUB-1");
    EXPECT_EQ(config->subID, "SUB-1");
    EXPECT_EQ(config->serverIP, "198.51.100.1");
    EXPECT_EQ(config->publicIP, "203.0.113.7");
    EXPECT_EQ(config->accessID, "alice");
    EXPECT_EQ(config->accessPW, "");
    EXPECT_FALSE(config->bundleID.empty());

    // Pointers to members let one loop clear one field at a time. The full model's password is "",
    // which is accepted above, whereas nullopt in the same field is refused here.
    std::optional<std::string> ConnectModel::*fields[] = {&ConnectModel::serverIP, &ConnectModel::publicIP,
            &ConnectModel::accessID, &ConnectModel::accessPassword, &ConnectModel::cert};
    for (auto field : fields) {
        ConnectModel missing = full;
        missing.*field = std::nullopt;
        EXPECT_FALSE(IKEv2Config::fromConnectInfo(missing, "SUB-1"));
    }
}

class CertificateTest : public ::testing::Test
{
protected:
    // The keys of the keychain begin with the kind of item, so counting a prefix shows duplicates
    // that a lookup by name would hide.
    std::size_t itemsStartingWith(const QString& prefix) const
    {
        std::size_t count = 0;
        for (const auto& [key, value] : keychain.items())
            count += key.startsWith(prefix) ? 1 : 0;
        return count;
    }

    std::optional<QByteArray> password() { return keychain.readPasswordBlocking(kBundle, "SUB-1"); }
    std::optional<QByteArray> certificate() { return keychain.findCertificateBlocking("SUB-1"); }

    // Declared before certManager, which is built from it: members are constructed in this order
    // and destroyed in reverse.
    MemoryKeychain keychain;
    Certificate certManager{keychain};
};

TEST_F(CertificateTest, InstallingTwiceLeavesOneItemOfEachKindWithTheNewValues)
{
    blockingWait(certManager.install(makeConfig(kServerCertificatePem, "first")));
    blockingWait(certManager.install(makeConfig(kOtherCertificatePem, "second")));

    EXPECT_EQ(itemsStartingWith("certificate/"), 1u);
    EXPECT_EQ(itemsStartingWith("password/"), 1u);
    EXPECT_EQ(password(), QByteArray("second"));
    EXPECT_EQ(certificate(), QSslCertificate(QByteArray(kOtherCertificatePem), QSsl::Pem).toDer());
}

TEST_F(CertificateTest, ACertificateThatCannotBeUsedStillStoresTheNewPassword)
{
    blockingWait(certManager.install(makeConfig(kServerCertificatePem, "old")));

    // Undecodable text keeps the stored certificate; bytes that are no certificate remove it.
    blockingWait(certManager.install(makeConfig(withCrLf(kServerCertificatePem), "new")));
    EXPECT_EQ(password(), QByteArray("new"));
    EXPECT_TRUE(certificate());

    blockingWait(certManager.install(makeConfig("bm90IGEgY2VydGlmaWNhdGU=", "newer")));
    EXPECT_EQ(password(), QByteArray("newer"));
    EXPECT_FALSE(certificate());
}

TEST_F(CertificateTest, AFailedCertificateAddStillReturnsTheCertificate)
{
    const QByteArray der = QSslCertificate(QByteArray(kServerCertificatePem), QSsl::Pem).toDer();
    EXPECT_EQ(blockingWait(certManager.setCertificate(der, "SUB-1")), der);
    EXPECT_EQ(blockingWait(certManager.setCertificate(der, "SUB-1")), der); // the add fails: the item exists
    // Bytes that are no certificate return nothing and add no item, so the count below stays at
    // the one from SUB-1.
    EXPECT_FALSE(blockingWait(certManager.setCertificate("not der", "SUB-2")));
    EXPECT_EQ(itemsStartingWith("certificate/"), 1u);
}

TEST_F(CertificateTest, PasswordReferenceNamesAnExistingItemOnly)
{
    // The inner catch checks the kind and rethrows, so EXPECT_THROW still sees the exception;
    // without the throw it would report that none came.
    EXPECT_THROW(
            {
                try {
                    blockingWait(certManager.passwordReference(kBundle, "SUB-1"));
                } catch (const IKEv2Error& error) {
                    EXPECT_EQ(error.kind(), IKEv2Error::Case::keychainGetPassword);
                    throw;
                }
            },
            IKEv2Error);

    EXPECT_EQ(blockingWait(certManager.setPassword(kBundle, "SUB-1", "")), QByteArray(""));
    EXPECT_EQ(password(), QByteArray("")); // an empty password is a zero-length value
    // The reference is not the password itself: resolveReference needs the keychain to turn it
    // back into the value.
    const auto reference = blockingWait(certManager.passwordReference(kBundle, "SUB-1"));
    ASSERT_TRUE(reference);
    EXPECT_EQ(blockingWait(Certificate::resolveReference(keychain, *reference)), QByteArray(""));
}

TEST_F(CertificateTest, AnUnusableKeychainFailsThePasswordWrite)
{
    // A failed password write ends install with an exception, unlike an unusable certificate,
    // which the tests above let pass.
    keychain.unavailable = true;
    try {
        blockingWait(certManager.install(makeConfig()));
        FAIL() << "install succeeded";
    } catch (const IKEv2Error& error) {
        EXPECT_EQ(error.kind(), IKEv2Error::Case::keychainSetPassword);
    }
}

} // namespace
} // namespace ravix::test
