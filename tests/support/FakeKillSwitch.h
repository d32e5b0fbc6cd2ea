#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/netext/netd/KillSwitch.h"

namespace ravix::test {

// A hold on the block that writes what it does into a timeline the test shares ("block <device>
// local=<0|1>", "-" for no device yet; "lift"; after "<label>: " when it has a label); can be told to
// refuse the next enable.
class FakeKillSwitch final : public platform::KillSwitch
{
public:
    struct Record
    {
        std::vector<std::string> timeline;
        bool failNextEnable = false;
        std::function<void()> beforeEnable;                   // runs first in every enable()
        std::vector<std::vector<std::string>> tunnelNetworks; // of every enable that took
        std::vector<std::vector<std::string>> servers;        // of every enable that took
    };

    explicit FakeKillSwitch(Record& record, const std::string& label = {})
        : m_record(record)
        , m_prefix(label.empty() ? std::string() : label + ": ")
    {
    }

    void enable(const platform::KillSwitchRules& rules) override
    {
        if (m_record.beforeEnable)
            m_record.beforeEnable();
        if (std::exchange(m_record.failNextEnable, false))
            throw platform::NetworkConfigError("nft", 1, "refused by the fake");
        m_enabled = true;
        m_record.tunnelNetworks.push_back(rules.tunnelNetworks);
        m_record.servers.push_back(rules.servers);
        m_record.timeline.push_back(m_prefix + "block "
                + (rules.tunnelInterface.empty() ? std::string("-") : rules.tunnelInterface)
                + " local=" + (rules.allowLocalNetworks ? "1" : "0"));
    }

    void disable() override
    {
        if (std::exchange(m_enabled, false))
            m_record.timeline.push_back(m_prefix + "lift");
    }

private:
    Record& m_record;
    std::string m_prefix;
    bool m_enabled = false;
};

} // namespace ravix::test
