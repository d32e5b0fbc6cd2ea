/*
 * Fills the data set the simulator starts from with fixed example values. defaults() sets the
 * records one after another, and the CA text passed in ends up in both connection kinds: wrapped
 * inside the OpenVPN profile, and as it is for IKEv2. Nothing here reads the clock or the network,
 * so the same CA text gives the same data.
 */
#include "tools/backend_sim/SimData.h"

namespace ravix::tools {

namespace {

// Loopback only: a default profile must never send test traffic off the machine.
constexpr const char* defaultServerAddress = "127.0.0.1";

// Builds the profile line by line; each directive needs its own line end.
std::string defaultOpenVpnProfile(const std::string& caPem)
{
    std::string profile = "client\n"
                          "dev tun\n"
                          "proto udp\n"
                          "remote "
            + std::string(defaultServerAddress)
            + " 1194\n"
              "nobind\n"
              "persist-tun\n"
              "remote-cert-tls server\n"
              "auth-user-pass\n"
              "data-ciphers AES-256-GCM:AES-128-GCM\n"
              "verb 3\n";
    // The empty check also guards back(), which is undefined on an empty string. The closing tag
    // must start a new line, so a line end is added only when the PEM lacks one.
    if (!caPem.empty())
        profile += "<ca>\n" + caPem + (caPem.back() == '\n' ? "" : "\n") + "</ca>\n";
    return profile;
}

} // namespace

SimData SimData::defaults(const std::string& caPem)
{
    SimData d;
    // These are positional initializers, so reordering the struct's fields would silently shift
    // values between fields of the same type.
    d.member = SimMember{"demo", "demo-password", "Demo Member", "demo@example.com", "010-1234-5678", "main",
            1200, 2};
    // One service per case: running static, running dynamic, and ended with an unpaid order. The
    // IPs come from ranges reserved for documentation. The end dates are fixed text, so the ended
    // flag is set by hand and does not follow from the date.
    d.services = {
            {1, "SUB-STATIC-0001", "static", "203.0.113.10", "2027-12-31", "MONTHLY", "ovpn", "N",
                    "2026-01-15 10:00:00", false},
            {2, "SUB-DYNAMIC-0002", "dynamic", "198.51.100.20", "2027-06-30", "MONTHLY", "ovpn", "N",
                    "2026-03-02 14:30:00", false},
            {3, "SUB-ENDED-0003", "static", "203.0.113.30", "2026-05-31", "YEARLY", "ikev2", "Y",
                    "2025-05-31 09:15:00", true},
    };
    // Only notice 102 carries an attachment, so both the empty and the filled file list occur.
    d.notices = {
            {101, "Service launch", "admin", "2026-10-01 09:00:00",
                    "<p>Welcome to <b>RAVIX</b>. Your VPN services are ready.</p>", 321, {}},
            {102, "Scheduled maintenance", "admin", "2026-11-10 18:00:00",
                    "<p>The service will be unavailable on <b>November 20</b> from 02:00 to 04:00.</p>", 154,
                    {{"maintenance.pdf", 48213, "https://example.com/files/maintenance.pdf"}}},
            {103, "New dynamic IP plans", "operator", "2026-12-01 12:00:00",
                    "<p>Dynamic IP plans are now available monthly and "
                    "yearly.</p><ul><li>Monthly</li><li>Yearly</li></ul>",
                    87, {}},
    };
    // The public IP is nullopt, not empty text, so that the field is left out of the answer.
    d.connectInfo["ovpn"] = ConnectInfo{std::nullopt, defaultServerAddress, "demo-vpn", "demo-vpn-password",
            defaultOpenVpnProfile(caPem), true};
    d.connectInfo["ikev2"] =
            ConnectInfo{std::nullopt, defaultServerAddress, "demo-ikev2", "demo-ikev2-password", caPem, true};
    d.appVersion = "1.0.0";
    // Repeats the version as plain text; changing appVersion alone does not change this name.
    d.appFileName = "RAVIX-1.0.0.tar.gz";
    d.updateFeed = R"({"items":[]})";
    d.termsOfUse = "These are the terms of use of the RAVIX VPN service.";
    d.privacyPolicy = "This is the privacy policy of the RAVIX VPN service.";
    d.products = {
            {1, 1, 4.99, 0, "static", "MONTHLY"},
            {2, 1, 49.9, 5.5, "static", "YEARLY"},
            {3, 1, 2.99, 0, "dynamic", "MONTHLY"},
    };
    // The amounts match the monthly products above: 4.99 is product 1 and 2.99 is product 3, each
    // bought once.
    d.payments = {
            {"ORD-20261001-0001", "PAID", "CARD", "static", 4.99, 4.99, "USD", "2026-10-01 10:00:00",
                    "R-0001", 1},
            {"ORD-20261101-0002", "PAID", "CARD", "dynamic", 2.99, 2.99, "USD", "2026-11-01 10:00:00",
                    "R-0002", 1},
    };
    return d;
}

} // namespace ravix::tools
