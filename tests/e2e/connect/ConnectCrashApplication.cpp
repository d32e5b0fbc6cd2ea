// The application's side of a connect and a disconnect, as a process of its own that a crash test can
// kill: the API client against backend_sim and the VPN manager over ravix-netd, run one step at a time.
// Prints a line as it reaches each step:
//   "saved"      the profile is saved with netd, nothing started; with --until saved it then stops
//                itself (SIGSTOP), so that nothing more happens before the test's kill
//   "starting"   the start is about to be asked for
//   "connected"  the tunnel is up; with --until stopping it then waits for a line on stdin
//   "stopping"   the disconnect is about to be asked for
// and then waits to be killed. Its tokens come in RAVIX_TEST_ACCESS_TOKEN and RAVIX_TEST_REFRESH_TOKEN.
//
// connect_crash_application [--netns N] --socket S --store DIR --backend URL --ca FILE --key HEX --until STEP
// (--netns: the namespace it enters, as root; --store: the base of the token and status folders, as netd
// was given it)

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "api_client/APIManager.h"
#include "platform/async/BlockingWait.h"
#include "platform/netext/client/IKEv2NetdManager.h"
#include "platform/netext/client/NetdClient.h"
#include "tests/support/FakeTokenStorage.h"
#include "testbed/hosts/E2ECommands.h"
#include "testbed/hosts/NamespacePair.h"
#include "testbed/hosts/TunnelProfiles.h"
#include "shared/KeychainStorage.h"
#include "vpn_control/VPNManager.h"
#include "vpn_control/VPNType.h"

using namespace ravix;
using namespace ravix::test;

namespace ravix::test {
namespace {

constexpr char kService[] = "SUB-DYNAMIC-0002";
constexpr int kConnectTimeoutMs = 60'000;

void say(const char* line)
{
    std::cout << line << std::endl;
}

int fail(const std::string& why)
{
    std::cerr << "connect_crash_application: " << why << std::endl;
    return 1;
}

} // namespace
} // namespace ravix::test

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    for (const char* name : {"netns", "socket", "store", "backend", "ca", "key", "until"})
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    parser.process(app);
    const QString until = parser.value("until");

    // The session bus is reached through the host's namespace: connect before entering the client's. A
    // member's process is started in the client's namespace instead (no --netns).
    QDBusConnection::sessionBus().isConnected();
    std::optional<NamespaceEntry> entry;
    if (parser.isSet("netns")) {
        entry.emplace(parser.value("netns"));
        if (!entry->ok())
            return fail(entry->error().toStdString());
    }

    const QByteArray key = QByteArray::fromHex(parser.value("key").toLatin1());
    const std::string refreshToken = qEnvironmentVariable("RAVIX_TEST_REFRESH_TOKEN").toStdString();
    auto storage = std::make_shared<FakeTokenStorage>();
    storage->stored = refreshToken;
    APIManager api;
    api.setTrustedCertificates(QSslCertificate::fromPath(parser.value("ca")));
    QNetworkAccessManager session;
    const std::string baseUrl = parser.value("backend").toStdString();
    api.configure(baseUrl, qEnvironmentVariable("RAVIX_TEST_ACCESS_TOKEN").toStdString(), std::nullopt,
            &session, OSPlatform::macOS, false, storage);

    platform::NetdClient client(parser.value("socket"));
    platform::NetdClient::setShared(&client);
    platform::IKEv2NetdManager ikev2(client);
    platform::IKEv2Manager::setShared(&ikev2);
    VPNManager::Options options;
    options.factory = makeSystemVPNBackendFactory();
    options.keychainLocation.baseFolder = QFile::encodeName(parser.value("store")).toStdString();
    VPNManager vpn(options);
    bool restored = false;
    QObject::connect(&vpn, &VPNManager::restored, [&] { restored = true; });
    vpn.setup(false,
            OpenVPNConfig("", std::nullopt, kTestAppName, kTestBundleIdentifier, baseUrl, std::nullopt,
                    OSPlatform::macOS, true, false, 0, true),
            true);
    if (!waitFor([&] { return restored; }, 20'000))
        return fail("the restore did not end");

    try {
        const auto info = platform::blockingWait(api.requestConnectInfo(
                std::string(apiTypeName(VPNType::openVPN)), kService, std::nullopt, APIVersion::v2));
        if (!info || !info->data)
            return fail("no connect info");
        platform::blockingWait(vpn.loadVPN(VPNType::openVPN, *info->data, kService, key));
        say("saved");
        if (until == QStringLiteral("saved"))
            (void)std::raise(SIGSTOP);

        say("starting");
        platform::blockingWait(vpn.startVPN(VPNType::openVPN));
        if (!waitFor([&] { return vpn.getStatus(VPNType::openVPN) == platform::VPNStatus::Connected; },
                    kConnectTimeoutMs))
            return fail("the tunnel did not come up");
        say("connected");

        if (until == QStringLiteral("stopping")) {
            std::string line;
            std::getline(std::cin, line);
            say("stopping");
            platform::blockingWait(vpn.disconnect());
        }
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    return app.exec(); // until killed
}
