/*
 * Builds everything a connection attempt needs and records what it does. SetUp() starts the
 * backend simulator, gives the API client tokens from it, makes a VPNManager over a fake factory
 * and puts ConnectVPN on top, in that order because each step uses the one before. A test calls
 * runAttempt() and then looks at two records: the requests the simulator saw, and the lines
 * record() made from event bus notifications. The VPNManager and driveUntil() share one virtual
 * clock, which is how the manager's sleeps end without real waiting.
 */
#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api_client/APIManager.h"
#include "platform/async/VirtualClock.h"
#include "platform/events/EventBus.h"
#include "tests/support/DriveUntil.h"
#include "tests/support/FakeTokenStorage.h"
#include "tests/support/FakeVPNBackendFactory.h"
#include "tools/backend_sim/BackendSim.h"
#include "vpn_control/ConnectVPN.h"
#include "vpn_control/VPNManager.h"
#include "vpn_control/VPNNotifications.h"

namespace ravix::test {

inline constexpr char kTestBundleIdentifier[] = "net.ravix.scenario";
inline constexpr char kDeviceID[] = "a4:83:e7:12:0b:5c";

// A connection attempt against the backend simulator (real HTTPS, real API client) over fake tunnel
// back-ends. The VPN code waits on a virtual clock that the fixture moves on whenever somebody sleeps;
// the API client keeps real time-outs, which a local simulator never reaches.
class ScenarioFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT leaves SetUp() early with `vpn` and `connect` still null; googletest
        // then skips the test body, so nothing dereferences them.
        ASSERT_TRUE(storeBase.isValid());
        ASSERT_TRUE(sim.start()) << sim.error().toStdString();
        // The client has to trust the simulator's CA before its first HTTPS request, or the
        // handshake would fail.
        api.setTrustedCertificates({sim.caCertificate()});
        const auto tokens = sim.issueTokens();
        // The refresh token reaches the client through the storage and the access token as an
        // argument. Both come from the same issueTokens() call, so they belong to one session.
        storage->stored = tokens.refreshToken.toStdString();
        api.configure(sim.baseUrl().toString().toStdString(), tokens.accessToken.toStdString(), std::nullopt,
                nullptr, OSPlatform::macOS, false, storage);

        VPNManager::Options options;
        options.factory = factory;
        options.clock = &clock;
        options.keychainLocation.baseFolder = storeBase.path().toStdString();
        options.bundleIdentifier = [] { return std::optional<std::string>(kTestBundleIdentifier); };
        options.extensionClient = extensionClient;
        vpn = std::make_unique<VPNManager>(options);
        // This key is 32 bytes of 'k', while runAttempt() passes 32 bytes of 'n' by default, so
        // the two can be told apart.
        vpn->openVPNCofig = OpenVPNConfig("", std::nullopt, "RAVIX", kTestBundleIdentifier,
                sim.baseUrl().toString().toStdString(), QByteArray(32, 'k'), OSPlatform::macOS, true, true, 0,
                false);

        for (const char* name : {VPNNotification::connectVPNStatus, VPNNotification::completeVPN,
                     VPNNotification::listReset}) {
            bus.subscribe(
                    name, &receiver, [this](const platform::EventBus::Event& event) { record(event); },
                    platform::EventBus::Delivery::Immediate);
        }
        // The device ID is read through the member at each call, so a test can change or clear
        // `deviceID` after SetUp().
        connect = std::make_unique<ConnectVPN>(
                *vpn, api, [this] { return deviceID; }, &bus);
    }

    // A service as the service list hands it to the attempt.
    static ServiceModel service(const std::string& subID, std::optional<std::string> type,
            std::optional<std::string> publicIP)
    {
        // `subID` is set in each model made here, and runAttempt() relies on that; the type and
        // the public IP may be missing.
        ServiceModel model;
        model.subID = subID;
        model.serviceType = std::move(type);
        model.publicIP = std::move(publicIP);
        model.serviceEndedYn = "N";
        return model;
    }

    // Runs the event loop, moving virtual time on to the next deadline whenever somebody sleeps,
    // until `done` holds. False after 20 seconds of real time.
    bool driveUntil(const std::function<bool()>& done) { return test::driveUntil(clock, done); }

    bool runAttempt(VPNType type, ServiceModel model, std::optional<QByteArray> key = QByteArray(32, 'n'))
    {
        // `model.subID` must hold a value, because it is dereferenced here. A true result says
        // only that the attempt ended, not that it connected; the outcome has to be read from
        // `notifications` or from the requests.
        connect->start(type, *model.subID, model, std::move(key));
        return driveUntil([this] { return !connect->isRunning(); });
    }

    std::vector<std::string> requestPaths() const
    {
        std::vector<std::string> paths;
        for (const auto& request : sim.requests())
            paths.push_back(request.method.toStdString() + " " + request.path.toStdString());
        return paths;
    }

    std::vector<nlohmann::json> errorReports() const
    {
        std::vector<nlohmann::json> reports;
        for (const auto& request : sim.requests()) {
            if (request.path == "/api/v1/app/error")
                reports.push_back(nlohmann::json::parse(request.body.toStdString()));
        }
        return reports;
    }

    int countRequests(const std::string& methodAndPath) const
    {
        // The whole text must match, so "GET /a" does not count a request for "GET /a/b".
        int n = 0;
        for (const auto& path : requestPaths())
            n += path == methodAndPath ? 1 : 0;
        return n;
    }

    // "Connect_VPN_Status connecting", "Connect_VPN_Status disconnected failur=failReset",
    // "Connect_VPN_Status disconnected error", "Complete_VPN true 1.2.3.4", "List_Reset".
    void record(const platform::EventBus::Event& event)
    {
        std::string line = event.name.toStdString();
        if (event.name == VPNNotification::connectVPNStatus) {
            // The enum's number is the index, so this list must keep the order of
            // ConnectVPNStatus: 0 prints "disconnecting" and 3 prints "connected".
            constexpr const char* names[] = {"disconnecting", "disconnected", "connecting", "connected"};
            line += std::string(" ") + names[static_cast<int>(event.object.value<ConnectVPNStatus>())];
            if (event.userInfo.contains(VPNNotification::failurKey))
                line += " failur="
                        + event.userInfo.value(VPNNotification::failurKey).toString().toStdString();
            if (event.userInfo.contains(VPNNotification::errorKey))
                line += " error";
        } else if (event.name == VPNNotification::completeVPN) {
            line += event.object.toBool() ? " true" : " false";
            // A missing key and an empty address both add nothing here. The marker below tells
            // them apart: "Complete_VPN true " for an empty address, "Complete_VPN true <no
            // publicIP>" for a missing one.
            line += " " + event.userInfo.value(VPNNotification::publicIPKey).toString().toStdString();
            if (!event.userInfo.contains(VPNNotification::publicIPKey))
                line += "<no publicIP>";
        }
        notifications.push_back(line);
    }

    // The order of the members matters: they are destroyed from the last to the first, so
    // `connect` goes before the bus, the manager and the API client it was given, and `vpn` goes
    // before the clock it sleeps on.
    QTemporaryDir storeBase;
    tools::BackendSim sim;
    std::shared_ptr<FakeTokenStorage> storage = std::make_shared<FakeTokenStorage>();
    APIManager api;
    platform::VirtualClock clock;
    std::shared_ptr<FakeVPNBackendFactory> factory = std::make_shared<FakeVPNBackendFactory>();
    std::unique_ptr<VPNManager> vpn;
    platform::EventBus bus;
    QObject receiver;
    std::vector<std::string> notifications;
    std::optional<std::string> deviceID = std::string(kDeviceID);
    std::unique_ptr<ConnectVPN> connect;
    platform::NetdClient* extensionClient = nullptr; // set before SetUp() to answer activations
};

} // namespace ravix::test
