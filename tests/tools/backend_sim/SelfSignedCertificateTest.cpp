/*
 * Makes certificates in memory and inspects them through Qt: the first test looks at the names,
 * key type and expiry of one certificate, the second compares two made for the same address.
 */
#include "tools/backend_sim/SelfSignedCertificate.h"

#include <QSslKey>

#include <gtest/gtest.h>

using ravix::tools::SelfSignedCertificate;

namespace ravix::test {
namespace {

TEST(SelfSignedCertificate, NamesLoopbackAndTheListenAddress)
{
    QString error;
    // An address other than loopback, so that finding it below proves the argument was used in
    // addition to the fixed names.
    const auto made = SelfSignedCertificate::make(QHostAddress(QStringLiteral("10.99.0.1")), &error);
    ASSERT_TRUE(made) << error.toStdString();
    const auto names = made->certificate.subjectAlternativeNames();
    EXPECT_TRUE(names.values(QSsl::DnsEntry).contains(QStringLiteral("localhost")));
    const auto addresses = names.values(QSsl::IpAddressEntry);
    EXPECT_TRUE(addresses.contains(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(addresses.contains(QStringLiteral("10.99.0.1"))) << "a simulator in a test's namespace";
    EXPECT_TRUE(made->certificate.isSelfSigned());
    EXPECT_EQ(made->key.type(), QSsl::PrivateKey);
    EXPECT_GT(made->certificate.expiryDate(), QDateTime::currentDateTime());
}

TEST(SelfSignedCertificate, EachStartMakesANewKey)
{
    const auto a = SelfSignedCertificate::make(QHostAddress::LocalHost);
    const auto b = SelfSignedCertificate::make(QHostAddress::LocalHost);
    // Fatal, because both results are dereferenced next.
    ASSERT_TRUE(a && b);
    // The DER form compares the key material itself. With equal arguments, a cached or fixed key
    // would show up here.
    EXPECT_NE(a->certificate.publicKey().toDer(), b->certificate.publicKey().toDer());
    EXPECT_NE(a->certificate.serialNumber(), b->certificate.serialNumber());
}

} // namespace
} // namespace ravix::test
