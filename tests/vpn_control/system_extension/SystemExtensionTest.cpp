/*
 * Checks how requests about a system extension travel to the netd service and how its answers come
 * back as delegate calls, log lines and the flag behind isLaunchSysex(). SystemExtensionTest talks
 * to a netd process it starts itself; tests that need a fixed or malformed answer use a
 * ScriptedNetd instead. Submitting returns before the answer is in, and callbacks arrive through
 * the event loop, so tests wait with waitUntil() before they compare. Where the callbacks
 * themselves matter, a recording or counting delegate takes the place of SystemExtension. The
 * table at the end runs one test for each shape of answer.
 */
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/async/BlockingWait.h"
#include "platform/log/Log.h"
#include "testbed/netd/NetdProcess.h"
#include "tests/support/netd/NetdTestHelpers.h"
#include "tests/support/netd/ScriptedNetd.h"
#include "vpn_control/SystemExtension.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

constexpr const char* kBundle = "com.example.ravix";
// Tests hand SystemExtension only the bundle identifier above and expect this one in its log, so
// the suffix is what SystemExtension adds.
constexpr const char* kExtension = "com.example.ravix.systemextension";

class SystemExtensionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(netd.start()) << netd.output().toStdString();
        client = std::make_unique<NetdClient>(netd.socketPath());
        // The version comes from the running service instead of being written down here.
        // Activating with exactly this version finishes directly, while another version leads to a
        // question about replacement.
        netdVersion = blockingWait(client->request("hello")).at("version").get<std::string>();
    }

    std::unique_ptr<SystemExtension> extension(const std::optional<std::string>& bundle, std::string version)
    {
        // `bundle` is captured by value, because the function is called after this method has
        // returned and its argument may be gone.
        return std::make_unique<SystemExtension>(
                *client, [bundle] { return bundle; }, std::move(version));
    }

    // Runs the event loop until the log shows `line`.
    bool logged(const LogCapture& capture, const std::string& line)
    {
        return waitUntil([&] { return capture.contains(line); }, 3000);
    }

    // Declared before `client`, so the client is destroyed first and the process it talks to after
    // it.
    NetdProcess netd{NetdProcess::Options{}};
    std::unique_ptr<NetdClient> client;
    std::string netdVersion;
};

// Writes each callback down as one line of text, so that a test can compare both the content and
// the order of the calls. It refuses replacements, so a request that meets another version leads
// to two calls: first the question, then a failure.
struct RecordingDelegate final : ExtensionRequestDelegate
{
    std::vector<std::string> calls;
    std::vector<ExtensionProperties> found;

    void requestDidFinish(const ExtensionRequest&, ExtensionRequestResult) override
    {
        calls.push_back("finish");
    }
    void requestDidFail(const ExtensionRequest&, const VPNError& error) override
    {
        calls.push_back(std::string("fail ") + error.what());
    }
    ReplacementAction actionForReplacingExtension(const ExtensionRequest&,
            const ExtensionProperties& existing, const ExtensionProperties& extension) override
    {
        calls.push_back("replace " + existing.bundleVersion + " -> " + extension.bundleVersion);
        return ReplacementAction::cancel;
    }
    void requestNeedsUserApproval(const ExtensionRequest&) override { calls.push_back("approval"); }
    void requestFoundProperties(const ExtensionRequest&,
            const std::vector<ExtensionProperties>& list) override
    {
        calls.push_back("properties");
        found = list;
    }
};

} // namespace

TEST_F(SystemExtensionTest, AFinishedActivationSetsTheFlagAfterTheAnswer)
{
    LogCapture capture;
    auto subject = extension(kBundle, netdVersion);
    subject->installSystemExtension();
    EXPECT_FALSE(subject->isLaunchSysex()) << "submitting alone changes nothing";
    ASSERT_TRUE(logged(capture, "[Systemextension] System extension installed"));
    // The log line may come before the flag is set, so the flag gets a wait of its own.
    EXPECT_TRUE(waitUntil([&] { return subject->isLaunchSysex(); }));
    EXPECT_TRUE(capture.contains(std::string("[Systemextension] Install ") + kExtension));
    // The version asked for is the one netd reports, so no question about replacement may come up.
    EXPECT_FALSE(capture.contains("replace"));
}

TEST_F(SystemExtensionTest, AnotherVersionIsReplacedAndThenFinishes)
{
    LogCapture capture;
    // Differs from netd's own version, so netd asks about a replacement first. SystemExtension
    // agrees, where RecordingDelegate would cancel, and the request then ends as finished.
    auto subject = extension(kBundle, "0.0.1-older");
    subject->installSystemExtension();
    ASSERT_TRUE(logged(capture, "[Systemextension] System extension installed"));
    EXPECT_TRUE(capture.contains("[Systemextension] Request to replace existing extension"));
    EXPECT_TRUE(waitUntil([&] { return subject->isLaunchSysex(); }));
}

TEST_F(SystemExtensionTest, AFailedRequestClearsTheFlag)
{
    LogCapture capture;
    // This object gets its flag set first, so that the check after the service has stopped shows
    // the flag being cleared and not merely one that was never set.
    auto good = extension(kBundle, netdVersion);
    good->installSystemExtension();
    ASSERT_TRUE(waitUntil([&] { return good->isLaunchSysex(); }));

    auto bad = extension("not a bundle id", netdVersion);
    bad->installSystemExtension();
    ASSERT_TRUE(logged(capture, "[Systemextension] unknown extension identifier"));
    // A refusal by the service and a service that cannot be reached are kept apart: both leave
    // isLaunchSysex() false, but only the second makes isServiceNotRunning() true.
    EXPECT_FALSE(bad->isLaunchSysex());
    EXPECT_FALSE(bad->isServiceNotRunning()) << "the service answered: it runs";

    netd.stop();
    good->installSystemExtension();
    ASSERT_TRUE(logged(capture, "[Systemextension] the VPN service"));
    EXPECT_TRUE(waitUntil([&] { return !good->isLaunchSysex(); }))
            << "a dead service still counted as activated";

    // A start with no service at all: the cause the log names is the one the application shows.
    NetdClient absent(netd.socketPath());
    // `absent` was made after the service had stopped, so this is a first connection that fails
    // and not one that was lost. The full text "is not running" is required for this case.
    auto lonely = std::make_unique<SystemExtension>(
            absent, [] { return std::optional<std::string>(kBundle); }, netdVersion);
    lonely->installSystemExtension();
    ASSERT_TRUE(logged(capture, "[Systemextension] the VPN service is not running"));
    EXPECT_TRUE(waitUntil([&] { return lonely->isServiceNotRunning(); }));
    EXPECT_FALSE(lonely->isLaunchSysex());
}

TEST_F(SystemExtensionTest, AFinishedDeactivationAlsoSetsTheFlag)
{
    LogCapture capture;
    auto subject = extension(kBundle, netdVersion);
    subject->uninstallSystemExtension();
    // The outcome `finished` is handled alike for both kinds of request, so the log line is the
    // same one as after an installation.
    ASSERT_TRUE(logged(capture, "[Systemextension] System extension installed"));
    EXPECT_TRUE(capture.contains(std::string("[Systemextension] Uninstall ") + kExtension));
    EXPECT_TRUE(waitUntil([&] { return subject->isLaunchSysex(); }));
}

TEST_F(SystemExtensionTest, WithoutABundleIdentifierNothingIsSubmittedOrLogged)
{
    LogCapture capture;
    auto subject = extension(std::nullopt, netdVersion);
    subject->installSystemExtension();
    subject->uninstallSystemExtension();
    // There is no event to wait for when nothing should happen, so the loop simply runs for a
    // while to give a stray request the chance to leave a trace.
    pump(300);
    EXPECT_FALSE(capture.contains("[Systemextension]"));
    EXPECT_FALSE(subject->isLaunchSysex());
}

TEST_F(SystemExtensionTest, PropertiesNameTheInstalledProvider)
{
    RecordingDelegate delegate;
    ExtensionManager::submitRequest(ExtensionRequest(ExtensionRequest::Kind::properties, kExtension),
            delegate, *client);
    ASSERT_TRUE(waitUntil([&] { return !delegate.calls.empty(); }));
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"properties"});
    ASSERT_EQ(delegate.found.size(), 1u);
    EXPECT_EQ(delegate.found[0].bundleIdentifier, kExtension);
    EXPECT_EQ(delegate.found[0].url, QUrl::fromLocalFile(ravix::test::binPath("netext_fixture_provider")));
    EXPECT_EQ(delegate.found[0].bundleVersion, netdVersion);

    LogCapture capture;
    SystemExtension subject(
            *client, [] { return std::optional<std::string>(kBundle); }, netdVersion);
    // Hands the list just received straight to the callback, without another request, to see how
    // an entry is logged: the identifier, a comma and then the file URL.
    subject.requestFoundProperties(ExtensionRequest(ExtensionRequest::Kind::properties, kExtension),
            delegate.found);
    EXPECT_TRUE(capture.contains(std::string("[Systemextension] ") + kExtension + ", file://"));

    // A cancelled replacement ends the request as failed.
    RecordingDelegate cancelling;
    ExtensionManager::submitRequest(ExtensionRequest(ExtensionRequest::Kind::activation, kExtension, "0.0.1"),
            cancelling, *client);
    // Two calls are expected because the delegate's `cancel` goes back to netd, which answers it
    // with `failed` and its own message. With 0.0.1 asked for, the question names the installed
    // version first and the requested one second.
    ASSERT_TRUE(waitUntil([&] { return cancelling.calls.size() == 2; }));
    EXPECT_EQ(cancelling.calls[0], "replace " + netdVersion + " -> 0.0.1");
    EXPECT_EQ(cancelling.calls[1], "fail replacement cancelled");
}

TEST_F(SystemExtensionTest, NetdAnswersEachActionToExactBytes)
{
    // Sends the raw request and turns the whole answer into text, so additional fields and the
    // order of keys count too. `outcome` stands before `existing`, which is the order of insertion
    // and not the alphabetical one.
    const auto answer = [&](Json arguments) {
        return blockingWait(client->request("extension", std::move(arguments))).dump();
    };
    const std::string url =
            QUrl::fromLocalFile(ravix::test::binPath("netext_fixture_provider")).toString().toStdString();
    EXPECT_EQ(answer(Json{{"action", "properties"}, {"identifier", kExtension}}),
            R"({"outcome":"properties","properties":[{"identifier":")" + std::string(kExtension)
                    + R"(","url":")" + url + R"(","version":")" + netdVersion + R"("}]})");
    // A differing version only raises the question. The same action without a version, just below,
    // finishes with no question.
    EXPECT_EQ(answer(Json{{"action", "activate"}, {"identifier", kExtension}, {"version", "0.0.1"}}),
            R"({"outcome":"replacement","existing":{"version":")" + netdVersion
                    + R"("},"new":{"version":"0.0.1"}})");
    EXPECT_EQ(answer(Json{{"action", "activate"}, {"identifier", kExtension}}), R"({"outcome":"finished"})");
    EXPECT_EQ(answer(Json{{"action", "replace"}, {"identifier", kExtension}}), R"({"outcome":"finished"})");
    EXPECT_EQ(answer(Json{{"action", "cancelReplacement"}, {"identifier", kExtension}}),
            R"({"outcome":"failed","message":"replacement cancelled"})");
    // An unknown identifier is still a normal answer with the outcome `failed`. An action that is
    // unknown or missing is refused as a request, so the two calls after this one throw VPNError
    // instead.
    EXPECT_EQ(answer(Json{{"action", "activate"}, {"identifier", "x"}}),
            R"({"outcome":"failed","message":"unknown extension identifier"})");
    EXPECT_THROW(answer(Json{{"action", "other"}, {"identifier", kExtension}}), VPNError);
    EXPECT_THROW(answer(Json{{"identifier", kExtension}}), VPNError);
}

TEST(SystemExtensionApproval, NeedingApprovalClearsTheFlagAndAsksForTheSettingsEachTime)
{
    QTemporaryDir dir;
    ScriptedNetd daemon(dir.path() + "/netd.sock", Json{{"outcome", "needsApproval"}});
    NetdClient client(dir.path() + "/netd.sock");
    LogCapture capture;
    SystemExtension subject(
            client, [] { return std::optional<std::string>(kBundle); }, "1.0.0");
    QSignalSpy settings(&subject, &SystemExtension::approvalSettingsRequested);
    subject.installSystemExtension();
    // The second installation must ask for the settings again: two submissions have to give two
    // signals, even though the first approval is still open.
    subject.installSystemExtension();
    ASSERT_TRUE(waitUntil([&] { return settings.count() == 2; }, 3000));
    EXPECT_FALSE(subject.isLaunchSysex());
    EXPECT_TRUE(capture.contains(
            std::string("[Systemextension] System extension requires user approval: ") + kExtension));
}

// The owner of a delegate (the VPN manager) may go while its request is still on its way.
TEST_F(SystemExtensionTest, ADelegateDestroyedWhileItsRequestIsInFlightIsNeverCalled)
{
    // Shared with the delegates, so that it can be read after they have been destroyed. Every
    // callback of CountingDelegate adds to it, whichever it is, so the 0 at the end rules out all
    // of them.
    auto calls = std::make_shared<int>(0);
    struct CountingDelegate final : ExtensionRequestDelegate
    {
        explicit CountingDelegate(std::shared_ptr<int> counter)
            : counter(std::move(counter))
        {
        }
        void requestDidFinish(const ExtensionRequest&, ExtensionRequestResult) override { ++*counter; }
        void requestDidFail(const ExtensionRequest&, const VPNError&) override { ++*counter; }
        ReplacementAction actionForReplacingExtension(const ExtensionRequest&, const ExtensionProperties&,
                const ExtensionProperties&) override
        {
            ++*counter;
            return ReplacementAction::cancel;
        }
        void requestNeedsUserApproval(const ExtensionRequest&) override { ++*counter; }
        void requestFoundProperties(const ExtensionRequest&, const std::vector<ExtensionProperties>&) override
        {
            ++*counter;
        }
        std::shared_ptr<int> counter;
    };

    // Gone before the request was sent, then gone while netd's answer is on its way.
    auto beforeSending = std::make_unique<CountingDelegate>(calls);
    ExtensionManager::submitRequest(
            ExtensionRequest(ExtensionRequest::Kind::activation, kExtension, netdVersion), *beforeSending,
            *client);
    // The event loop has not run since the submission, so the delegate is gone before the request
    // goes out.
    beforeSending.reset();

    auto inFlight = std::make_unique<CountingDelegate>(calls);
    ExtensionManager::submitRequest(
            ExtensionRequest(ExtensionRequest::Kind::activation, kExtension, netdVersion), *inFlight,
            *client);
    // Zero timers run in the order they were set: this one right after the submission has sent its request,
    // long before netd's answer can be read (a wait on the event loop could take both in one turn).
    bool wasInFlight = false;
    QTimer::singleShot(0, [&] {
        // Proves that the request was open when its delegate went. Without this the test would
        // also pass if the request had not been sent yet or had been answered already.
        wasInFlight = client->pendingRequests() > 0;
        inFlight.reset();
    });
    ASSERT_TRUE(waitUntil([&] { return !inFlight; }));
    ASSERT_TRUE(wasInFlight);

    // A third request on the same client, this time with a delegate that stays. Once it has been
    // answered and nothing is pending, answers to the earlier requests have been dealt with too,
    // and the short pump after that lets a late callback show itself.
    RecordingDelegate last;
    ExtensionManager::submitRequest(
            ExtensionRequest(ExtensionRequest::Kind::activation, kExtension, netdVersion), last, *client);
    ASSERT_TRUE(waitUntil([&] { return !last.calls.empty() && client->pendingRequests() == 0; }));
    pump(100);
    EXPECT_EQ(*calls, 0);
    EXPECT_EQ(last.calls, std::vector<std::string>{"finish"});
}

namespace {

// One answer of the daemon and what the delegate hears ("fail *": any failure).
struct ExtensionAnswerCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores only.
    const char* name;
    // Sent back as it stands. An `outcome` that is absent or unknown gives a fixed failure text,
    // and case counts: "Finished" is not "finished". A null or a value of the wrong type gives a
    // failure whose text the table leaves open as "fail *".
    Json result;
    std::vector<std::string> calls;
    // Absent or null `properties` mean an empty list, and for a JSON object its values are the
    // entries: {"a": {"version": "4"}} gives one entry with version 4. An entry that is not an
    // object, or has a field of the wrong type, fails the whole request.
    std::vector<std::string> found = {}; // "identifier url version" per entry
};

// googletest finds this through the argument's type and prints the row's name instead of its raw
// bytes.
void PrintTo(const ExtensionAnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

// Holds nothing: each row makes its own folder, service and client in the test body, so rows
// cannot affect each other and request ids start again at 1.
class ExtensionAnswerTest : public testing::TestWithParam<ExtensionAnswerCase>
{
};

} // namespace

TEST_P(ExtensionAnswerTest, ReadsTheOutcome)
{
    const ExtensionAnswerCase& c = GetParam();
    QTemporaryDir dir;
    ScriptedNetd daemon(dir.path() + "/netd.sock", c.result);
    NetdClient client(dir.path() + "/netd.sock");
    RecordingDelegate delegate;
    // The request is for properties in each row, whatever the row answers. What the delegate hears
    // therefore depends on the outcome in the answer, not on the kind of request that was sent.
    ExtensionManager::submitRequest(ExtensionRequest(ExtensionRequest::Kind::properties, kExtension, "2.1"),
            delegate, client);
    ASSERT_TRUE(waitUntil([&] { return delegate.calls.size() == c.calls.size(); }, 3000))
            << delegate.calls.size();
    // The wait ends as soon as the expected number of calls is reached, so the loop runs a little
    // longer and the number is checked again to catch a surplus call.
    pump(20);
    ASSERT_EQ(delegate.calls.size(), c.calls.size());
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
        // rfind() with position 0 matches at the start only, so this checks the prefix and leaves
        // the rest of the message open.
        if (c.calls[i] == "fail *")
            EXPECT_EQ(delegate.calls[i].rfind("fail ", 0), 0u) << delegate.calls[i];
        else
            EXPECT_EQ(delegate.calls[i], c.calls[i]);
    }
    // Absent fields show up as gaps. An empty entry falls back to the identifier that was asked
    // for and has neither URL nor version, so it reads as that identifier followed by two spaces.
    std::vector<std::string> found;
    for (const auto& entry : delegate.found)
        found.push_back(entry.bundleIdentifier + " " + entry.url.toString().toStdString() + " "
                + entry.bundleVersion);
    EXPECT_EQ(found, c.found);
    ASSERT_FALSE(daemon.requests.empty());
    // The comparison is byte for byte: the arguments come first in their own order, and the client
    // adds `id` and `op` behind them.
    EXPECT_EQ(daemon.requests[0],
            R"({"action":"properties","identifier":"com.example.ravix.systemextension","version":"2.1","id":1,)"
            R"("op":"extension"})");
    // The service gives the same `replacement` result to this second request as well. A
    // cancellation cannot end that way, so the delegate hears the general failure text as its
    // second call, not another question.
    if (daemon.requests.size() > 1) // the answer to a replacement: cancelled by the delegate
        EXPECT_EQ(daemon.requests[1],
                R"({"action":"cancelReplacement","identifier":"com.example.ravix.systemextension","version":"2.1",)"
                R"("id":2,"op":"extension"})");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Answers, ExtensionAnswerTest, testing::Values(
    ExtensionAnswerCase{"Finished",          Json{{"outcome", "finished"}},                     {"finish"}},
    ExtensionAnswerCase{"NeedsApproval",     Json{{"outcome", "needsApproval"}},                {"approval"}},
    ExtensionAnswerCase{"Failed",            Json{{"outcome", "failed"}, {"message", "no provider"}}, {"fail no provider"}},
    ExtensionAnswerCase{"FailedSilently",    Json{{"outcome", "failed"}},                       {"fail the extension request failed"}},
    ExtensionAnswerCase{"NoOutcome",         Json::object(),                                    {"fail the extension request failed"}},
    ExtensionAnswerCase{"UnknownOutcome",    Json{{"outcome", "Finished"}, {"extra", 1}},       {"fail the extension request failed"}},
    ExtensionAnswerCase{"OutcomeNull",       Json{{"outcome", nullptr}},                        {"fail *"}},
    ExtensionAnswerCase{"OutcomeNumber",     Json{{"outcome", 1}},                              {"fail *"}},
    ExtensionAnswerCase{"MessageNull",       Json{{"outcome", "failed"}, {"message", nullptr}}, {"fail *"}},
    ExtensionAnswerCase{"NotAnObject",       Json::array({"finished"}),                         {"fail *"}},
    ExtensionAnswerCase{"Properties",        Json{{"outcome", "properties"}, {"properties", {{{"identifier", "x.y"},
                                                  {"url", "file:///usr/lib/p"}, {"version", "3"}}, Json::object()}}},
                                             {"properties"},
                                             {"x.y file:///usr/lib/p 3", "com.example.ravix.systemextension  "}},
    ExtensionAnswerCase{"PropertiesMissing", Json{{"outcome", "properties"}},                   {"properties"}},
    ExtensionAnswerCase{"PropertiesNull",    Json{{"outcome", "properties"}, {"properties", nullptr}}, {"properties"}},
    ExtensionAnswerCase{"PropertiesObject",  Json{{"outcome", "properties"}, {"properties", {{"a", {{"version", "4"}}}}}},
                                             {"properties"}, {"com.example.ravix.systemextension  4"}},
    ExtensionAnswerCase{"PropertiesText",    Json{{"outcome", "properties"}, {"properties", "x"}}, {"fail *"}},
    ExtensionAnswerCase{"PropertyNumber",    Json{{"outcome", "properties"}, {"properties", {5}}}, {"fail *"}},
    ExtensionAnswerCase{"IdentifierNull",    Json{{"outcome", "properties"}, {"properties", {{{"identifier", nullptr}}}}}, {"fail *"}},
    ExtensionAnswerCase{"VersionNumber",     Json{{"outcome", "properties"}, {"properties", {{{"version", 3}}}}}, {"fail *"}},
    ExtensionAnswerCase{"Replacement",       Json{{"outcome", "replacement"}, {"existing", {{"version", "1"}}},
                                                  {"new", {{"version", "2"}, {"identifier", "n"}}}},
                                             {"replace 1 -> 2", "fail the extension request failed"}},
    ExtensionAnswerCase{"ReplacementBare",   Json{{"outcome", "replacement"}},                  {"replace  -> ", "fail the extension request failed"}},
    ExtensionAnswerCase{"ReplacementNull",   Json{{"outcome", "replacement"}, {"existing", nullptr}}, {"fail *"}},
    ExtensionAnswerCase{"ReplacementText",   Json{{"outcome", "replacement"}, {"new", "2"}},   {"fail *"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace ravix::test
