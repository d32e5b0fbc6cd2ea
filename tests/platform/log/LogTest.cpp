/*
 * Checks logging from the caller's side: which messages become entries, how their text is formed,
 * and what is written to standard error. Tests of entries open a LogCapture before they log and
 * then compare what it collected. Debug mode, log routing, the Qt message handler and the standard
 * error descriptor belong to the whole process, so a test that changes one has to reset it for
 * those after it.
 */
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/log/Log.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

// Enabled from debug level up, so that under Qt's default rules it is the log's debug mode, not
// the category, that decides about debug messages.
Q_LOGGING_CATEGORY(lcLogTest, "ravix.logtest", QtDebugMsg)

// Leaves debug mode as it found it.
class LogTest : public testing::Test
{
protected:
    // Runs even when an ASSERT ends the test early, so debug mode does not leak into the next one.
    void TearDown() override { Log::setDebugMode(false); }
};

TEST_F(LogTest, EntriesCarrySubsystemCategoryLevelAndText)
{
    LogCapture capture;
    const Logger logger("API", "API");
    logger.error("[API] Request : %{public}s", "URL: https://example.test/api/login");
    logger.info("state changed");

    // The "[API]" at the start is plain message text and stays; it is not taken as the category.
    const std::vector<LogEntry> expected{
            {LogLevel::Error, "API", "API", "[API] Request : URL: https://example.test/api/login"},
            {LogLevel::Info, "API", "API", "state changed"},
    };
    EXPECT_EQ(capture.entries(), expected);
    EXPECT_TRUE(capture.lines().empty());
}

// A file that holds standard error (the demo's logs) gets the time of each line, to the millisecond, so that
// lines of several programs can be lined up with one another and with what the member did.
TEST_F(LogTest, StandardErrorLinesStartWithTheirTime)
{
    std::FILE* temporary = std::tmpfile();
    ASSERT_NE(temporary, nullptr);
    const int file = ::fileno(temporary);
    // Text still buffered must go to the old target first, or it would end up in the file and
    // spoil the match.
    std::fflush(stderr);
    // This duplicate is the only way back to the real standard error once descriptor 2 points to
    // the file.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    setLogRouting({std::string(), true});
    Logger("RAVIX", "MainApp").warning("the service stopped");
    // Routing and descriptor are both restored before the next ASSERT, so a failure there cannot
    // leave later tests writing into the file. The flush comes before the descriptor is switched
    // back, so that the line lands in the file.
    setLogRouting(detectLogRouting());
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    std::string written(4096, '\0');
    // Writing moved the position that the duplicated descriptors share, so the text is read from
    // offset 0 explicitly.
    const ssize_t length = ::pread(file, written.data(), written.size(), 0);
    ASSERT_GT(length, 0);
    std::fclose(temporary);
    // regex_match has to cover the whole string. The unused zero bytes would make it fail, and so
    // would a second line in the file.
    written.resize(static_cast<std::size_t>(length));
    EXPECT_TRUE(std::regex_match(written,
            std::regex(
                    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} RAVIX/MainApp warning: the service stopped\n)")))
            << written;
}

TEST_F(LogTest, DebugEntriesOnlyInDebugMode)
{
    LogCapture capture;
    const Logger logger("PacketTunnel", "OpenVPN");
    // Three ways to write a debug entry are tried, since each has to respect debug mode: plain
    // text, text with an argument, and the static write.
    logger.debug("hidden");
    logger.debug("[Log] %{public}s", "hidden too");
    Log::write(LogLevel::Debug, "OpenVPN", "hidden as well");
    EXPECT_TRUE(capture.entries().empty());

    Log::setDebugMode(true);
    logger.debug("[Log] %{public}s", "shown");
    // A size of one also shows that the hidden entries were dropped, not held back until debug
    // mode came on. The ASSERT guards the index below.
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].text, "[Log] shown");
    EXPECT_EQ(capture.entries()[0].level, LogLevel::Debug);
}

TEST_F(LogTest, PrintedLinesAreKeptApartFromEntries)
{
    LogCapture capture;
    Log::print("[API] Request\nURL: https://example.test");
    Log::print("[Keychain] saved");
    // A printed text stays one element even with a line break in it.
    EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"[API] Request\nURL: https://example.test", "[Keychain] saved"}));
    EXPECT_TRUE(capture.entries().empty());
    // There are no entries here, so contains must search the printed lines too.
    EXPECT_TRUE(capture.contains("[Keychain]"));
    EXPECT_FALSE(capture.contains("[IKEv2]"));
}

TEST_F(LogTest, NestedCapturesBothSeeEntriesAndEndWithTheirScope)
{
    LogCapture outer;
    {
        LogCapture inner;
        Logger().error("inside");
        EXPECT_TRUE(inner.contains("inside"));
    }
    // The inner capture is gone by now. Its end must not cut off the outer one, which still has to
    // receive this entry.
    Logger().error("after");
    EXPECT_TRUE(outer.contains("inside"));
    EXPECT_TRUE(outer.contains("after"));
    EXPECT_EQ(outer.entries().front().category, "default");
}

TEST_F(LogTest, QtMessagesReachTheLogWithTheirCategory)
{
    Log::installQtMessageHandler();
    LogCapture capture;
    qCWarning(lcLogTest).noquote() << "warned";
    qCCritical(lcLogTest).noquote() << "critical";
    // Sent while debug mode is off, so this message is missing from the expected entries.
    qCDebug(lcLogTest).noquote() << "debug without debug mode";
    Log::setDebugMode(true);
    qCDebug(lcLogTest).noquote() << "debug in debug mode";
    // Null gives Qt its default handler back. It is done before the check, so the log does not
    // stay installed for later tests.
    qInstallMessageHandler(nullptr);

    const std::vector<LogEntry> expected{
            {LogLevel::Warning, "Qt", "ravix.logtest", "warned"},
            {LogLevel::Error, "Qt", "ravix.logtest", "critical"},
            {LogLevel::Debug, "Qt", "ravix.logtest", "debug in debug mode"},
    };
    EXPECT_EQ(capture.entries(), expected);
}

// The name becomes part of the test's name, so it has to be unique and made of letters and digits.
struct FormatCase
{
    const char* name;
    std::string format;
    std::string argument;
    std::string expected;
};

// GoogleTest finds this function through the namespace of its argument and prints the name instead
// of the struct's raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class LogFormatTest : public testing::TestWithParam<FormatCase>
{
};

// Only the first placeholder is filled, and the inserted text is not searched again: "%s and %s"
// with "one" gives "one and %s", and an argument that itself reads "%s" comes out unchanged.
// Without a placeholder the argument is dropped.
TEST_P(LogFormatTest, PutsTheArgumentInPlaceOfTheFirstPlaceholder)
{
    EXPECT_EQ(Log::format(GetParam().format, GetParam().argument), GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Formats, LogFormatTest, testing::Values(
    FormatCase{"PublicString",        "[Log] %{public}s",                  "hello",  "[Log] hello"},
    FormatCase{"PublicObject",        "[Systemextension] %{public}@",      "err 4",  "[Systemextension] err 4"},
    FormatCase{"PlainString",         "[Keychain] %s!",                    "x",      "[Keychain] x!"},
    FormatCase{"PlaceholderInMiddle", "[API] Request : %{public}s (end)",  "a",      "[API] Request : a (end)"},
    FormatCase{"ArgumentNotRescanned","%{public}s",                        "%s %{public}s", "%s %{public}s"},
    FormatCase{"OnlyFirstReplaced",   "%s and %s",                         "one",    "one and %s"},
    FormatCase{"NoPlaceholder",       "plain",                             "unused", "plain"},
    FormatCase{"EmptyArgument",       "[Log] %{public}s",                  "",       "[Log] "},
    FormatCase{"KoreanText",          "[VPNModule] %{public}s",            "연결 성공 ✅", "[VPNModule] 연결 성공 ✅"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// systemd names a unit's output stream in JOURNAL_STREAM; only that stream is the journal.
TEST(JournalStreamTest, OnlyTheNamedStreamIsTheJournal)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    struct stat info
    {
    };
    ASSERT_EQ(::fstat(fds[1], &info), 0);
    // The value has the form device:inode, so a pipe with device 13 and inode 4711 would be named
    // "13:4711".
    const std::string self = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    // The device still matches here, so comparing the device alone would wrongly accept it.
    const std::string otherInode = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino + 1);
    // Both numbers can be read from this value, so the check must also insist that nothing follows
    // them.
    const std::string trailing = self + "x";
    struct Case
    {
        const char* name;
        const char* value;
        bool expected;
    };
    const Case cases[] = {
            {"the pipe itself", self.c_str(), true},
            {"not set", nullptr, false},
            {"empty", "", false},
            {"not numbers", "journal", false},
            {"another inode", otherInode.c_str(), false},
            {"trailing text", trailing.c_str(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isJournalStream(c.value, fds[1]), c.expected) << c.name;
    ::close(fds[0]);
    ::close(fds[1]);
}

// One character and a long token give the same text, so the length does not show. An empty value
// stays empty, which lets a log tell a missing secret from one that is set.
TEST(RedactedTest, NeverShowsTheSecretNorItsLength)
{
    EXPECT_EQ(redacted("eyJhbGciOiJIUzI1NiJ9.payload.sig"), "<redacted>");
    EXPECT_EQ(redacted("x"), "<redacted>");
    EXPECT_EQ(redacted(""), "");
}

} // namespace
} // namespace ravix::test
