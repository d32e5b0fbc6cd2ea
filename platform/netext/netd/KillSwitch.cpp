#include "platform/netext/netd/KillSwitch.h"

#include <nftables/libnftables.h>

#include "platform/netext/NetextLog.h"
#include "platform/netext/TunnelTypes.h"

namespace ravix::platform {

namespace {

constexpr const char* kLocalIpv4 = "10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16";
constexpr const char* kLocalIpv6 = "fe80::/10, fc00::/7";

struct ContextDeleter
{
    void operator()(nft_ctx* context) const { nft_ctx_free(context); }
};

void run(const std::string& script, bool quietAboutMissing)
{
    std::unique_ptr<nft_ctx, ContextDeleter> context(nft_ctx_new(NFT_CTX_DEFAULT));
    if (!context)
        throw NetworkConfigError("nft", ENOMEM, "no context");
    nft_ctx_buffer_output(context.get());
    nft_ctx_buffer_error(context.get());
    if (nft_run_cmd_from_buffer(context.get(), script.c_str()) != 0) {
        const std::string error = nft_ctx_get_error_buffer(context.get());
        if (quietAboutMissing)
            return;
        throw NetworkConfigError("nft", 0, error);
    }
}

class NftablesKillSwitch final : public KillSwitch
{
public:
    ~NftablesKillSwitch() override { disable(); }

    void enable(const KillSwitchRules& rules) override
    {
        disable();
        run(killSwitchScript(rules), false);
        m_enabled = true;
    }

    void disable() override
    {
        if (!m_enabled)
            return;
        m_enabled = false;
        try {
            run(std::string("delete table inet ") + kKillSwitchTable + "\n", true);
        } catch (const std::exception& error) {
            qCWarning(lcNetd) << "kill switch:" << error.what();
        }
    }

private:
    bool m_enabled = false;
};

} // namespace

std::string killSwitchScript(const KillSwitchRules& rules)
{
    if (!isValidInterfaceName(rules.tunnelInterface))
        throw NetworkConfigError("nft", EINVAL, "invalid interface name");
    std::string script = std::string("table inet ") + kKillSwitchTable + " {\n"
            + "  chain output {\n"
            + "    type filter hook output priority 0; policy drop;\n"
            + "    oifname \"lo\" accept\n"
            + "    oifname \"" + rules.tunnelInterface + "\" accept\n";
    for (const auto& server : rules.servers) {
        QHostAddress parsed(server.toString()); // re-rendered from the binary form
        if (parsed.protocol() == QAbstractSocket::IPv4Protocol)
            script += "    ip daddr " + parsed.toString().toStdString() + " accept\n";
        else if (parsed.protocol() == QAbstractSocket::IPv6Protocol)
            script += "    ip6 daddr " + parsed.toString().toStdString() + " accept\n";
    }
    if (rules.allowLocalNetworks) {
        script += std::string("    ip daddr { ") + kLocalIpv4 + " } accept\n";
        script += std::string("    ip6 daddr { ") + kLocalIpv6 + " } accept\n";
    }
    script += "    udp sport 68 udp dport 67 accept\n"; // DHCP keeps the uplink alive
    script += "  }\n}\n";
    return script;
}

void removeKillSwitchTable()
{
    try {
        run(std::string("delete table inet ") + kKillSwitchTable + "\n", true);
    } catch (const std::exception& error) {
        qCWarning(lcNetd) << "kill switch:" << error.what();
    }
}

std::unique_ptr<KillSwitch> makeNftablesKillSwitch()
{
    return std::make_unique<NftablesKillSwitch>();
}

} // namespace ravix::platform
