/*
 * Hands out fake back-ends wired to one log and one IKEv2 system, so the order of calls across
 * both kinds can be read from a single list. Each is made, scripted by its hook, stored and then
 * returned, which puts the script in place before the caller's first call.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/FakeIKEv2Backend.h"
#include "tests/support/FakeOpenVPNBackend.h"
#include "vpn_control/VPNManagerBackends.h"

namespace ravix::test {

// Makes fake back-ends that share one call log and one IKEv2 system tunnel. `prepareOpenVPN` and
// `prepareIKEv2` script each new back-end as it is made; every one made is kept in `openVPNs` / `ikev2s`.
class FakeVPNBackendFactory final : public VPNBackendFactory
{
public:
    // Copied into each back-end as it is made; replacing the pointer later affects only those made
    // afterwards.
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<FakeIKEv2System> ikev2System = std::make_shared<FakeIKEv2System>();
    std::function<void(FakeOpenVPNBackend&)> prepareOpenVPN;
    std::function<void(FakeIKEv2Backend&)> prepareIKEv2;
    std::vector<std::shared_ptr<FakeOpenVPNBackend>> openVPNs;
    std::vector<std::shared_ptr<FakeIKEv2Backend>> ikev2s;

    std::shared_ptr<OpenVPNBackend> makeOpenVPN(std::optional<OpenVPNConfig> config) override
    {
        auto backend = std::make_shared<FakeOpenVPNBackend>(std::move(config), log);
        if (prepareOpenVPN)
            prepareOpenVPN(*backend);
        // Shared ownership lets the test inspect a back-end after the caller has dropped it.
        openVPNs.push_back(backend);
        return backend;
    }
    std::shared_ptr<IKEv2Backend> makeIKEv2(std::optional<ConnectModel> connectInfo,
            std::optional<std::string> subID, bool, bool) override
    {
        auto backend = std::make_shared<FakeIKEv2Backend>(std::move(connectInfo), std::move(subID),
                ikev2System, log);
        if (prepareIKEv2)
            prepareIKEv2(*backend);
        ikev2s.push_back(backend);
        return backend;
    }
    platform::VPNStatus ikev2Status() override { return ikev2System->status; }

    // Compares whole entries, prefix included: after "openvpn.start", "ikev2.start",
    // "openvpn.start", asking for "openvpn.start" gives 2 and "start" gives 0.
    int count(const std::string& call) const
    {
        int n = 0;
        for (const auto& entry : *log)
            n += entry == call ? 1 : 0;
        return n;
    }
};

} // namespace ravix::test
