// Several members of one machine against one ravix-netd: one member's hoard of connections or profiles
// leaves the others and root served, and root acts on every member's tunnels. Needs root (setuid'd
// children); skips otherwise.

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <functional>
#include <memory>
#include <vector>

#include "platform/netext/wire/TunnelStatus.h"
#include "platform/netext/wire/TunnelProfile.h"
#include "platform/netext/wire/IKEv2Profile.h"
#include "platform/netext/wire/ProfileRequests.h"
#include "platform/netext/netd/ProfileStore.h"
#include "tests/support/IKEv2TestCertificates.h"
#include "testbed/netd/MemberProcess.h"
#include "testbed/netd/NetdProcess.h"
#include "tests/support/netd/NetdTestHelpers.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

constexpr gid_t kGroup = 64989;   // the service's group; not in the group database
constexpr uid_t kHoarder = 64988; // none of these uids has a user entry
constexpr uid_t kMemberB = 64987;
const MemberIdentity kHoarderIdentity{kHoarder, kGroup, {}};
const MemberIdentity kMemberBIdentity{kMemberB, kGroup, {}};
const MemberIdentity kRoot{0, 0, {}};
constexpr uid_t kCrowd = 64960;            // the first of members who each do the same, with uids above it
constexpr unsigned kDescriptorLimit = 160; // netd's, low so that a member reaches it quickly

Json request(std::int64_t id, const std::string& op, Json arguments = Json::object())
{
    arguments["id"] = id;
    arguments["op"] = op;
    return arguments;
}

Json saveOf(const std::string& name, bool onDemand = false)
{
    TunnelProfile profile;
    profile.localizedDescription = name;
    profile.isEnabled = true;
    if (onDemand) {
        profile.isOnDemandEnabled = true;
        profile.onDemandRules = {OnDemandRule{}};
    }
    TunnelProviderProtocol protocol;
    protocol.serverAddress = "203.0.113.5";
    protocol.providerBundleIdentifier = "com.example.ravix.systemextension";
    protocol.providerConfiguration = Json{{"cryptionKey", {{"base64", "a2V5IG9mIA=="}}}};
    profile.protocolConfiguration = protocol;
    return Json{{"profile", profile.toJson()}};
}

// A member of the crowd: kCrowd + n.
MemberIdentity crowdMember(int n)
{
    return MemberIdentity{kCrowd + uid_t(n), kGroup, {}};
}

// Whether `who` is answered by netd right now, with their own hello (padded to `padding` bytes more).
bool served(const MemberIdentity& who, const QString& socket, std::size_t padding = 0)
{
    Json hello = request(1, "hello");
    if (padding > 0)
        hello["padding"] = std::string(padding, 'x');
    const auto answers = requestsAs(who, socket, {hello});
    return answers.size() == 1 && answers[0].contains("result")
            && answers[0]["result"].value("uid", -1) == static_cast<std::int64_t>(who.uid);
}

// The errno of one connect of `who` that does not wait for room in the listen queue (EAGAIN when it is
// full); 0 when it connected.
int connectErrorOf(const MemberIdentity& who, const QString& socket)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (!member_detail::becomeMember(who))
            ::_exit(255);
        const int fd = member_detail::connectTo(QFile::encodeName(socket), true);
        ::_exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status)
                                                                                   : 255;
}

class NetdMembersTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to act as other users";
        ASSERT_TRUE(netd.start()) << netd.output().toStdString();
    }

    static NetdProcess::Options options()
    {
        NetdProcess::Options result;
        result.group = QString::number(kGroup);
        result.descriptorLimit = kDescriptorLimit;
        // Begun frames stay held for the whole test: the hoard is made of them.
        result.extraArguments = {"--frame-timeout-ms", "600000"};
        return result;
    }

    // netd's share of connections per member, as it says at its start.
    int perMemberShare()
    {
        static const QRegularExpression share(QStringLiteral("\\(\\s*(\\d+) per member,"));
        QRegularExpressionMatch match;
        ravix::test::waitUntil([&] { // written just after the socket begins to answer
            netd.waitForPendingOutput();
            match = share.match(netd.output());
            return match.hasMatch();
        });
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    }

    // The answers of `ravix-netd --socket S arguments...` as root, and its exit code.
    std::pair<QString, int> admin(const QStringList& arguments)
    {
        QProcess process;
        process.start(ravix::test::binDir() + "/ravix-netd",
                QStringList{"--socket", netd.socketPath()} + arguments);
        process.waitForFinished(-1);
        return {QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()),
                process.exitCode()};
    }

    NetdProcess netd{options()};
};

} // namespace

TEST_F(NetdMembersTest, AMemberHoardingConnectionsLeavesOtherMembersAndRootServed)
{
    const int share = perMemberShare();
    ASSERT_GT(share, 0) << "netd said: " << netd.output().toStdString();
    ASSERT_LT(share, int(kDescriptorLimit));

    // Far more connections than netd has descriptors, each with a frame begun, as fast as it goes.
    ConnectionHoarder hoarder(kHoarderIdentity, netd.socketPath(), 3 * int(kDescriptorLimit));
    ASSERT_GT(hoarder.opened(), share);
    EXPECT_EQ(hoarder.waitForEnded(hoarder.opened() - share), hoarder.opened() - share)
            << "netd keeps the member's share and ends the rest";

    EXPECT_TRUE(served(kMemberBIdentity, netd.socketPath())) << "another member, while the hoard is held";
    EXPECT_TRUE(served(kRoot, netd.socketPath())) << "root, while the hoard is held";
    // Another member may hold a share of their own meanwhile.
    {
        ConnectionHoarder second(kMemberBIdentity, netd.socketPath(), share);
        EXPECT_EQ(second.opened(), share);
        EXPECT_TRUE(served(kRoot, netd.socketPath()));
        EXPECT_EQ(second.waitForEnded(0), 0);
    }

    hoarder.close();
    EXPECT_TRUE(served(kMemberBIdentity, netd.socketPath())) << "another member, after the hoard";
    EXPECT_TRUE(served(kRoot, netd.socketPath())) << "root, after the hoard";
    EXPECT_TRUE(served(kHoarderIdentity, netd.socketPath())) << "the member themselves, after the hoard";
    EXPECT_TRUE(netd.isRunning());
}

TEST_F(NetdMembersTest, AMemberHoldingBegunFramesOverItsShareLeavesOtherMembersAndRootServed)
{
    // Parts of the largest frames on a few connections, together more than netd holds for all clients.
    constexpr int kConnections = 10;
    constexpr qsizetype kPart = 1000 * 1024;
    ConnectionHoarder hoarder(kHoarderIdentity, netd.socketPath(), kConnections, kPart);
    ASSERT_EQ(hoarder.opened(), kConnections);
    const int ended = hoarder.waitForEnded(1);
    EXPECT_GE(ended, 1) << "the member over its share of begun frames is dropped";
    EXPECT_LT(ended, kConnections) << "the member keeps its share";

    // Requests near the largest size, while the hoard is held.
    constexpr std::size_t kLarge = 900 * 1024;
    EXPECT_TRUE(served(kMemberBIdentity, netd.socketPath(), kLarge)) << "another member";
    EXPECT_TRUE(served(kRoot, netd.socketPath(), kLarge)) << "root";
    EXPECT_TRUE(served(kMemberBIdentity, netd.socketPath())) << "another member, small";
    EXPECT_TRUE(served(kRoot, netd.socketPath())) << "root, small";
    EXPECT_EQ(hoarder.waitForEnded(0), ended) << "nobody else's request ended the member's connections";

    hoarder.close();
    EXPECT_TRUE(served(kHoarderIdentity, netd.socketPath(), kLarge)) << "the member themselves, after";
    EXPECT_TRUE(netd.isRunning());
}

TEST_F(NetdMembersTest, OversizedOrTooManyProfilesAreRefusedAndNothingIsWritten)
{
    std::vector<Json> saves;
    for (std::size_t i = 0; i <= ProfileStore::kMaxProfilesPerMember; ++i)
        saves.push_back(request(std::int64_t(i) + 1, "save", saveOf("p" + std::to_string(i))));
    Json oversized = saveOf(std::string(900 * 1024, 'x'));
    saves.push_back(request(100, "save", oversized));
    Json oversizedConfiguration = saveOf("big");
    oversizedConfiguration["profile"]["protocolConfiguration"]["providerConfiguration"]["pad"] =
            std::string(ProfileStore::kMaxProviderConfigurationBytes, 'y');
    saves.push_back(request(101, "save", oversizedConfiguration));
    saves.push_back(request(102, "loadAll"));

    const auto answers = requestsAs(kHoarderIdentity, netd.socketPath(), saves);
    ASSERT_EQ(answers.size(), saves.size());
    for (std::size_t i = 0; i < ProfileStore::kMaxProfilesPerMember; ++i)
        EXPECT_TRUE(answers[i].contains("result")) << i << ": " << answers[i].dump();
    struct Refusal
    {
        std::size_t answer;
        const char* names;
    };
    for (const Refusal& refusal : {Refusal{ProfileStore::kMaxProfilesPerMember, "16 profiles"},
                 Refusal{ProfileStore::kMaxProfilesPerMember + 1, "localizedDescription exceeds the limit"},
                 Refusal{ProfileStore::kMaxProfilesPerMember + 2,
                         "providerConfiguration exceeds the limit"}}) {
        const Json& answer = answers[refusal.answer];
        ASSERT_TRUE(answer.contains("error")) << answer.dump().substr(0, 200);
        EXPECT_EQ(answer["error"]["code"], "bad_request");
        EXPECT_NE(answer["error"]["message"].get<std::string>().find(refusal.names), std::string::npos)
                << answer["error"]["message"];
    }
    EXPECT_EQ(answers.back()["result"]["profiles"].size(), ProfileStore::kMaxProfilesPerMember)
            << "the member's own list still loads";
    EXPECT_LT(QFileInfo(netd.stateDirectory() + "/profiles/64988.json").size(), 200 * 1024);
    EXPECT_TRUE(served(kMemberBIdentity, netd.socketPath()));
}

// Members who send requests on every connection they may hold and never read an answer: what piles up for
// them stays within their part, and another member and root are answered meanwhile.
TEST_F(NetdMembersTest, MembersWhoNeverReadTheirAnswersLeaveAnotherMemberAndRootServed)
{
    const int share = perMemberShare();
    ASSERT_GT(share, 0) << "netd said: " << netd.output().toStdString();
    constexpr int kMembers = 4;
    std::vector<std::unique_ptr<RequestFlooder>> flooders;
    for (int n = 0; n < kMembers; ++n) {
        // The largest lists a member keeps: every answer to "loadAll" is as large as netd makes one.
        std::vector<Json> saves;
        for (std::size_t i = 0; i < ProfileStore::kMaxProfilesPerMember; ++i)
            saves.push_back(request(std::int64_t(i) + 1, "save", saveOf(std::string(1000, char('a' + i)))));
        ASSERT_EQ(requestsAs(crowdMember(n), netd.socketPath(), saves).size(), saves.size());
        flooders.push_back(std::make_unique<RequestFlooder>(crowdMember(n), netd.socketPath(), share,
                request(1, "loadAll"), 1000));
        ASSERT_GT(flooders.back()->opened(), 0);
    }
    for (int round = 0; round < 5; ++round) {
        EXPECT_TRUE(served(kMemberBIdentity, netd.socketPath())) << "another member, round " << round;
        EXPECT_TRUE(served(kRoot, netd.socketPath())) << "root, round " << round;
    }
    flooders.clear();
    EXPECT_TRUE(served(crowdMember(0), netd.socketPath())) << "a member of the crowd, after it";
    EXPECT_TRUE(netd.isRunning());
}

// So many members hold connections that all members' connections are taken: a member who has none open
// still gets one, and root too.
TEST_F(NetdMembersTest, MembersHoldingEveryMembersConnectionLeaveANewMemberAndRootServed)
{
    const int share = perMemberShare();
    ASSERT_GT(share, 0) << "netd said: " << netd.output().toStdString();
    const int members = int(kDescriptorLimit) / share + 1; // together more than netd has descriptors
    std::vector<std::unique_ptr<ConnectionHoarder>> hoarders;
    int opened = 0;
    for (int n = 0; n < members; ++n) {
        hoarders.push_back(std::make_unique<ConnectionHoarder>(crowdMember(n), netd.socketPath(), share));
        opened += std::max(0, hoarders.back()->opened());
    }
    ASSERT_GT(opened, int(kDescriptorLimit) / 2);

    EXPECT_TRUE(served(kMemberBIdentity, netd.socketPath())) << "a member with none open";
    EXPECT_TRUE(served(kHoarderIdentity, netd.socketPath())) << "another member with none open";
    EXPECT_TRUE(served(kRoot, netd.socketPath())) << "root";
    hoarders.clear();
    EXPECT_TRUE(served(crowdMember(0), netd.socketPath()));
}

// One member connects and closes again in a loop: another member and root are answered, and the
// administrator's --lift-block knows all the while that the daemon runs.
TEST_F(NetdMembersTest, AMemberConnectingAndClosingInALoopLeavesOthersServedAndTheDaemonKnown)
{
    ConnectLoop loop(kHoarderIdentity, netd.socketPath());
    ASSERT_TRUE(loop.isRunning());
    for (int round = 0; round < 4; ++round) {
        EXPECT_TRUE(served(kMemberBIdentity, netd.socketPath())) << "another member, round " << round;
        EXPECT_TRUE(served(kRoot, netd.socketPath())) << "root, round " << round;
        // In a network namespace of its own: were it wrong, it would remove a table there, never the host's.
        QProcess liftBlock;
        liftBlock.setProcessChannelMode(QProcess::MergedChannels);
        liftBlock.start(QStringLiteral("unshare"),
                {"--net", "--", ravix::test::binDir() + "/ravix-netd", "--lift-block", "--state",
                        netd.stateDirectory()});
        ASSERT_TRUE(liftBlock.waitForFinished(-1));
        EXPECT_EQ(liftBlock.exitCode(), 1) << "round " << round << ": " << liftBlock.readAll().toStdString();
    }
    loop.stop();
    // Refused at the socket for a while where the loop outran netd (a busy machine).
    EXPECT_TRUE(waitUntil([&] { return served(kHoarderIdentity, netd.socketPath()); }, 30'000))
            << "the member themselves, after the loop";
    EXPECT_TRUE(netd.isRunning());
}

// One member connects and closes in a loop from several processes, together faster than netd takes
// connections: its connects are refused at the socket while others connect without waiting for room in
// the queue, and the member is served again once its loops end.
TEST_F(NetdMembersTest, AMemberFillingTheListenQueueFromSeveralProcessesIsRefusedAtTheSocket)
{
    std::vector<std::unique_ptr<ConnectLoop>> loops;
    for (int n = 0; n < 6; ++n) {
        loops.push_back(std::make_unique<ConnectLoop>(kHoarderIdentity, netd.socketPath()));
        ASSERT_TRUE(loops.back()->isRunning());
    }
    ASSERT_TRUE(
            waitUntil([&] { return connectErrorOf(kHoarderIdentity, netd.socketPath()) == EACCES; }, 60'000))
            << netd.output().toStdString();
    EXPECT_TRUE(waitUntil([&] {
        netd.waitForPendingOutput();
        return netd.output().contains(QStringLiteral("uid %1 fills the listen queue").arg(kHoarder));
    }));
    // Once what the member queued before its refusal is taken, the queue has room for everyone else.
    bool othersConnected = false;
    for (int attempt = 0; attempt < 50 && !othersConnected; ++attempt) {
        const int member = connectErrorOf(kMemberBIdentity, netd.socketPath());
        const int root = connectErrorOf(kRoot, netd.socketPath());
        othersConnected = member == 0 && root == 0
                && connectErrorOf(kHoarderIdentity, netd.socketPath()) == EACCES; // still refused
    }
    EXPECT_TRUE(othersConnected);
    EXPECT_TRUE(served(kMemberBIdentity, netd.socketPath()));
    EXPECT_TRUE(served(kRoot, netd.socketPath()));

    loops.clear();
    EXPECT_TRUE(waitUntil([&] { return served(kHoarderIdentity, netd.socketPath()); }, 30'000))
            << "the member themselves, after the loops";
    EXPECT_TRUE(netd.isRunning());
}

// IKEv2 profiles have bounds like the tunnel profiles': beyond one, the save is refused with the limit
// named, and the profile stored before stays as it was.
TEST_F(NetdMembersTest, OversizedIKEv2ProfilesAreRefusedAndTheStoredOneStays)
{
    IKEv2Profile stored;
    stored.localizedDescription = "IKEv2 of the member";
    stored.isEnabled = true;
    IKEv2Protocol protocol;
    protocol.serverAddress = "203.0.113.9";
    protocol.remoteIdentifier = "vpn.example.com";
    protocol.username = "member";
    protocol.passwordReference = QByteArray("keychain:ikev2");
    protocol.serverCertificate = QSslCertificate(QByteArray(kServerCertificatePem)).toDer();
    stored.protocolConfiguration = protocol;
    const auto save = [](const IKEv2Profile& profile) { return Json{{"profile", profile.toJson()}}; };
    ASSERT_TRUE(requestsAs(kHoarderIdentity, netd.socketPath(), {request(1, "ikev2.save", save(stored))})
                        .at(0)
                        .contains("result"));

    struct Oversized
    {
        const char* limit;
        std::function<void(IKEv2Profile&)> grow;
    };
    const Oversized cases[] = {
            {"localizedDescription",
                    [](IKEv2Profile& p) { p.localizedDescription = std::string(1025, 'x'); }},
            {"onDemandRules", [](IKEv2Profile& p) { p.onDemandRules.assign(17, OnDemandRule{}); }},
            {"serverAddress",
                    [](IKEv2Profile& p) { p.protocolConfiguration->serverAddress = std::string(256, 'a'); }},
            {"remoteIdentifier",
                    [](IKEv2Profile& p) {
                        p.protocolConfiguration->remoteIdentifier = std::string(256, 'a');
                    }},
            {"username", [](IKEv2Profile& p) { p.protocolConfiguration->username = std::string(1025, 'u'); }},
            {"passwordReference",
                    [](IKEv2Profile& p) {
                        p.protocolConfiguration->passwordReference = QByteArray(1025, 'r');
                    }},
            {"serverCertificate",
                    [](IKEv2Profile& p) {
                        p.protocolConfiguration->serverCertificate = QByteArray(16385, 'c');
                    }},
            {"the profile",
                    [](IKEv2Profile& p) {
                        // Every field within its own bound, together over the profile's.
                        p.localizedDescription = std::string(1024, 'x');
                        p.protocolConfiguration->username = std::string(1024, 'u');
                        p.protocolConfiguration->passwordReference = QByteArray(1024, 'r');
                        p.protocolConfiguration->serverCertificate = QByteArray(16384, 'c');
                    }},
    };
    for (const Oversized& oversized : cases) {
        IKEv2Profile profile = stored;
        oversized.grow(profile);
        const auto answers =
                requestsAs(kHoarderIdentity, netd.socketPath(), {request(1, "ikev2.save", save(profile))});
        ASSERT_EQ(answers.size(), 1u) << oversized.limit;
        ASSERT_TRUE(answers[0].contains("error"))
                << oversized.limit << ": " << answers[0].dump().substr(0, 200);
        EXPECT_EQ(answers[0]["error"]["code"], "bad_request") << oversized.limit;
        EXPECT_NE(answers[0]["error"]["message"].get<std::string>().find(
                          std::string(oversized.limit) + " exceeds"),
                std::string::npos)
                << answers[0]["error"]["message"];
    }
    const auto loaded = requestsAs(kHoarderIdentity, netd.socketPath(), {request(1, "ikev2.load")});
    EXPECT_EQ(IKEv2Profile::fromJson(loaded.at(0)["result"]["profile"]), stored);
    EXPECT_LT(QFileInfo(netd.stateDirectory() + "/ikev2/64988.json").size(), 8 * 1024);
    EXPECT_TRUE(served(kMemberBIdentity, netd.socketPath()));
    EXPECT_TRUE(served(kRoot, netd.socketPath()));
}

TEST_F(NetdMembersTest, RootListsEveryMembersTunnelsAndStopsOrRemovesAny)
{
    const auto a = requestsAs(kHoarderIdentity, netd.socketPath(), {request(1, "save", saveOf("A's"))});
    const auto b = requestsAs(kMemberBIdentity, netd.socketPath(), {request(1, "save", saveOf("B's"))});
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    const std::string idOfA = a[0]["result"]["profile"]["id"];
    const std::string idOfB = b[0]["result"]["profile"]["id"];
    const auto started =
            requestsAs(kMemberBIdentity, netd.socketPath(), {request(1, "start", profileArguments(idOfB))});
    ASSERT_EQ(started.size(), 1u);
    ASSERT_TRUE(started[0].contains("result")) << started[0].dump();

    // root's own list stays its own (an application run as root sees only root's profiles); asked for
    // every member, it names each profile's owner and leaves out the members' provider configuration.
    const auto own = requestsAs(kRoot, netd.socketPath(), {request(1, "loadAll")});
    EXPECT_EQ(own.at(0)["result"]["profiles"], Json::array());
    const auto all =
            requestsAs(kRoot, netd.socketPath(), {request(1, "loadAll", Json{{"allMembers", true}})});
    const Json profiles = all.at(0)["result"]["profiles"];
    ASSERT_EQ(profiles.size(), 2u) << all[0].dump();
    std::map<std::string, Json> byId;
    for (const Json& profile : profiles)
        byId[profile["id"]] = profile;
    EXPECT_EQ(byId[idOfA]["owner"], kHoarder);
    EXPECT_EQ(byId[idOfB]["owner"], kMemberB);
    EXPECT_FALSE(byId[idOfA]["protocolConfiguration"].contains("providerConfiguration"));
    // A member asking for every member gets their own only.
    const auto asMember = requestsAs(kHoarderIdentity, netd.socketPath(),
            {request(1, "loadAll", Json{{"allMembers", true}})});
    ASSERT_EQ(asMember.at(0)["result"]["profiles"].size(), 1u);
    EXPECT_FALSE(asMember[0]["result"]["profiles"][0].contains("owner"));

    // The administrator's verbs: list, then stop B's running tunnel and remove A's profile.
    static const QRegularExpression connected(QStringLiteral("\\sconnected\\s"));
    ASSERT_TRUE(ravix::test::waitUntil([&] { return admin({"list"}).first.contains(connected); }, 15000))
            << admin({"list"}).first.toStdString();
    const auto [listed, listCode] = admin({"list"});
    EXPECT_EQ(listCode, 0);
    EXPECT_TRUE(listed.contains(QString::fromStdString(idOfA)) && listed.contains("64988"))
            << listed.toStdString();
    const auto statusOfB = [&] {
        const auto answers = requestsAs(kMemberBIdentity, netd.socketPath(),
                {request(1, "load", profileArguments(idOfB))});
        return ProfileStatus::readFrom(answers.at(0)["result"]["profile"]).statusOrInvalid();
    };
    EXPECT_EQ(statusOfB(), VPNStatus::Connected);
    // Another member's stop, message and deactivation leave B's running tunnel as it is: each is done,
    // before its answer, on what is the asker's own.
    const auto byOther = requestsAs(kHoarderIdentity, netd.socketPath(),
            {request(1, "stop", profileArguments(idOfB)), request(2, "message", messageArguments(idOfB, "x")),
                    request(3, "extension",
                            Json{{"action", "deactivate"},
                                    {"identifier", "com.example.tunnel.systemextension"}, {"version", ""}})});
    ASSERT_EQ(byOther.size(), 3u);
    EXPECT_EQ(byOther[1]["error"]["code"], "not_found");
    EXPECT_EQ(byOther[2]["result"]["outcome"], "finished") << byOther[2].dump();
    EXPECT_EQ(statusOfB(), VPNStatus::Connected) << byOther[0].dump() << byOther[2].dump();
    EXPECT_EQ(admin({"stop", QString::fromStdString(idOfB)}),
            std::make_pair("stopped the tunnel of profile " + QString::fromStdString(idOfB) + "\n", 0));
    EXPECT_TRUE(ravix::test::waitUntil([&] { return statusOfB() == VPNStatus::Disconnected; }, 15000))
            << "root's stop did not end B's tunnel";
    EXPECT_EQ(admin({"remove", QString::fromStdString(idOfA)}),
            std::make_pair("removed profile " + QString::fromStdString(idOfA) + " and stopped its tunnel\n",
                    0));
    const auto aAfter = requestsAs(kHoarderIdentity, netd.socketPath(), {request(1, "loadAll")});
    EXPECT_EQ(aAfter.at(0)["result"]["profiles"], Json::array());
    const auto [missing, missingCode] = admin({"remove", QString::fromStdString(idOfA)});
    EXPECT_EQ(missingCode, 1);
    EXPECT_TRUE(missing.contains("not_found")) << missing.toStdString();
    // A member still cannot touch another member's profile.
    const auto byA =
            requestsAs(kHoarderIdentity, netd.socketPath(), {request(1, "remove", profileArguments(idOfB))});
    EXPECT_EQ(byA.at(0)["error"]["code"], "not_found");
}

// A member's profile name reaches root's terminal through the list: its control characters show as codes,
// neither as escape sequences nor as a row of their own.
TEST_F(NetdMembersTest, TheListShowsControlCharactersOfANameAsCodes)
{
    const std::string name = "evil\x1b]0;owned\x07\n64987    forged-row\xc2\x9b";
    const auto saved = requestsAs(kHoarderIdentity, netd.socketPath(), {request(1, "save", saveOf(name))});
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_TRUE(saved[0].contains("result")) << saved[0].dump();

    const auto [listed, code] = admin({"list"});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(listed.count(QLatin1Char('\n')), 2) << listed.toStdString(); // the header and the profile
    EXPECT_TRUE(listed.contains("evil\\x1b]0;owned\\x07\\x0a64987    forged-row\\x9b"))
            << listed.toStdString();
    for (const QChar c : listed)
        EXPECT_TRUE(c == QLatin1Char('\n') || c.category() != QChar::Other_Control) << int(c.unicode());
}

} // namespace ravix::test
