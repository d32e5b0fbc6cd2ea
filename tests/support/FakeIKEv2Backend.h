/*
 * Keeps an IKEv2 tunnel as plain fields of a FakeIKEv2System that back-ends hold by shared
 * pointer, so the status one back-end leaves is what the next one reads. Every coroutine passes
 * through call() before it touches that state, so a scripted failure leaves the system as it was.
 * Nothing here awaits, so a task is finished by the time its caller receives it.
 */
#pragma once

#include <QDateTime>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vpn_control/VPNManagerBackends.h"

namespace ravix::test {

// The IKEv2 side of the fakes: one system tunnel whose status all IKEv2 fakes share.
struct FakeIKEv2System
{
    platform::VPNStatus status = platform::VPNStatus::Invalid;
    platform::VPNStatus statusAfterStart = platform::VPNStatus::Connected;
    std::optional<std::string> profileName;
    // Written by start() alone: stop() and stopAndRemove() change the status and leave this date
    // in place.
    std::optional<QDateTime> connectedDate;
    QDateTime connectedDateAtStart = QDateTime::fromSecsSinceEpoch(1'800'000'100); // what a start records
};

// An IKEv2 back-end in memory; logs "ikev2.<call>" to the shared log, `failures` makes a call throw.
class FakeIKEv2Backend final : public IKEv2Backend
{
public:
    FakeIKEv2Backend(std::optional<ConnectModel> madeWith, std::optional<std::string> subID,
            std::shared_ptr<FakeIKEv2System> system, std::shared_ptr<std::vector<std::string>> log)
        : madeWith(std::move(madeWith))
        , madeForSubID(std::move(subID))
        , m_system(std::move(system))
        , m_log(std::move(log))
    {
    }

    std::optional<ConnectModel> madeWith;
    std::optional<std::string> madeForSubID;
    std::optional<ConnectModel> saved;
    // Keyed by the bare method name, such as "start", without the log's "ikev2." prefix. An entry
    // is not used up: the call keeps throwing until the test erases it.
    std::map<std::string, std::exception_ptr> failures;

    QCoro::Task<> saveProfile(ConnectModel connectInfo, std::string subID, Token) override
    {
        call("saveProfile");
        saved = std::move(connectInfo);
        m_system->profileName = std::move(subID);
        // Only Invalid moves on; saving while the tunnel is Connected leaves it Connected.
        if (m_system->status == platform::VPNStatus::Invalid)
            m_system->status = platform::VPNStatus::Disconnected;
        co_return;
    }
    QCoro::Task<> start(Token) override
    {
        call("start");
        m_system->status = m_system->statusAfterStart;
        m_system->connectedDate = m_system->connectedDateAtStart;
        co_return;
    }
    QCoro::Task<> stop(Token) override
    {
        call("stop");
        m_system->status = platform::VPNStatus::Disconnected;
        co_return;
    }
    QCoro::Task<> stopAndRemove(Token) override
    {
        call("stopAndRemove");
        m_system->status = platform::VPNStatus::Invalid;
        m_system->profileName.reset();
        co_return;
    }
    QCoro::Task<> waitDisconnected(Token) override
    {
        call("waitDisconnected");
        co_return;
    }
    QCoro::Task<> remove(int, Token) override
    {
        // Logs only; the shared status and profile name survive, unlike in stopAndRemove().
        call("remove");
        co_return;
    }
    QCoro::Task<> disableProfile(int, bool, Token) override
    {
        call("disableProfile");
        co_return;
    }
    QCoro::Task<std::optional<platform::VPNStatus>> getStatus(int, Token) override
    {
        call("getStatus");
        co_return m_system->status;
    }
    std::optional<std::string> getProfileName() override { return m_system->profileName; }
    std::optional<QDateTime> getConnectionTime() override { return m_system->connectedDate; }

private:
    void call(const std::string& name)
    {
        // Logged before the throw, so the log shows failed attempts too. From a coroutine the
        // exception reaches the caller when it awaits the task.
        m_log->push_back("ikev2." + name);
        if (const auto failure = failures.find(name); failure != failures.end())
            std::rethrow_exception(failure->second);
    }

    std::shared_ptr<FakeIKEv2System> m_system;
    std::shared_ptr<std::vector<std::string>> m_log;
};

} // namespace ravix::test
