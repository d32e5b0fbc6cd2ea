#pragma once

#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api_client/APIManager.h"
#include "platform/async/BlockingWait.h"
#include "platform/async/VirtualClock.h"
#include "tests/support/FakeTokenStorage.h"
#include "tools/backend_sim/BackendSim.h"

namespace ravix::test {

// A client configured for a fresh backend simulator over HTTPS. Requests are timed by a virtual clock, so
// none times out unless the test advances it.
class SimClientTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start()) << sim.error().toStdString();
        manager.setTrustedCertificates({sim.caCertificate()});
        manager.setClock(clock);
        configure(storage);
    }

    void configure(std::shared_ptr<TokenStorage> store, bool debug = false,
            std::optional<std::string> accessToken = std::nullopt)
    {
        manager.configure(baseURL(), std::move(accessToken), std::nullopt, nullptr, OSPlatform::macOS, debug,
                std::move(store));
    }

    std::string baseURL() const { return sim.baseUrl().toString().toStdString(); }

    template <class T>
    static T run(QCoro::Task<T> task)
    {
        return platform::blockingWait(std::move(task));
    }

    // Runs the event loop until the simulator has received `count` requests.
    bool waitForRequests(std::size_t count)
    {
        return QTest::qWaitFor([&] { return sim.requests().size() >= count; }, 10000);
    }

    tools::LoggedRequest lastRequest() const
    {
        const auto all = sim.requests();
        return all.empty() ? tools::LoggedRequest{} : all.back();
    }

    static nlohmann::json bodyOf(const tools::LoggedRequest& request)
    {
        return request.body.isEmpty() ? nlohmann::json() : nlohmann::json::parse(request.body.toStdString());
    }

    // A scripted 200 answer with a JSON body and extra header fields.
    static tools::Answer ok(QByteArray body, tools::HeaderFields headers = {})
    {
        tools::Answer answer;
        answer.status = 200;
        answer.headers = std::move(headers);
        answer.headers.emplace_back("Content-Type", "application/json");
        answer.body = std::move(body);
        return answer;
    }

    tools::BackendSim sim;
    platform::VirtualClock clock;
    std::shared_ptr<FakeTokenStorage> storage = std::make_shared<FakeTokenStorage>();
    APIManager manager;
};

// The error a task fails with; fails the test when it does not fail with a NetworkError.
template <class T>
NetworkError failureOf(QCoro::Task<T> task)
{
    try {
        platform::blockingWait(std::move(task));
    } catch (const NetworkError& error) {
        return error;
    }
    ADD_FAILURE() << "the request did not fail";
    return NetworkError::downloadError("no failure");
}

} // namespace ravix::test

// Found by argument-dependent lookup: in the namespace of the type they print.
namespace ravix {

inline void PrintTo(const NetworkError& error, std::ostream* os)
{
    *os << error.what();
}

inline void PrintTo(NetworkError::Kind kind, std::ostream* os)
{
    constexpr const char* names[] = {"validError", "decodeError", "downloadError", "unauthorized"};
    *os << names[static_cast<int>(kind)];
}

} // namespace ravix
