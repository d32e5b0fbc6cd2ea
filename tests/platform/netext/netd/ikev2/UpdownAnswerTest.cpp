// The updown helper against a scripted ravix-netd: the request it sends, and its exit code for each answer.

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/netext/wire/WireProtocol.h"
#include "testbed/BinDir.h"
#include "tests/support/netd/ProviderWire.h"

namespace ravix::test {
namespace {

using ravix::platform::FrameReader;

// One scripted exchange. An empty stderrText means that the helper must print nothing there, not
// that its output is ignored.
struct AnswerCase
{
    const char* name;
    std::optional<std::string> answer; // the frame's body as sent; nullopt: the connection closes unanswered
    int exitCode;
    const char* stderrText = ""; // what the helper says, when it says something
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of AnswerCase;
// otherwise a failure prints the struct as raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class UpdownAnswerTest : public testing::TestWithParam<AnswerCase>
{
};

// The test plays netd itself with blocking waits and no event loop: listen, start the helper,
// accept, read one request, answer or not, close, then collect the exit code.
TEST_P(UpdownAnswerTest, ExitCodeFollowsTheAnswer)
{
    const AnswerCase& c = GetParam();
    // Declared before the server so that it is destroyed after it, and the directory is removed
    // once the socket is closed.
    QTemporaryDir dir;
    QLocalServer netd;
    // Has to come before the helper starts, or its connect could find no socket.
    ASSERT_TRUE(netd.listen(dir.filePath("netd.sock")));

    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PLUTO_VERB", "up-client");
    environment.insert("PLUTO_CONNECTION", "ravix-ikev2-7");
    helper.setProcessEnvironment(environment);
    helper.start(ravix::test::binPath("ravix-ikev2-updown"), {"--socket", netd.fullServerName()});
    ASSERT_TRUE(helper.waitForStarted(-1));

    ASSERT_TRUE(netd.waitForNewConnection(-1));
    // The server is the socket's parent, but this pointer is declared later and so deletes it
    // first, which also takes it off the server's list of children.
    std::unique_ptr<QLocalSocket> peer(netd.nextPendingConnection());
    FrameReader reader;
    std::optional<ravix::platform::Json> request;
    for (;;) { // until the request is whole, or the helper hangs up
        // Reads before waiting, because the request may have arrived together with the connection.
        // A partial frame stays in the reader until the next round completes it.
        reader.append(peer->readAll());
        request = reader.next();
        if (request || !peer->waitForReadyRead(-1))
            break;
    }
    ASSERT_TRUE(request);
    // Compares the serialized text, so the order of the fields counts too. The verb up-client goes
    // out as up, and with no DNS variable set dns is an empty array.
    EXPECT_EQ(request->dump(),
            R"({"verb":"up","connection":"ravix-ikev2-7","dns":[],"id":1,"op":"ikev2.updown"})");
    // The body is sent as raw text, which lets a case send something that is not JSON. With
    // nullopt nothing is written, and the close below is all the helper gets.
    if (c.answer) {
        peer->write(ravix::test::rawFrame(*c.answer));
        peer->flush();
    }
    // Data still waiting is written before the socket closes, so the answer is not cut off.
    peer->disconnectFromServer();

    ASSERT_TRUE(helper.waitForFinished(-1));
    // After a crash the exit code means nothing, so the kind of exit is checked as well.
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    // An error that is an object means 1, even when it is empty or stands beside a result. An
    // error that is text, null or an array counts as no refusal and gives 0, as does an answer
    // that is not an object. A broken frame or no answer gives 1.
    EXPECT_EQ(helper.exitCode(), c.exitCode);
    // The whole of stderr is compared, so an extra line fails too. A code or message that is
    // missing or not text prints as nothing: code 5 with message m gives "refused (): m".
    EXPECT_EQ(helper.readAllStandardError().toStdString(), c.stderrText);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Answers, UpdownAnswerTest, testing::Values(
    AnswerCase{"Result",              R"({"id":1,"result":{}})",                                              0},
    AnswerCase{"NoIdNeeded",          R"({})",                                                                0},
    AnswerCase{"AnyId",               R"({"id":"x","result":null})",                                          0},
    AnswerCase{"Refused",             R"({"id":1,"error":{"code":"not_authorized","message":"not yours"}})", 1,
                                      "ravix-ikev2-updown: refused (not_authorized): not yours\n"},
    AnswerCase{"RefusedEmptyError",   R"({"error":{}})",                                                      1,
                                      "ravix-ikev2-updown: refused (): \n"},
    AnswerCase{"RefusedWithResult",   R"({"result":{},"error":{"message":"m","extra":[1]}})",                 1,
                                      "ravix-ikev2-updown: refused (): m\n"},
    AnswerCase{"RefusedCodeNotText",  R"({"error":{"code":5,"message":"m"}})",                                1,
                                      "ravix-ikev2-updown: refused (): m\n"},
    AnswerCase{"RefusedMessageNull",  R"({"error":{"code":"internal","message":null}})",                     1,
                                      "ravix-ikev2-updown: refused (internal): \n"},
    AnswerCase{"ErrorNotObject",      R"({"error":"refused"})",                                               0},
    AnswerCase{"ErrorNull",           R"({"error":null})",                                                    0},
    AnswerCase{"ErrorArray",          R"({"error":[{"code":"x"}]})",                                          0},
    AnswerCase{"AnswerArray",         R"([{"error":{}}])",                                                    0},
    AnswerCase{"AnswerNumber",        R"(7)",                                                                 0},
    AnswerCase{"AnswerText",          R"("error")",                                                           0},
    AnswerCase{"NotJson",             R"({"error":)",                                                         1,
                                      "ravix-ikev2-updown: frame is not JSON or nests too deep\n"},
    AnswerCase{"NoAnswer",            std::nullopt,                                                           1,
                                      "ravix-ikev2-updown: ravix-netd did not answer\n"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace ravix::test
