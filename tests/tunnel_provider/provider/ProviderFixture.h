#pragma once

#include <QFutureWatcher>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/APIManager.h"
#include "platform/async/VirtualClock.h"
#include "platform/log/Log.h"
#include "tests/support/BackendRequests.h"
#include "tunnel_provider/provider/BackendNameResolver.h"
#include "tests/support/FakeTunnelAdapter.h"
#include "tests/support/FakeTunnelPlatform.h"
#include "tests/support/FakeTunnelReachability.h"
#include "tools/backend_sim/BackendSim.h"
#include "shared/KeychainStorage.h"
#include "tunnel_provider/provider/PacketTunnelProvider.h"

namespace ravix::test {

inline constexpr char kStaticService[] = "SUB-STATIC-0001";
inline constexpr char kDynamicService[] = "SUB-DYNAMIC-0002";
inline constexpr char kEndedService[] = "SUB-ENDED-0003";
inline constexpr char kDevice[] = "02:00:5e:00:00:01";
inline constexpr char kProfile[] = "client\nremote 192.0.2.1 1194\nauth-user-pass\n";

// A provider with a fake engine, reachability and platform, its own API client against a fresh
// backend simulator over HTTPS, a token file sealed with a test key, and its waits in virtual time
// (the client's time-outs on a clock of their own that nothing moves).
class ProviderFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::Log::installQtMessageHandler(); // the provider's own lines (qCWarning) reach `log` too
        ASSERT_TRUE(sim.start()) << sim.error().toStdString();
        api.setTrustedCertificates({sim.caCertificate()});
        api.setClock(apiClock);
        ASSERT_TRUE(storeDir.isValid());
        location.baseFolder = storeDir.path().toStdString();
        location.folderName = "net.ravix.RAVIX";
        const auto tokens = sim.issueTokens();
        KeychainStorage writer(location);
        writer.initialize("RAVIX", "group.net.ravix.RAVIX", key, false);
        writer.saveToken(tokens.refreshToken.toStdString());
        auto& info = sim.data().connectInfo["ovpn"];
        info.cert = kProfile;
        info.accessID = "member-1";
        info.accessPassword = "secret-pw";
        useService(kStaticService);
    }

    void TearDown() override
    {
        provider.reset();
        // The provider asks the backend through its own access (a name it may pin): a request of a start
        // left running ends with its answer there too.
        EXPECT_TRUE(QTest::qWaitFor(
                [] {
                    QNetworkAccessManager* access = PinnedNameNetworkAccess::shared();
                    return access->findChildren<QNetworkReply*>().isEmpty()
                            && access->findChildren<QFutureWatcherBase*>().isEmpty(); // answers being read
                },
                10000))
                << "a backend request of the provider outlived the test";
        // A start left running ends with its request, before the client it asked through goes.
        EXPECT_TRUE(backendRequestsEnded()) << "a backend request outlived the test";
    }

    void useService(const std::string& subID, std::int64_t secAutoConnect = 7)
    {
        platform::TunnelProviderProtocol protocol;
        protocol.serverAddress = "192.0.2.1";
        protocol.providerBundleIdentifier = "net.ravix.RAVIX.systemextension";
        protocol.providerConfiguration =
                platform::Json{{"subID", subID}, {"secAutoConnect", secAutoConnect}, {"isDebugMode", true},
                        {"isSystemextension", true}, {"baseURL", sim.baseUrl().toString().toStdString()},
                        {"cryptionKey", {{"base64", key.toBase64().toStdString()}}}, {"appName", "RAVIX"},
                        {"os", "mac"}};
        fakePlatform.protocol = protocol;
    }

    PacketTunnelProvider& makeProvider()
    {
        PacketTunnelProviderEnvironment environment;
        environment.platform = &fakePlatform;
        environment.makeAdapter =
                makeAdapter ? makeAdapter : [this] { return std::make_unique<FakeTunnelAdapter>(engine); };
        environment.reachability = std::make_unique<FakeTunnelReachability>(reachability);
        environment.apiManager = &api;
        environment.clock = &clock;
        environment.storeLocation = location;
        environment.deviceIdentifier = [this] { return deviceID; };
        environment.bundleIdentifier = "net.ravix.RAVIX.systemextension";
        provider = std::make_unique<PacketTunnelProvider>(std::move(environment));
        QObject::connect(provider.get(), &PacketTunnelProvider::statusChanged, provider.get(), [this] {
            statuses.push_back(provider->status() ? provider->status()->toJson().dump() : "none");
        });
        return *provider;
    }

    void start()
    {
        if (!provider)
            makeProvider();
        provider->startTunnel(platform::Json::object(), [this](std::optional<platform::ProviderError> error) {
            completions.push_back(std::move(error));
        });
    }

    // Runs the event loop, moving virtual time to the next wait whenever the provider sleeps, until
    // `done` holds.
    bool drive(const std::function<bool()>& done, int timeoutMs = 15000)
    {
        return QTest::qWaitFor(
                [&] {
                    if (done())
                        return true;
                    if (clock.pendingSleeps() > 0)
                        clock.advanceToNextDeadline();
                    return done();
                },
                timeoutMs);
    }

    bool driveToCompletion()
    {
        return drive([&] { return !completions.empty() || fakePlatform.exitStatus; });
    }

    // The provider's answer to an app message; nullopt for "no answer".
    std::optional<QByteArray> send(const QByteArray& message)
    {
        std::optional<std::optional<QByteArray>> reply;
        provider->handleAppMessage(message,
                platform::AppMessageCompletion(
                        [&](std::optional<QByteArray> answer) { reply = std::move(answer); }));
        EXPECT_TRUE(reply.has_value()) << "every message gets exactly one reply";
        return reply ? *reply : std::nullopt;
    }

    std::optional<std::string> statusFile()
    {
        KeychainStorage reader(location);
        return reader.getStatus();
    }

    // "GET /api/v1/app/restart/status" and so on, oldest first.
    std::vector<std::string> requestLines() const
    {
        std::vector<std::string> lines;
        for (const auto& request : sim.requests())
            lines.push_back((request.method + " " + request.path).toStdString());
        return lines;
    }

    // A line at warning level (outside debug mode as well) that holds `text`.
    bool warned(std::string_view text) const
    {
        for (const auto& entry : log.entries()) {
            if (entry.level == platform::LogLevel::Warning && entry.text.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    int requestCount(const std::string& line) const
    {
        int n = 0;
        for (const auto& l : requestLines())
            n += l == line;
        return n;
    }

    static std::string connecting(const char* step, int count)
    {
        return nlohmann::ordered_json{{"connecting", {{"step", step}, {"count", count}}}}.dump();
    }

    tools::BackendSim sim;
    platform::VirtualClock apiClock;
    APIManager api;
    platform::VirtualClock clock;
    FakeTunnelPlatform fakePlatform;
    FakeTunnelAdapter::Shared engine;
    std::function<std::unique_ptr<TunnelAdapter>()> makeAdapter; // empty: a FakeTunnelAdapter on `engine`
    FakeTunnelReachability::Shared reachability;
    QTemporaryDir storeDir;
    KeychainStorage::Location location;
    QByteArray key = QByteArray(32, 'k');
    std::optional<std::string> deviceID = kDevice;
    platform::LogCapture log;
    std::unique_ptr<PacketTunnelProvider> provider;
    std::vector<std::string> statuses;
    std::vector<std::optional<platform::ProviderError>> completions;
};

} // namespace ravix::test
