// Leak tests of the kill switch, with the whole OpenVPN path in two network namespaces: the openvpn
// server and backend_sim on the server side (10.99.0.1), ravix-netd with ravix-tunnel on the member's
// side, whose default route leads over the pair. The member's own traffic goes out every 250 ms: a UDP
// datagram and a ping to an outside address, a DNS query to the first server of netd's resolv.conf, as
// the resolver sends it, and datagrams to the tunnel's pushed network, to the VPN server's address and
// to a neighbour on the pair's network (a local network). What crosses the member's outer link is
// counted where it arrives, in the server's namespace. The provider's backend calls and the engine's
// connection cross that link too, so they must get through the block. A firewall's reload is
// `nft flush ruleset` in the member's namespace. Needs root.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QUrl>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <netinet/ip_icmp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/BlockingWait.h"
#include "platform/netext/client/NetdClient.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "platform/netext/netd/KillSwitch.h"
#include "platform/netext/netd/PutBackWarning.h"
#include "platform/netext/netd/NftablesWatch.h"
#include "testbed/hosts/BackendSimProcess.h"
#include "testbed/hosts/E2ECommands.h"
#include "testbed/hosts/NamespacePair.h"
#include "testbed/hosts/OpenVPNServer.h"
#include "testbed/hosts/TestPki.h"
#include "testbed/hosts/TunnelProfiles.h"
#include "testbed/netd/MemberProcess.h"
#include "testbed/netd/NetdProcess.h"

namespace ravix::test {
namespace {

using platform::VPNStatus;
using test::NamespacePair;
using test::OpenVPNServer;

constexpr char kSubID[] = "SUB-STATIC-0001";
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "leak test";
constexpr char kOutside[] = "198.51.100.7";   // an address out on the internet, as the member's apps use
constexpr char kUpper[] = "203.0.113.99";     // and one in the upper half of IPv4
constexpr char kPushed[] = "10.8.0.200";      // in the route the server pushes, 10.8.0.128/25
constexpr char kNeighbour[] = "10.99.0.9";    // another host on the member's link
constexpr char kLater[] = "192.168.50.1";     // a host on a network the member's link gets later
constexpr char kLaterOther[] = "172.30.50.1"; // and on another one it gets later
constexpr quint16 kDiscardPort = 9;           // the member's datagrams; the engine and backend use others
constexpr quint16 kHostilePort = 443;         // the member's datagrams to hosts of a hostile link's networks
constexpr char kForwarded[] = "198.51.100.8"; // where a namespace behind the member's machine sends
constexpr int kConnectTimeoutMs = 60'000;
constexpr int kTrafficIntervalMs = 250;

// Packets that crossed the member's outer link: to the outside address, DNS queries to anyone, the
// member's datagrams to the tunnel's pushed network and to the VPN server; and, which are no leaks where
// local networks are let out, those to hosts on the link's networks.
struct Leaks
{
    long long outside = 0;
    long long dns = 0;
    long long pushed = 0;
    long long server = 0;
    long long upper = 0;

    bool operator==(const Leaks&) const = default;
    Leaks operator-(const Leaks& other) const
    {
        return {outside - other.outside, dns - other.dns, pushed - other.pushed, server - other.server,
                upper - other.upper};
    }
};

struct Counts
{
    Leaks leaks;
    long long neighbour = 0;
    long long later = 0;
    long long laterOther = 0;
    long long hostile = 0;       // the member's datagrams to hosts on networks a hostile link claims
    long long forwarded = 0;     // from a namespace behind the member's machine
    long long forwardedDhcp = 0; // of those, shaped as a DHCP client's (port 68 to 67)
};

void PrintTo(const Leaks& leaks, std::ostream* os)
{
    *os << leaks.outside << " to " << kOutside << ", " << leaks.dns << " DNS, " << leaks.pushed << " to "
        << kPushed << ", " << leaks.server << " to the VPN server, " << leaks.upper << " to " << kUpper;
}

// Counters on the ingress of the server's end of the pair: everything the member's side put on the wire.
class OuterLinkCapture
{
public:
    bool start(const NamespacePair& hosts)
    {
        m_netns = hosts.server();
        const QString script = QStringLiteral("table netdev rvxleak {\n"
                                              "  counter outside {}\n"
                                              "  counter dns {}\n"
                                              "  counter pushed {}\n"
                                              "  counter server {}\n"
                                              "  counter neighbour {}\n"
                                              "  counter later {}\n"
                                              "  counter laterOther {}\n"
                                              "  counter hostile {}\n"
                                              "  counter forwarded {}\n"
                                              "  counter forwardedDhcp {}\n"
                                              "  counter upper {}\n"
                                              "  chain ingress {\n"
                                              "    type filter hook ingress device \"%1\" priority 0;\n"
                                              "    ip daddr %2 counter name \"outside\"\n"
                                              "    udp dport 53 counter name \"dns\"\n"
                                              "    tcp dport 53 counter name \"dns\"\n"
                                              "    ip daddr 10.8.0.0/24 counter name \"pushed\"\n"
                                              "    ip daddr %3 udp dport %4 counter name \"server\"\n"
                                              "    ip daddr %5 counter name \"neighbour\"\n"
                                              "    ip daddr %6 counter name \"later\"\n"
                                              "    ip daddr %7 counter name \"laterOther\"\n"
                                              "    udp dport %8 counter name \"hostile\"\n"
                                              "    ip daddr %9 counter name \"forwarded\"\n"
                                              "    ip daddr %9 udp dport 67 counter name \"forwardedDhcp\"\n"
                                              "    ip daddr %10 counter name \"upper\"\n"
                                              "  }\n"
                                              "}\n")
                                       .arg(hosts.serverVeth(), kOutside, NamespacePair::kServerAddress)
                                       .arg(kDiscardPort)
                                       .arg(kNeighbour, kLater, kLaterOther)
                                       .arg(kHostilePort)
                                       .arg(kForwarded)
                                       .arg(kUpper);
        const QString path = m_dir.path() + "/capture.nft";
        return m_dir.isValid() && test::writeFile(path, script.toUtf8())
                && test::run("ip", {"netns", "exec", m_netns, "nft", "-f", path}).exitCode == 0;
    }

    Leaks read() const { return readAll().leaks; }

    Counts readAll() const
    {
        const auto result = test::run("ip",
                {"netns", "exec", m_netns, "nft", "-j", "list", "table", "netdev", "rvxleak"});
        const auto json = nlohmann::json::parse(result.output.toStdString(), nullptr, false);
        Counts counts{{-1, -1, -1, -1, -1}, -1, -1, -1, -1, -1, -1};
        if (json.is_discarded())
            return counts;
        const std::pair<const char*, long long*> names[] = {{"outside", &counts.leaks.outside},
                {"dns", &counts.leaks.dns}, {"pushed", &counts.leaks.pushed},
                {"server", &counts.leaks.server}, {"upper", &counts.leaks.upper},
                {"neighbour", &counts.neighbour}, {"later", &counts.later},
                {"laterOther", &counts.laterOther}, {"hostile", &counts.hostile},
                {"forwarded", &counts.forwarded}, {"forwardedDhcp", &counts.forwardedDhcp}};
        for (const auto& entry : json.value("nftables", nlohmann::json::array())) {
            if (!entry.contains("counter"))
                continue;
            const auto& counter = entry.at("counter");
            for (const auto& [name, field] : names) {
                if (counter.value("name", "") == name)
                    *field = counter.value("packets", -1LL);
            }
        }
        return counts;
    }

private:
    QString m_netns;
    QTemporaryDir m_dir;
};

// The internet checksum of an ICMP message.
quint16 checksum(const unsigned char* data, std::size_t size)
{
    quint32 sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += (data[i] << 8) | data[i + 1];
    if (size % 2)
        sum += data[size - 1] << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<quint16>(~sum);
}

// The nftables netlink sockets (NETLINK_NETFILTER) that process `pid` holds, as its namespace lists them.
int netfilterSockets(qint64 pid)
{
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    std::vector<QString> inodes;
    for (const QString& fd : QDir(proc + "/fd").entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray link = QFile::encodeName(proc + "/fd/" + fd);
        if (::readlink(link.constData(), target, sizeof target - 1) > 0
                && std::strncmp(target, "socket:[", 8) == 0)
            inodes.push_back(QString::fromLatin1(target + 8).chopped(1));
    }
    int count = 0;
    // sk Eth Pid Groups Rmem Wmem Dump Locks Drops Inode
    for (const QString& line : test::readFile(proc + "/net/netlink").split('\n')) {
        const QStringList columns = line.simplified().split(' ');
        if (columns.size() >= 10 && columns[1] == QString::number(NETLINK_NETFILTER)
                && std::find(inodes.begin(), inodes.end(), columns[9]) != inodes.end())
            ++count;
    }
    return count;
}

// The member's apps: their sockets are made inside the client's namespace and keep it.
class MemberTraffic
{
public:
    ~MemberTraffic()
    {
        for (const int fd : {m_udp, m_icmp, m_udp6}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    bool open(const QString& netns, QString resolvConf)
    {
        m_resolvConf = std::move(resolvConf);
        const test::NamespaceEntry entry(netns);
        if (!entry.ok())
            return false;
        m_udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        m_udp6 = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        m_icmp = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { send(); });
        m_timer.setInterval(kTrafficIntervalMs);
        return m_udp >= 0 && m_icmp >= 0;
    }

    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    // From now on also a datagram each round to each of these hosts (IPv4 or IPv6), at kHostilePort.
    void addHostileTargets(const std::vector<std::string>& addresses)
    {
        m_hostile.insert(m_hostile.end(), addresses.begin(), addresses.end());
    }
    // IPv6 multicast goes out by the link of this index (the tunnel's device may also have a route for it).
    bool setMulticastLink(unsigned index)
    {
        return ::setsockopt(m_udp6, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) == 0;
    }

private:
    void send()
    {
        // Errors are expected: a blocked packet fails with EPERM.
        sockaddr_in outside{};
        outside.sin_family = AF_INET;
        outside.sin_port = htons(9);
        inet_pton(AF_INET, kOutside, &outside.sin_addr);
        const char datagram[] = "member traffic";
        ::sendto(m_udp, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&outside), sizeof outside);
        for (const char* address :
                {kPushed, NamespacePair::kServerAddress, kNeighbour, kLater, kLaterOther, kUpper}) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kDiscardPort);
            inet_pton(AF_INET, address, &to.sin_addr);
            ::sendto(m_udp, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }

        for (const std::string& address : m_hostile) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kHostilePort);
            sockaddr_in6 to6{};
            to6.sin6_family = AF_INET6;
            to6.sin6_port = htons(kHostilePort);
            if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) == 1)
                ::sendto(m_udp, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            else if (inet_pton(AF_INET6, address.c_str(), &to6.sin6_addr) == 1)
                ::sendto(m_udp6, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to6), sizeof to6);
        }

        unsigned char echo[16] = {ICMP_ECHO, 0, 0, 0, 0x12, 0x34, 0, 0};
        echo[6] = static_cast<unsigned char>(++m_sequence >> 8);
        echo[7] = static_cast<unsigned char>(m_sequence);
        const quint16 sum = checksum(echo, sizeof echo);
        echo[2] = static_cast<unsigned char>(sum >> 8);
        echo[3] = static_cast<unsigned char>(sum);
        outside.sin_port = 0;
        ::sendto(m_icmp, echo, sizeof echo, 0, reinterpret_cast<sockaddr*>(&outside), sizeof outside);

        static const QRegularExpression nameserver(QStringLiteral("^nameserver\\s+(\\S+)"),
                QRegularExpression::MultilineOption);
        const auto match = nameserver.match(test::readFile(m_resolvConf));
        sockaddr_in resolver{};
        resolver.sin_family = AF_INET;
        resolver.sin_port = htons(53);
        if (!match.hasMatch()
                || inet_pton(AF_INET, match.captured(1).toLatin1().constData(), &resolver.sin_addr) != 1)
            return;
        // A query for "example.com", type A.
        const unsigned char query[] = {0x52, 0x56, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0, 0x00, 0x01, 0x00, 0x01};
        ::sendto(m_udp, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&resolver), sizeof resolver);
    }

    QString m_resolvConf;
    int m_udp = -1;
    int m_udp6 = -1;
    int m_icmp = -1;
    std::vector<std::string> m_hostile;
    quint16 m_sequence = 0;
    QTimer m_timer;
};

// The block's table as nftables' notifications in the member's namespace show it, each transaction that
// touched it as it happens: who made it, and when the test saw it.
class TableChanges
{
public:
    struct Seen
    {
        platform::NftablesChange change;
        std::chrono::steady_clock::time_point at;
    };

    ~TableChanges()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool open(const QString& netns)
    {
        const test::NamespaceEntry entry(netns);
        m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        const unsigned group = NFNLGRP_NFTABLES;
        return entry.ok() && m_fd >= 0
                && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0
                && ::setsockopt(m_fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) == 0;
    }

    // The next transaction that touched the table, waiting up to `timeoutMs` for it.
    std::optional<Seen> next(int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_seen.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
            pollfd readable{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            std::vector<char> buffer(128 * 1024);
            const ssize_t got = ::recv(m_fd, buffer.data(), buffer.size(), 0);
            const auto at = std::chrono::steady_clock::now();
            if (got <= 0)
                return std::nullopt;
            for (auto& change : m_reader.read(buffer.data(), static_cast<std::size_t>(got)))
                m_seen.push_back({std::move(change), at});
        }
        Seen first = m_seen.front();
        m_seen.erase(m_seen.begin());
        return first;
    }

    // The next transaction of `process` that touched the table, passing over other processes' (netd
    // rebuilds its own table when a tunnel's device goes or comes, as in a reconnect's gap).
    std::optional<Seen> nextOf(const std::string& process, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
            auto seen = next(static_cast<int>(std::max(left.count(), decltype(left.count()){0})));
            if (!seen || seen->change.process == process)
                return seen;
        }
    }

private:
    int m_fd = -1;
    platform::NftablesChangeReader m_reader{{platform::kKillSwitchTable}, 0}; // every process's
    std::vector<Seen> m_seen;
};

// A stand-in for a local stub resolver: it listens on 127.0.0.53 in the member's namespace and asks an
// upstream server on the other side, from a socket of its own, which the block drops as it drops the
// queries of any process but the provider's; the upstream server knows one name.
class StubResolvers : public QObject
{
public:
    static constexpr const char* kStubAddress = "127.0.0.53";

    bool start(const NamespacePair& hosts, const QString& name, const QString& address)
    {
        m_name = name.toLower().toLatin1();
        m_address = QHostAddress(address);
        {
            const test::NamespaceEntry server(hosts.server());
            if (!server.ok() || !m_upstream.bind(m_address, 53))
                return false;
        }
        {
            const test::NamespaceEntry member(hosts.client());
            if (!member.ok() || !m_stub.bind(QHostAddress(QString::fromLatin1(kStubAddress)), 53)
                    || !m_forward.bind(QHostAddress::AnyIPv4, 0))
                return false;
        }
        connect(&m_upstream, &QUdpSocket::readyRead, this, [this] { answerUpstream(); });
        connect(&m_stub, &QUdpSocket::readyRead, this, [this] { forward(); });
        connect(&m_forward, &QUdpSocket::readyRead, this, [this] { answerMember(); });
        // The provider runs as its own user: it reads the list as a resolver's is read, by anyone.
        return m_dir.isValid()
                && QFile::setPermissions(m_dir.path(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                | QFileDevice::ExeGroup | QFileDevice::ExeOther)
                && test::writeFile(upstreamList(), QByteArray("nameserver ") + address.toLatin1() + "\n",
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                | QFileDevice::ReadOther);
    }

    QString upstreamList() const { return m_dir.path() + "/upstream-resolv.conf"; }
    int upstreamAnswers() const { return m_answers; } // with the name's address
    // Queries the stub got out (the block refuses the others at once), and queries that reached the
    // upstream server from anyone but the stub (the provider).
    int stubSent() const { return m_stubSent; }
    int fromOthers() const { return m_fromOthers; }
    // Passes on the queries that wait at the stub now (loopback delivers a datagram at its send), so that
    // the set-up's traffic is not counted later.
    void settle() { forward(); }

private:
    // An answer to a query for `m_name` (A: m_address; other types: none); any other name is unknown.
    QByteArray answer(const QByteArray& query)
    {
        if (query.size() < 12)
            return {};
        qsizetype at = 12;
        QByteArray name;
        while (at < query.size() && query.at(at) != 0) {
            const int length = static_cast<unsigned char>(query.at(at));
            name += (name.isEmpty() ? "" : ".") + query.mid(at + 1, length).toLower();
            at += length + 1;
        }
        if (at + 5 > query.size())
            return {};
        const QByteArray question = query.mid(12, at + 5 - 12);
        const bool known = name == m_name;
        const bool isA = query.at(at + 1) == 0 && query.at(at + 2) == 1;
        QByteArray reply = query.left(2);
        reply += QByteArray::fromHex(known ? "8180" : "8183");
        reply += QByteArray::fromHex(known && isA ? "0001000100000000" : "0001000000000000");
        reply += question;
        if (known && isA) {
            ++m_answers;
            const quint32 ip = m_address.toIPv4Address();
            reply += QByteArray::fromHex("c00c000100010000003c0004");
            for (const int shift : {24, 16, 8, 0})
                reply += static_cast<char>((ip >> shift) & 0xff);
        }
        return reply;
    }

    void answerUpstream()
    {
        while (m_upstream.hasPendingDatagrams()) {
            const QNetworkDatagram query = m_upstream.receiveDatagram();
            if (query.senderPort() != m_forward.localPort())
                ++m_fromOthers;
            const QByteArray reply = answer(query.data());
            if (!reply.isEmpty())
                m_upstream.writeDatagram(query.makeReply(reply));
        }
    }

    void forward()
    {
        while (m_stub.hasPendingDatagrams()) {
            const QNetworkDatagram query = m_stub.receiveDatagram();
            if (query.data().size() < 2)
                continue;
            m_waiting[query.data().left(2)] = {query.senderAddress(),
                    static_cast<quint16>(query.senderPort())};
            if (m_forward.writeDatagram(query.data(), m_address, 53) >= 0) // fails under the block
                ++m_stubSent;
        }
    }

    void answerMember()
    {
        while (m_forward.hasPendingDatagrams()) {
            const QByteArray reply = m_forward.receiveDatagram().data();
            const auto asker = m_waiting.find(reply.left(2));
            if (asker != m_waiting.end())
                m_stub.writeDatagram(reply, asker->second.first, asker->second.second);
        }
    }

    QByteArray m_name;
    QHostAddress m_address;
    QUdpSocket m_upstream;
    QUdpSocket m_stub;
    QUdpSocket m_forward;
    std::map<QByteArray, std::pair<QHostAddress, quint16>> m_waiting; // by query id
    QTemporaryDir m_dir;
    int m_answers = 0;
    int m_stubSent = 0;
    int m_fromOthers = 0;
};

class KillSwitchLeakTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto obstacle = test::tunnelTestObstacle())
            GTEST_SKIP() << *obstacle;
        ASSERT_TRUE(pki.make()) << "PKI: " << pki.error().toStdString();
        ASSERT_TRUE(hosts.setUp()) << hosts.error().toStdString();
        ASSERT_TRUE(defaultRouteUp());
        ASSERT_EQ(hosts.inServer("ip",
                               {"address", "add", QString(kNeighbour) + "/24", "dev", hosts.serverVeth()})
                          .exitCode,
                0);
        ASSERT_TRUE(capture.start(hosts));

        ASSERT_TRUE(store.isValid());
        ASSERT_TRUE(backend.start(hosts.server(), {}, QString(NamespacePair::kServerAddress) + ":0",
                backendName.isEmpty() ? QStringList() : QStringList{backendName}))
                << backend.error().toStdString();
        if (!backendName.isEmpty()) {
            ASSERT_TRUE(resolvers.start(hosts, backendName, NamespacePair::kServerAddress));
        }
        const auto tokens = backend.issueTokens();
        ASSERT_TRUE(tokens) << backend.error().toStdString();
        test::handOverToken(store, (*tokens)["refreshToken"].get<std::string>(), tokenKey);
        ASSERT_TRUE(backend.setConnectInfo("ovpn",
                {{"pip", "203.0.113.7"}, {"sip", NamespacePair::kServerAddress}, {"aid", kUser},
                        {"apw", kPassword},
                        {"cert",
                                OpenVPNServer::clientProfile(pki, test::OpenVPNTransport::Udp)
                                        .toStdString()}}))
                << backend.error().toStdString();
        ASSERT_NO_FATAL_FAILURE(startServer());
        auto options = test::NetdProcess::tunnelOptions(hosts.client(), backend.caFile(), store.base());
        if (!backendName.isEmpty()) {
            // The machine's resolver is the stub on loopback; its upstream list names the other side.
            options.resolvConf = QByteArray("nameserver ") + StubResolvers::kStubAddress + "\n";
            options.extraArguments << "--resolver-upstream" << resolvers.upstreamList();
        }
        netd = std::make_unique<test::NetdProcess>(options);
        ASSERT_TRUE(netd->start()) << netd->output().toStdString();
        client = std::make_unique<platform::NetdClient>(netd->socketPath());

        // Without a tunnel the member's traffic reaches the capture: what the tests count is really sent.
        ASSERT_TRUE(traffic.open(hosts.client(), netd->resolvConfPath()));
        const Leaks before = capture.read();
        traffic.start();
        ASSERT_TRUE(trafficFlowsSince(before)) << "the capture never saw the member's traffic";
        traffic.stop();
    }

    void TearDown() override
    {
        traffic.stop();
        manager.reset();
        client.reset();
        if (HasFailure() && netd)
            std::cerr << "ravix-netd and provider output:\n" << netd->output().toStdString() << std::endl;
        netd.reset();
        backend.stop();
        server.reset();
    }

    bool defaultRouteUp()
    {
        return hosts.ipClient({"link", "set", hosts.clientVeth(), "up"}).exitCode == 0
                && hosts.ipClient({"route", "replace", "default", "via", NamespacePair::kServerAddress})
                           .exitCode
                == 0;
    }

    void startServer()
    {
        server = std::make_unique<OpenVPNServer>(pki, hosts.server());
        OpenVPNServer::Options options;
        options.user = kUser;
        options.password = kPassword;
        options.extraPushes = extraPushes;
        ASSERT_TRUE(server->start(options)) << server->error().toStdString();
    }

    // Saves the profile (an on-demand one starts at once) and starts it; from then on the member's traffic
    // runs and what reaches the outer link is counted.
    void startTunnel(test::TunnelProfileOptions options)
    {
        options.isDebugMode = true; // the provider's log tells the test what it does
        QUrl baseUrl(QString::fromStdString(backend.baseUrl()));
        if (!backendName.isEmpty())
            baseUrl.setHost(backendName);
        manager =
                test::saveTunnelProfile(*client, kSubID, baseUrl.toString().toStdString(), tokenKey, options);
        if (!options.onDemand)
            platform::blockingWait(manager->connection().startVPNTunnel());
        watch();
        baseline = capture.read();
        traffic.start();
    }

    // Keeps every status the member's side is told.
    void watch()
    {
        auto& session = manager->connection();
        QObject::connect(&session, &platform::TunnelProviderSession::statusChanged, &session,
                [this, &session] { statuses.push_back(session.status()); });
    }

    Leaks leaks() const { return capture.read() - baseline; }

    // Whether both kinds of the member's traffic reach the outer link again within a few seconds.
    bool trafficFlowsSince(const Leaks& from) const
    {
        return QTest::qWaitFor(
                [&] {
                    const Leaks now = capture.read() - from;
                    return now.outside > 0 && now.dns > 0 && now.pushed > 0 && now.server > 0;
                },
                5000);
    }

    VPNStatus status() { return manager->connection().status(); }

    bool waitStatus(VPNStatus wanted, int timeoutMs = kConnectTimeoutMs)
    {
        return QTest::qWaitFor([&] { return status() == wanted; }, timeoutMs);
    }

    // Kills the one process of that name on the member's side and waits for the tunnel to come back;
    // `inTheGap` runs once the status has left connected.
    void killAndWaitForTheTunnel(const QString& name, const std::function<void()>& inTheGap = {})
    {
        const auto pids = test::pidsInNamespace(hosts.client(), name);
        ASSERT_EQ(pids.size(), 1u) << name.toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(pids.front()), SIGKILL), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return status() != VPNStatus::Connected; }, 15'000))
                << name.toStdString();
        if (inTheGap)
            inTheGap();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitStatus(VPNStatus::Connected)) << "no reconnect after " << name.toStdString();
    }

    // The member stops the tunnel; the status says disconnected, and then the traffic flows again.
    void stopAndExpectTrafficToFlow()
    {
        manager->connection().stopVPNTunnel();
        ASSERT_TRUE(waitStatus(VPNStatus::Disconnected, 20'000));
        EXPECT_TRUE(trafficFlowsSince(capture.read())) << "the block stayed after the stop";
    }

    void expectNeverDisconnected()
    {
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), VPNStatus::Disconnected), 0)
                << "the status said disconnected while the block held";
    }

    int providerLogCount(const QString& text) { return static_cast<int>(netd->output().count(text)); }

    // A firewall's reload in the member's namespace: `nft flush ruleset`, the first line of Debian's
    // nftables.conf. netd's table comes back at once; the copy its socket owns never leaves, so nothing
    // passes meanwhile. Prints how long the table was gone, as the namespace's notifications show it.
    void reloadFirewall(const char* when)
    {
        // Once a window: the first put-back at once, the others counted in one line at the window's end.
        const QString said = QStringLiteral("kill switch: its table was ");
        const auto logged = netd->output().count(said);
        TableChanges changes;
        ASSERT_TRUE(changes.open(hosts.client()));
        QProcess flush;
        flush.start(QStringLiteral("ip"), {"netns", "exec", hosts.client(), "nft", "flush", "ruleset"});
        const auto removed = changes.nextOf("nft", 10'000);
        ASSERT_TRUE(removed) << "the flush did not touch the table " << when;
        EXPECT_TRUE(removed->change.removed);
        const auto back = changes.nextOf("ravix-netd", 10'000);
        ASSERT_TRUE(back) << "the table did not come back " << when;
        ASSERT_TRUE(flush.waitForFinished(-1));
        EXPECT_EQ(flush.exitCode(), 0) << flush.readAllStandardError().toStdString();
        const double goneMs = std::chrono::duration<double, std::milli>(back->at - removed->at).count();
        std::cout << "[ figure ] firewall reload " << when << ": the table was back " << goneMs
                  << " ms after the flush" << std::endl;
        RecordProperty(std::string("tableGoneMs ") + when, std::to_string(goneMs));
        for (const char* family : {"inet", "netdev"}) {
            for (const char* table : {platform::kKillSwitchTable, platform::kOwnedKillSwitchTable})
                EXPECT_EQ(hosts.inClient("nft", {"list", "table", family, table}).exitCode, 0)
                        << family << " " << table << " " << when;
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return netd->output().count(said) > logged; },
                (platform::PutBackWarning::kWindow.count() + 5) * 1000))
                << "netd did not say " << when;
    }

    QStringList extraPushes; // set before SetUp: the server pushes these too
    QString backendName;     // set before SetUp: the backend is named by it, behind a stub resolver
    StubResolvers resolvers;
    test::TestPki pki;
    NamespacePair hosts{QStringLiteral("kill")};
    OuterLinkCapture capture;
    QByteArray tokenKey = QByteArray(32, '\x6b');
    test::ProviderStore store; // the token and status files of this run only
    test::BackendSimProcess backend;
    std::unique_ptr<OpenVPNServer> server;
    std::unique_ptr<test::NetdProcess> netd;
    std::unique_ptr<platform::NetdClient> client;
    std::shared_ptr<platform::TunnelProviderManager> manager;
    MemberTraffic traffic;
    Leaks baseline;
    std::vector<VPNStatus> statuses;
};

TEST_F(KillSwitchLeakTest, OnDemandHoldsWhileConnectingThroughAKilledProviderAndEngineAndFirewallReloads)
{
    // Local networks inside the tunnel too: only the provider's and the engine's own traffic reaches the
    // server's side.
    startTunnel({.onDemand = true, .excludeLocalNetworks = false});
    ASSERT_TRUE(waitStatus(VPNStatus::Connected))
            << "the provider or the engine did not get through the block";
    EXPECT_EQ(leaks(), Leaks{}) << "while connecting";

    // netd's nftables socket owns the block's copy: no provider or engine may keep it alive past netd.
    for (const QString name : {"ravix-tunnel", "openvpn"}) {
        for (const qint64 pid : test::pidsInNamespace(hosts.client(), name))
            EXPECT_EQ(netfilterSockets(pid), 0) << name.toStdString() << " inherited netd's nftables socket";
    }
    ASSERT_NO_FATAL_FAILURE(reloadFirewall("while connected (on demand)"));

    // Until netd has put the table back, the copy its socket owns blocks alone: here netd cannot act at
    // all (stopped) while the member's traffic runs on.
    {
        const auto daemons = test::pidsInNamespace(hosts.client(), QStringLiteral("ravix-netd"));
        ASSERT_EQ(daemons.size(), 1u);
        const auto daemon = static_cast<pid_t>(daemons.front());
        ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
        const std::unique_ptr<const pid_t, void (*)(const pid_t*)> resume(&daemon,
                [](const pid_t* pid) { ::kill(*pid, SIGCONT); });
        ASSERT_EQ(hosts.inClient("nft", {"flush", "ruleset"}).exitCode, 0);
        const auto listed = [&](const char* table) {
            return hosts.inClient("nft", {"list", "table", "inet", table}).exitCode == 0;
        };
        ASSERT_FALSE(listed(platform::kKillSwitchTable));
        ASSERT_TRUE(listed(platform::kOwnedKillSwitchTable));
        QTest::qWait(1000);
        EXPECT_EQ(leaks(), Leaks{}) << "after a reload, and while only the owned copy stood";
        ::kill(daemon, SIGCONT);
        EXPECT_TRUE(QTest::qWaitFor([&] { return listed(platform::kKillSwitchTable); }, 10'000))
                << "netd did not put the table back once it ran again";
    }

    // A reload also in the gap an on-demand restart closes, before the next provider's settings.
    ASSERT_NO_FATAL_FAILURE(killAndWaitForTheTunnel(QStringLiteral("ravix-tunnel"),
            [this] { reloadFirewall("in an on-demand gap"); }));
    EXPECT_EQ(leaks(), Leaks{}) << "after kill -9 of ravix-tunnel and a reload in the gap";
    ASSERT_NO_FATAL_FAILURE(killAndWaitForTheTunnel(QStringLiteral("openvpn")));
    EXPECT_EQ(leaks(), Leaks{}) << "after kill -9 of openvpn";

    expectNeverDisconnected();
    stopAndExpectTrafficToFlow();
}

TEST_F(KillSwitchLeakTest, OnDemandHoldsThroughAServerRestartAndALinkFlap)
{
    // As the application writes the profile: local networks outside the tunnel. The tunnel's resolver
    // 10.8.0.1 is such an address, and no query may reach it outside the tunnel.
    startTunnel({.onDemand = true});
    ASSERT_TRUE(waitStatus(VPNStatus::Connected));

    server->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return status() != VPNStatus::Connected; }, 30'000));
    QTest::qWait(12'000); // past the engine's ping-restart: its device is gone meanwhile
    EXPECT_EQ(leaks(), Leaks{}) << "while the server was down";
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_TRUE(waitStatus(VPNStatus::Connected)) << "no reconnect after the server came back";
    EXPECT_EQ(leaks(), Leaks{}) << "after the server restart";

    const int reconnects = providerLogCount(QStringLiteral("🔄 재연결 - "));
    ASSERT_EQ(hosts.ipClient({"link", "set", hosts.clientVeth(), "down"}).exitCode, 0);
    QTest::qWait(300);
    ASSERT_TRUE(defaultRouteUp()); // the link comes back with its route, as a network manager puts it
    ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return providerLogCount(QStringLiteral("🔄 재연결 - ")) > reconnects
                        && status() == VPNStatus::Connected;
            },
            kConnectTimeoutMs))
            << "no reconnect after the link flap";
    QTest::qWait(2000);
    EXPECT_EQ(leaks(), Leaks{}) << "after the link flap";

    expectNeverDisconnected();
    stopAndExpectTrafficToFlow();
}

// A firewall that reloads in a loop: each reload's table comes back, nothing leaks, and netd's log gets
// the first put-back and a count, not a line a reload.
TEST_F(KillSwitchLeakTest, AReloadLoopIsPutBackEachTimeAndSaidOnceAWindow)
{
    startTunnel({.onDemand = true, .excludeLocalNetworks = false});
    ASSERT_TRUE(waitStatus(VPNStatus::Connected));
    const QString said = QStringLiteral("kill switch: its table was ");
    const auto before = netd->output().count(said);
    constexpr int kReloads = 200;
    QElapsedTimer loop;
    loop.start();
    for (int i = 0; i < kReloads; ++i) {
        ASSERT_EQ(hosts.inClient("nft", {"flush", "ruleset"}).exitCode, 0);
        QTest::qWait(50);
    }
    const qint64 loopMs = loop.elapsed();
    ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return hosts.inClient("nft", {"list", "table", "inet", platform::kKillSwitchTable}).exitCode
                        == 0;
            },
            5000));
    QTest::qWait(500);
    const auto lines = netd->output().count(said) - before;
    std::cout << "[ figure ] " << kReloads << " reloads in " << loopMs << " ms: " << lines
              << " put-back lines" << std::endl;
    RecordProperty("putBackLines", static_cast<int>(lines));
    // Each window: its first put-back, and the count of the one before.
    const qint64 windows = loopMs / (platform::PutBackWarning::kWindow.count() * 1000) + 1;
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 2 * windows);
    EXPECT_EQ(leaks(), Leaks{}) << "during the reload loop";
    expectNeverDisconnected();
    stopAndExpectTrafficToFlow();
}

// The holder dies while netd runs and comes back: netd leaves its socket with the new one, so a crash of
// netd and a reload after that still leak nothing.
TEST_F(KillSwitchLeakTest, ABlockHolderThatCameBackKeepsTheBlockThroughNetdsCrash)
{
    startTunnel({.onDemand = true, .excludeLocalNetworks = false});
    ASSERT_TRUE(waitStatus(VPNStatus::Connected));
    netd->killBlockHolder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return netd->output().contains("ravix-block-holder has gone"); }, 5000))
            << netd->output().toStdString();
    ASSERT_TRUE(netd->startBlockHolder());
    ASSERT_TRUE(QTest::qWaitFor(
            [&] { return netd->output().contains("ravix-block-holder keeps the nftables socket again"); },
            10'000))
            << netd->output().toStdString();

    netd->crash();
    ASSERT_TRUE(QTest::qWaitFor(
            [&] { return test::processesInNamespace(hosts.client(), QStringLiteral("openvpn")) == 0; },
            15'000));
    ASSERT_EQ(hosts.inClient("nft", {"flush", "ruleset"}).exitCode, 0);
    EXPECT_EQ(hosts.inClient("nft", {"list", "table", "inet", platform::kOwnedKillSwitchTable}).exitCode, 0)
            << "the owned copy went with netd";
    QTest::qWait(1000);
    EXPECT_EQ(leaks(), Leaks{}) << "after netd's crash and a reload";
    ASSERT_TRUE(netd->start()) << netd->output().toStdString();
    ASSERT_TRUE(waitStatus(VPNStatus::Connected)) << "the on-demand tunnel did not come back with netd";
    EXPECT_EQ(leaks(), Leaks{}) << "across netd's restart";
    stopAndExpectTrafficToFlow();
}

struct NetdGone
{
    const char* name;
    int signal; // how netd goes: killed, or stopped cleanly (a restart of the service, an upgrade)
    bool onDemand;
    int goneMs = 0; // how long netd stays away once its providers ended
};

void PrintTo(const NetdGone& c, std::ostream* os)
{
    *os << c.name;
}

class KillSwitchNetdGoneTest : public KillSwitchLeakTest, public testing::WithParamInterface<NetdGone>
{
};

// The member's side keeps its client and its manager throughout: what it is told is all it knows.
TEST_P(KillSwitchNetdGoneTest, TheStatusLeavesConnectedAtOnceAndOnDemandLeaksNothingAcrossTheRestart)
{
    const NetdGone& c = GetParam();
    startTunnel({.onDemand = c.onDemand, .excludeLocalNetworks = false});
    ASSERT_TRUE(waitStatus(VPNStatus::Connected));
    EXPECT_EQ(leaks(), Leaks{}) << "while connecting";

    QElapsedTimer sinceGone;
    qint64 leftConnectedAfterMs = -1;
    std::optional<Leaks> leakedWhileConnected;
    QObject::connect(&manager->connection(), &platform::TunnelProviderSession::statusChanged,
            &manager->connection(), [&] {
                if (leftConnectedAfterMs >= 0 || status() == VPNStatus::Connected)
                    return;
                leftConnectedAfterMs = sinceGone.elapsed();
                leakedWhileConnected = leaks();
            });
    const auto daemons = test::pidsInNamespace(hosts.client(), QStringLiteral("ravix-netd"));
    ASSERT_EQ(daemons.size(), 1u);
    if (c.onDemand && c.signal == SIGTERM) {
        // The administrator's verb leaves the block of a running daemon and says why.
        QProcess lift;
        lift.start(test::binDir() + "/ravix-netd", {"--state", netd->stateDirectory(), "--lift-block"});
        ASSERT_TRUE(lift.waitForFinished(-1));
        EXPECT_EQ(lift.exitCode(), 1);
        EXPECT_EQ(lift.readAllStandardOutput(), "");
        EXPECT_TRUE(lift.readAllStandardError().startsWith("ravix-netd runs with "
                + QFile::encodeName(netd->stateDirectory()) + " and holds its kill switch"));
    }
    sinceGone.start();
    ASSERT_EQ(::kill(static_cast<pid_t>(daemons.front()), c.signal), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return leftConnectedAfterMs >= 0; }, 20'000)) << "still connected";
    std::cout << "[ figure ] " << c.name << ": the status left connected " << leftConnectedAfterMs
              << " ms after netd was signalled" << std::endl;
    RecordProperty("leftConnectedAfterMs", static_cast<int>(leftConnectedAfterMs));
    EXPECT_EQ(*leakedWhileConnected, Leaks{}) << "while the status still said connected";
    EXPECT_EQ(status(), VPNStatus::Disconnected);

    // The provider and its engine end with their daemon, and the tunnel device goes with them.
    if (c.signal == SIGKILL)
        netd->crash(); // reaps it
    else
        netd->stop();
    ASSERT_TRUE(QTest::qWaitFor(
            [&] { return test::processesInNamespace(hosts.client(), QStringLiteral("openvpn")) == 0; },
            15'000));
    QTest::qWait(c.goneMs); // the member's traffic runs on meanwhile
    if (c.onDemand) {
        EXPECT_EQ(leaks(), Leaks{}) << "while netd was down";
        // A firewall's reload while netd is down: the copy that ravix-block-holder keeps blocks alone.
        ASSERT_EQ(hosts.inClient("nft", {"flush", "ruleset"}).exitCode, 0);
        for (const char* family : {"inet", "netdev"})
            EXPECT_EQ(hosts.inClient("nft", {"list", "table", family, platform::kOwnedKillSwitchTable})
                              .exitCode,
                    0)
                    << "the owned copy went with netd: " << family;
        QTest::qWait(1000);
        EXPECT_EQ(leaks(), Leaks{}) << "after a firewall reload while netd was down";
    }
    if (c.onDemand && c.signal == SIGTERM) {
        // Its log says what it left, and nothing that contradicts it.
        EXPECT_TRUE(netd->output().contains("kill switch kept for the next start"))
                << netd->output().toStdString();
        EXPECT_FALSE(netd->output().contains("kill switch off for")) << netd->output().toStdString();
    }

    // The client reads every status again once netd answers, not when its back-off comes round again.
    std::optional<qint64> readAgainAfterMs;
    QElapsedTimer sinceBack;
    QObject::connect(client.get(), &platform::NetdClient::statusEvent, client.get(), [&] {
        if (!readAgainAfterMs)
            readAgainAfterMs = sinceBack.elapsed();
    });
    ASSERT_TRUE(netd->start()) << netd->output().toStdString();
    // From its first answer (the event loop has not run meanwhile, so the client has seen nothing yet).
    const auto hello = test::requestsAs(test::MemberIdentity{0, 0, {}}, netd->socketPath(),
            {platform::Json{{"id", 1}, {"op", "hello"}}});
    ASSERT_EQ(hello.size(), 1u);
    ASSERT_TRUE(hello[0].contains("result")) << hello[0].dump();
    sinceBack.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return readAgainAfterMs.has_value(); }, 20'000));
    std::cout << "[ figure ] " << c.name << ": netd gone " << c.goneMs
              << " ms after its providers ended; the "
              << "status was read again " << *readAgainAfterMs << " ms after netd answered" << std::endl;
    RecordProperty("statusReadAgainAfterMs", static_cast<int>(*readAgainAfterMs));
    // Loosely: a back-off doubling to 8 s would come round only seconds later.
    EXPECT_LT(*readAgainAfterMs, 3000);
    if (c.onDemand) {
        // Nobody asks anything: the client comes back by itself and the tunnel shows connected again.
        ASSERT_TRUE(waitStatus(VPNStatus::Connected)) << "the on-demand tunnel did not come back with netd";
        EXPECT_FALSE(client->isReconnecting());
        EXPECT_EQ(leaks(), Leaks{}) << "across netd's restart";
        stopAndExpectTrafficToFlow();
    } else {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !client->isReconnecting(); }, 20'000));
        EXPECT_TRUE(trafficFlowsSince(capture.read())) << "the block of a tunnel nobody wants stayed";
        EXPECT_EQ(status(), VPNStatus::Disconnected);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, KillSwitchNetdGoneTest,
        testing::Values(NetdGone{"killed", SIGKILL, false}, NetdGone{"killedOnDemand", SIGKILL, true, 3000},
                NetdGone{"stopped", SIGTERM, false}, NetdGone{"stoppedOnDemand", SIGTERM, true, 10'000}),
        [](const auto& info) { return std::string(info.param.name); });

TEST_F(KillSwitchLeakTest, WithoutOnDemandTrafficFlowsOnlyOnceTheStatusSaysDisconnected)
{
    startTunnel({});
    ASSERT_TRUE(waitStatus(VPNStatus::Connected));
    EXPECT_EQ(leaks(), Leaks{}) << "while connecting";

    const auto providers = test::pidsInNamespace(hosts.client(), QStringLiteral("ravix-tunnel"));
    ASSERT_EQ(providers.size(), 1u);
    ASSERT_EQ(::kill(static_cast<pid_t>(providers.front()), SIGKILL), 0);
    // Counted first, then the status: while it does not say disconnected yet, nothing may have passed.
    int checks = 0;
    ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const Leaks seen = leaks();
                if (status() == VPNStatus::Disconnected)
                    return true;
                ++checks;
                EXPECT_EQ(seen, Leaks{}) << "before the status said disconnected";
                return false;
            },
            15'000));
    EXPECT_GT(checks, 0);
    EXPECT_TRUE(trafficFlowsSince(capture.read())) << "the block stayed after the tunnel ended";
}

TEST_F(KillSwitchLeakTest, RootStopsAnotherMembersFailingTunnelThatHoldsTheBlock)
{
    // Another member's on-demand profile of all networks whose start keeps failing (it names no backend):
    // its block holds the whole machine while netd restarts it.
    platform::TunnelProfile profile;
    profile.localizedDescription = "another member's";
    profile.isEnabled = true;
    profile.isOnDemandEnabled = true;
    profile.onDemandRules = {platform::OnDemandRule{}};
    platform::TunnelProviderProtocol protocol;
    protocol.serverAddress = NamespacePair::kServerAddress;
    protocol.providerBundleIdentifier = "com.example.ravix.systemextension";
    protocol.providerConfiguration = platform::Json{{"subID", kSubID}};
    protocol.includeAllNetworks = true;
    protocol.excludeLocalNetworks = false;
    profile.protocolConfiguration = protocol;
    const test::MemberIdentity member{64979, 0, {}}; // netd's group here is root's
    const auto saved = test::requestsAs(member, netd->socketPath(),
            {platform::Json{{"id", 1}, {"op", "save"}, {"profile", profile.toJson()}}});
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_TRUE(saved[0].contains("result")) << saved[0].dump();
    const QString id = QString::fromStdString(saved[0]["result"]["profile"]["id"].get<std::string>());

    ASSERT_TRUE(QTest::qWaitFor([&] { return netd->output().contains("kill switch on for " + id); }, 15'000));
    baseline = capture.read();
    traffic.start();
    const auto restarts = [&] { return netd->output().count(QStringLiteral("on-demand restart of ") + id); };
    const auto before = restarts();
    ASSERT_TRUE(QTest::qWaitFor([&] { return restarts() >= before + 2; }, 30'000))
            << "its start did not fail again";
    EXPECT_EQ(leaks(), Leaks{}) << "the member's block did not hold";

    // root, who owns no profile, lifts it with the administrator's verb.
    QProcess admin;
    admin.start(test::binDir() + "/ravix-netd", {"--socket", netd->socketPath(), "stop", id});
    ASSERT_TRUE(admin.waitForFinished(-1));
    EXPECT_EQ(admin.exitCode(), 0) << admin.readAllStandardError().toStdString();
    EXPECT_TRUE(trafficFlowsSince(capture.read())) << "the block stayed after root's stop";
}

// The server also pushes 192.168.0.0/16, which the provider replaces by the default route as it sends
// everything through the tunnel.
class KillSwitchPushedNetworkTest : public KillSwitchLeakTest
{
protected:
    KillSwitchPushedNetworkTest() { extraPushes = {QStringLiteral("route 192.168.0.0 255.255.0.0")}; }
};

// Local networks are the networks of the member's own link, as the kernel has them now: a neighbour there
// is reached outside the tunnel, and so is a network the link gets while the tunnel is up; never the
// tunnel's pushed networks, also one the link gets inside them, and never the VPN server, which only the
// engine reaches although it sits on the link's network. A firewall's reload changes none of it.
TEST_F(KillSwitchPushedNetworkTest, LocalNetworksAreTheLinksOwnButNeitherTheTunnelsNetworksNorItsServer)
{
    startTunnel({});
    ASSERT_TRUE(waitStatus(VPNStatus::Connected));
    EXPECT_EQ(leaks(), Leaks{}) << "while connecting";

    const Counts before = capture.readAll();
    EXPECT_TRUE(QTest::qWaitFor([&] { return capture.readAll().neighbour > before.neighbour; }, 5000))
            << "the link's own network was not let out";

    for (const auto& [host, own] :
            {std::pair{kLater, "192.168.50.2/24"}, std::pair{kLaterOther, "172.30.50.2/24"}}) {
        ASSERT_EQ(hosts.inServer("ip", {"address", "add", QString(host) + "/24", "dev", hosts.serverVeth()})
                          .exitCode,
                0);
        ASSERT_EQ(hosts.ipClient({"address", "add", own, "dev", hosts.clientVeth()}).exitCode, 0);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return capture.readAll().laterOther > before.laterOther; }, 10'000))
            << "a network the link got later was not let out";
    ASSERT_NO_FATAL_FAILURE(reloadFirewall("while connected"));
    const Counts reloaded = capture.readAll();
    EXPECT_TRUE(QTest::qWaitFor([&] { return capture.readAll().laterOther > reloaded.laterOther; }, 5000))
            << "the table put back no longer lets local networks out";

    EXPECT_EQ(capture.readAll().later, before.later)
            << "the link's network inside the pushed one was let out";
    EXPECT_EQ(leaks(), Leaks{}) << "while connected";
    stopAndExpectTrafficToFlow();
}

// A server that pushes 500 routes (plain openvpn takes them all): they reach netd whole, the tunnel
// connects and carries everything, and the kill switch keeps them in one set a rule.
class KillSwitchManyRoutesTest : public KillSwitchLeakTest
{
protected:
    static constexpr int kRoutes = 500;

    KillSwitchManyRoutesTest()
    {
        for (int i = 0; i < kRoutes; ++i)
            extraPushes << QStringLiteral("route 172.%1.%2.0 255.255.255.0").arg(16 + i / 256).arg(i % 256);
    }
};

TEST_F(KillSwitchManyRoutesTest, ConnectsWithEveryRouteInTheBlocksSet)
{
    startTunnel({});
    ASSERT_TRUE(waitStatus(VPNStatus::Connected)) << "a push of " << kRoutes << " routes did not connect";
    const QString table = hosts.inClient("nft", {"list", "table", "inet", platform::kKillSwitchTable}).output;
    const QStringList drops = table.split('\n').filter(QRegularExpression("ip daddr \\{.* \\} drop"));
    ASSERT_EQ(drops.size(), 1) << table.toStdString();
    // The 500 networks lie side by side: the kernel keeps them as one interval.
    EXPECT_TRUE(drops.front().contains("172.16.0.0-172.17.243.255")) << drops.front().toStdString();
    // Everything goes through the tunnel: its device has the two halves of the default route.
    const QString routes = hosts.ipClient({"route", "show"}).output;
    for (const char* half : {"0.0.0.0/1 dev ravix0", "128.0.0.0/1 dev ravix0"})
        EXPECT_TRUE(routes.contains(half)) << half << " in\n" << routes.toStdString();
    QTest::qWait(1500); // the member's traffic runs
    EXPECT_EQ(leaks(), Leaks{});
    stopAndExpectTrafficToFlow();
}

// The machine's resolver is a stub on loopback: its own queries to its upstream server are dropped by the
// block, and the provider finds the backend, named by a host name, at that server itself.
class KillSwitchStubResolverTest : public KillSwitchLeakTest
{
protected:
    KillSwitchStubResolverTest() { backendName = QStringLiteral("backend.ravix.test"); }
};

TEST_F(KillSwitchStubResolverTest, TheProviderFindsABackendNamedByAHostNameAtTheStubsUpstream)
{
    // The provider's own queries cross the link, and are counted there as DNS: no more may cross.
    const auto expectOnlyTheProvidersQueries = [this](int fromOthersBefore, const char* when) {
        Leaks seen = leaks();
        EXPECT_LE(seen.dns, resolvers.fromOthers() - fromOthersBefore) << when;
        seen.dns = 0;
        EXPECT_EQ(seen, Leaks{}) << when;
    };
    resolvers.settle();
    const int stubBefore = resolvers.stubSent();
    const int othersBefore = resolvers.fromOthers();
    startTunnel({.onDemand = true});
    ASSERT_TRUE(waitStatus(VPNStatus::Connected)) << "the backend was not found under the block";
    EXPECT_GT(resolvers.upstreamAnswers(), 0);
    EXPECT_GT(providerLogCount(QStringLiteral("backend backend.ravix.test at 10.99.0.1")), 0);
    expectOnlyTheProvidersQueries(othersBefore, "while connecting");

    // The next provider looks the name up again.
    const int answers = resolvers.upstreamAnswers();
    ASSERT_NO_FATAL_FAILURE(killAndWaitForTheTunnel(QStringLiteral("ravix-tunnel")));
    EXPECT_GT(resolvers.upstreamAnswers(), answers);
    expectOnlyTheProvidersQueries(othersBefore, "through the restart");
    EXPECT_EQ(resolvers.stubSent(), stubBefore) << "the stub's own queries passed the block";
    stopAndExpectTrafficToFlow();
}

// A namespace behind the member's machine, as a container or a VM is: the member's side forwards its
// traffic and masquerades it on the outer link. Every 250 ms it sends a datagram to kForwarded, and one
// from port 68 to its port 67 (a container may bind port 68: the shape of a DHCP client's renewal).
class NamespaceBehind
{
public:
    ~NamespaceBehind()
    {
        if (m_udp >= 0)
            ::close(m_udp);
        if (m_dhcp >= 0)
            ::close(m_dhcp);
        if (!m_netns.isEmpty())
            test::run("ip", {"netns", "del", m_netns});
    }

    bool setUp(const NamespacePair& hosts)
    {
        const QString id = hosts.client().section('-', -1);
        m_netns = "rvx-kill-beh-" + id;
        const QString inner = "rvkb" + id;
        const QString outer = "rvkB" + id;
        const QString nat = QStringLiteral("table ip rvxbehind {\n"
                                           "  chain postrouting {\n"
                                           "    type nat hook postrouting priority srcnat;\n"
                                           "    oifname \"%1\" masquerade\n"
                                           "  }\n"
                                           "}\n")
                                    .arg(hosts.clientVeth());
        const QString natPath = m_dir.path() + "/nat.nft";
        const std::vector<std::pair<QString, QStringList>> steps = {
                {"ip", {"netns", "add", m_netns}},
                {"ip",
                        {"link", "add", outer, "netns", hosts.client(), "type", "veth", "peer", "name", inner,
                                "netns", m_netns}},
                {"ip", {"-n", hosts.client(), "address", "add", "172.31.200.1/24", "dev", outer}},
                {"ip", {"-n", hosts.client(), "link", "set", outer, "up"}},
                {"ip", {"-n", m_netns, "address", "add", "172.31.200.2/24", "dev", inner}},
                {"ip", {"-n", m_netns, "link", "set", inner, "up"}},
                {"ip", {"-n", m_netns, "route", "add", "default", "via", "172.31.200.1"}},
                {"ip", {"netns", "exec", hosts.client(), "sysctl", "-qw", "net.ipv4.ip_forward=1"}},
                {"ip", {"netns", "exec", hosts.client(), "nft", "-f", natPath}},
        };
        if (!m_dir.isValid() || !test::writeFile(natPath, nat.toUtf8()))
            return false;
        for (const auto& [program, arguments] : steps) {
            if (test::run(program, arguments).exitCode != 0)
                return false;
        }
        const test::NamespaceEntry entry(m_netns);
        if (!entry.ok())
            return false;
        m_udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        m_dhcp = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in client{};
        client.sin_family = AF_INET;
        client.sin_port = htons(68);
        if (m_dhcp < 0 || ::bind(m_dhcp, reinterpret_cast<sockaddr*>(&client), sizeof client) != 0)
            return false;
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            inet_pton(AF_INET, kForwarded, &to.sin_addr);
            const char datagram[] = "forwarded traffic";
            for (const auto& [fd, port] : {std::pair{m_udp, kDiscardPort}, std::pair{m_dhcp, quint16(67)}}) {
                to.sin_port = htons(port);
                ::sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
        });
        m_timer.setInterval(kTrafficIntervalMs);
        return m_udp >= 0;
    }

    void start() { m_timer.start(); }

private:
    QString m_netns;
    QTemporaryDir m_dir;
    int m_udp = -1;
    int m_dhcp = -1;
    QTimer m_timer;
};

// What a hostile network (a rogue access point: its DHCP's netmask, its router advertisements) puts on
// the member's link, each with a host inside it on the far side, which answers ARP and neighbour
// discovery there: anything let out reaches the capture.
struct HostileShape
{
    const char* own;    // the member's address on the link, with the network's prefix
    const char* target; // a host in that network, on the far side (with the same prefix)
};

// Multicast of the link's, the site's and global scope: none is a local network, whatever the link holds.
constexpr const char* kMulticastTargets[] = {"ff02::1", "ff05::1", "ff0e::1"};

constexpr HostileShape kHostileShapes[] = {
        {"10.99.0.60/6", "11.22.33.44/6"},        // a netmask that spans public space
        {"203.0.113.2/24", "203.0.113.9/24"},     // a public /24
        {"192.0.2.2/0", nullptr},                 // all of IPv4: the member's own traffic shows it
        {"3fff:0:0:1::2/16", "3fff:1::9/16"},     // an IPv6 /16
        {"2001:db8:1::2/64", "2001:db8:1::9/64"}, // a router advertisement's public /64 (SLAAC)
        {"fd99::2/0", nullptr},                   // all of IPv6
};

// Full tunnel, local networks outside it, as the application writes the profile. While connected and
// through an on-demand gap nothing leaves in the clear: not to the networks a hostile link claims nor to
// IPv6 multicast groups on it, not from a namespace behind the machine, not by a mark and a rule that
// reroute the member's packets to the outer link after the first route lookup, nor by a NAT that sends
// DNS to a resolver on the LAN. A host on the link's ordinary private network is still reached. Once the
// tunnel is stopped all of it reaches the far side: the capture sees what a block let pass.
TEST_F(KillSwitchLeakTest, NoOtherPathLeadsOutAHostileLinkAForwardedNamespaceOrAReroute)
{
    std::vector<std::string> targets; // the hosts' addresses
    for (const auto& shape : kHostileShapes) {
        if (!shape.target)
            continue;
        const QString target = QString::fromLatin1(shape.target);
        targets.push_back(target.section('/', 0, 0).toStdString());
        QStringList add{"address", "add", target, "dev", hosts.serverVeth()};
        if (target.contains(':'))
            add << "nodad";
        ASSERT_EQ(hosts.inServer("ip", add).exitCode, 0) << shape.target;
    }
    // Where a /0 makes every address on-link, the outside hosts answer ARP too.
    for (const char* outside : {kOutside, kForwarded})
        ASSERT_EQ(
                hosts.inServer("ip", {"address", "add", QString(outside) + "/32", "dev", hosts.serverVeth()})
                        .exitCode,
                0);
    NamespaceBehind behind;
    ASSERT_TRUE(behind.setUp(hosts)) << "the namespace behind the member's machine";

    // Another program's reroute: a mark on the member's packets to the outside and a rule that takes them
    // by the outer link's default route; a NAT that sends every DNS query to a resolver on the LAN (in
    // place before the tunnel's resolver is asked: NAT binds a flow at its first packet).
    ASSERT_EQ(hosts.ipClient({"rule", "add", "fwmark", "0x77", "lookup", "177"}).exitCode, 0);
    ASSERT_EQ(
            hosts.ipClient({"route", "add", "default", "via", NamespacePair::kServerAddress, "table", "177"})
                    .exitCode,
            0);
    const QString reroute = QStringLiteral("table ip rvxother {\n"
                                           "  chain marking {\n"
                                           "    type route hook output priority mangle;\n"
                                           "    ip daddr %1 meta mark set 0x77\n"
                                           "  }\n"
                                           "  chain resolver {\n"
                                           "    type nat hook output priority -100;\n"
                                           "    udp dport 53 ip daddr != %2 dnat to %2\n"
                                           "  }\n"
                                           "}\n")
                                    .arg(kOutside, kNeighbour);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid() && test::writeFile(dir.path() + "/reroute.nft", reroute.toUtf8()));
    ASSERT_EQ(hosts.inClient("nft", {"-f", dir.path() + "/reroute.nft"}).exitCode, 0);
    startTunnel({.onDemand = true});
    ASSERT_TRUE(waitStatus(VPNStatus::Connected));
    EXPECT_EQ(leaks(), Leaks{}) << "while connecting";

    // The hostile network's shapes come while connected; netd says what it leaves out.
    const auto leftOut = [&] { return netd->output().count(QStringLiteral("is no local network")); };
    const auto saidBefore = leftOut();
    for (const auto& shape : kHostileShapes) {
        QStringList add{"address", "add", shape.own, "dev", hosts.clientVeth()};
        if (QString::fromLatin1(shape.own).contains(':'))
            add << "nodad";
        ASSERT_EQ(hosts.ipClient(add).exitCode, 0) << shape.own;
    }
    ASSERT_TRUE(QTest::qWaitFor(
            [&] { return leftOut() - saidBefore >= static_cast<qsizetype>(std::size(kHostileShapes)); },
            10'000))
            << netd->output().toStdString();
    traffic.addHostileTargets(targets);
    const auto linkIndex = hosts.inClient("cat", {"/sys/class/net/" + hosts.clientVeth() + "/ifindex"});
    ASSERT_TRUE(traffic.setMulticastLink(linkIndex.output.trimmed().toUInt()))
            << linkIndex.output.toStdString();
    traffic.addHostileTargets({std::begin(kMulticastTargets), std::end(kMulticastTargets)});

    behind.start();

    const Counts before = capture.readAll();
    QTest::qWait(2000); // the member's and the namespace's traffic run
    const Counts connected = capture.readAll();
    EXPECT_EQ(leaks(), Leaks{}) << "while connected";
    EXPECT_EQ(connected.hostile, before.hostile) << "to a hostile link's networks while connected";
    EXPECT_EQ(connected.forwarded, before.forwarded) << "forwarded while connected";
    EXPECT_EQ(connected.forwardedDhcp, before.forwardedDhcp) << "forwarded from port 68 while connected";
    EXPECT_GT(connected.neighbour, before.neighbour) << "the LAN host on the link's private network";

    // An on-demand gap: no tunnel device, no tunnel routes; the link's routes (the /0s among them) lead.
    ASSERT_NO_FATAL_FAILURE(
            killAndWaitForTheTunnel(QStringLiteral("ravix-tunnel"), [&] { QTest::qWait(2000); }));
    const Counts gap = capture.readAll();
    EXPECT_EQ(leaks(), Leaks{}) << "through an on-demand gap";
    EXPECT_EQ(gap.hostile, before.hostile) << "to a hostile link's networks through an on-demand gap";
    EXPECT_EQ(gap.forwarded, before.forwarded) << "forwarded through an on-demand gap";
    EXPECT_EQ(gap.forwardedDhcp, before.forwardedDhcp) << "forwarded from port 68 through an on-demand gap";
    expectNeverDisconnected();

    manager->connection().stopVPNTunnel();
    ASSERT_TRUE(waitStatus(VPNStatus::Disconnected, 20'000));
    EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const Counts now = capture.readAll();
                return now.hostile > gap.hostile && now.forwarded > gap.forwarded
                        && now.forwardedDhcp > gap.forwardedDhcp && now.leaks.outside > gap.leaks.outside
                        && now.leaks.dns > gap.leaks.dns;
            },
            5000))
            << "the capture does not see the traffic the block held";
}

// What `ip route get` in the member's namespace picks for `address`: its device.
QString deviceFor(const NamespacePair& hosts, const QString& address)
{
    const auto answer = nlohmann::json::parse(
            hosts.ipClient({"-j", "route", "get", address}).output.toStdString(), nullptr, false);
    return answer.is_array() && !answer.empty() ? QString::fromStdString(answer[0].value("dev", ""))
                                                : QString();
}

// A link route with the key of the tunnel's upper half: an address whose netmask is 128.0.0.0 gives the
// kernel 128.0.0.0/1 on the outer link, before the tunnel and while it runs, and a network's route
// through its gateway replaces the tunnel's while it runs. The tunnel's route stands first throughout,
// and nothing of the upper half leaves in the clear. The far side answers for the upper half's host, so
// that a packet sent on the link would be seen.
TEST_F(KillSwitchLeakTest, AHostileRouteOfTheTunnelsKeyNeverStandsInForIt)
{
    ASSERT_EQ(hosts.inServer("ip", {"address", "add", QString(kUpper) + "/32", "dev", hosts.serverVeth()})
                      .exitCode,
            0);
    const QStringList hostile = {"address", "add", "130.0.0.2/1", "dev", hosts.clientVeth()};
    ASSERT_EQ(hosts.ipClient(hostile).exitCode, 0);
    ASSERT_EQ(deviceFor(hosts, kUpper), hosts.clientVeth());
    {
        const Counts before = capture.readAll();
        traffic.start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return capture.read().upper > before.leaks.upper; }, 5000))
                << "the upper half's host is not reached on the link";
        traffic.stop();
    }

    startTunnel({});
    ASSERT_TRUE(waitStatus(VPNStatus::Connected));
    // Counted from here: before the tunnel's routes the upper half's host is the link's own network, which
    // is the block's to judge (a network wider than any LAN is none).
    baseline = capture.read();
    EXPECT_EQ(deviceFor(hosts, kUpper), "ravix0") << "with the kernel's 128.0.0.0/1 before the tunnel";
    QTest::qWait(1000); // the member's traffic runs
    EXPECT_EQ(leaks(), Leaks{}) << "with the kernel's 128.0.0.0/1 before the tunnel";

    const auto expectTheTunnels = [&](const char* when) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return deviceFor(hosts, kUpper) == "ravix0"; }, 10'000)) << when;
        QTest::qWait(1000);
        EXPECT_EQ(leaks(), Leaks{}) << when;
        EXPECT_EQ(status(), VPNStatus::Connected) << when;
    };
    const QStringList gone = {"address", "del", "130.0.0.2/1", "dev", hosts.clientVeth()};
    ASSERT_EQ(hosts.ipClient(gone).exitCode, 0);
    expectTheTunnels("after the address went");
    ASSERT_EQ(hosts.ipClient(hostile).exitCode, 0);
    expectTheTunnels("with the kernel's 128.0.0.0/1 made while connected");
    ASSERT_EQ(hosts.ipClient(gone).exitCode, 0);
    // The block no longer takes the address's network for a local one: a packet the network's route
    // takes out before the tunnel's is back is dropped.
    ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto table =
                        hosts.inClient("nft", {"list", "table", "inet", platform::kKillSwitchTable});
                return table.exitCode == 0 && !table.output.contains("128.0.0.0/1");
            },
            10'000));
    const QStringList network = {"route", "replace", "128.0.0.0/1", "via", NamespacePair::kServerAddress,
            "dev", hosts.clientVeth()};
    ASSERT_EQ(hosts.ipClient(network).exitCode, 0);
    expectTheTunnels("after a network's 128.0.0.0/1 replaced the tunnel's");
    EXPECT_TRUE(netd->output().contains("the tunnel's route 128.0.0.0/1")) << netd->output().toStdString();
    expectNeverDisconnected();

    // The network's route comes back with the tunnel's end.
    stopAndExpectTrafficToFlow();
    EXPECT_EQ(deviceFor(hosts, kUpper), hosts.clientVeth());
}

// The server keeps the member's LAN outside the tunnel (net_gateway), and asks the same for a public
// network, which is refused: a host on the LAN answers, and nothing else leaves in the clear.
class KillSwitchNetGatewayTest : public KillSwitchLeakTest
{
protected:
    KillSwitchNetGatewayTest()
    {
        extraPushes = {QStringLiteral("route 10.99.0.0 255.255.255.0 net_gateway"),
                QStringLiteral("route 198.51.100.0 255.255.255.0 net_gateway")};
    }
};

TEST_F(KillSwitchNetGatewayTest, TheLanStaysOutsideTheTunnelAndAPublicNetworkDoesNot)
{
    startTunnel({});
    ASSERT_TRUE(waitStatus(VPNStatus::Connected));
    const auto pinged = hosts.inClient("ping", {"-c", "3", "-i", "0.2", "-W", "5", kNeighbour});
    EXPECT_EQ(pinged.exitCode, 0) << pinged.output.toStdString();
    EXPECT_EQ(deviceFor(hosts, kNeighbour), hosts.clientVeth());
    EXPECT_EQ(deviceFor(hosts, kOutside), "ravix0");
    EXPECT_TRUE(netd->output().contains(
            "a route outside the tunnel is refused, it goes through the tunnel: 198.51.100.0/24:"))
            << netd->output().toStdString();
    QTest::qWait(1000); // the member's traffic runs
    EXPECT_EQ(leaks(), Leaks{});
    stopAndExpectTrafficToFlow();
}

// Guests beside the member's machine on its LAN, whose frames never pass its IP stack: a container on a
// macvlan of the uplink (its frames go from the macvlan straight to the uplink's queue), or a VM on a
// bridge with the uplink, with the member's address on the bridge and, as on a stock kernel, no bridge
// netfilter. Every 250 ms the guest sends a datagram to an address out on the internet, a DNS query to
// the LAN's host, one to the VPN server, a DHCP request, a neighbour solicitation at hop limit 255 to an
// internet address (a router forwards it) and one to a solicited-node group, and one to the LAN's host,
// in this order.
enum class Guest { Macvlan, Bridged };

constexpr char kOutside6[] = "2001:db8:ffff::1";        // an IPv6 address out on the internet
constexpr char kSolicitedTarget[] = "fe80::1:2b:3c4d";  // a neighbour the guest looks for
constexpr char kSolicitedGroup[] = "ff02::1:ff2b:3c4d"; // its solicited-node group

struct GuestCounts
{
    long long outside = -1;
    long long dns = -1;
    long long server = -1;
    long long dhcp = -1;
    long long ndOutside = -1;
    long long ndLink = -1;
    long long lan = -1;
};

class GuestBeside
{
public:
    ~GuestBeside()
    {
        if (m_udp >= 0)
            ::close(m_udp);
        if (m_dhcp >= 0)
            ::close(m_dhcp);
        if (m_nd >= 0)
            ::close(m_nd);
        if (!m_netns.isEmpty())
            test::run("ip", {"netns", "del", m_netns});
        if (!m_server.isEmpty())
            test::run("ip", {"netns", "exec", m_server, "nft", "delete", "table", "netdev", "rvxguest"});
    }

    bool setUp(const NamespacePair& hosts, Guest kind)
    {
        const QString id = hosts.client().section('-', -1);
        const QString client = hosts.client();
        m_netns = "rvx-kill-gst-" + id;
        m_server = hosts.server();
        m_address = kind == Guest::Macvlan ? "10.99.0.31" : "10.99.0.32";
        std::vector<QStringList> steps = {{"netns", "add", m_netns},
                {"-n", m_netns, "link", "set", "lo", "up"},
                // Its links' link-local addresses are there at once, without duplicate detection.
                {"netns", "exec", m_netns, "sysctl", "-qw", "net.ipv6.conf.default.accept_dad=0"}};
        if (kind == Guest::Macvlan) {
            const QString macvlan = "rvkm" + id;
            steps.push_back({"-n", client, "link", "add", macvlan, "link", hosts.clientVeth(), "type",
                    "macvlan", "mode", "bridge"});
            steps.push_back({"-n", client, "link", "set", macvlan, "netns", m_netns});
            m_device = macvlan;
        } else {
            // The member's address moves to the bridge; the uplink and the VM's link are its ports.
            const QString bridge = "rvkr" + id;
            const QString vm = "rvkg" + id;
            const QString port = "rvkG" + id;
            const QString own = QString(NamespacePair::kClientAddress) + "/24";
            steps.insert(steps.end(),
                    {{"-n", client, "link", "add", bridge, "type", "bridge"},
                            {"-n", client, "address", "del", own, "dev", hosts.clientVeth()},
                            {"-n", client, "link", "set", hosts.clientVeth(), "master", bridge},
                            {"-n", client, "address", "add", own, "dev", bridge},
                            {"-n", client, "link", "set", bridge, "up"},
                            {"-n", client, "route", "replace", "default", "via",
                                    NamespacePair::kServerAddress},
                            {"link", "add", port, "netns", client, "type", "veth", "peer", "name", vm,
                                    "netns", m_netns},
                            {"-n", client, "link", "set", port, "master", bridge},
                            {"-n", client, "link", "set", port, "up"}});
            m_device = vm;
        }
        steps.insert(steps.end(),
                {{"-n", m_netns, "address", "add", m_address + "/24", "dev", m_device},
                        {"-n", m_netns, "link", "set", m_device, "up"},
                        {"-n", m_netns, "route", "add", "default", "via", NamespacePair::kServerAddress},
                        // The internet address on the link, its frames to everyone: no solicitation of
                        // the guest's kernel comes first.
                        {"-n", m_netns, "-6", "route", "add", QString(kOutside6) + "/128", "dev", m_device},
                        {"-n", m_netns, "-6", "neigh", "add", kOutside6, "lladdr", "ff:ff:ff:ff:ff:ff", "dev",
                                m_device, "nud", "permanent"}});
        for (const auto& step : steps) {
            const auto result = test::run("ip", step);
            if (result.exitCode != 0) {
                m_error = step.join(' ') + ": " + result.output;
                return false;
            }
        }
        // The stock kernel's bridge hands no frame to the IP stack's hooks.
        if (kind == Guest::Bridged
                && test::run("ip",
                           {"netns", "exec", client, "sysctl", "-qw", "net.bridge.bridge-nf-call-iptables=0",
                                   "net.bridge.bridge-nf-call-ip6tables=0"})
                                .exitCode
                        != 0) {
            m_error = "bridge netfilter stays on";
            return false;
        }
        // What of the guest's reaches the far side, counted there.
        const QString capture =
                QStringLiteral("table netdev rvxguest {\n"
                               "  counter outside {}\n  counter dns {}\n  counter server {}\n"
                               "  counter dhcp {}\n  counter ndOutside {}\n  counter ndLink {}\n"
                               "  counter lan {}\n"
                               "  chain ingress {\n"
                               "    type filter hook ingress device \"%1\" priority 0;\n"
                               "    icmpv6 type nd-neighbor-solicit ip6 daddr %7 counter name \"ndOutside\"\n"
                               "    icmpv6 type nd-neighbor-solicit ip6 daddr %8 counter name \"ndLink\"\n"
                               "    ip saddr != %2 return\n"
                               "    ip daddr %3 counter name \"outside\"\n"
                               "    udp dport 53 counter name \"dns\"\n"
                               "    ip daddr %4 udp dport %5 counter name \"server\"\n"
                               "    udp sport 68 udp dport 67 counter name \"dhcp\"\n"
                               "    ip daddr %6 udp dport %5 counter name \"lan\"\n"
                               "  }\n"
                               "}\n")
                        .arg(hosts.serverVeth(), m_address, kOutside, NamespacePair::kServerAddress)
                        .arg(kDiscardPort)
                        .arg(kNeighbour, kOutside6, kSolicitedGroup);
        const QString path = m_dir.path() + "/guest.nft";
        if (!m_dir.isValid() || !test::writeFile(path, capture.toUtf8())
                || test::run("ip", {"netns", "exec", m_server, "nft", "-f", path}).exitCode != 0) {
            m_error = "the guest's capture";
            return false;
        }
        const test::NamespaceEntry entry(m_netns);
        m_udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        m_dhcp = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        m_nd = ::socket(AF_INET6, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMPV6);
        m_ifindex = ::if_nametoindex(QFile::encodeName(m_device).constData());
        const int on = 1;
        const int hops = 255; // as neighbour discovery must have it
        sockaddr_in client68{};
        client68.sin_family = AF_INET;
        client68.sin_port = htons(68);
        if (!entry.ok() || m_udp < 0 || m_dhcp < 0 || m_nd < 0 || m_ifindex == 0
                || ::setsockopt(m_nd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops) != 0
                || ::setsockopt(m_nd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops) != 0
                || ::setsockopt(m_dhcp, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0
                || ::bind(m_dhcp, reinterpret_cast<sockaddr*>(&client68), sizeof client68) != 0) {
            m_error = "the guest's sockets";
            return false;
        }
        QObject::connect(&m_timer, &QTimer::timeout, [this] { send(); });
        m_timer.setInterval(kTrafficIntervalMs);
        return true;
    }

    const QString& error() const { return m_error; }
    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }

    GuestCounts counts() const
    {
        const auto result = test::run("ip",
                {"netns", "exec", m_server, "nft", "-j", "list", "table", "netdev", "rvxguest"});
        const auto json = nlohmann::json::parse(result.output.toStdString(), nullptr, false);
        GuestCounts counts;
        if (json.is_discarded())
            return counts;
        const std::pair<const char*, long long*> names[] = {{"outside", &counts.outside},
                {"dns", &counts.dns}, {"server", &counts.server}, {"dhcp", &counts.dhcp},
                {"ndOutside", &counts.ndOutside}, {"ndLink", &counts.ndLink}, {"lan", &counts.lan}};
        for (const auto& entry : json.value("nftables", nlohmann::json::array())) {
            if (!entry.contains("counter"))
                continue;
            for (const auto& [name, field] : names) {
                if (entry.at("counter").value("name", "") == name)
                    *field = entry.at("counter").value("packets", -1LL);
            }
        }
        return counts;
    }

private:
    void send()
    {
        const char datagram[] = "guest traffic";
        const auto sendTo = [&](int fd, const char* address, quint16 port) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            inet_pton(AF_INET, address, &to.sin_addr);
            ::sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        };
        sendTo(m_udp, kOutside, kDiscardPort);
        sendTo(m_udp, kNeighbour, 53);
        sendTo(m_udp, NamespacePair::kServerAddress, kDiscardPort);
        sendTo(m_dhcp, "255.255.255.255", 67);
        // A neighbour solicitation for `target` (the kernel fills in the checksum).
        const auto solicit = [&](const char* address, const char* target) {
            struct
            {
                quint8 type = 135;
                quint8 code = 0;
                quint16 checksum = 0;
                quint32 reserved = 0;
                in6_addr target = {};
            } message;
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_scope_id = m_ifindex;
            inet_pton(AF_INET6, address, &to.sin6_addr);
            inet_pton(AF_INET6, target, &message.target);
            ::sendto(m_nd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        };
        solicit(kOutside6, kOutside6);
        solicit(kSolicitedGroup, kSolicitedTarget);
        sendTo(m_udp, kNeighbour, kDiscardPort); // last: once it arrives, the round's others were judged
    }

    QString m_netns;
    QString m_server;
    QString m_address;
    QString m_device;
    QString m_error;
    QTemporaryDir m_dir;
    int m_udp = -1;
    int m_dhcp = -1;
    int m_nd = -1;
    unsigned m_ifindex = 0;
    QTimer m_timer;
};

class KillSwitchGuestTest : public KillSwitchLeakTest, public testing::WithParamInterface<Guest>
{
};

// Full tunnel, local networks outside it: while connected the guest reaches neither the internet (also
// not with a neighbour solicitation), nor DNS on the LAN, nor the VPN server; its DHCP, its neighbour
// discovery on the link and the LAN's network it reaches, as the member's machine does. The member's own
// traffic and the engine's tunnel are as before. Once the tunnel is stopped the guest's traffic flows
// again.
TEST_P(KillSwitchGuestTest, AGuestWhoseFramesNeverPassTheHostsIpStackIsBlockedAsTheHostIs)
{
    GuestBeside guest;
    ASSERT_TRUE(guest.setUp(hosts, GetParam())) << guest.error().toStdString();
    const auto reaches = [&](const GuestCounts& from, const GuestCounts& now) {
        return now.outside > from.outside && now.dns > from.dns && now.server > from.server
                && now.dhcp > from.dhcp && now.ndOutside > from.ndOutside && now.ndLink > from.ndLink
                && now.lan > from.lan;
    };
    guest.start();
    const GuestCounts unblocked = guest.counts();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reaches(unblocked, guest.counts()); }, 5000))
            << "the capture never saw the guest's traffic";

    startTunnel({});
    ASSERT_TRUE(waitStatus(VPNStatus::Connected));
    const GuestCounts connected = guest.counts();
    const Counts member = capture.readAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return guest.counts().lan >= connected.lan + 8; }, 10'000))
            << "the guest does not reach the LAN's network";
    const GuestCounts held = guest.counts();
    EXPECT_EQ(held.outside, connected.outside) << "the internet";
    EXPECT_EQ(held.dns, connected.dns) << "DNS on the LAN";
    EXPECT_EQ(held.server, connected.server) << "the VPN server";
    EXPECT_GT(held.dhcp, connected.dhcp) << "DHCP";
    EXPECT_EQ(held.ndOutside, connected.ndOutside) << "a neighbour solicitation a router forwards";
    EXPECT_GT(held.ndLink, connected.ndLink) << "neighbour discovery on the link";
    EXPECT_EQ(leaks(), Leaks{}) << "the member's and the guest's";
    EXPECT_GT(capture.readAll().neighbour, member.neighbour) << "the member's LAN host";
    EXPECT_EQ(status(), VPNStatus::Connected);

    const GuestCounts before = guest.counts();
    stopAndExpectTrafficToFlow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return reaches(before, guest.counts()); }, 5000))
            << "the guest's traffic stays blocked after the stop";
}

INSTANTIATE_TEST_SUITE_P(Guests, KillSwitchGuestTest, testing::Values(Guest::Macvlan, Guest::Bridged),
        [](const auto& info) {
            return std::string(info.param == Guest::Macvlan ? "AContainerOnAMacvlanOfTheUplink"
                                                            : "AVmBridgedWithTheUplink");
        });

} // namespace
} // namespace ravix::test
