/*
 * Checks that DNS settings put on a link can be undone even when the daemon dies first. A
 * journalled backend wraps another backend and keeps a JSON note on disk from apply until revert
 * or destruction. At the next start revertJournalledDns goes through the notes left in the
 * directory, hands the index of a link that still matches to a callback, and deletes the notes.
 * The tests drive the first half through a fake backend and the second through notes written by
 * hand, with the loopback link standing in for the tunnel.
 */
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <net/if.h>

#include "platform/netext/wire/WireProtocol.h"
#include "platform/netext/netd/ikev2/IKEv2DnsJournal.h"
#include "tests/support/FakeDnsBackend.h"

namespace ravix::test {
namespace {

using namespace platform;

// The kernel ends the file with a newline, which has to go before the id can be compared or placed
// inside JSON. If the file cannot be opened the result is empty, which two tests below use to
// skip.
QByteArray bootId()
{
    QFile file("/proc/sys/kernel/random/boot_id");
    file.open(QIODevice::ReadOnly);
    return file.readAll().trimmed();
}

// Only names ending in .json count, so a leftover under another suffix would not be noticed here.
QStringList notes(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList({"*.json"}, QDir::Files);
}

// The file is closed when the function returns, so the bytes are on disk before
// revertJournalledDns reads them. A failed ASSERT_TRUE leaves only this helper; the calling test
// is marked failed but runs on.
void writeNote(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    QFile file(dir.path() + "/" + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(IKEv2DnsJournalTest, ANoteLivesWhileTheLinkHasOurServers)
{
    QTemporaryDir dir;
    // Declared before the backend, as the directory is, so both still exist when the backend is
    // destroyed and takes its note away.
    test::FakeDnsBackend::Record record;
    auto backend = makeJournalledDnsBackend(std::make_unique<test::FakeDnsBackend>(record), dir.path());
    DnsSettings settings;
    settings.servers = {QHostAddress("10.8.0.1")};
    settings.matchDomains = {""};

    backend->apply(settings, "lo");
    ASSERT_EQ(record.applied.size(), 1u);
    ASSERT_EQ(notes(dir).size(), 1);
    QFile file(dir.path() + "/" + notes(dir).front());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Json note = Json::parse(file.readAll().toStdString());
    EXPECT_EQ(note["interface"], "lo");
    EXPECT_EQ(note["ifindex"], static_cast<int>(if_nametoindex("lo")));

    backend->revert();
    EXPECT_FALSE(record.active);
    EXPECT_TRUE(notes(dir).isEmpty());

    // Applied again because the revert above removed the note; without a new one the check after
    // the reset would prove nothing.
    backend->apply(settings, "lo");
    backend.reset(); // ravix-netd ends normally
    EXPECT_TRUE(notes(dir).isEmpty());
}

TEST(IKEv2DnsJournalTest, AFailedApplyLeavesNoNoteBehindOnceReverted)
{
    QTemporaryDir dir;
    test::FakeDnsBackend::Record record;
    record.failNextApply = true;
    auto backend = makeJournalledDnsBackend(std::make_unique<test::FakeDnsBackend>(record), dir.path());
    // Whether a note exists between the throw and the revert is left open; only the state after
    // the revert is fixed.
    EXPECT_THROW(backend->apply(DnsSettings{}, "lo"), NetworkConfigError);
    backend->revert(); // what the service does after a failed apply
    EXPECT_TRUE(notes(dir).isEmpty());
}

TEST(IKEv2DnsJournalTest, AtStartOnlyLinksOfThisBootWithTheSameIndexAreReverted)
{
    if (bootId().isEmpty())
        GTEST_SKIP() << "no boot id on this system";
    const int lo = static_cast<int>(if_nametoindex("lo"));
    const std::string boot = bootId().toStdString();
    QTemporaryDir dir;
    // The one note that matches in name, index and boot. The others each break one thing: b the
    // boot, c the index (1001 if lo is 1), d a link name that is not expected to exist, e the JSON
    // itself.
    writeNote(dir, "a.json",
            QByteArray::fromStdString(Json{{"interface", "lo"}, {"ifindex", lo}, {"bootId", boot}}.dump()));
    writeNote(dir, "b.json",
            QByteArray::fromStdString(
                    Json{{"interface", "lo"}, {"ifindex", lo}, {"bootId", "an-earlier-boot"}}.dump()));
    writeNote(dir, "c.json",
            QByteArray::fromStdString(
                    Json{{"interface", "lo"}, {"ifindex", lo + 1000}, {"bootId", boot}}.dump()));
    writeNote(dir, "d.json",
            QByteArray::fromStdString(
                    Json{{"interface", "rvx-gone0"}, {"ifindex", 77}, {"bootId", boot}}.dump()));
    writeNote(dir, "e.json", "{\"interface\": ");

    std::vector<int> reverted;
    revertJournalledDns(dir.path(), [&](int ifindex) { reverted.push_back(ifindex); });
    // Exactly one entry matters: b.json names the same index, so accepting it too would give lo
    // twice.
    EXPECT_EQ(reverted, std::vector<int>{lo});
    EXPECT_TRUE(notes(dir).isEmpty());
}

TEST(IKEv2DnsJournalTest, ANoteToExactBytes)
{
    QTemporaryDir dir;
    test::FakeDnsBackend::Record record;
    auto backend = makeJournalledDnsBackend(std::make_unique<test::FakeDnsBackend>(record), dir.path());
    DnsSettings settings;
    settings.servers = {QHostAddress("10.8.0.1")};
    backend->apply(settings, "lo");
    ASSERT_EQ(notes(dir).size(), 1);
    QFile file(dir.path() + "/" + notes(dir).front());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Fixes the member order and the absence of spaces, which a comparison of parsed JSON would
    // not notice.
    EXPECT_EQ(file.readAll(),
            "{\"interface\":\"lo\",\"ifindex\":" + QByteArray::number(if_nametoindex("lo")) + ",\"bootId\":\""
                    + bootId() + "\"}");
}

// Notes as a daemon that died left them, old and damaged ones among them: which link the next start reverts.
TEST(IKEv2DnsJournalTest, StoredNotesAndWhatIsReverted)
{
    if (bootId().isEmpty())
        GTEST_SKIP() << "no boot id on this system";
    const QByteArray lo = QByteArray::number(if_nametoindex("lo"));
    const QByteArray good = "{\"interface\":\"lo\",\"ifindex\":" + lo + ",\"bootId\":\"" + bootId() + "\"}";
    // Each case is one note's bytes and whether its link is reverted. The note is deleted either
    // way, so a damaged one cannot come back at every start.
    struct Case
    {
        const char* name;
        QByteArray stored;
        bool reverted;
    };
    // Members are matched by name and type: order and extra members do not matter, but an index
    // written as 1.0 or "1" is refused even though it means the same number. The truncated case
    // loses the closing quote and brace and the last three characters of the boot id.
    const std::vector<Case> cases = {
            {"as written", good, true},
            {"other order, one more member",
                    "{\"bootId\":\"" + bootId() + "\",\"v\":2,\"ifindex\":" + lo + ",\"interface\":\"lo\"}",
                    true},
            {"an earlier boot", "{\"interface\":\"lo\",\"ifindex\":" + lo + ",\"bootId\":\"x\"}", false},
            {"no boot", "{\"interface\":\"lo\",\"ifindex\":" + lo + "}", false},
            {"boot null", "{\"interface\":\"lo\",\"ifindex\":" + lo + ",\"bootId\":null}", false},
            {"boot a number", "{\"interface\":\"lo\",\"ifindex\":" + lo + ",\"bootId\":5}", false},
            {"no interface", "{\"ifindex\":" + lo + ",\"bootId\":\"" + bootId() + "\"}", false},
            {"interface null", "{\"interface\":null,\"ifindex\":" + lo + ",\"bootId\":\"" + bootId() + "\"}",
                    false},
            {"interface a number", "{\"interface\":1,\"ifindex\":" + lo + ",\"bootId\":\"" + bootId() + "\"}",
                    false},
            {"no index", "{\"interface\":\"lo\",\"bootId\":\"" + bootId() + "\"}", false},
            {"index as text",
                    "{\"interface\":\"lo\",\"ifindex\":\"" + lo + "\",\"bootId\":\"" + bootId() + "\"}",
                    false},
            {"index a fraction",
                    "{\"interface\":\"lo\",\"ifindex\":" + lo + ".0,\"bootId\":\"" + bootId() + "\"}", false},
            {"empty file", "", false},
            {"not JSON", "lo", false},
            {"truncated", good.left(good.size() - 5), false},
            {"not an object", "[\"lo\"," + lo + "]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case keeps a note that was wrongly left behind from affecting
        // the next one.
        QTemporaryDir dir;
        writeNote(dir, "n.json", c.stored);
        std::vector<int> reverted;
        EXPECT_NO_THROW(revertJournalledDns(dir.path(), [&](int ifindex) { reverted.push_back(ifindex); }));
        EXPECT_EQ(reverted, c.reverted ? std::vector<int>{lo.toInt()} : std::vector<int>{});
        EXPECT_TRUE(notes(dir).isEmpty());
    }
}

} // namespace
} // namespace ravix::test
