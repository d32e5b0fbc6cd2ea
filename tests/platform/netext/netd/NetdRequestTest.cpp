/*
 * Runs a server inside the test process, sends it request frames over one local socket, and
 * compares the JSON answers with expected text. A fixture starts the server, connects the socket
 * and turns one text into one framed round trip. A table of requests, mostly malformed or naming
 * unknown profiles, runs through that round trip and checks the answer's id and then either its
 * result or its error. A last test follows one profile through save, load, disable, list, message
 * and removal, with each step relying on the state left by the one before.
 */
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "platform/netext/netd/NetdServer.h"
#include "tests/support/netd/NetdTestHelpers.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

constexpr const char* kVersion = "1.2.3";

// A profile as the app saves it: enabled, with a protocol, not yet given an id.
constexpr const char* kNewProfile =
        R"({"localizedDescription":"SUB-1","isEnabled":true,"isOnDemandEnabled":false,)"
        R"("protocolConfiguration":{"serverAddress":"203.0.113.5","providerBundleIdentifier":"b",)"
        R"("providerConfiguration":{"subID":"SUB-1"},"disconnectOnSleep":false,"includeAllNetworks":false,)"
        R"("excludeLocalNetworks":false}})";

// netd's server in this process; the test writes request frames as text and reads the answers as text.
class NetdRequestTest : public testing::Test
{
protected:
    // Gives each test its own server, directories and connection, so a profile saved by one test
    // cannot be seen by another. The server must be listening before the socket connects.
    void SetUp() override
    {
        NetdOptions options;
        options.socketPath = dir.filePath("netd.sock");
        options.stateDirectory = dir.filePath("state");
        // Nothing in the new temporary directory has this name, so the tests do not depend on a
        // daemon running on the machine.
        options.viciSocketPath = dir.filePath("no-charon.vici");
        options.version = kVersion;
        // The test process's own group, so no special group has to exist on the machine.
        options.group = ::getgid();
        // This path names no file either. The ExtensionVersionNull row depends on that, as it
        // expects the answer that the tunnel provider is not installed.
        options.environment.providerPath = dir.filePath("no-provider");
        server = std::make_unique<NetdServer>(options);
        server->listen();
        socket.connectToServer(options.socketPath);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no request is written
        // to an unconnected socket.
        ASSERT_TRUE(socket.waitForConnected(2000));
    }

    // Sends `text` as one frame and returns the answer frame's text.
    std::string ask(const std::string& text)
    {
        // The length counts bytes, not characters, so text outside ASCII is measured as it is
        // sent.
        const auto size = static_cast<std::uint32_t>(text.size());
        QByteArray frame;
        // The length goes first as four bytes, highest byte first. For a text of 300 bytes,
        // 0x0000012C, the shifts by 24, 16, 8 and 0 append 00, 00, 01 and 2C.
        for (int shift : {24, 16, 8, 0})
            frame.append(static_cast<char>((size >> shift) & 0xff));
        // The text goes out exactly as given, without passing through a Json value. That lets a
        // row send a number such as 18446744073709551615 or choose the order of members.
        socket.write(frame + QByteArray::fromStdString(text));
        std::optional<Json> answer;
        // The answer may arrive in pieces. Each poll adds whatever has come, possibly nothing, to
        // the reader, which keeps an incomplete frame until a later poll completes it.
        const bool answered = waitUntil([&] {
            reader.append(socket.readAll());
            // Takes at most one frame per poll and stops at the first. The frame's id is not
            // compared with the request here, so callers send one request at a time and check the
            // id themselves.
            answer = reader.next();
            return answer.has_value();
        });
        // An ASSERT cannot be used in a function that returns a value, so a timeout is recorded
        // here and an empty string is returned.
        EXPECT_TRUE(answered) << "no answer to " << text;
        // The answer is parsed and written out again, so comparisons see member order and values
        // but not any whitespace between them on the wire.
        return answered ? answer->dump() : std::string();
    }

    // Members are destroyed in reverse order: the socket closes first, then the server goes, and
    // the directory holding its socket and state is removed last.
    QTemporaryDir dir;
    std::unique_ptr<NetdServer> server;
    QLocalSocket socket;
    FrameReader reader;
};

// One row of the table: a request and the answer it must get. The code field decides how the
// expects field is compared, as a whole result or as part of an error message.
struct RequestCase
{
    // Also becomes the suffix of the generated test's name, so it must be unique in the table and
    // hold only characters GoogleTest accepts there.
    const char* name;
    const char* frame;
    // Rows whose request has no usable id expect 0. Once the id is readable, an error still
    // carries it, as in NoOpKeepsTheId, which expects 7.
    std::int64_t id;     // of the answer
    const char* code;    // of the error; nullptr: a result
    const char* expects; // the result's text, or what the error's message names
};

// GoogleTest finds this overload by argument type and uses it to print the parameter. Without it,
// a row would be shown as the raw bytes of the struct.
void PrintTo(const RequestCase& c, std::ostream* os)
{
    *os << c.name;
}

// A separate suite from NetdRequestTest, because GoogleTest does not allow TEST_P and TEST_F tests
// to share one fixture class.
class NetdRequestTableTest : public NetdRequestTest, public testing::WithParamInterface<RequestCase>
{
};

} // namespace

// Each row gets a server with no saved profiles, which is why the id X is unknown in the rows that
// expect not_found.
TEST_P(NetdRequestTableTest, AnswersOrRefusesNamingTheMember)
{
    const RequestCase& c = GetParam();
    const Json answer = Json::parse(ask(c.frame));
    // LargestId checks that the id stays an integer all the way: a double cannot hold
    // 9223372036854775807 and would round it up by one.
    EXPECT_EQ(answer.at("id"), c.id);
    if (!c.code) {
        // Checked before the member is read, so an answer of the wrong kind fails with its text
        // shown and not with an exception from at().
        ASSERT_TRUE(answer.contains("result")) << answer.dump();
        // The whole result must match, including member order. Stopping the unknown profile X, for
        // example, must give exactly {}.
        EXPECT_EQ(answer.at("result").dump(), c.expects);
        return;
    }
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    // The code must match exactly, while the message only has to contain the expected words. For
    // UnknownOp, the code is bad_request and the message must mention fly.
    EXPECT_EQ(answer.at("error").at("code"), c.code);
    EXPECT_NE(answer.at("error").at("message").get<std::string>().find(c.expects), std::string::npos)
            << answer.dump();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Requests, NetdRequestTableTest, testing::Values(
    RequestCase{"NotAnObject",           R"([1])",                                                  0, "bad_request", ""},
    RequestCase{"NoId",                  R"({"op":"hello"})",                                       0, "bad_request", "id"},
    RequestCase{"IdAsText",              R"({"id":"1","op":"hello"})",                              0, "bad_request", "id"},
    RequestCase{"IdWithFraction",        R"({"id":1.5,"op":"hello"})",                              0, "bad_request", "id"},
    RequestCase{"IdNull",                R"({"id":null,"op":"hello"})",                             0, "bad_request", "id"},
    RequestCase{"NoOpKeepsTheId",        R"({"id":7})",                                             7, "bad_request", "op"},
    RequestCase{"OpNumber",              R"({"id":7,"op":3})",                                      7, "bad_request", "op"},
    RequestCase{"OpNull",                R"({"id":7,"op":null})",                                   7, "bad_request", "op"},
    RequestCase{"UnknownOp",             R"({"id":7,"op":"fly"})",                                  7, "bad_request", "fly"},
    RequestCase{"NegativeId",            R"({"id":-3,"op":"stop","profileId":"X"})",               -3, nullptr,       "{}"},
    RequestCase{"LargestId",             R"({"id":9223372036854775807,"op":"stop","profileId":"X"})",
                                         9223372036854775807, nullptr, "{}"},
    RequestCase{"IdAboveInt64NoLongerWraps", R"({"id":18446744073709551615,"op":"stop","profileId":"X"})",
                                         0, "bad_request", "id"},
    RequestCase{"ExtraMembersIgnored",   R"({"op":"stop","id":2,"profileId":"X","more":[1]})",      2, nullptr,       "{}"},
    RequestCase{"LoadNoProfileId",       R"({"id":2,"op":"load"})",                                 2, "bad_request", "profileId"},
    RequestCase{"LoadProfileIdNumber",   R"({"id":2,"op":"load","profileId":4})",                   2, "bad_request", "profileId"},
    RequestCase{"LoadProfileIdNull",     R"({"id":2,"op":"load","profileId":null})",                2, "bad_request", "profileId"},
    RequestCase{"LoadUnknown",           R"({"id":2,"op":"load","profileId":"X"})",                 2, "not_found",   "no such profile"},
    RequestCase{"StartNoProfileId",      R"({"id":2,"op":"start"})",                                2, "bad_request", "profileId"},
    RequestCase{"StartUnknown",          R"({"id":2,"op":"start","profileId":"X"})",                2, "not_found",   "no such profile"},
    RequestCase{"StopNoProfileId",       R"({"id":2,"op":"stop","profileId":[]})",                  2, "bad_request", "profileId"},
    RequestCase{"RemoveNoProfileId",     R"({"id":2,"op":"remove"})",                               2, "bad_request", "profileId"},
    RequestCase{"RemoveUnknown",         R"({"id":2,"op":"remove","profileId":"X"})",               2, "not_found",   "no such profile"},
    RequestCase{"MessageNoProfileId",    R"({"id":2,"op":"message","data":"AA=="})",                2, "bad_request", "profileId"},
    RequestCase{"MessageNoData",         R"({"id":2,"op":"message","profileId":"X"})",              2, "bad_request", "data"},
    RequestCase{"MessageDataNumber",     R"({"id":2,"op":"message","profileId":"X","data":5})",     2, "bad_request", "data"},
    RequestCase{"MessageDataNotBase64",  R"({"id":2,"op":"message","profileId":"X","data":"!!"})",  2, "bad_request", "data"},
    RequestCase{"MessageUnknown",        R"({"id":2,"op":"message","profileId":"X","data":"AA=="})",2, "not_found",   "no such profile"},
    RequestCase{"SaveNoProfile",         R"({"id":2,"op":"save"})",                                 2, "bad_request", "profile"},
    RequestCase{"SaveProfileNull",       R"({"id":2,"op":"save","profile":null})",                  2, "bad_request", ""},
    RequestCase{"SaveProfileList",       R"({"id":2,"op":"save","profile":[]})",                    2, "bad_request", ""},
    RequestCase{"SaveProfileEmpty",      R"({"id":2,"op":"save","profile":{}})",                    2, "bad_request", "localizedDescription"},
    RequestCase{"SaveUnknownId",         R"({"id":2,"op":"save","profile":{"id":"X","localizedDescription":"",)"
                                         R"("isEnabled":false,"isOnDemandEnabled":false}})",     2, "not_found",   "no such profile"},
    RequestCase{"ExtensionNoAction",     R"({"id":2,"op":"extension","identifier":"a.systemextension"})",
                                         2, "bad_request", "action"},
    RequestCase{"ExtensionActionNumber", R"({"id":2,"op":"extension","action":1,"identifier":"a.systemextension"})",
                                         2, "bad_request", "action"},
    RequestCase{"ExtensionNoIdentifier", R"({"id":2,"op":"extension","action":"activate"})",      2, "bad_request", "identifier"},
    RequestCase{"ExtensionIdentifierNull", R"({"id":2,"op":"extension","action":"activate","identifier":null})",
                                         2, "bad_request", "identifier"},
    RequestCase{"ExtensionUnknownId",    R"({"id":2,"op":"extension","action":"activate","identifier":"x"})",
                                         2, nullptr, R"({"outcome":"failed","message":"unknown extension identifier"})"},
    RequestCase{"ExtensionVersionNumber", R"({"id":2,"op":"extension","action":"properties","identifier":"a.systemextension",)"
                                         R"("version":5})",                                        2, "bad_request", "version"},
    RequestCase{"ExtensionVersionNull",  R"({"id":2,"op":"extension","action":"activate","identifier":"a.systemextension",)"
                                         R"("version":null})",
                                         2, nullptr, R"({"outcome":"failed","message":"the tunnel provider is not installed"})"},
    RequestCase{"IKEv2PasswordNumber",   R"({"id":2,"op":"ikev2.load","password":5})",              2, "bad_request", "password"},
    RequestCase{"IKEv2PasswordList",     R"({"id":2,"op":"ikev2.start","password":["pw"]})",        2, "bad_request", "password"},
    RequestCase{"IKEv2PasswordNull",     R"({"id":2,"op":"ikev2.start","password":null})",          2, "not_found",   "no IKEv2 profile"},
    RequestCase{"IKEv2StartNoProfile",   R"({"id":2,"op":"ikev2.start","password":""})",            2, "not_found",   "no IKEv2 profile"},
    RequestCase{"IKEv2SaveNoProfile",    R"({"id":2,"op":"ikev2.save","password":"pw"})",           2, "bad_request", "profile"},
    RequestCase{"IKEv2SaveProfileNull",  R"({"id":2,"op":"ikev2.save","profile":null})",            2, "bad_request", ""},
    RequestCase{"IKEv2SaveProfileEmpty", R"({"id":2,"op":"ikev2.save","profile":{}})",              2, "bad_request", "localizedDescription"},
    RequestCase{"IKEv2Load",             R"({"id":2,"op":"ikev2.load","password":"pw"})",
                                         2, nullptr, R"({"profile":null,"status":0,"connectedDate":null})"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(NetdRequestTest, ProfilesComeBackWithTheirStatusToExactBytes)
{
    const Json saved = Json::parse(ask(std::string(R"({"id":1,"op":"save","profile":)") + kNewProfile + "}"));
    // The server chooses the id when a profile is saved without one, so it is read from the first
    // answer and built into every later request and expectation.
    const std::string id = saved.at("result").at("profile").at("id").get<std::string>();
    ASSERT_FALSE(id.empty());
    // Not quite what was sent: the answer also has the id in front, an empty onDemandRules list
    // and a null username, each at a fixed place.
    const std::string profile = R"({"id":")" + id
            + R"(","localizedDescription":"SUB-1","isEnabled":true,"isOnDemandEnabled":false,"onDemandRules":[],)"
              R"("protocolConfiguration":{"serverAddress":"203.0.113.5","username":null,"providerBundleIdentifier":"b",)"
              R"("providerConfiguration":{"subID":"SUB-1"},"disconnectOnSleep":false,"includeAllNetworks":false,)"
              R"("excludeLocalNetworks":false})";
    EXPECT_EQ(saved.dump(),
            R"({"id":1,"result":{"profile":)" + profile + R"(,"status":1,"connectedDate":null}}})");
    // Loading must return the same profile text and status as saving did.
    EXPECT_EQ(ask(R"({"id":2,"op":"load","profileId":")" + id + R"("})"),
            R"({"id":2,"result":{"profile":)" + profile + R"(,"status":1,"connectedDate":null}}})");

    // A disabled profile, or one without a protocol, is invalid.
    Json disabled = Json::parse(kNewProfile);
    // With the id set, this save changes the stored profile. Without it, the request would be for
    // a new one.
    disabled["id"] = id;
    disabled["isEnabled"] = false;
    const std::string answer = ask(Json{{"id", 3}, {"op", "save"}, {"profile", disabled}}.dump());
    EXPECT_NE(answer.find(R"("isEnabled":false,)"), std::string::npos) << answer;
    // The status was 1 while the profile was enabled and must now be 0.
    EXPECT_NE(answer.find(R"(,"status":0,"connectedDate":null}}})"), std::string::npos) << answer;

    const std::string list = ask(R"({"id":4,"op":"loadAll"})");
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the list begins with this text.
    EXPECT_EQ(list.rfind(R"({"id":4,"result":{"profiles":[{"id":")" + id
                              + R"(","localizedDescription":"SUB-1",)",
                      0),
            0u)
            << list;
    // The closing bracket in the pattern ties the status to the end of the list, showing that the
    // disabled state was stored and not just echoed by the save.
    EXPECT_NE(list.find(R"(,"status":0,"connectedDate":null}]}})"), std::string::npos) << list;

    // No request here has started the profile. A message to it still gets a result with null data,
    // unlike one to an unknown profile, which is refused with not_found.
    EXPECT_EQ(ask(R"({"id":5,"op":"message","profileId":")" + id + R"(","data":"AAE="})"),
            R"({"id":5,"result":{"data":null}})");
    // Comes last because the earlier steps need the profile to exist.
    EXPECT_EQ(ask(R"({"id":6,"op":"remove","profileId":")" + id + R"("})"), R"({"id":6,"result":{}})");
}

} // namespace ravix::test
