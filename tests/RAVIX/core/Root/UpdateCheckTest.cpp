/*
 * Runs the splash's update action from the first popup to the last: a table of feeds, each with
 * the message it must end in, and one test of a later version answer that names no feed. A row
 * arranges the simulated backend and the checker's settings, then the splash model starts, the
 * update popup is accepted, and the event loop is driven until the busy popup gives way. Settings
 * and scripted answers have to be in place before the model makes its update manager. Packages are
 * signed with a key pair generated for the test, so real signatures are checked.
 */
#include <QCryptographicHash>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "tests/RAVIX/core/AppFixture.h"
#include "RAVIX/core/Root/SplashViewModel.h"
#include "platform/crypto/Ed25519.h"
#include "platform/update/UpdateFeed.h"

namespace ravix::test {
namespace {

constexpr char kFeedPath[] = "/downloads/update-feed.json";
constexpr char kPackagePath[] = "/downloads/ravix_1.1.0_amd64.deb";
constexpr char kVersionRoute[] = "/api/v1/config/version/mac";

// The splash's update action with the application's own update manager against backend_sim serving the
// feed and a package: whatever the check finds, the busy popup gives way to a message, and OK offers the
// update again. The checker keeps packages in a folder of the test's and records what the desktop is
// handed; its time-outs run on a clock of their own that nothing advances, so only sizes end a transfer.
class UpdateCheckTest : public AppFixture
{
public: // the table's rows arrange the fixture
    using AppFixture::sim;

    // The factory on the last line reads `settings` when it runs, not here, so a table row can
    // still clear the key or change another setting before the model is made. With 1.0.0 running,
    // an offer of 1.1.0 is an update and one of 0.9.0 a downgrade.
    void SetUp() override
    {
        AppFixture::SetUp();
        sim.data().appVersion = "1.1.0";
        settings.runningVersion = "1.0.0";
        settings.publicKey = key.publicKey;
        settings.downloadDirectory = dir.filePath("updates");
        settings.extraCaCertificates = {sim.caCertificate()};
        settings.clock = &checkerClock;
        // `opens` is read at the moment of the call, so a row can flip it after SetUp. The path is
        // recorded either way: a desktop that cannot open the package still leaves one entry in
        // `opened`.
        settings.open = [this](const QString& path) {
            opened.push_back(path);
            return opens;
        };
        services->makeUpdateManager = [this] { return std::make_unique<UpdateManager>(settings); };
    }

    QString url(const char* path) const { return sim.baseUrl().toString() + path; }

    // A feed item for `bytes` served at the package's path, signed with `signer` (the trusted key by
    // default).
    nlohmann::json offer(const std::string& version, const QByteArray& bytes, const QByteArray& signer = {})
    {
        sim.script("GET", kPackagePath, {200, {}, bytes, {}, false});
        const auto digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        // The signature covers the version number together with the SHA-256 digest, not the
        // package bytes themselves. `version` must be text the parser accepts, because its result
        // is dereferenced at once.
        const QByteArray signature = platform::Ed25519::sign(
                platform::updateSignedMessage(*platform::VersionNumber::parse(version), digest),
                signer.isEmpty() ? key.privateKey : signer);
        return {{"version", version}, {"url", url(kPackagePath).toStdString()},
                {"signature", signature.toBase64().toStdString()}};
    }

    void publish(const std::vector<nlohmann::json>& items)
    {
        // An empty list gives {"items":[]}, a well-formed feed that offers nothing. That ends in
        // another message than a feed that cannot be fetched.
        sim.data().updateFeed = nlohmann::json{{"items", nlohmann::json(items)}}.dump();
    }

    // The version answer names `feed` (absent: no feed address at all).
    void announceFeed(const std::optional<QString>& feed)
    {
        nlohmann::json data{{"platform", "mac"}, {"version", "1.1.0"}};
        // Without a feed the key is left out of the answer altogether, not sent as null or as
        // empty text.
        if (feed)
            data["filePath"] = feed->toStdString();
        sim.script("GET", kVersionRoute,
                {200, {{"Content-Type", "application/json"}},
                        QByteArray::fromStdString(nlohmann::json{{"status", true}, {"data", data}}.dump()),
                        {}, false});
    }

    // `settings.clock` holds a plain pointer to this clock, so it has to outlive the settings;
    // being declared before them, it is destroyed after them.
    platform::VirtualClock checkerClock;
    platform::Ed25519::KeyPair key = platform::Ed25519::generateKeyPair();
    platform::UpdateSettings settings;
    std::vector<QString> opened;
    bool opens = true;
    // 8 bytes of archive header and 204800 of filler, 204808 in total.
    const QByteArray package = QByteArray("!<arch>\n") + QByteArray(200 * 1024, 'p');
};

struct UpdateCase
{
    // Also becomes the test's name suffix, so it must be unique in the table and hold no spaces or
    // punctuation.
    const char* name;
    std::function<void(UpdateCheckTest&)> arrange;
    const char* messageKey;
    // Whether the desktop was handed the package, not whether that worked: the row with `opens`
    // false expects true here.
    bool opened;
    bool hasDetail; // the package's place
};

// GoogleTest finds this by its argument type and prints the name in place of the struct's raw
// bytes.
void PrintTo(const UpdateCase& c, std::ostream* os)
{
    *os << c.name;
}

class UpdateOutcomeTest : public UpdateCheckTest, public ::testing::WithParamInterface<UpdateCase>
{
};

TEST_P(UpdateOutcomeTest, TheBusyPopupEndsInWhatTheCheckFound)
{
    const UpdateCase& row = GetParam();
    // Must come before the model exists, since the arranged settings and answers are what its
    // start and its check work with.
    row.arrange(*this);
    SplashViewModel model(*services);
    drive(model.start());
    ASSERT_EQ(openPopup(), "update");

    manager->popupButtonPressed(false);
    EXPECT_EQ(openPopup(), "indicator");
    ASSERT_TRUE(driveUntil([&] { return openPopup() != "indicator"; })) << "the busy popup never ended";
    ASSERT_EQ(openPopup(), "updateResult");
    // A copy, because the press further down replaces the popup that the manager holds.
    const PopupType shown = *manager->rootPopup();
    EXPECT_EQ(shown.messageKey(), row.messageKey);
    EXPECT_EQ(shown.titleKey(), "Update_Info");
    EXPECT_EQ(opened.size(), row.opened ? 1u : 0u);
    if (row.hasDetail) {
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(shown.detail(), opened.front()) << "the member is told where the package is";
        EXPECT_TRUE(QFileInfo::exists(shown.detail()));
    } else {
        EXPECT_TRUE(shown.detail().isEmpty());
    }

    manager->popupButtonPressed(false);
    EXPECT_EQ(openPopup(), "update") << "OK offers the update again";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Feeds, UpdateOutcomeTest, ::testing::Values(
    UpdateCase{"GoodSignatureOpens", [](UpdateCheckTest& t) {
            t.publish({t.offer("1.1.0", t.package)}); },
        "Popup_Update_Opened", true, false},
    UpdateCase{"NoProgramOpensThePackage", [](UpdateCheckTest& t) {
            t.opens = false;
            t.publish({t.offer("1.1.0", t.package)}); },
        "Popup_Update_Open_Failed", true, true},
    UpdateCase{"SignedWithAnotherKey", [](UpdateCheckTest& t) {
            t.publish({t.offer("1.1.0", t.package, platform::Ed25519::generateKeyPair().privateKey)}); },
        "Popup_Update_Refused", false, false},
    UpdateCase{"SignatureMissing", [](UpdateCheckTest& t) {
            auto item = t.offer("1.1.0", t.package);
            item.erase("signature");
            t.publish({item}); },
        "Popup_Update_Refused", false, false},
    UpdateCase{"HttpFeed", [](UpdateCheckTest& t) {
            t.publish({t.offer("1.1.0", t.package)});
            // Just the scheme changes. The feed still offers a correctly signed newer package, so
            // the refusal can come from the address alone.
            t.announceFeed(t.url(kFeedPath).replace("https:", "http:")); },
        "Popup_Update_Refused", false, false},
    UpdateCase{"Downgrade", [](UpdateCheckTest& t) {
            t.publish({t.offer("0.9.0", t.package)}); },
        "Popup_Update_Refused", false, false},
    UpdateCase{"EmptyFeed", [](UpdateCheckTest& t) {
            t.publish({}); },
        "Popup_Update_None", false, false},
    UpdateCase{"EndlessFeed", [](UpdateCheckTest& t) {
            tools::Answer answer{200, {{"Content-Type", "application/json"}}, {}, {}, false};
            // 2^50 bytes of spaces, far more than a transfer could finish. The cast to qint64 is
            // needed because a plain int cannot be shifted by 50.
            answer.fill = {0, qint64(1) << 50, ' '};
            answer.closeAfter = true;
            t.sim.script("GET", kFeedPath, answer); },
        "Popup_Update_Failed", false, false},
    UpdateCase{"FeedMissing", [](UpdateCheckTest& t) {
            t.sim.script("GET", kFeedPath, {404, {}, "no", {}, false}); },
        "Popup_Update_Failed", false, false},
    UpdateCase{"NoFeedAddress", [](UpdateCheckTest& t) {
            t.announceFeed(std::nullopt); },
        "Popup_Update_None", false, false},
    UpdateCase{"NoKeyBuiltIn", [](UpdateCheckTest& t) {
            t.settings.publicKey.clear();
            t.publish({t.offer("1.1.0", t.package)}); },
        "Popup_Update_Unavailable", false, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(UpdateCheckTest, AnAnswerWithoutAFeedStartsNoCheckAndKeepsTheAddress)
{
    publish({offer("1.1.0", package)});
    SplashViewModel model(*services);
    drive(model.start());
    manager->popupButtonPressed(false);
    ASSERT_TRUE(driveUntil([&] { return openPopup() == "updateResult"; }));
    ASSERT_EQ(model.updateManager().appcastURL(), url(kFeedPath).toStdString());
    manager->popupButtonPressed(false);

    // A later answer without a feed address: no feed is fetched and the kept address stays.
    const int feedRequests = countRequests(kFeedPath);
    // 1.2.0 is newer than the running 1.0.0, yet the outcome is UpToDate: without a feed address
    // there is nothing to fetch, and the request count taken just before must not move.
    const auto outcome = drive(model.updateManager().checkForUpdate(AppVersionModel{.version = "1.2.0"}));
    ASSERT_TRUE(outcome->value);
    EXPECT_EQ(outcome->value->result, platform::UpdateOutcome::Result::UpToDate);
    EXPECT_EQ(countRequests(kFeedPath), feedRequests);
    EXPECT_EQ(model.updateManager().appcastURL(), url(kFeedPath).toStdString());
}

} // namespace
} // namespace ravix::test
