/*
 * Covers the settings screen: stored choices, saving under various failures, the start-at-login
 * entry, the drop-down lists and the VPN reset. Tests act on a SettingViewModel as the screen
 * would, then compare three places: the model's own values, the row in the store and the shortcuts
 * in force in the manager. Environment variables lead the autostart folder and the program search
 * into temporary folders, so SetUp() must redirect them before a model is made and TearDown()
 * restores them. The reset tests add fake back-ends and a fake extension service whose logs show
 * the order of the steps.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <array>

#include "tests/RAVIX/core/AppFixture.h"
#include "Design/assets/Localization.h"
#include "RAVIX/core/Settings/SettingViewModel.h"
#include "platform/netext/client/VPNError.h"
#include "tests/support/FakeExtensionService.h"
#include "tests/support/ForeignStoreLock.h"

namespace ravix::test {
namespace {

// The keys of the two drop-downs by index; index 0 is "no shortcut".
constexpr std::array<const char*, 15> kKeys{"", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "Q", "W",
        "A", "S"};

// The settings over the screen-model fixture, with the member's configuration folder, the programs on
// PATH and the tunnel service's activation answers all in the test's own temporary folders.
class SettingTest : public AppFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(serviceDir.isValid());
        // Set before the base class runs, so that the VPN manager it builds talks to the fake
        // service.
        extensionClient = &netd;
        AppFixture::SetUp();
        // Taken before the two variables are overwritten, in the order in which TearDown() puts
        // them back.
        saved = {qgetenv("XDG_CONFIG_HOME"), qgetenv("PATH")};
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + "/config"));
        ASSERT_TRUE(QDir().mkpath(dir.path() + "/bin"));
        // Only this folder is searched from now on, so a program installed on the machine cannot
        // be started by a test.
        qputenv("PATH", QFile::encodeName(dir.path() + "/bin"));
        extensions.outcomes = {"finished"};
    }

    void TearDown() override
    {
        AppFixture::TearDown();
        vpn.reset(); // before the tunnel service's side goes
        qputenv("XDG_CONFIG_HOME", saved[0]);
        qputenv("PATH", saved[1]);
    }

    // Lies below the redirected XDG_CONFIG_HOME, in the autostart folder that desktops read at
    // login.
    QString entryPath() const
    {
        return dir.path() + "/config/autostart/net.ravix.RAVIX.LaunchAgents.desktop";
    }

    // A file where the autostart folder belongs: nothing can be registered.
    void blockAutostart()
    {
        ASSERT_TRUE(QDir().mkpath(dir.path() + "/config"));
        QFile blocker(dir.path() + "/config/autostart");
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }

    // From now on the store refuses every write of the settings, as a full disk would.
    void refuseSettingWrites()
    {
        {
            // A connection under its own name, apart from the store's. The inner block ends the
            // query and the handle first, because Qt wants no user left when removeDatabase() is
            // called.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "refuser");
            db.setDatabaseName(storePath());
            ASSERT_TRUE(db.open());
            QSqlQuery query(db);
            // Both events are needed: the first save of a member makes the row, later ones change
            // it. The triggers live in the database file, so they also stop the store's own
            // connection, while reading still works. For INSERT the text becomes "CREATE TRIGGER
            // refuse_INSERT BEFORE INSERT ON Setting".
            for (const char* event : {"INSERT", "UPDATE"}) {
                ASSERT_TRUE(query.exec(QString("CREATE TRIGGER refuse_%1 BEFORE %1 ON Setting "
                                               "BEGIN SELECT RAISE(ABORT, 'disk full'); END")
                                               .arg(event)));
            }
        }
        QSqlDatabase::removeDatabase("refuser");
    }

    // A program on PATH that writes a mark when it is started.
    void installSettingsProgram(const QString& name)
    {
        QFile program(dir.path() + "/bin/" + name);
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        // The mark holds the arguments, but tests only look at whether the file exists.
        program.write(QString("#!/bin/sh\necho \"$@\" > '%1/opened'\n").arg(dir.path()).toUtf8());
        program.close();
        // Without the owner's execute permission the file could not be started as a program.
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // A missing row reads as a default Setting, so tests that care whether a row exists call
    // fetchSetting() directly.
    Setting stored() { return data->fetchSetting().value_or(Setting{}); }

    // Declared before the two members below, since both take their socket path from it and members
    // are built in this order.
    QTemporaryDir serviceDir;
    test::FakeExtensionService extensions{serviceDir.path() + "/netd.sock"};
    platform::NetdClient netd{serviceDir.path() + "/netd.sock"};
    std::array<QByteArray, 2> saved;
};

// No setting means that the store has no row at all, which is not the same as a row with
// everything off.
struct StoredCase
{
    const char* name;
    std::optional<Setting> setting;
    int indexConnect;
    int indexDisconnect;
};

// Lets GoogleTest print the case's name instead of the bytes of the struct.
void PrintTo(const StoredCase& c, std::ostream* os)
{
    *os << c.name;
}

class StoredSettingTest : public SettingTest, public ::testing::WithParamInterface<StoredCase>
{
};

TEST_P(StoredSettingTest, OpensWithTheStoredChoices)
{
    // Skipped for the case without a row, so that not even an empty row is made.
    if (const auto& setting = GetParam().setting) {
        data->setAutoLogin(setting->autoLogin);
        data->setSaveID(setting->saveID);
        data->setShortcutConnect(setting->shortcutConnect);
        data->setShortcutDisconnect(setting->shortcutDisconnect);
    }
    SettingViewModel model(*services);
    EXPECT_EQ(model.keyList().size(), 15);
    EXPECT_EQ(model.keyList().front(), Localization::localized("Not_Use"));
    // A key is matched exactly against the list: "W" is entry 12 and "1" entry 1, while "Z", "F1"
    // and the lower-case "q" match no entry and fall back to 0, no shortcut.
    EXPECT_EQ(model.indexConnect(), GetParam().indexConnect);
    EXPECT_EQ(model.indexDisconnect(), GetParam().indexDisconnect);
    EXPECT_EQ(model.isSaveID(), GetParam().setting && GetParam().setting->saveID);
    EXPECT_EQ(model.isAutoLogin(), GetParam().setting && GetParam().setting->autoLogin);
    // Start at login comes from the desktop's entry and not from the store, and no entry exists
    // here.
    EXPECT_FALSE(model.isCheckStartup());
    EXPECT_FALSE(model.isShowConnectList());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, StoredSettingTest, ::testing::Values(
    StoredCase{"NoRow",         std::nullopt,                                   0,  0},
    StoredCase{"WAndOne",       Setting{true, false, "W", "1"},                 12, 1},
    StoredCase{"KeyOfNoEntry",  Setting{false, true, "Z", "F1"},                0,  0},
    StoredCase{"LowerCase",     Setting{false, false, "q", std::nullopt},       0,  0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(SettingTest, SaveWithEveryShortcutCombination)
{
    // One model serves all 225 combinations, so what a save leaves behind is carried into the next
    // one.
    SettingViewModel model(*services);
    // These two hold what the last accepted save stored, which is what must still be there after a
    // refused one.
    std::optional<std::string> connect;
    std::optional<std::string> disconnect;
    for (int c = 0; c < 15; ++c) {
        for (int d = 0; d < 15; ++d) {
            SCOPED_TRACE(::testing::Message() << "connect " << c << ", disconnect " << d);
            model.setIndexConnect(c);
            model.setIndexDisconnect(d);
            // Alternates which list is open, so that closing on Save is checked for both.
            if ((c + d) % 2)
                model.toggleConnectList();
            else
                model.toggleDisconnectList();
            model.saveSetting();
            EXPECT_FALSE(model.isShowConnectList() || model.isShowDisconnectList())
                    << "Save closes the open list";
            // Two real keys must differ, but "no shortcut" may be chosen twice: 0 and 0 is saved,
            // 11 and 11 is refused.
            const bool sameKey = c > 0 && c == d;
            EXPECT_EQ(openPopup(), sameKey ? "shortcutFail" : "saveSetting");
            // A refused pair changes nothing. After 1 and 0 the store holds "1" and none; the next
            // pair, 1 and 1, fails and the store still holds "1" and none.
            if (!sameKey) {
                connect = c > 0 ? std::optional<std::string>(kKeys[c]) : std::nullopt;
                disconnect = d > 0 ? std::optional<std::string>(kKeys[d]) : std::nullopt;
            }
            EXPECT_EQ(stored().shortcutConnect, connect);
            EXPECT_EQ(stored().shortcutDisconnect, disconnect);
            // The manager keeps the keys in lower case, so a stored "Q" is in force as "q"; no
            // shortcut is an empty text.
            EXPECT_EQ(manager->connectShortcut(), QString::fromStdString(connect.value_or("")).toLower());
            EXPECT_EQ(manager->disconnectShortcut(),
                    QString::fromStdString(disconnect.value_or("")).toLower());
            EXPECT_EQ(model.indexConnect(), c) << "the drop-downs keep the member's choice";
            EXPECT_EQ(model.indexDisconnect(), d);
        }
    }
}

TEST_F(SettingTest, SameKeyStillStoresTheOtherSettings)
{
    data->setShortcutConnect(std::string("1"));
    data->setShortcutDisconnect(std::string("2"));
    // The keys were written straight into the store; opening it again brings them into force in
    // the manager.
    openStore();
    SettingViewModel model(*services);
    model.setIndexConnect(11); // Q
    model.setIndexDisconnect(11);
    model.setIsSaveID(true);
    model.setIsAutoLogin(true);
    model.setIsCheckStartup(true);
    model.saveSetting();
    EXPECT_EQ(openPopup(), "shortcutFail");
    // Only the shortcuts are held back by the clash. The two switches are stored and the entry for
    // start at login is written in the same Save.
    EXPECT_EQ(stored(), (Setting{true, true, "1", "2"}));
    EXPECT_EQ(manager->connectShortcut(), "1");
    EXPECT_EQ(manager->disconnectShortcut(), "2");
    EXPECT_TRUE(QFile::exists(entryPath()));
}

// Another process holds the store while the member saves: Save says that it failed, the screen keeps the
// member's choices, the stored settings stay whole, and Save once the store is free stores the choices.
TEST_F(SettingTest, SaveUnderAForeignLockLosesNothing)
{
    // A full row to begin with, so that a half-done save would show as a mix of old and new
    // values.
    data->saveSetting(Setting{true, true, "1", "2"}, true);
    openStore();
    SettingViewModel model(*services);
    model.setIndexConnect(3);
    model.setIsAutoLogin(false);
    {
        // Held until the end of this block, so the checks on the stored row below run with the
        // store free again.
        test::ForeignStoreLock lock(storePath());
        ASSERT_TRUE(lock.isHeld());
        model.saveSetting();
        EXPECT_EQ(openPopup(), "saveSettingFail");
        // The model must not read its values back from the store after a failure, or the member's
        // choices would be lost here.
        EXPECT_EQ(model.indexConnect(), 3);
        EXPECT_FALSE(model.isAutoLogin());
        EXPECT_TRUE(model.isSaveID());
        EXPECT_EQ(manager->connectShortcut(), "1") << "the shortcuts in force stay";
    }
    EXPECT_EQ(stored(), (Setting{true, true, "1", "2"}));

    model.saveSetting();
    EXPECT_EQ(openPopup(), "saveSetting");
    // The fields are automatic login, saved ID, connect key and disconnect key. Only the first and
    // third were changed, so the disconnect key stays "2".
    EXPECT_EQ(stored(), (Setting{false, true, "3", "2"}));
    EXPECT_EQ(manager->connectShortcut(), "3");
}

// A store that lives in memory (its folder is open to others): Save says the settings are not kept.
TEST_F(SettingTest, SaveToAStoreInMemorySaysItIsNotKept)
{
    // Must happen before the store is opened again, as that is when it turns to memory. The folder
    // stays usable for the owner, so the access of others is the only thing that changes.
    ASSERT_TRUE(QFile::setPermissions(QFileInfo(storePath()).absolutePath(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                    | QFileDevice::WriteOther | QFileDevice::ExeOther));
    openStore();
    ASSERT_TRUE(data->isInMemory());
    SettingViewModel model(*services);
    model.setIsSaveID(true);
    model.saveSetting();
    EXPECT_EQ(openPopup(), "saveSettingMemory");
    EXPECT_TRUE(stored().saveID) << "kept for this run";
}

TEST_F(SettingTest, ClearingShortcutsMakesNoRow)
{
    SettingViewModel model(*services);
    // Both drop-downs stand at 0 and there is no row: the call must succeed without creating one.
    ASSERT_TRUE(model.saveShortcuts());
    EXPECT_FALSE(data->fetchSetting()) << "nothing to clear, nothing made";
}

TEST_F(SettingTest, StartAtLoginIsWrittenAndRemoved)
{
    SettingViewModel model(*services);
    model.setIsCheckStartup(true);
    model.saveSetting();
    EXPECT_EQ(openPopup(), "saveSetting");
    QFile entry(entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    entry.close();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\nType=Application\nName=RAVIX\n"));
    // The path is quoted, which keeps a program path with spaces in one piece.
    EXPECT_TRUE(
            text.contains("\nExec=\"" + QFile::encodeName(QCoreApplication::applicationFilePath()) + "\"\n"));
    // Each check of the entry uses a new model, because the one above still holds what the member
    // chose.
    EXPECT_TRUE(SettingViewModel(*services).isCheckStartup()) << "a new visit finds it on";

    // Hidden by the desktop's session settings: off, until saved on again.
    ASSERT_TRUE(entry.open(QIODevice::Append));
    // Appended to the entry as written, so the file still exists and only this line turns the
    // setting off.
    entry.write("Hidden=true\n");
    entry.close();
    EXPECT_FALSE(SettingViewModel(*services).isCheckStartup());

    // Turning it off removes the whole file, including one that was hidden.
    model.setIsCheckStartup(false);
    model.saveSetting();
    EXPECT_FALSE(QFile::exists(entryPath()));
    EXPECT_FALSE(SettingViewModel(*services).isCheckStartup());
}

// Which writes are made to fail, and what Save must then report, show and leave in the store.
struct FaultCase
{
    const char* name;
    bool blockAutostart;
    bool refuseDatabase;
    bool sameKeys;
    const char* popup;
    bool startupShown; // what the start-at-login box shows after Save (the desktop's entry)
    bool saveIDStored;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class SaveFaultTest : public SettingTest, public ::testing::WithParamInterface<FaultCase>
{
};

// The member turns everything on and picks keys 1 and 2 (or Q twice); whatever fails, Save says so,
// the screen keeps the member's choices (never what a failed read would give) and the start-at-login box
// shows the desktop's entry.
TEST_P(SaveFaultTest, SuccessOnlyWhenEveryWriteSucceeded)
{
    const FaultCase& c = GetParam();
    // The faults are in place before the model is made, so its first reading already meets them.
    if (c.blockAutostart)
        blockAutostart();
    if (c.refuseDatabase)
        refuseSettingWrites();
    SettingViewModel model(*services);
    model.setIsSaveID(true);
    model.setIsAutoLogin(true);
    model.setIsCheckStartup(true);
    // Index 11 is Q for both lists; otherwise the keys are 1 and 2.
    model.setIndexConnect(c.sameKeys ? 11 : 1);
    model.setIndexDisconnect(c.sameKeys ? 11 : 2);
    model.saveSetting();

    // A failed write outranks the clash of keys: when both happen the popup is saveSettingFail,
    // and shortcutFail appears only if everything else was written.
    EXPECT_EQ(openPopup(), c.popup);
    EXPECT_EQ(model.isCheckStartup(), c.startupShown);
    EXPECT_EQ(model.isCheckStartup(), QFile::exists(entryPath()) && !c.blockAutostart);
    EXPECT_TRUE(model.isSaveID());
    EXPECT_TRUE(model.isAutoLogin());
    // Stored even when the autostart entry fails, since the two writes do not depend on each
    // other.
    EXPECT_EQ(stored().saveID, c.saveIDStored);
    // The shortcuts need a working store and two different keys. A blocked autostart folder does
    // not hold them back.
    const bool shortcutsStored = !c.refuseDatabase && !c.sameKeys;
    EXPECT_EQ(manager->connectShortcut(), shortcutsStored ? "1" : "");
    EXPECT_EQ(model.indexConnect(), c.sameKeys ? 11 : 1) << "the drop-downs keep the member's choice";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Faults, SaveFaultTest, ::testing::Values(
    FaultCase{"EverythingStored",         false, false, false, "saveSetting",     true,  true},
    FaultCase{"SameKeys",                 false, false, true,  "shortcutFail",    true,  true},
    FaultCase{"AutostartBlocked",         true,  false, false, "saveSettingFail", false, true},
    FaultCase{"AutostartBlockedSameKeys", true,  false, true,  "saveSettingFail", false, true},
    FaultCase{"DatabaseRefuses",          false, true,  false, "saveSettingFail", true,  false},
    FaultCase{"DatabaseRefusesSameKeys",  false, true,  true,  "saveSettingFail", true,  false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(SettingTest, DropDownListsOpenCloseAndSwap)
{
    SettingViewModel model(*services);
    model.toggleConnectList();
    EXPECT_TRUE(model.isShowConnectList());
    model.toggleConnectList();
    EXPECT_FALSE(model.isShowConnectList());

    model.toggleConnectList();
    // Opening one list closes the other, so both are never open together.
    model.toggleDisconnectList();
    EXPECT_FALSE(model.isShowConnectList());
    EXPECT_TRUE(model.isShowDisconnectList());

    // Choosing an entry sets the index and closes the list, but nothing is written until Save.
    model.selectDisconnect(13);
    EXPECT_EQ(model.indexDisconnect(), 13);
    EXPECT_FALSE(model.isShowDisconnectList());
    EXPECT_FALSE(data->fetchSetting()) << "choosing stores nothing";

    model.toggleConnectList();
    // Closing without a choice leaves the index as it was.
    model.closeLists();
    EXPECT_FALSE(model.isShowConnectList());
    EXPECT_EQ(model.indexConnect(), 0);
}

// The drop-down's frame, with the height and the top left corner its list must get.
struct PlaceCase
{
    const char* name;
    QRectF dropdown;
    qreal height; // the list's greatest height there
    QPointF expected;
};

void PrintTo(const PlaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class ListPlaceTest : public ::testing::TestWithParam<PlaceCase>
{
};

TEST_P(ListPlaceTest, ListLiesInsideTheArea)
{
    // A list 150 wide, at most 152 high, in a settings area 279 × 320.
    const qreal height = SettingViewModel::listHeight(GetParam().dropdown);
    // The list ends 42 above the drop-down's lower edge, which limits its height to between 80 and
    // 152. A frame from 140 to 176 leaves 176 - 42 = 134. One ending at 96 leaves only 54, so the
    // list gets the least height of 80.
    EXPECT_EQ(height, GetParam().height);
    // The corner is first placed above the drop-down and then moved into the area. A frame at x
    // 200 would end at 350, so x becomes 279 - 150 = 129. A frame ending at 636 gives y 636 - 42 -
    // 152 = 442, which is moved up to 320 - 152 = 168. A negative y becomes 0.
    EXPECT_EQ(SettingViewModel::listPosition(GetParam().dropdown, QSizeF(150, height), QSizeF(279, 320)),
            GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Frames, ListPlaceTest, ::testing::Values(
    PlaceCase{"AboveItsDropDown",     QRectF(114, 230, 150, 36), 152, QPointF(114, 72)},   // bottom 266 - 194
    PlaceCase{"FrameNotYetMeasured",  QRectF(),                  80,  QPointF(0, 0)},
    PlaceCase{"ShortenedToFitAbove",  QRectF(114, 140, 150, 36), 134, QPointF(114, 0)},    // ends 42 above 176
    PlaceCase{"TooHighForTwoRows",    QRectF(114, 60, 150, 36),  80,  QPointF(114, 0)},
    PlaceCase{"PastTheRightEdge",     QRectF(200, 300, 150, 36), 152, QPointF(129, 142)},
    PlaceCase{"BelowTheArea",         QRectF(0, 600, 150, 36),   152, QPointF(0, 168)}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The VPN reset: every step in order over the VPN manager, the keychain and the backend.
class ResetTest : public SettingTest
{
protected:
    // Runs the whole reset and returns the popup that was open at each list refresh. An empty
    // result means that no refresh was posted.
    std::vector<std::string> run()
    {
        std::vector<std::string> refreshes;
        // Immediate delivery matters: the popup is read while the refresh is being posted, whereas
        // a later delivery could already see the final one.
        bus.subscribe(
                NotificationName::listRefresh, &receiver,
                [&](const auto&) { refreshes.push_back(openPopup()); },
                platform::EventBus::Delivery::Immediate);
        auto finished = drive(SettingViewModel::resetVPN(*services));
        EXPECT_FALSE(finished->error);
        // The provider's deactivation is not part of what drive() waits for, so its request is
        // awaited separately.
        EXPECT_TRUE(driveUntil([&] { return !extensions.requests.empty(); }));
        return refreshes;
    }
    int terminatedRequests() const { return countRequests("/api/v2/app/terminated"); }
};

TEST_F(ResetTest, RemovesEveryProfileAndTellsTheBackendOfTheDynamicService)
{
    storeLogin(false, false);
    currentVPN(VPNType::openVPN);
    vpn->current->subID = "SUB-DYNAMIC-0002";
    vpn->isNeedTerminated = true;
    const auto refreshes = run();
    EXPECT_EQ(popups, (std::vector<std::string>{"resetting", "resetComplete"}));
    EXPECT_EQ(refreshes, std::vector<std::string>{"resetting"})
            << "the list refresh comes before resetComplete";
    // The log fixes the order of the steps: IKEv2 is removed first, then OpenVPN is initialised,
    // its profile disabled and removed.
    EXPECT_EQ(*factory->log,
            (std::vector<std::string>{"ikev2.stopAndRemove", "openvpn.initilize", "openvpn.disableProfile",
                    "openvpn.stopAndRemove"}));
    EXPECT_FALSE(vpn->current);
    EXPECT_EQ(terminatedRequests(), 1);
    // Cleared only because the backend accepted the request; the failure cases below expect it to
    // stay set.
    EXPECT_FALSE(vpn->isNeedTerminated);
    EXPECT_EQ(extensions.requests, std::vector<std::string>{"deactivate net.ravix.apptest.systemextension"});
}

TEST_F(ResetTest, NoCurrentVPNSendsNoTerminatedRequest)
{
    currentVPN(std::nullopt);
    // The flag alone is not enough: without a current VPN there is no service to name, so nothing
    // is sent and the flag stays as it is.
    vpn->isNeedTerminated = true;
    run();
    EXPECT_EQ(popups, (std::vector<std::string>{"resetting", "resetComplete"}));
    EXPECT_EQ(terminatedRequests(), 0);
    EXPECT_TRUE(vpn->isNeedTerminated);
}

// One step that fails: a call of the fake IKEv2 back-end or the request to the simulated backend.
struct ResetFailCase
{
    const char* name;
    const char* failingCall; // of the fake back-ends; empty: none
    bool terminatedFails;
};

void PrintTo(const ResetFailCase& c, std::ostream* os)
{
    *os << c.name;
}

class ResetFailTest : public ResetTest, public ::testing::WithParamInterface<ResetFailCase>
{
};

TEST_P(ResetFailTest, ShowsTheGuideAndStillDeactivatesTheProvider)
{
    storeLogin(false, false);
    // An empty name means that the back-ends all work and the failure comes from the backend's
    // answer instead.
    if (*GetParam().failingCall) {
        // The hook prepares the fake when the factory makes it. The name is copied into the
        // lambda, which therefore does not depend on the test parameter.
        factory->prepareIKEv2 = [call = std::string(GetParam().failingCall)](
                                        test::FakeIKEv2Backend& backend) {
            backend.failures[call] = std::make_exception_ptr(
                    platform::VPNError(platform::VPNErrorCode::ConfigurationUnknown, "no service"));
        };
    }
    currentVPN(VPNType::openVPN);
    vpn->isNeedTerminated = true;
    if (GetParam().terminatedFails)
        sim.script("POST", "/api/v2/app/terminated", tools::Answer{500, {}, "{}", {}, false});
    const auto refreshes = run();
    EXPECT_EQ(popups, (std::vector<std::string>{"resetting", "resetFail"}));
    // The list refresh belongs to a successful reset, so neither kind of failure may post it.
    EXPECT_TRUE(refreshes.empty());
    EXPECT_TRUE(vpn->isNeedTerminated);
    // The deactivation is asked for even though the reset failed.
    EXPECT_EQ(extensions.requests, std::vector<std::string>{"deactivate net.ravix.apptest.systemextension"});

    // The guide's button opens the desktop's network settings.
    installSettingsProgram("nm-connection-editor");
    manager->popupButtonPressed(false);
    // The program runs as a process of its own and writes the mark some time after the button
    // returns.
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(dir.path() + "/opened"); }));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Failures, ResetFailTest, ::testing::Values(
    ResetFailCase{"VPNServiceRefuses", "stopAndRemove", false},
    ResetFailCase{"TerminatedFails",   "",              true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ResetTest, AskedFirstAndOnlyOKResets)
{
    currentVPN(VPNType::openVPN);
    SettingViewModel model(*services);
    model.askReset();
    EXPECT_EQ(openPopup(), "reset");
    manager->popupButtonPressed(false); // "Cancel"
    EXPECT_EQ(openPopup(), "none");
    // Gives a reset started by mistake time to show its first popup before the checks.
    QTest::qWait(50);
    EXPECT_TRUE(popups.empty());
    EXPECT_TRUE(vpn->current);

    model.askReset();
    manager->popupButtonPressed(true); // "OK"
    // The final popup and the deactivation request arrive separately, so both are awaited before
    // the record is checked.
    ASSERT_TRUE(driveUntil([&] { return openPopup() == "resetComplete" && !extensions.requests.empty(); }));
    EXPECT_FALSE(vpn->current);
}

} // namespace
} // namespace ravix::test
