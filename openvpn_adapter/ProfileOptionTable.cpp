/*
 * Holds the fixed verdict on each openvpn option a profile may carry: keep it, rewrite it, drop it
 * or refuse the whole profile, with a reason in words. The table is built at compile time and does
 * not change afterwards, so lookups share no mutable state. A directive's name goes through a
 * binary search to one row, or to null when there is none, and the profile check then acts on that
 * row's class. The search depends on the order of the rows, which a compile-time check enforces.
 * The reasons of Drop and Refuse rows end up in messages; those of Keep and Rewrite rows inform
 * the reader of the table.
 */
#include "openvpn_adapter/ProfileOptionTable.h"

#include <algorithm>
#include <array>

namespace ravix {

namespace {

using enum OptionClass;

// Why an option is kept.
constexpr std::string_view kConnection = "shapes the connection to the server";
// These rows pass with whatever number the profile gives: the checker looks only for empty
// arguments, tabs and overlong lines, and leaves the value to openvpn. "resolv-retry" is the one
// the adapter also reads for itself, in noteKept().
constexpr std::string_view kTimer = "a timer or count of the connection";
// Sizes, buffers, socket settings and the like. They pass as written, so an unsuitable value shows
// up in openvpn's own handling of the option and not as a refusal by the checker.
constexpr std::string_view kTuning = "tunes performance";
// openvpn still has to see these options although it does not apply them itself: "route-noexec"
// and "ifconfig-noexec" make it hand addresses and routes on instead of setting them. Dropping
// such a row would lose the route or address without an error. The programs that a profile would
// run for the same purpose fall under kScript and are dropped.
constexpr std::string_view kTunnel = "shapes the tunnel's addresses and routes, which ravix-netd applies";
// Rows with this reason must not become Drop: the tunnel would still come up, but with a weaker
// check of who is at the other end. For the same reason checks that cannot be kept, such as
// "tls-verify" and "tls-remote", refuse the profile instead of being left out.
constexpr std::string_view kServerCheck = "checks the server or its certificate";
// Meant for choices that pass with any value. Options with a value that switches protection off or
// lowers it, such as "cipher none" or a TLS version below 1.2, are Rewrite rows with a reason of
// their own, so that their arguments are looked at.
constexpr std::string_view kCrypto = "chooses the tunnel's cryptography";
// Covers only how much is logged and in what form. "verb" is not among these rows because its
// level needs a limit, and options that send the log elsewhere are dropped under kOutput.
constexpr std::string_view kLog = "shapes what openvpn logs";
// For flags without a value: a profile that repeats one says the same as the adapter, so the line
// can stay. An option whose value could contradict the adapter's, such as "script-security",
// belongs under kAdapterSets and is dropped.
constexpr std::string_view kAdapterToo = "the adapter sets the same";
// A row with this reason also needs its name in kInlineOnly in ProfileSanitizer.cpp. Without that
// entry a file argument would go on to the general argument rules instead of the search for a
// later inline block. "crl-verify" is in that list too but has its own text, because it may also
// name a folder.
constexpr std::string_view kInline = "an inline block whose content is checked against its format; a file "
                                     "is refused unless a later inline block replaces it";

// Why an option is left out (the log says "dropped: <why>").
constexpr std::string_view kAdapterSets = "the adapter sets it";
constexpr std::string_view kScript = "the adapter runs no program of a profile; ravix-netd sets up the "
                                     "tunnel's network itself";
// These options do not turn openvpn into a server by themselves, so leaving them out changes
// nothing for a client. Those that do, such as "server" and "tls-server", are refused under
// kServer. "auth-user-pass-verify" names a program as well, but it checks clients on a server, so
// dropping it takes no check away from the client.
constexpr std::string_view kServerOnly = "a server's option, without meaning in a client";
// The rows exist so that a profile written for Windows still loads: a name missing from the table
// refuses the whole profile, while "block-outside-dns" with its row costs only a line in the log.
constexpr std::string_view kWindows = "Windows only";
// With such an option openvpn would print something, make a key or create a device and then exit,
// so the connection would never start. Dropping it leaves the rest of the profile usable.
constexpr std::string_view kOneOff = "a one-off task of openvpn, not a setting of a connection";
// openvpn stops at an option it does not accept, so these lines must not reach it. Options that it
// still accepts but ignores, such as "max-routes" and "tun-ipv6", are Keep rows instead.
// "tls-remote" is gone as well, yet it is refused, because losing it would lose the check of the
// server's name.
constexpr std::string_view kRetired = "openvpn 2.6 no longer takes it";
// Goes together with "nobind", which the adapter sets: openvpn rejects a configuration that has
// both "nobind" and "lport" or "local", so these lines have to go. "port" and "rport" stay, since
// they give the server's port.
constexpr std::string_view kNoBind = "openvpn binds no local address, port or device of the profile's choice";
// The adapter controls openvpn through this interface, so a profile that moved it, limited its
// users or made openvpn wait on it differently could cut the adapter off. "echo" is kept because
// it only sends text through the interface and does not configure it.
constexpr std::string_view kManagement = "the adapter runs openvpn's one management interface";
// Such values belong to one session and come from the server during it; a copy in a profile would
// be stale or made up. The drop concerns the text of the profile and does not filter what a server
// pushes later.
constexpr std::string_view kPushed = "only a server pushes it";
// A "log" line would send openvpn's messages to a file, and the adapter, which reads them from the
// process, would see nothing. The pid and status files have no reader here either.
constexpr std::string_view kOutput = "openvpn writes no log, status or pid file of its own: the adapter "
                                     "reads its output";
// Used by "setenv-safe" alone. Plain "setenv" cannot share this Drop row because "setenv opt x"
// has to be unpacked and judged as x first, so it is a Rewrite row, and checkDirective() drops its
// other forms with a similar text.
constexpr std::string_view kScriptEnvironment = "it sets variables for programs, and the adapter runs none "
                                                "of the profile's";
// Drop is enough for these because they only select or tune a token that some library must
// provide. The option that loads the library, "pkcs11-providers", refuses the profile, so these
// rows matter only for a profile that has them without it.
constexpr std::string_view kToken = "the certificate and key come only inline; no token is used";
// Both options change how openvpn itself finds a server's address, a step that is already done
// when openvpn gets to connect. "remote-random-hostname" is kept, since the checker notes it and
// the adapter follows it in its own look-up.
constexpr std::string_view kLookup = "the adapter looks the servers up itself before each attempt";

// Why a profile is refused.
constexpr std::string_view kServer = "makes openvpn a server";

// Sorted by name: find() searches it, and a compile-time check below keeps it so.
constexpr auto kRules = std::to_array<OptionRule>({
        {"allow-compression", Rewrite,
                "\"yes\" becomes \"asym\": openvpn may decompress what it receives but "
                "sends nothing compressed"},
        {"allow-nonadmin", Drop, kWindows},
        {"allow-pull-fqdn", Keep, kTunnel},
        {"allow-recursive-routing", Keep, kTunnel},
        {"askpass", Rewrite, "kept without its file: the private key's password comes from the app"},
        {"auth", Rewrite, "\"none\" is dropped: it would leave the tunnel without protection"},
        {"auth-gen-token", Drop, kServerOnly},
        {"auth-gen-token-secret", Drop, kServerOnly},
        {"auth-nocache", Drop, kAdapterSets},
        {"auth-retry", Drop, kAdapterSets},
        {"auth-token", Drop, kPushed},
        {"auth-token-user", Drop, kPushed},
        {"auth-user-pass", Rewrite,
                "kept without its file or inline credentials: user name and password come "
                "from the app"},
        {"auth-user-pass-optional", Drop, kServerOnly},
        {"auth-user-pass-verify", Drop, kServerOnly},
        {"bcast-buffers", Drop, kServerOnly},
        {"bind", Drop, kNoBind},
        {"bind-dev", Drop, kNoBind},
        {"block-ipv6", Keep, kTunnel},
        {"block-outside-dns", Drop, kWindows},
        {"ca", Rewrite, kInline},
        {"capath", Refuse, "reads the machine's certificate folder: use an inline <ca> block"},
        {"ccd-exclusive", Drop, kServerOnly},
        {"cd", Drop, "openvpn reads nothing by a relative path: the adapter names every file in full"},
        {"cert", Rewrite, kInline},
        {"chroot", Drop,
                "the engine runs unprivileged and could not reach the adapter's files from a chroot"},
        {"cipher", Rewrite, "\"none\" is dropped: it would leave the tunnel without protection"},
        {"client", Keep, kConnection},
        {"client-cert-not-required", Drop, kRetired},
        {"client-config-dir", Drop, kServerOnly},
        {"client-connect", Drop, kServerOnly},
        {"client-crresponse", Drop, kServerOnly},
        {"client-disconnect", Drop, kServerOnly},
        {"client-nat", Keep, kTunnel},
        {"client-to-client", Drop, kServerOnly},
        {"comp-lzo", Keep,
                "compression framing; the adapter's --allow-compression decides what is compressed"},
        {"comp-noadapt", Keep, kTuning},
        {"compat-mode", Keep, "defaults compatible with an older server"},
        {"compat-names", Drop, kRetired},
        {"compress", Keep,
                "compression framing; the adapter's --allow-compression decides what is compressed"},
        {"config", Refuse, "reads another file as part of the profile"},
        {"connect-freq", Drop, kServerOnly},
        {"connect-freq-initial", Drop, kServerOnly},
        {"connect-retry", Keep, kTimer},
        {"connect-retry-max", Keep, kTimer},
        {"connect-timeout", Keep, kTimer},
        {"connection", Rewrite,
                "an inline <connection> block, whose lines pass the same rules as the profile's; "
                "a file is refused"},
        {"crl-verify", Rewrite,
                "an inline block whose content is checked against its format; a file or "
                "folder is refused: leaving the revocation list out would weaken the check"},
        {"cryptoapicert", Drop, kWindows},
        {"daemon", Drop, "the adapter supervises openvpn in the foreground"},
        {"data-ciphers", Rewrite, "\"none\" is filtered out of the list"},
        {"data-ciphers-fallback", Rewrite,
                "\"none\" is dropped: it would leave the tunnel without protection"},
        {"dev", Keep, "the adapter's --dev follows and wins"},
        {"dev-node", Drop, "the adapter names the tunnel device that ravix-netd made"},
        {"dev-type", Keep, "the adapter's --dev-type follows and wins"},
        {"dh", Rewrite,
                "a server's parameters, which openvpn ignores in a client: \"none\" and an inline block "
                "are kept, a file is dropped"},
        {"dhcp-option", Keep, kTunnel},
        {"dhcp-release", Drop, kWindows},
        {"dhcp-renew", Drop, kWindows},
        {"disable", Drop, kServerOnly},
        {"disable-dco", Keep, kAdapterToo},
        {"disable-occ", Keep, "leaves out openvpn's warnings about options that differ from the server's"},
        {"dns", Rewrite, "only server addresses, domains and the DNS settings openvpn defines are taken"},
        {"down", Drop, kScript},
        {"down-pre", Keep, "orders a down program, and the adapter runs none"},
        {"duplicate-cn", Drop, kServerOnly},
        {"ecdh-curve", Keep, kCrypto},
        {"echo", Keep, "sends a text to the management interface"},
        {"engine", Drop, "no hardware crypto engine is loaded: inline keys need none"},
        {"errors-to-stderr", Drop, "the adapter reads openvpn's output as it comes"},
        {"explicit-exit-notify", Keep, kConnection},
        {"extra-certs", Rewrite, kInline},
        {"fast-io", Keep, kTuning},
        {"float", Keep, kConnection},
        {"force-tls-key-material-export", Drop, kServerOnly},
        {"fragment", Keep, kTuning},
        {"genkey", Drop, kOneOff},
        {"gremlin", Drop, "a test feature that drops and corrupts packets on purpose"},
        {"group", Drop, kAdapterSets},
        {"hand-window", Keep, kTimer},
        {"hash-size", Drop, kServerOnly},
        {"help", Drop, kOneOff},
        {"http-proxy", Rewrite,
                "a proxy on this machine or at a group address is refused, and a name is looked up "
                "again before each attempt; a credentials file is left out (openvpn asks when the "
                "proxy does)"},
        {"http-proxy-option", Keep, kConnection},
        {"http-proxy-override", Drop, "the profile's own proxies are used, each checked before each attempt"},
        {"http-proxy-retry", Keep, kTimer},
        {"http-proxy-timeout", Keep, kTimer},
        {"http-proxy-user-pass", Drop, "proxy credentials are not taken from a profile"},
        {"ifconfig", Keep, kTunnel},
        {"ifconfig-ipv6", Keep, kTunnel},
        {"ifconfig-ipv6-pool", Drop, kServerOnly},
        {"ifconfig-ipv6-push", Drop, kServerOnly},
        {"ifconfig-noexec", Keep, kAdapterToo},
        {"ifconfig-nowarn", Keep, kLog},
        {"ifconfig-pool", Drop, kServerOnly},
        {"ifconfig-pool-linear", Drop, kServerOnly},
        {"ifconfig-pool-persist", Drop, kServerOnly},
        {"ifconfig-push", Drop, kServerOnly},
        {"ifconfig-push-constraint", Drop, kServerOnly},
        {"ignore-unknown-option", Drop,
                "every option is checked by name: those openvpn does not know and the "
                "profile lists here are left out"},
        {"inactive", Keep, kTimer},
        {"ip-remote-hint", Drop, kLookup},
        {"ip-win32", Drop, kWindows},
        {"ipchange", Drop, kScript},
        {"iproute", Drop, kRetired},
        {"iroute", Drop, kServerOnly},
        {"iroute-ipv6", Drop, kServerOnly},
        {"keepalive", Keep, kTimer},
        {"key", Rewrite, kInline},
        {"key-derivation", Drop, kPushed},
        {"key-direction", Keep, kCrypto},
        {"key-method", Drop, kRetired},
        {"keying-material-exporter", Drop, "it would put key material in the environment of the up program"},
        {"keysize", Drop, kRetired},
        {"learn-address", Drop, kServerOnly},
        {"link-mtu", Keep, kTuning},
        {"lladdr", Drop, "a hardware address is for tap devices, and the adapter's device is tun"},
        {"local", Drop, kNoBind},
        {"log", Drop, kOutput},
        {"log-append", Drop, kOutput},
        {"lport", Drop, kNoBind},
        {"machine-readable-output", Drop, "the adapter reads openvpn's output in its usual form"},
        {"management", Drop, kManagement},
        {"management-client", Drop, kManagement},
        {"management-client-auth", Drop, kServerOnly},
        {"management-client-group", Drop, kManagement},
        {"management-client-pf", Drop, kRetired},
        {"management-client-user", Drop, kManagement},
        {"management-external-cert", Drop, "the adapter holds no certificate for openvpn to ask for"},
        {"management-external-key", Drop, "the adapter holds no key for openvpn to ask for"},
        {"management-forget-disconnect", Drop, kManagement},
        {"management-hold", Drop, kManagement},
        {"management-log-cache", Drop, kManagement},
        {"management-query-passwords", Drop, kManagement},
        {"management-query-proxy", Drop, kManagement},
        {"management-query-remote", Drop, kManagement},
        {"management-signal", Drop, kManagement},
        {"management-up-down", Drop, kManagement},
        {"mark", Drop, "the engine's sockets are routed as the system routes them"},
        {"max-clients", Drop, kServerOnly},
        {"max-packet-size", Keep, kTuning},
        {"max-routes", Keep, "openvpn 2.6 ignores it"},
        {"max-routes-per-client", Drop, kServerOnly},
        {"memstats", Drop, "it would write a file of this machine"},
        {"mktun", Drop, kOneOff},
        {"mlock", Keep, "keeps openvpn's memory out of swap where it may"},
        {"mode", Rewrite, "\"p2p\" is kept; \"server\" makes openvpn a server and is refused"},
        {"msg-channel", Drop, kWindows},
        {"mssfix", Keep, kTuning},
        {"mtu-disc", Keep, kTuning},
        {"mtu-test", Keep, kTuning},
        {"multihome", Drop, kServerOnly},
        {"mute", Keep, kLog},
        {"mute-replay-warnings", Keep, kLog},
        {"ncp-ciphers", Rewrite, "\"none\" is filtered out of the list"},
        {"ncp-disable", Drop, kRetired},
        {"nice", Keep, kTuning},
        {"no-iv", Drop, kRetired},
        {"no-name-remapping", Drop, kRetired},
        {"no-replay", Drop, "replay protection stays on"},
        {"nobind", Keep, kAdapterToo},
        {"ns-cert-type", Keep, kServerCheck},
        {"opt-verify", Drop, kServerOnly},
        {"parameter", Drop, "not a setting of a connection"},
        {"passtos", Keep, kTuning},
        {"pause-exit", Drop, kWindows},
        {"peer-fingerprint", Rewrite, "takes SHA-256 fingerprints only, never a file"},
        {"peer-id", Drop, kPushed},
        {"persist-key", Keep, kConnection},
        {"persist-local-ip", Keep, kConnection},
        {"persist-remote-ip", Keep, kConnection},
        {"persist-tun", Drop, "after a restart the device would stay and the up program would see no routes"},
        {"ping", Keep, kTimer},
        {"ping-exit", Keep, kTimer},
        {"ping-restart", Keep, kTimer},
        {"ping-timer-rem", Keep, kTimer},
        {"pkcs11-cert-private", Drop, kToken},
        {"pkcs11-id", Drop, kToken},
        {"pkcs11-id-management", Drop, kToken},
        {"pkcs11-id-type", Drop, kRetired},
        {"pkcs11-pin-cache", Drop, kToken},
        {"pkcs11-private-mode", Drop, kToken},
        {"pkcs11-protected-authentication", Drop, kToken},
        {"pkcs11-providers", Refuse,
                "loads a token library into openvpn for the client's certificate and key"},
        {"pkcs11-sign-mode", Drop, kRetired},
        {"pkcs11-slot", Drop, kRetired},
        {"pkcs11-slot-type", Drop, kRetired},
        {"pkcs12", Rewrite, kInline},
        {"plugin", Refuse, "loads code into openvpn, which may hold a check the profile relies on"},
        {"port", Keep, kConnection},
        {"port-share", Drop, kServerOnly},
        {"preresolve", Drop, kLookup},
        {"prng", Keep, kCrypto},
        {"proto", Rewrite, "a protocol that makes openvpn listen (\"tcp-server\") is refused"},
        {"proto-force", Rewrite, "a protocol that makes openvpn listen (\"tcp-server\") is refused"},
        {"protocol-flags", Drop, kPushed},
        {"providers", Rewrite, "only OpenSSL's own providers are loaded; a path to a module is filtered out"},
        {"pull", Keep, kConnection},
        {"pull-filter", Keep, kTunnel},
        {"push", Drop, kServerOnly},
        {"push-continuation", Drop, kPushed},
        {"push-peer-info", Drop, "it would send this machine's details to the server"},
        {"push-remove", Drop, kServerOnly},
        {"push-reset", Drop, kServerOnly},
        {"rcvbuf", Keep, kTuning},
        {"redirect-gateway", Keep, kTunnel},
        {"redirect-private", Keep, kTunnel},
        {"register-dns", Drop, kWindows},
        {"remap-usr1", Drop, "the adapter's restart signal keeps its meaning"},
        {"remote", Rewrite,
                "a server on this machine or at a group address, or one that makes openvpn listen, is "
                "refused; a name is looked up again before each attempt"},
        {"remote-cert-eku", Keep, kServerCheck},
        {"remote-cert-ku", Keep, kServerCheck},
        {"remote-cert-tls", Keep, kServerCheck},
        {"remote-random", Keep, kConnection},
        {"remote-random-hostname", Keep, "the adapter adds the random label when it looks a server up"},
        {"reneg-bytes", Keep, kCrypto},
        {"reneg-pkts", Keep, kCrypto},
        {"reneg-sec", Keep, kCrypto},
        {"replay-persist", Drop, "it would write a file of this machine"},
        {"replay-window", Keep, kCrypto},
        {"resolv-retry", Keep, kTimer},
        {"rmtun", Drop, kOneOff},
        {"route", Keep, kTunnel},
        {"route-delay", Keep, kTunnel},
        {"route-gateway", Keep, kTunnel},
        {"route-ipv6", Keep, kTunnel},
        {"route-ipv6-gateway", Keep, kTunnel},
        {"route-method", Drop, kWindows},
        {"route-metric", Keep, kTunnel},
        {"route-noexec", Keep, kAdapterToo},
        {"route-nopull", Keep, kTunnel},
        {"route-pre-down", Drop, kScript},
        {"route-up", Drop, kScript},
        {"rport", Keep, kConnection},
        {"script-security", Drop, kAdapterSets},
        {"secret", Rewrite, kInline},
        {"server", Refuse, kServer},
        {"server-bridge", Refuse, kServer},
        {"server-ipv6", Refuse, kServer},
        {"server-poll-timeout", Keep, kTimer},
        {"service", Drop, kWindows},
        {"session-timeout", Keep, kTimer},
        {"setcon", Drop, kRetired},
        {"setenv", Rewrite,
                "\"setenv opt x\" is read as option x, with x's rule; any other variable is dropped: "
                "the adapter runs none of the profile's programs"},
        {"setenv-safe", Drop, kScriptEnvironment},
        {"shaper", Keep, kTuning},
        {"show-adapters", Drop, kWindows},
        {"show-ciphers", Drop, kOneOff},
        {"show-curves", Drop, kOneOff},
        {"show-digests", Drop, kOneOff},
        {"show-engines", Drop, kOneOff},
        {"show-gateway", Drop, kOneOff},
        {"show-groups", Drop, kOneOff},
        {"show-net", Drop, kWindows},
        {"show-net-up", Drop, kWindows},
        {"show-pkcs11-ids", Drop, kOneOff},
        {"show-pkcs11-objects", Drop, kRetired},
        {"show-pkcs11-slots", Drop, kRetired},
        {"show-tls", Drop, kOneOff},
        {"show-valid-subnets", Drop, kWindows},
        {"single-session", Keep, kConnection},
        {"sndbuf", Keep, kTuning},
        {"socket-flags", Keep, kTuning},
        {"socks-proxy", Rewrite,
                "a proxy on this machine or at a group address is refused, and a name is looked up "
                "again before each attempt; a credentials file is left out"},
        {"socks-proxy-retry", Keep, kTimer},
        {"stale-routes-check", Drop, kServerOnly},
        {"static-challenge", Keep, kConnection},
        {"status", Drop, kOutput},
        {"status-version", Drop, kOutput},
        {"suppress-timestamps", Keep, kLog},
        {"syslog", Drop, kOutput},
        {"tap-sleep", Drop, kWindows},
        {"tcp-nodelay", Keep, kTuning},
        {"tcp-queue-limit", Keep, kTuning},
        {"test-crypto", Drop, kOneOff},
        {"tls-auth", Rewrite, kInline},
        {"tls-cert-profile", Rewrite, "\"insecure\" is dropped: it would take any key or signature"},
        {"tls-cipher", Rewrite, "\"@SECLEVEL=0\" is filtered out of the list"},
        {"tls-ciphersuites", Rewrite, "\"@SECLEVEL=0\" is filtered out of the list"},
        {"tls-client", Keep, kConnection},
        {"tls-crypt", Rewrite, kInline},
        {"tls-crypt-v2", Rewrite, kInline},
        {"tls-crypt-v2-verify", Drop, kServerOnly},
        {"tls-exit", Keep, kConnection},
        {"tls-export-cert", Drop, "it would write the server's certificates to a folder of this machine"},
        {"tls-groups", Keep, kCrypto},
        {"tls-remote", Refuse,
                "was openvpn's check of the server's name before 2.4, and without it the server "
                "would go unchecked: verify-x509-name replaces it"},
        {"tls-server", Refuse, kServer},
        {"tls-timeout", Keep, kTimer},
        {"tls-verify", Refuse,
                "runs a program to check the server's certificate, and leaving the check out "
                "would weaken the tunnel"},
        {"tls-version-max", Rewrite, "a version below TLS 1.2 is dropped"},
        {"tls-version-min", Rewrite,
                "a version below TLS 1.2 is dropped; the adapter's --tls-version-min follows"},
        {"tmp-dir", Drop, "openvpn writes no files of its own"},
        {"topology", Keep, kTunnel},
        {"tran-window", Keep, kCrypto},
        {"tun-ipv6", Keep, "openvpn 2.6 ignores it"},
        {"tun-max-mtu", Drop, kRetired},
        {"tun-mtu", Keep, kTuning},
        {"tun-mtu-extra", Keep, kTuning},
        {"tun-mtu-max", Keep, kTuning},
        {"txqueuelen", Keep, kTuning},
        {"udp-mtu", Keep, kTuning},
        {"up", Drop, kScript},
        {"up-delay", Drop, "the adapter decides when the tunnel device opens"},
        {"up-restart", Drop, kAdapterSets},
        {"use-prediction-resistance", Keep, kCrypto},
        {"user", Drop, "the engine already runs as its own unprivileged user"},
        {"username-as-common-name", Drop, kServerOnly},
        {"verb", Rewrite, "a level above 4 is dropped: it would log key material"},
        {"verify-client-cert", Drop, kServerOnly},
        {"verify-hash", Keep, kServerCheck},
        {"verify-x509-name", Keep, kServerCheck},
        {"version", Drop, kOneOff},
        {"vlan-accept", Drop, kServerOnly},
        {"vlan-pvid", Drop, kServerOnly},
        {"vlan-tagging", Drop, kServerOnly},
        {"win-sys", Drop, kWindows},
        {"windows-driver", Drop, kWindows},
        {"writepid", Drop, kOutput},
        {"x509-track", Keep, "hands fields of the server's certificate to the up program"},
        {"x509-username-field", Drop, kServerOnly},
});

// Compares each row with the one before it, in the same byte order that find() uses. A hyphen
// sorts before letters and digits, so "connect-timeout" comes before "connection", and a name
// comes before its own extensions, as "ca" before "capath". Place new rows by this order and not
// by a dictionary's.
constexpr bool sortedByName()
{
    // Starts at the second row because each step looks back by one. A table of one row passes
    // without a comparison.
    for (std::size_t at = 1; at < kRules.size(); ++at) {
        // Asks for strictly less instead of testing for greater, so equal names fail too: with two
        // "ca" rows, "ca" < "ca" is false and the function returns false. A second row for a name
        // would otherwise never be found, and its class would silently have no effect.
        if (!(kRules[at - 1].name < kRules[at].name))
            return false;
    }
    return true;
}
// A misplaced or repeated row stops the build here. At run time the binary search could step past
// a misplaced row, and a valid option would then be refused as one openvpn does not take.
static_assert(sortedByName(), "the option table is sorted by name, once each");

} // namespace

namespace profile_options {

// Returns a read-only view of the static table, not a copy. It stays valid for the life of the
// program, so callers may keep it or pointers into it.
std::span<const OptionRule> rules()
{
    // The array converts to a span and brings its size along. The size comes from the list of
    // rows, so adding a row needs no count changed anywhere.
    return kRules;
}

// Returns the row of exactly this name, or null. The match is case-sensitive and expects no
// leading "--", so "CA" and "--ca" both give null. A few hundred rows take about nine comparisons.
// The pointer refers to the static table and need not be freed; callers must test it for null,
// which the checker takes to mean an option openvpn does not know.
const OptionRule* find(std::string_view name)
{
    // Finds the first row whose name is not less than the wanted one. The lambda takes a row and
    // then a plain name because lower_bound passes the element first and the searched value
    // second. Its order must stay the one sortedByName() checks.
    const auto at = std::lower_bound(kRules.begin(), kRules.end(), name,
            [](const OptionRule& rule, std::string_view wanted) { return rule.name < wanted; });
    // lower_bound gives a position even without a match, so the name is compared again: "comp-lz"
    // lands on "comp-lzo" and must give null. A name after the last row gives end(), which must be
    // tested before it is dereferenced.
    return at != kRules.end() && at->name == name ? &*at : nullptr;
}

} // namespace profile_options

} // namespace ravix
