#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/netext/netd/dns/DnsBackend.h"

namespace ravix::test {

// Records every apply() (settings and interface) and counts reverts; can be told to fail the next apply.
class FakeDnsBackend final : public platform::DnsBackend
{
public:
    struct Applied
    {
        platform::DnsSettings settings;
        std::string interfaceName;
    };

    // What every backend made by one factory recorded; shared so that a test can read it after the
    // service has dropped its backend.
    struct Record
    {
        std::vector<Applied> applied;
        int reverts = 0;
        bool failNextApply = false;
        bool active = false;
    };

    explicit FakeDnsBackend(Record& record)
        : m_record(record)
    {
    }

    void apply(const platform::DnsSettings& settings, const std::string& interfaceName) override
    {
        if (std::exchange(m_record.failNextApply, false))
            throw platform::NetworkConfigError("SetLinkDNS", 0, "refused by the fake");
        m_record.applied.push_back(Applied{settings, interfaceName});
        m_record.active = true;
    }

    void revert() override
    {
        ++m_record.reverts;
        m_record.active = false;
    }

private:
    Record& m_record;
};

} // namespace ravix::test
