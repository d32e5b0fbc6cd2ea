/*
 * Checks how the provider finds the DNS servers behind a local stub resolver, and how it sends
 * HTTPS requests to a pinned address while still verifying the host name. The first part writes
 * small resolver files to a temporary directory and compares the servers read from them. The
 * second runs a backend simulator on loopback and uses its request log to tell whether a
 * connection got past the TLS check.
 */
#include <QFile>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/backend_sim/BackendSim.h"
#include "tunnel_provider/provider/BackendNameResolver.h"

namespace ravix::test {
namespace {

// Comparing the written length with the text's length makes a short write count as failure. The
// file is closed when the QFile goes out of scope, so the content is in place before the resolver
// code opens it.
bool writeFile(const QString& path, const char* text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == qint64(qstrlen(text));
}

std::vector<std::string> texts(const std::vector<QHostAddress>& addresses)
{
    std::vector<std::string> result;
    result.reserve(addresses.size());
    for (const auto& address : addresses)
        result.push_back(address.toString().toStdString());
    return result;
}

// Which servers the provider asks itself: a stub's upstream list, only where resolv.conf names nothing
// but loopback servers.
TEST(StubUpstreamServers, OnlyBehindAStubOnLoopbackAndFromTheFirstListThatNamesAServer)
{
    struct Case
    {
        const char* name;
        const char* resolvConf; // nullptr: no file
        const char* resolved;   // systemd-resolved's upstream list; nullptr: none
        const char* dnsmasq;
        std::vector<std::string> servers;
    };
    const Case cases[] = {
            {"systemd-resolved", "nameserver 127.0.0.53\noptions edns0 trust-ad\nsearch lan\n",
                    "# comment\nnameserver 192.168.1.1\nnameserver fd00::1\nnameserver 127.0.0.1\n", nullptr,
                    {"192.168.1.1", "fd00::1"}},
            {"dnsmasq on ::1, no resolved list", "nameserver ::1\n", nullptr, "nameserver 10.0.0.1\n",
                    {"10.0.0.1"}},
            {"resolved's list names only loopback", "nameserver 127.0.0.53\n", "nameserver 127.0.0.1\n",
                    "nameserver 10.0.0.1\n", {"10.0.0.1"}},
            {"a server the provider reaches itself", "nameserver 192.168.1.1\n", "nameserver 10.9.9.9\n",
                    nullptr, {}},
            {"a stub beside a real server", "nameserver 127.0.0.53\nnameserver 192.168.1.1\n",
                    "nameserver 10.9.9.9\n", nullptr, {}},
            {"a stub with no known upstream", "nameserver 127.0.0.1\n", nullptr, nullptr, {}},
            {"no resolv.conf", nullptr, "nameserver 10.9.9.9\n", nullptr, {}},
            {"no nameserver line", "search lan\n# nameserver 127.0.0.1\n", "nameserver 10.9.9.9\n", nullptr,
                    {}},
    };
    for (const auto& c : cases) {
        // Each case gets a new directory, so a file that it does not write is really absent and
        // not left over from the case before.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // The order of the upstream files matters: the second is used when the first is absent or
        // names only loopback servers.
        ResolverFiles files{dir.filePath("resolv.conf"), {dir.filePath("resolved"), dir.filePath("dnsmasq")}};
        const std::pair<const char*, QString> written[] = {{c.resolvConf, files.resolvConf},
                {c.resolved, files.upstreamFiles.at(0)}, {c.dnsmasq, files.upstreamFiles.at(1)}};
        for (const auto& [text, path] : written) {
            if (text) {
                ASSERT_TRUE(writeFile(path, text));
            }
        }
        EXPECT_EQ(texts(stubUpstreamServers(files)), c.servers) << c.name;
    }
}

// A request for the pinned name goes to the pinned address, and the server is checked against the name:
// the backend's certificate names it, and a certificate that does not name it is refused.
class PinnedNameTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, so the tests take the real one from baseUrl().
        ASSERT_TRUE(sim.start(QHostAddress::LocalHost, 0, {QStringLiteral("backend.ravix.test")}))
                << sim.error().toStdString();
    }

    // Status code of GET https://<host>:<port>/ through `access`, or the network error's text.
    QString get(PinnedNameNetworkAccess& access, const QString& host)
    {
        QUrl url = sim.baseUrl();
        // Only the host is replaced; the simulator's port stays in the URL.
        url.setHost(host);
        url.setPath(QStringLiteral("/"));
        QNetworkRequest request(url);
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Trusting the simulator's CA leaves the host name as the thing that decides whether the
        // handshake succeeds.
        ssl.addCaCertificate(sim.caCertificate());
        request.setSslConfiguration(ssl);
        std::unique_ptr<QNetworkReply> reply(access.get(request));
        // qWaitFor keeps the event loop running, without which the reply could not make progress.
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 30'000))
            return QStringLiteral("no answer");
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A request that failed before an HTTP answer has no status attribute. Callers tell the
        // two results apart by the first character: a digit means a status code.
        return status.isValid() ? QString::number(status.toInt()) : reply->errorString();
    }

    // Google Test builds a new fixture for each test, so the request log starts empty every time.
    tools::BackendSim sim;
};

TEST_F(PinnedNameTest, TheNameStaysTheHostAndTheTlsPeerName)
{
    PinnedNameNetworkAccess access;
    access.pin(QStringLiteral("backend.ravix.test"), QHostAddress::LocalHost);
    // The host is given partly in capitals but pinned in lower case; it must still match, and the
    // Host header must carry the lower-case name with the port.
    const QString status = get(access, QStringLiteral("BACKEND.ravix.test"));
    ASSERT_FALSE(sim.requests().empty()) << status.toStdString();
    EXPECT_EQ(sim.requests().back().header("Host"),
            QByteArray("backend.ravix.test:") + QByteArray::number(sim.baseUrl().port()));
}

TEST_F(PinnedNameTest, AServerWhoseCertificateDoesNotNameTheHostIsRefused)
{
    PinnedNameNetworkAccess access;
    // The certificate names 127.0.0.1, where the request goes, but not this name.
    access.pin(QStringLiteral("other.ravix.test"), QHostAddress::LocalHost);
    const QString result = get(access, QStringLiteral("other.ravix.test"));
    EXPECT_TRUE(sim.requests().empty()) << result.toStdString();
    EXPECT_FALSE(result.at(0).isDigit()) << result.toStdString();

    // The same access object takes a second pin to the same address, so the name alone separates
    // the refused request from the accepted one.
    access.pin(QStringLiteral("backend.ravix.test"), QHostAddress::LocalHost);
    EXPECT_EQ(get(access, QStringLiteral("backend.ravix.test")).at(0).isDigit(), true);
    EXPECT_EQ(sim.requests().size(), 1u) << "the pin to the certificate's name gets through";
}

} // namespace
} // namespace ravix::test
