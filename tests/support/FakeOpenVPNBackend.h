/*
 * Plays an OpenVPN back-end from values the test fills in beforehand. initilize() copies
 * `profiles` into `loaded` and picks `selected`; later calls work on that copy, so `profiles`
 * stays as the test wrote it. Each logged call goes through call() before it changes state, so a
 * scripted failure changes nothing. Only initilize() can suspend, and only when a hold is set.
 */
#pragma once

#include <QDateTime>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vpn_control/VPNManagerBackends.h"

namespace ravix::test {

// An OpenVPN back-end in memory. Appends every call to a log it shares with the other fakes
// ("openvpn.start", "openvpn.message(status)" ...); `failures` makes a call (by that name without
// the prefix) throw; status answers are taken from `statusAnswers`, then `lastStatusAnswer` forever.
class FakeOpenVPNBackend final : public OpenVPNBackend
{
public:
    FakeOpenVPNBackend(std::optional<OpenVPNConfig> madeWith, std::shared_ptr<std::vector<std::string>> log)
        : madeWith(std::move(madeWith))
        , m_log(std::move(log))
    {
    }

    std::optional<OpenVPNConfig> madeWith;
    std::optional<OpenVPNConfig> configured;
    std::vector<TunnelProfileState> profiles; // what a load finds
    // Empty until the first load; stopAndRemove() leaves an empty list instead, so "not loaded
    // yet" and "none left" can be told apart.
    std::optional<std::vector<TunnelProfileState>> loaded;
    std::optional<TunnelProfileState> selected;
    platform::VPNStatus statusAfterStart = platform::VPNStatus::Connected;
    QDateTime connectedDateAtStart = QDateTime::fromSecsSinceEpoch(1'800'000'000); // what a start records
    // An entry may itself be nullopt, which is one poll without an answer and is used up like any
    // other.
    std::deque<std::optional<OpenVPNMessageResponse>> statusAnswers;
    std::optional<OpenVPNMessageResponse> lastStatusAnswer;
    std::optional<OpenVPNMessageResponse> connectInfoAnswer;
    std::map<std::string, std::exception_ptr> failures;
    // Awaited at the start of every load when set: a load that takes time, as netd's answer does.
    std::function<QCoro::Task<>()> initilizeHold;

    QCoro::Task<> initilize(std::optional<std::string> subID, Token) override
    {
        call("initilize");
        // The call is already logged but `loaded` and `selected` still hold their old values
        // during the hold. `profiles` is read afterwards, so changes made meanwhile are found by
        // this load.
        if (initilizeHold)
            co_await initilizeHold();
        loaded = profiles;
        // Needed before the loop, which takes a match only while nothing is selected; an earlier
        // selection would otherwise survive the reload.
        selected.reset();
        for (const auto& profile : profiles) {
            if (!selected && subID && profile.name == subID)
                selected = profile;
        }
        // With profiles "a" and "b", subID "b" selects "b", while "c" or no subID falls back to
        // "a". With no profiles the selection stays empty.
        if (!selected && !profiles.empty())
            selected = profiles.front();
        co_return;
    }
    QCoro::Task<> configureProfile(OpenVPNConfig config, Token) override
    {
        call("configureProfile");
        // An existing selection keeps its name and status. The name is taken from `config` before
        // the move below empties it.
        if (!selected)
            selected = TunnelProfileState{config.vpnName, platform::VPNStatus::Disconnected, std::nullopt};
        configured = std::move(config);
        co_return;
    }
    QCoro::Task<> start(Token) override
    {
        call("start");
        // Without a selection the start is logged and has no other effect.
        if (selected) {
            selected->status = statusAfterStart;
            selected->connectedDate = connectedDateAtStart;
        }
        co_return;
    }
    QCoro::Task<> stop(Token) override
    {
        // `selected` keeps its status and date; a test that needs them changed sets them itself.
        call("stop");
        co_return;
    }
    QCoro::Task<> remove(Token) override
    {
        call("remove");
        co_return;
    }
    QCoro::Task<> stopAndRemove(Token) override
    {
        call("stopAndRemove");
        // `profiles` is untouched, so another initilize() finds the same profiles again.
        selected.reset();
        loaded = std::vector<TunnelProfileState>{};
        co_return;
    }
    QCoro::Task<> disableProfile(int, bool, Token) override
    {
        call("disableProfile");
        co_return;
    }
    QCoro::Task<> waitDisconnected(Token) override
    {
        call("waitDisconnected");
        co_return;
    }
    QCoro::Task<std::optional<OpenVPNMessageResponse>> openVPNMessage(OpenVPNMessageRequest request) override
    {
        // The request is part of the name, so a failure under "message(status)" leaves connectInfo
        // requests working.
        call("message(" + std::string(rawValue(request)) + ")");
        if (request == OpenVPNMessageRequest::connectInfo)
            co_return connectInfoAnswer;
        if (request != OpenVPNMessageRequest::status)
            co_return std::nullopt;
        // With answers A and B queued and L as the last one, four status polls give A, B, L, L.
        if (statusAnswers.empty())
            co_return lastStatusAnswer;
        auto answer = statusAnswers.front();
        statusAnswers.pop_front();
        co_return answer;
    }
    std::optional<QDateTime> getConncetionTime() override
    {
        // Not a coroutine, so a scripted failure is thrown straight at the caller.
        call("getConncetionTime");
        return selected ? selected->connectedDate : std::nullopt;
    }
    std::optional<std::vector<TunnelProfileState>> managers() const override { return loaded; }
    std::optional<TunnelProfileState> providerManager() const override { return selected; }

private:
    void call(const std::string& name)
    {
        m_log->push_back("openvpn." + name);
        if (const auto failure = failures.find(name); failure != failures.end())
            std::rethrow_exception(failure->second);
    }

    std::shared_ptr<std::vector<std::string>> m_log;
};

} // namespace ravix::test
