/*
 * Runs checkForUpdate from the feed request to the opening of the package, against a local
 * simulated backend over https. Each test publishes a feed, serves packages or scripts odd
 * answers, may change the settings, and then runs the check and compares its outcome, the requests
 * the server saw and the files left in the download folder. The refusal table covers signatures,
 * transport, versions and sizes; the later tests cover the time-out, opening failures, file names
 * and folder permissions. Arranging must come before the check, which reads the feed and settings
 * as they stand then.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/async/BlockingWait.h"
#include "platform/async/VirtualClock.h"
#include "platform/crypto/Ed25519.h"
#include "platform/update/UpdateFeed.h"
#include "platform/update/Updater.h"
#include "tests/support/MemberFolder.h"
#include "tools/backend_sim/BackendSim.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

using Result = UpdateOutcome::Result;
using namespace std::chrono_literals;

constexpr char kFeedPath[] = "/downloads/update-feed.json";
constexpr char kPackagePath[] = "/downloads/ravix_1.1.0_amd64.deb";
constexpr char kRunning[] = "1.0.0";

// backend_sim serving the feed and the packages; the checker trusts its certificate, keeps packages in
// a folder of the test's and records what it hands to the desktop.
class UpdaterTest : public testing::Test
{
public:
    // The simulator has to be running before any address or certificate is taken from it. Tests
    // may still change settings afterwards, because they are handed over only when a check starts.
    void SetUp() override
    {
        ASSERT_TRUE(sim.start()) << sim.error().toStdString();
        ASSERT_TRUE(folder.isValid());
        settings.runningVersion = kRunning;
        settings.publicKey = key.publicKey;
        settings.downloadDirectory = folder.filePath("updates");
        settings.extraCaCertificates = {sim.caCertificate()};
        settings.clock = &clock;
        // Stands in for the desktop and reports success. Tests read `opened` to see that a path
        // was handed over once, or not at all.
        settings.open = [this](const QString& path) {
            opened.push_back(path);
            return true;
        };
    }

    QString url(const char* path) const { return sim.baseUrl().toString() + path; }

    // A feed item for a package whose bytes are `signedBytes`, signed with `signer` (default: the key the
    // checker trusts) for `signedVersion` (default: `version`).
    nlohmann::json item(const std::string& version, const QByteArray& signedBytes,
            const char* path = kPackagePath, const QByteArray& signer = {},
            const std::string& signedVersion = {})
    {
        // The version is dereferenced unchecked, so callers must pass one that parses. Signing
        // covers version and digest together; a differing signedVersion, signer or signedBytes
        // each spoils a different part of the proof.
        const auto claimed = VersionNumber::parse(signedVersion.empty() ? version : signedVersion);
        const QByteArray digest = QCryptographicHash::hash(signedBytes, QCryptographicHash::Sha256);
        const QByteArray signature = Ed25519::sign(updateSignedMessage(*claimed, digest),
                signer.isEmpty() ? key.privateKey : signer);
        return {{"version", version}, {"url", url(path).toStdString()},
                {"signature", signature.toBase64().toStdString()}};
    }

    // Only scripts the answer; the feed does not name the package until its item is published.
    void serve(const char* path, const QByteArray& bytes)
    {
        sim.script("GET", path,
                {200, {{"Content-Type", "application/vnd.debian.binary-package"}}, bytes, {}, false});
    }

    // item() for `bytes`, served at `path`.
    nlohmann::json offer(const std::string& version, const QByteArray& bytes, const char* path = kPackagePath)
    {
        serve(path, bytes);
        return item(version, bytes, path);
    }

    // The vector is turned into a JSON array explicitly, so that an empty one gives {"items": []},
    // a valid feed without items.
    void publish(const std::vector<nlohmann::json>& items)
    {
        sim.data().updateFeed = nlohmann::json{{"items", nlohmann::json(items)}}.dump();
    }

    // Blocks until the task has finished, so outcome, requests and files can be examined right
    // after it returns.
    UpdateOutcome check(const QString& feed = {})
    {
        return blockingWait(checkForUpdate(&network, QUrl(feed.isEmpty() ? url(kFeedPath) : feed), settings));
    }

    // Counts over the whole life of the simulator, so a test with several checks has to compare
    // differences.
    int requestsTo(const char* path) const
    {
        int count = 0;
        for (const auto& request : sim.requests())
            count += request.path == path ? 1 : 0;
        return count;
    }

    // Hidden and system entries are listed too, so that a leftover temporary file shows up
    // whatever its name. A folder that was never made gives an empty list.
    QStringList keptFiles() const
    {
        return QDir(settings.downloadDirectory).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    tools::BackendSim sim;
    QTemporaryDir folder;
    // Time-outs run on this clock, which moves only when a test advances it; the settings keep a
    // pointer to it.
    VirtualClock clock;
    QNetworkAccessManager network;
    Ed25519::KeyPair key = Ed25519::generateKeyPair();
    // A well-formed private key whose public half is not in the settings, for signatures that are
    // genuine but not by the accepted key.
    QByteArray otherKey = Ed25519::generateKeyPair().privateKey;
    UpdateSettings settings;
    std::vector<QString> opened;
    // Starts with the magic of an ar archive, the container of Debian packages, followed by 300
    // KiB of filler: 8 + 307200 bytes, well under the 2 MiB limit set in one of the cases below.
    const QByteArray package = QByteArray("!<arch>\n") + QByteArray(300 * 1024, 'p');
};

TEST_F(UpdaterTest, AGoodSignatureOpensTheNewestPackage)
{
    // The newest item stands between two others, so taking the first or the last would fail. The
    // other two are served as well, which makes the zero request count at the end meaningful.
    publish({offer("1.0.5", "older", "/downloads/older.deb"), offer("1.1.0", package),
            offer("0.9.0", "oldest", "/downloads/oldest.deb")});

    const UpdateOutcome outcome = check();

    EXPECT_EQ(outcome.result, Result::Opened) << outcome.message.toStdString();
    EXPECT_EQ(outcome.version, "1.1.0");
    ASSERT_EQ(opened, std::vector<QString>{outcome.packagePath});
    EXPECT_EQ(QFileInfo(outcome.packagePath).fileName(), "ravix_1.1.0_amd64.deb");
    QFile kept(outcome.packagePath);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), package);
    // Qt's permission flags are hexadecimal digits, not octal: 0x0070 is the group and 0x0007
    // everyone else. An octal 0077 would test other bits.
    EXPECT_EQ(QFileInfo(settings.downloadDirectory).permissions() & 0x0077, 0)
            << "only the member reads the folder";
    EXPECT_EQ(keptFiles(), QStringList{"ravix_1.1.0_amd64.deb"}) << "no temporary file is left";
    EXPECT_EQ(requestsTo("/downloads/older.deb") + requestsTo("/downloads/oldest.deb"), 0);
}

// One way to arrange the feed and what the check must end in. Nothing is ever opened in these.
struct RefusalCase
{
    // Also becomes the name of the generated test, so it must be unique and made of letters,
    // digits or underscores.
    const char* name;
    std::function<QString(UpdaterTest&)> arrange; // returns the feed address, empty for the default
    Result result;
    // A part of the message is enough, which leaves the rest of the wording free to change.
    const char* messageHas;
    // Tells refusals made before the download from those that need the package bytes first, such
    // as a signature mismatch.
    bool packageRequested;
};

// GoogleTest finds this by its name and prints the case with it, instead of dumping the raw bytes
// of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class UpdaterRefusal : public UpdaterTest, public testing::WithParamInterface<RefusalCase>
{
};

TEST_P(UpdaterRefusal, EndsWithAClearMessageAndOpensNothing)
{
    // arrange gets the fixture itself, so it can script the server and change the settings, and it
    // must run before the check.
    const QString feed = GetParam().arrange(*this);
    const UpdateOutcome outcome = check(feed);

    EXPECT_EQ(outcome.result, GetParam().result) << outcome.message.toStdString();
    EXPECT_TRUE(outcome.message.contains(GetParam().messageHas)) << outcome.message.toStdString();
    EXPECT_TRUE(opened.empty());
    // Matters most where the package was requested: bytes already fetched must be gone after the
    // refusal.
    EXPECT_TRUE(keptFiles().isEmpty()) << keptFiles().join(", ").toStdString();
    EXPECT_EQ(requestsTo(kPackagePath) > 0, GetParam().packageRequested);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Feeds, UpdaterRefusal, testing::Values(
    RefusalCase{"SignedWithAnotherKey", [](UpdaterTest& t) {
            t.serve(kPackagePath, t.package);
            t.publish({t.item("1.1.0", t.package, kPackagePath, t.otherKey)});
            return QString(); },
        Result::SignatureInvalid, "does not match its signature", true},
    RefusalCase{"SignatureOfAnotherPackage", [](UpdaterTest& t) {
            t.serve(kPackagePath, t.package);
            // The signature is valid for the digest of other bytes than those served, so the
            // mismatch appears only after the download.
            t.publish({t.item("1.1.0", "another package")});
            return QString(); },
        Result::SignatureInvalid, "1.1.0", true},
    RefusalCase{"SignedForAnOlderVersion", [](UpdaterTest& t) {
            t.serve(kPackagePath, t.package);
            // Key and bytes are right, but the signed message names 0.9.0 while the item claims
            // 1.1.0. Without the version in the signed message, an old package could be offered as
            // a new one.
            t.publish({t.item("1.1.0", t.package, kPackagePath, {}, "0.9.0")});
            return QString(); },
        Result::SignatureInvalid, "does not match its signature", true},
    RefusalCase{"SignatureMissing", [](UpdaterTest& t) {
            auto item = t.offer("1.1.0", t.package);
            // A missing signature is known from the feed alone, so the package is not fetched. The
            // next case shows that null counts as missing too.
            item.erase("signature");
            t.publish({item});
            return QString(); },
        Result::SignatureMissing, "not signed", false},
    RefusalCase{"SignatureNull", [](UpdaterTest& t) {
            auto item = t.offer("1.1.0", t.package);
            item["signature"] = nullptr;
            t.publish({item});
            return QString(); },
        Result::SignatureMissing, "not signed", false},
    RefusalCase{"HttpFeed", [](UpdaterTest& t) {
            t.publish({t.offer("1.1.0", t.package)});
            // Only the scheme changes; the refusal must come from the address, before any package
            // is requested.
            return t.url(kFeedPath).replace("https:", "http:"); },
        Result::NotSecure, "https", false},
    RefusalCase{"HttpPackage", [](UpdaterTest& t) {
            auto item = t.offer("1.1.0", t.package);
            item["url"] = t.url(kPackagePath).replace("https:", "http:").toStdString();
            t.publish({item});
            return QString(); },
        Result::NotSecure, "https", false},
    RefusalCase{"RedirectToHttp", [](UpdaterTest& t) {
            t.publish({t.offer("1.1.0", t.package)});
            // The first address is https and passes, so the redirect target has to be checked as
            // well.
            t.sim.script("GET", "/moved", {302, {{"Location", t.url(kFeedPath).replace("https:", "http:").toUtf8()}},
                    {}, {}, false});
            return t.url("/moved"); },
        Result::NotSecure, "https", false},
    RefusalCase{"Downgrade", [](UpdaterTest& t) {
            // Both items are older than the running 1.0.0. The message names 0.9.5, the higher of
            // the two, so the newest is picked first and compared afterwards.
            t.publish({t.offer("0.9.0", t.package), t.offer("0.9.5", t.package)});
            return QString(); },
        Result::Downgrade, "0.9.5, older than the installed 1.0.0", false},
    RefusalCase{"SameVersion", [](UpdaterTest& t) {
            // "1.0" and the running "1.0.0" are equal, since missing positions count as zero.
            t.publish({t.offer("1.0", t.package)});
            return QString(); },
        Result::UpToDate, "1.0.0 is the newest version", false},
    RefusalCase{"EmptyFeed", [](UpdaterTest& t) {
            t.publish({});
            return QString(); },
        Result::UpToDate, "No update is available", false},
    RefusalCase{"EndlessFeed", [](UpdaterTest& t) {
            tools::Answer answer{200, {{"Content-Type", "application/json"}}, {}, {}, false};
            // At 2^50 bytes the body can never be read to its end, so the check has to give up at
            // its limit while data is still arriving.
            answer.fill = {0, qint64(1) << 50, ' '};
            answer.closeAfter = true;
            t.sim.script("GET", kFeedPath, answer);
            return QString(); },
        Result::FeedFailed, "larger than 1 MiB", false},
    RefusalCase{"FeedAnnouncedTooLarge", [](UpdaterTest& t) {
            // Only one byte of body is given, so the announced 5000000, above the 1048576 of 1
            // MiB, is what has to trigger the refusal.
            t.sim.script("GET", kFeedPath, {200, {{"Content-Length", "5000000"}}, "{", {}, false});
            return QString(); },
        Result::FeedFailed, "larger than 1 MiB", false},
    RefusalCase{"FeedMissing", [](UpdaterTest& t) {
            t.sim.script("GET", kFeedPath, {404, {}, "no", {}, false});
            return QString(); },
        Result::FeedFailed, "HTTP status 404", false},
    RefusalCase{"FeedNotAFeed", [](UpdaterTest& t) {
            t.sim.script("GET", kFeedPath, {200, {}, "<rss><channel/></rss>", {}, false});
            return QString(); },
        Result::FeedInvalid, "could not be understood", false},
    RefusalCase{"EndlessPackage", [](UpdaterTest& t) {
            tools::Answer answer{200, {}, {}, {}, false};
            answer.fill = {0, qint64(1) << 50, 'p'};
            answer.closeAfter = true;
            t.sim.script("GET", kPackagePath, answer);
            t.publish({t.item("1.1.0", t.package)});
            // 2 << 20 is 2097152 bytes, the 2 MiB in the expected message; the lowered limit keeps
            // the test short.
            t.settings.maxPackageBytes = 2 << 20;
            return QString(); },
        Result::PackageFailed, "larger than 2 MiB", true},
    RefusalCase{"NoKeyBuiltIn", [](UpdaterTest& t) {
            t.publish({t.offer("1.1.0", t.package)});
            // Without a key no signature can be checked, so the check ends before the package is
            // requested, even though the offer itself is properly signed.
            t.settings.publicKey.clear();
            return QString(); },
        Result::NotConfigured, "no update key", false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(UpdaterTest, ASilentFeedEndsAtTheTimeOut)
{
    sim.script("GET", kFeedPath, {200, {}, R"({"items":[]})", std::chrono::minutes(10), false});
    // The task is kept rather than waited for, because the test has to move the clock while the
    // check is under way.
    auto task = checkForUpdate(&network, QUrl(url(kFeedPath)), settings);
    // This waits in real time, up to 10 seconds, until the request has reached the server;
    // advancing the clock earlier would not test a request in flight.
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(kFeedPath) > 0; }, 10000));

    // 29 seconds stay below the limit and the next one reaches exactly 30. The short real wait
    // between them lets pending events run, and the count shows that the feed was not asked for
    // again.
    clock.advance(29s);
    QTest::qWait(50);
    EXPECT_EQ(requestsTo(kFeedPath), 1);
    clock.advance(1s);
    const UpdateOutcome outcome = blockingWait(std::move(task));

    EXPECT_EQ(outcome.result, Result::FeedFailed);
    EXPECT_TRUE(outcome.message.contains("did not arrive within 30 seconds"))
            << outcome.message.toStdString();
}

TEST_F(UpdaterTest, APackageNoProgramOpensStaysForTheMember)
{
    publish({offer("1.1.0", package)});
    // Replaces the recording hook of SetUp with one that reports failure, after the package has
    // passed every check.
    settings.open = [](const QString&) { return false; };

    const UpdateOutcome outcome = check();

    EXPECT_EQ(outcome.result, Result::OpenFailed);
    // The member has to open the file by hand, so the message must say where it is.
    EXPECT_TRUE(outcome.message.contains(outcome.packagePath)) << outcome.message.toStdString();
    EXPECT_TRUE(QFileInfo::exists(outcome.packagePath));
}

TEST_F(UpdaterTest, APackageNameCannotLeaveTheFolder)
{
    // %2F is an encoded slash: decoded, the last piece reads "../.bashrc", which would climb out
    // of the folder and name a hidden file. Both effects are checked below.
    const char* path = "/downloads/..%2F.bashrc";
    publish({offer("1.1.0", package, path)});

    const UpdateOutcome outcome = check();

    ASSERT_EQ(outcome.result, Result::Opened) << outcome.message.toStdString();
    EXPECT_EQ(QFileInfo(outcome.packagePath).absolutePath(),
            QFileInfo(settings.downloadDirectory).absoluteFilePath());
    EXPECT_FALSE(QFileInfo(outcome.packagePath).fileName().startsWith('.'));
}

// Under a member's umask of 000, the cache folders the download makes are the member's alone: one others
// may write would let them swap the download folder for their own.
TEST_F(UpdaterTest, FoldersItMakesUnderAUmaskOf000AreTheMembersAlone)
{
    publish({offer("1.1.0", package)});
    // None of these three levels exists yet, so the check makes all of them, not just the last.
    settings.downloadDirectory = folder.filePath("cache/RAVIX/updates");
    // The umask belongs to the whole process, so it is put back right after the check, before any
    // expectation. With mask 0 a plain mkdir would leave a folder at 0777.
    const mode_t oldMask = ::umask(0);
    const UpdateOutcome outcome = check();
    ::umask(oldMask);
    EXPECT_EQ(outcome.result, Result::Opened) << outcome.message.toStdString();
    for (const char* made : {"cache", "cache/RAVIX", "cache/RAVIX/updates"})
        EXPECT_EQ(test::modeOf(folder.filePath(made)), 0700u) << made;
}

// The download folder: made private, set back to private when it is ours, used where a link leads;
// refused when someone else owns it or others may write it, and then nothing is downloaded.
TEST_F(UpdaterTest, TheDownloadFolderIsTheMembersAlone)
{
    struct Case
    {
        const char* name;
        test::MemberFolder folder;
        Result result;
        // Mode of the folder really used, after the check. A refused folder keeps its mode, so
        // 0777 stays 0777, while an accepted 0755 is tightened to 0700.
        mode_t modeAfter;
    };
    // clang-format off
    const Case cases[] = {
        {"Missing",             {},                  Result::Opened,        0700},
        {"Loosened",            {0755},              Result::Opened,        0700},
        {"LinkToOwnFolder",     {0700, true},        Result::Opened,        0700},
        {"WorldWritable",       {0777},              Result::PackageFailed, 0777},
        {"LinkToWorldWritable", {0777, true},        Result::PackageFailed, 0777},
        {"GroupWritable",       {0770},              Result::PackageFailed, 0770},
        {"OthersFolder",        {0700, false, true}, Result::PackageFailed, 0700},
    };
    // clang-format on
    publish({offer("1.1.0", package)});
    // The feed is published once and serves every case; each case has its own base folder, so
    // files of one cannot show up in another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a folder to another owner takes root, so that case is skipped for ordinary users.
        if (c.folder.needsRoot() && ::geteuid() != 0)
            continue;
        const QString base = folder.filePath(c.name);
        settings.downloadDirectory = base + "/cache/updates";
        // plant prepares the folder and returns the one to examine, which for a link is the place
        // it leads to.
        const QString target = c.folder.plant(settings.downloadDirectory, base + "/elsewhere");
        // Earlier cases already requested the same path, so only the difference tells whether this
        // one did.
        const int requestsBefore = requestsTo(kPackagePath);

        const UpdateOutcome outcome = check();

        EXPECT_EQ(outcome.result, c.result) << outcome.message.toStdString();
        const bool kept = c.result == Result::Opened;
        EXPECT_EQ(requestsTo(kPackagePath) - requestsBefore, kept ? 1 : 0);
        EXPECT_EQ(QDir(target).entryList(QDir::Files | QDir::Hidden | QDir::System),
                kept ? QStringList{"ravix_1.1.0_amd64.deb"} : QStringList{});
        EXPECT_EQ(test::modeOf(target), c.modeAfter);
    }
}

} // namespace
} // namespace ravix::test
