// The provider's lifecycle: start outcomes, stop, wake, the application's messages and the engine's
// events, errors, log lines and reachability reports.

#include <QFile>

#include <gtest/gtest.h>

#include "tests/tunnel_provider/provider/ProviderFixture.h"
#include "tunnel_provider/OpenVPNMessageRequest.h"
#include "tunnel_provider/OpenVPNMessageResponse.h"

namespace ravix::test {
namespace {

// Each test starts a provider against fakes for the platform, engine, service and reachability,
// then reads what those recorded. Reaching the end of the start usually takes driveToCompletion,
// because the start waits on requests and sleeps.
class ProviderLifecycle : public ProviderFixture
{
protected:
    // Starts and runs the loop until the engine was told to connect, which this engine never does.
    void startUntilTheEngineConnects()
    {
        // Set before start, so that the engine never reports a connection by itself and the test
        // can send Connected when it chooses.
        engine.connects = false;
        start();
        // A failed ASSERT returns only from this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(drive([&] {
            return engine.count("connect") == 1 && provider->step().getCurrent() == OpenVPNConnectState::done;
        }));
        // Lets the event loop handle what is already queued before the test sends its own events.
        QTest::qWait(0);
    }
};

TEST_F(ProviderLifecycle, StartWithoutConfigurationCancelsAndReportsSuccess)
{
    // With no protocol the start still completes without an error; the refusal shows only in the
    // cancel and the warning. No request goes out, and neither a status nor a status file is left
    // behind.
    fakePlatform.protocol.reset();
    start();
    ASSERT_TRUE(driveToCompletion());
    EXPECT_EQ(completions.size(), 1u);
    EXPECT_FALSE(completions.front());
    EXPECT_EQ(fakePlatform.cancels.size(), 1u);
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_FALSE(provider->status());
    EXPECT_FALSE(statusFile());
    EXPECT_TRUE(warned("start refused: the profile has no provider configuration"));
}

TEST_F(ProviderLifecycle, StartIsRefusedWhileTheStatusFileSaysStop)
{
    // Written before the provider starts, as a stop left over from an earlier run would be.
    KeychainStorage(location).setStatus("stop");
    start();
    ASSERT_TRUE(driveToCompletion());
    EXPECT_FALSE(completions.front());
    EXPECT_EQ(fakePlatform.cancels.size(), 1u);
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_EQ(statusFile(), "stop");
    EXPECT_TRUE(log.contains("[Log] OpenVPN Prev Connect Loop Status: stop"));
    EXPECT_TRUE(warned("start refused: the status file says \"stop\"")) << "the member's only clue";
}

TEST_F(ProviderLifecycle, OtherStatusTextsDoNotStopTheStart)
{
    // The status is compared as a whole text: the trailing newline makes this differ from "stop",
    // so the start goes on and leaves "idle" in the file.
    KeychainStorage(location).setStatus("stop\n");
    start();
    ASSERT_TRUE(driveToCompletion());
    EXPECT_TRUE(fakePlatform.cancels.empty());
    EXPECT_EQ(statusFile(), "idle");
}

TEST_F(ProviderLifecycle, FailedVersionRequestEndsTheStartWithItsErrorAndLeavesIdle)
{
    tools::Answer failure;
    failure.status = 500;
    failure.body = R"({"code":"E500","message":"down"})";
    sim.script("GET", "/api/v1/config/version/mac", failure);
    start();
    ASSERT_TRUE(driveToCompletion());
    ASSERT_EQ(completions.size(), 1u);
    ASSERT_TRUE(completions.front());
    EXPECT_NE(completions.front()->message.find("validError"), std::string::npos);
    EXPECT_EQ(statuses.back(), R"({"idle":{}})");
    EXPECT_EQ(statusFile(), "idle"); // the next start is not refused
    // Reasserting stays set after a failed start; in these tests it is seen cleared once the
    // engine reports Connected.
    EXPECT_TRUE(fakePlatform.reasserting());
    // One request in total shows that the failed version request is not retried and that nothing
    // is fetched after it.
    EXPECT_EQ(requestLines().size(), 1u);
}

TEST_F(ProviderLifecycle, StartLeavesTheTokenFileAsTheApplicationWroteIt)
{
    // Reads the raw bytes of the file, not the token inside. An unreadable file gives an empty
    // array, so the check for non-empty content below keeps two failed reads from passing as
    // equal.
    const auto sealed = [&] {
        QFile file(QString::fromStdString(KeychainStorage(location).tokenFileURL()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray written = sealed();
    ASSERT_FALSE(written.isEmpty());
    start(); // the client is configured before the first request goes out
    // The start must still be under way here, so that the comparison is about the client's set-up
    // and not about a finished start.
    ASSERT_FALSE(completions.size());
    EXPECT_EQ(sealed(), written) << "the token was sealed back into the file unchanged";
    KeychainStorage reader(location);
    // A second reader with the same names and key opens the file independently of the provider,
    // which gives a token to compare the client's with.
    reader.initialize("RAVIX", "group.net.ravix.RAVIX", key, false);
    ASSERT_TRUE(reader.readToken());
    EXPECT_EQ(api.refreshToken(), reader.readToken()) << "the client takes the token from the file";
}

TEST_F(ProviderLifecycle, MessagesGetTheirAnswersOrNone)
{
    // Created without starting, so that a message can arrive before any status exists.
    makeProvider();
    EXPECT_FALSE(send(encode(OpenVPNMessageRequest::status))) << "no status before the start";
    start();
    // The 3-second wait before the loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.pendingSleeps() > 0; }, 10000));
    // The pending sleep holds the start ahead of the connect loop, so the status is still idle and
    // connectInfo has nothing to return.
    EXPECT_EQ(send(encode(OpenVPNMessageRequest::status)), QByteArray(R"({"idle":{}})"));
    EXPECT_FALSE(send(encode(OpenVPNMessageRequest::connectInfo))) << "no credentials fetched yet";
    EXPECT_FALSE(send("status")) << "a bare word is no JSON string";
    EXPECT_TRUE(log.contains("[Log] handleAppMessage parsing error"));
    EXPECT_FALSE(send(encode(OpenVPNMessageRequest::pause)));
    EXPECT_FALSE(send(encode(OpenVPNMessageRequest::resume)));
    // Both messages reach the engine in order although the sender gets no answer to either.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"pause App Request to Pause", "resume"}));

    ASSERT_TRUE(driveToCompletion());
    const auto answer = send(encode(OpenVPNMessageRequest::connectInfo));
    ASSERT_TRUE(answer);
    const auto response = OpenVPNMessageResponse::decode(*answer);
    ASSERT_TRUE(response.get<OpenVPNMessageResponse::ConnectInfo>());
    EXPECT_EQ(response.get<OpenVPNMessageResponse::ConnectInfo>()->info.accessID, "member-1");
    EXPECT_EQ(send(encode(OpenVPNMessageRequest::status)), QByteArray(connecting("done", 0).c_str()));
}

TEST_F(ProviderLifecycle, KillDisconnectsAndEndsTheProcess)
{
    start();
    ASSERT_TRUE(driveToCompletion());
    // Drops the calls made during the start, so the exact comparison below sees only what kill
    // caused.
    engine.calls.clear();
    EXPECT_FALSE(send(encode(OpenVPNMessageRequest::kill)));
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"disconnect"}));
    EXPECT_EQ(fakePlatform.exitStatus, 0);
    EXPECT_TRUE(provider->hasEnded());
}

TEST_F(ProviderLifecycle, StopClearsTheSettingsAndEndsWithoutCallingItsCompletion)
{
    start();
    ASSERT_TRUE(driveToCompletion());
    bool completed = false;
    provider->stopTunnel(1, [&] { completed = true; });
    EXPECT_EQ(statuses.back(), R"({"disconnected":{}})");
    EXPECT_FALSE(reachability.tracking);
    EXPECT_EQ(engine.calls.back(), "disconnect");
    // The single settings call carries no value, which is how the settings are cleared.
    ASSERT_EQ(fakePlatform.settings.size(), 1u);
    EXPECT_FALSE(fakePlatform.settings.front());
    EXPECT_EQ(fakePlatform.exitStatus, 0);
    EXPECT_FALSE(completed);
    EXPECT_TRUE(log.contains("[Log] 🛑 stopTunnel = 1"));
}

TEST_F(ProviderLifecycle, WakeCancelsOnlyWhenTheStatusFileSaysStop)
{
    start();
    ASSERT_TRUE(driveToCompletion());
    provider->wake();
    EXPECT_TRUE(fakePlatform.cancels.empty());
    // The file is read again on wake, so a stop written while the tunnel runs takes effect at the
    // next wake.
    KeychainStorage(location).setStatus("stop");
    provider->wake();
    EXPECT_EQ(fakePlatform.cancels.size(), 1u);
    bool slept = false;
    provider->sleep([&] { slept = true; });
    EXPECT_TRUE(slept);
}

TEST_F(ProviderLifecycle, ReconnectingEventsCountUntilConnected)
{
    start();
    ASSERT_TRUE(driveToCompletion());
    // Each event logs the count before raising it: three events log 0, 1 and 2 and leave the count
    // at 3, which is also the number in the status.
    for (int i = 0; i < 3; ++i)
        provider->handleEvent(OpenVPNAdapterEvent::Reconnecting, "reconnecting");
    EXPECT_EQ(provider->reconnectCount(), 3);
    EXPECT_TRUE(fakePlatform.reasserting());
    EXPECT_EQ(statuses.back(), R"({"reassarting":{"count":3}})");
    for (int shown : {0, 1, 2})
        EXPECT_TRUE(log.contains(
                "---------------------- reconnecting " + std::to_string(shown) + " ---------------------- "));

    // Up again: the application must not read a count at which it gives a working tunnel up.
    provider->handleEvent(OpenVPNAdapterEvent::Connected, "connected");
    EXPECT_EQ(provider->reconnectCount(), 0);
    EXPECT_FALSE(fakePlatform.reasserting());
    EXPECT_EQ(statuses.back(), connecting("done", 0));
    // Events without handling of their own are logged by their number, as Resolve is below with 4.
    EXPECT_EQ(provider->event(), 1);

    provider->handleEvent(OpenVPNAdapterEvent::Resolve, "");
    EXPECT_TRUE(log.contains("---------------------- HandleEvent: 4 ---------------------- "));
    provider->handleEvent(OpenVPNAdapterEvent::Disconnected, "");
    EXPECT_TRUE(reachability.tracking) << "without a stop completion the tracker keeps running";
    EXPECT_FALSE(fakePlatform.exitStatus);
}

TEST_F(ProviderLifecycle, OnlyFatalEngineErrorsChangeTheStatusAndCancel)
{
    start();
    ASSERT_TRUE(driveToCompletion());
    // Counted rather than compared by text, since a repeated identical status would otherwise go
    // unnoticed.
    const auto before = statuses.size();
    provider->handleError(
            OpenVPNAdapterError(OpenVPNAdapterError::Code::ConnectedWithErrors, "partial", false));
    EXPECT_EQ(statuses.size(), before);
    EXPECT_TRUE(fakePlatform.cancels.empty());

    provider->handleError(OpenVPNAdapterError(OpenVPNAdapterError::Code::EngineFailure, "", true));
    EXPECT_EQ(statuses.back(), R"({"error":{"error":{"moduleError":{"message":""}}}})");
    provider->handleError(OpenVPNAdapterError(OpenVPNAdapterError::Code::AuthFailed, "AUTH_FAILED", true));
    EXPECT_EQ(statuses.back(), R"({"error":{"error":{"moduleError":{"message":"AUTH_FAILED"}}}})");
    // The engine had connected here, so each fatal error cancels at once, with no status question
    // needed first. The error that arrived last supplies the message.
    ASSERT_EQ(fakePlatform.cancels.size(), 2u);
    ASSERT_TRUE(fakePlatform.cancels.back());
    EXPECT_EQ(fakePlatform.cancels.back()->message, "AUTH_FAILED");
    EXPECT_FALSE(fakePlatform.exitStatus);
}

// Every fatal error of the adapter has one answer, by which the application picks its popup: a refused
// profile (which also stops starts on demand), a busy server, or the engine's failure with its message.
struct FatalErrorRow
{
    OpenVPNAdapterError::Code code;
    // The inner JSON object only; the test wraps it, so {"serverBusy":{}} is expected as
    // {"error":{"error":{"serverBusy":{}}}}.
    const char* answer;
    // Holds "stop" for ProfileRefused alone, the text that makes later starts refuse; the other
    // rows leave "idle", so a new start may try again.
    const char* statusFile;
};

// The fixture is already a testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class FatalAdapterError : public ProviderLifecycle, public ::testing::WithParamInterface<FatalErrorRow>
{
};

TEST_P(FatalAdapterError, HasItsOneAnswer)
{
    const FatalErrorRow row = GetParam();
    ASSERT_NO_FATAL_FAILURE(startUntilTheEngineConnects());
    provider->handleError(OpenVPNAdapterError(row.code, "why", true));
    // openvpn restarts after its failure: that restart must not hide the error.
    provider->handleEvent(OpenVPNAdapterEvent::Reconnecting, "auth-failure");
    // Asking comes before the cancel checks on purpose: the tunnel was never up, so the cancel is
    // held until the status has been answered.
    EXPECT_EQ(send(encode(OpenVPNMessageRequest::status)),
            QByteArray(R"({"error":{"error":)") + row.answer + "}}");
    EXPECT_EQ(statusFile(), std::optional<std::string>(row.statusFile));
    ASSERT_EQ(fakePlatform.cancels.size(), 1u);
    ASSERT_TRUE(fakePlatform.cancels.front());
    EXPECT_EQ(fakePlatform.cancels.front()->code, static_cast<int>(row.code)) << "netd's log says what";
    EXPECT_EQ(fakePlatform.cancels.front()->message, "why");
}

using Code = OpenVPNAdapterError::Code;
// clang-format off
INSTANTIATE_TEST_SUITE_P(EveryCode, FatalAdapterError, ::testing::Values(
    FatalErrorRow{Code::ConfigurationFailure, R"({"moduleError":{"message":"why"}})", "idle"},
    FatalErrorRow{Code::CredentialsFailure,   R"({"moduleError":{"message":"why"}})", "idle"},
    FatalErrorRow{Code::AuthFailed,           R"({"moduleError":{"message":"why"}})", "idle"},
    FatalErrorRow{Code::NeedCredentials,      R"({"moduleError":{"message":"why"}})", "idle"},
    FatalErrorRow{Code::ConnectionTimeout,    R"({"moduleError":{"message":"why"}})", "idle"},
    FatalErrorRow{Code::TunnelSetupFailed,    R"({"moduleError":{"message":"why"}})", "idle"},
    FatalErrorRow{Code::EngineFailure,        R"({"moduleError":{"message":"why"}})", "idle"},
    FatalErrorRow{Code::ConnectedWithErrors,  R"({"moduleError":{"message":"why"}})", "idle"},
    FatalErrorRow{Code::ProfileRefused,       R"({"evaluationFailed":{}})",           "stop"},
    FatalErrorRow{Code::PushRefused,          R"({"moduleError":{"message":"why"}})", "idle"},
    FatalErrorRow{Code::TlsFailed,            R"({"moduleError":{"message":"why"}})", "idle"},
    FatalErrorRow{Code::ServerBusy,           R"({"serverBusy":{}})",                 "idle"}),
    [](const auto& info) { return std::to_string(static_cast<int>(info.param.code)); });
// clang-format on

// A busy server's refusal for now is no failed try: the engine's restart into the server's pause leaves
// the answer the application polls as it was, however often the server is busy.
TEST_F(ProviderLifecycle, RestartsIntoABusyServersPauseAreNoReconnects)
{
    ASSERT_NO_FATAL_FAILURE(startUntilTheEngineConnects());
    // The busy error comes before its restart, in the order the provider has to recognise. Four
    // rounds show that the exemption does not wear out after the first.
    for (int refusal = 0; refusal < 4; ++refusal) {
        provider->handleError(OpenVPNAdapterError(OpenVPNAdapterError::Code::ServerBusy, "busy", false));
        provider->handleEvent(OpenVPNAdapterEvent::Reconnecting, "auth-failure");
    }
    EXPECT_EQ(provider->reconnectCount(), 0);
    EXPECT_EQ(send(encode(OpenVPNMessageRequest::status)), QByteArray::fromStdString(connecting("done", 0)));
    EXPECT_TRUE(fakePlatform.cancels.empty());

    // A restart for another reason still counts.
    provider->handleEvent(OpenVPNAdapterEvent::Reconnecting, "connection-reset");
    // This restart has a different reason and no busy error just before it, so the count goes from
    // 0 to 1.
    EXPECT_EQ(provider->reconnectCount(), 1);
    provider->handleEvent(OpenVPNAdapterEvent::Connected, "SUCCESS");
    EXPECT_EQ(completions.size(), 1u);
}

// A first connect is no reconnect: the platform shows the tunnel connecting until the engine is
// connected, never reasserting, and connected only from then on.
TEST_F(ProviderLifecycle, TheStartCompletesWithTheEnginesFirstConnectionNotBefore)
{
    ASSERT_NO_FATAL_FAILURE(startUntilTheEngineConnects());
    EXPECT_EQ(statuses.back(), connecting("done", 0));
    EXPECT_TRUE(completions.empty()) << "the engine is not connected yet";

    // A restart before the first connection neither completes the start nor fails it; the
    // completion keeps waiting for Connected.
    provider->handleEvent(OpenVPNAdapterEvent::Reconnecting, "connection-failed");
    EXPECT_TRUE(completions.empty());
    provider->handleEvent(OpenVPNAdapterEvent::Connected, "SUCCESS");
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_FALSE(completions.front());
    EXPECT_FALSE(fakePlatform.reasserting());
    provider->handleEvent(OpenVPNAdapterEvent::Connected, "SUCCESS");
    EXPECT_EQ(completions.size(), 1u) << "once";
}

// Before the tunnel was ever up the application is polling: the engine's error waits there for its
// status question, or the attempt would take the tunnel's end for a failed pass and start another.
TEST_F(ProviderLifecycle, AnEngineErrorBeforeTheTunnelWasUpWaitsForTheStatusQuestion)
{
    ASSERT_NO_FATAL_FAILURE(startUntilTheEngineConnects());
    provider->handleError(OpenVPNAdapterError(OpenVPNAdapterError::Code::PushRefused, "refused push", true));
    // The error is fatal but nothing is cancelled yet, because a cancel now would end the tunnel
    // before the application could read the reason.
    EXPECT_TRUE(fakePlatform.cancels.empty());
    EXPECT_EQ(send(encode(OpenVPNMessageRequest::status)),
            QByteArray(R"({"error":{"error":{"moduleError":{"message":"refused push"}}}})"));
    // The answer to the question releases the held cancel, which carries the same message and code
    // as the engine's error.
    ASSERT_EQ(fakePlatform.cancels.size(), 1u);
    ASSERT_TRUE(fakePlatform.cancels.front());
    EXPECT_EQ(fakePlatform.cancels.front()->message, "refused push");
    EXPECT_EQ(fakePlatform.cancels.front()->code, static_cast<int>(OpenVPNAdapterError::Code::PushRefused));
    send(encode(OpenVPNMessageRequest::status));
    EXPECT_EQ(fakePlatform.cancels.size(), 1u) << "once";
}

TEST_F(ProviderLifecycle, AuthFailedLogLineGetsTheExtraLineOnlyWhenExact)
{
    start();
    ASSERT_TRUE(driveToCompletion());
    // The text contains AUTH_FAILED but is not equal to it, so only the plain log line may appear.
    provider->handleLogMessage("x AUTH_FAILED");
    EXPECT_FALSE(log.contains("🛑 계정정보 불일치"));
    provider->handleLogMessage("AUTH_FAILED");
    EXPECT_TRUE(log.contains("[Log] AUTH_FAILED"));
    EXPECT_TRUE(log.contains("[Log] 🛑 계정정보 불일치"));
}

TEST_F(ProviderLifecycle, ReachabilityChangeReconnectsOnceAndNothingAfterRelease)
{
    start();
    ASSERT_TRUE(driveToCompletion());
    // The start has to register the callback; calling an empty one below would throw instead of
    // failing cleanly.
    ASSERT_TRUE(reachability.callback);
    engine.calls.clear();
    reachability.callback(1);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"reconnect 3"}));
    EXPECT_TRUE(log.contains("[Log] 🔄 재연결 - 1"));

    // The copy outlives the provider, like a report that is already on its way when the provider
    // goes. Calling it afterwards must neither touch the destroyed object nor reach the engine.
    auto callback = reachability.callback;
    provider.reset();
    engine.calls.clear();
    callback(0);
    EXPECT_TRUE(engine.calls.empty());
}

TEST_F(ProviderLifecycle, NothingIsLoggedWithoutDebugMode)
{
    // Changed before start, so the whole run from the first line on happens with debug mode off.
    fakePlatform.protocol->providerConfiguration["isDebugMode"] = false;
    start();
    ASSERT_TRUE(driveToCompletion());
    // Searching backwards from position 0 can match only at the beginning, so npos means the entry
    // lacks the prefix. Entries without the prefix are still allowed.
    for (const auto& entry : log.entries())
        EXPECT_EQ(entry.text.rfind("[Log] ", 0), std::string::npos) << entry.text;
}

} // namespace
} // namespace ravix::test
