/*
 * Drives the application's central state object through popups, logout, start and token storage,
 * with the fixture's store, keychain, API client and navigation behind it. The tests first put
 * these collaborators into a known state, call the manager, and then read both the manager and the
 * collaborators, since a logout has to reach all of them. Keychain work is queued, so a test that
 * inspects the keychain itself calls flush beforehand.
 */
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "tests/RAVIX/core/AppFixture.h"
#include "vpn_control/CryptionManager.h"

namespace ravix::test {
namespace {

class AppManagerTest : public AppFixture
{
protected:
    // A member logged in while a tunnel was connected: the token item, a token key and the sealed file.
    void loggedInWithTokenFile()
    {
        // The token and its key are saved before refreshTokenFile, because the file is made from
        // both; the assertion below confirms that it really exists, so its absence after logout
        // means something.
        keychainManager->setToken("refresh-1");
        keychainManager->saveCryptionKey(CryptionManager::makeKey());
        keychainManager->refreshTokenFile();
        api.setAccessToken("access-1");
        ASSERT_TRUE(QFile::exists(tokenFile()));
        data->saveUser(std::string("demo"), std::string("main"));
        // The values from here on differ from what logout must leave behind, so the later checks
        // can't pass on untouched defaults.
        manager->setUsername("demo");
        manager->setUserMemberType("main");
        manager->setCurrentTab(Tab::setting);
        manager->setIsShowSideMenu(true);
        manager->setIsShowScrollUp(true);
        manager->setRootView(RootStatus::navigation);
        navigation->pushNavigation(Navigation::setting());
    }
};

TEST_F(AppManagerTest, PopupOpensReplacesAndCloses)
{
    // Raised first so that the drop to false can be put down to the popup; it is raised again
    // below because closing a popup has to lower it too.
    manager->setIsShowScrollUp(true);
    manager->showPopup(PopupType::plain(PopupType::Kind::networkError));
    EXPECT_EQ(openPopup(), "networkError");
    EXPECT_FALSE(manager->isShowScrollUp());
    manager->showPopup(PopupType::plain(PopupType::Kind::failConnect));
    EXPECT_EQ(openPopup(), "failConnect");
    manager->setIsShowScrollUp(true);
    manager->showPopup(std::nullopt);
    EXPECT_FALSE(manager->isRootPopup());
    EXPECT_FALSE(manager->rootPopup());
    EXPECT_FALSE(manager->isShowScrollUp());
}

TEST_F(AppManagerTest, ButtonDismissesBeforeItsCallbackRuns)
{
    std::vector<std::string> seen;
    // The callback records whether the popup still counts as shown while it runs, then replaces
    // it. "dismissed OK" thus proves both the order of the steps and that the pressed choice was
    // passed on.
    manager->showPopup(PopupType::logout([&](bool choice) {
        seen.push_back(
                std::string(manager->isRootPopup() ? "shown " : "dismissed ") + (choice ? "OK" : "Cancel"));
        // A callback may raise the next popup; the one it belongs to must survive until it returns.
        manager->showPopup(PopupType::plain(PopupType::Kind::indicator));
    }));
    manager->popupButtonPressed(true);
    EXPECT_EQ(seen, std::vector<std::string>{"dismissed OK"});
    EXPECT_EQ(openPopup(), "indicator");

    manager->showPopup(PopupType::plain(PopupType::Kind::networkError)); // no callback
    // With no callback to run, the press just hides the popup: isRootPopup turns false while
    // rootPopup keeps its value, unlike showPopup with nullopt, which clears both.
    manager->popupButtonPressed(false);
    EXPECT_FALSE(manager->isRootPopup());
    EXPECT_TRUE(manager->rootPopup()); // dismissing does not clear the value
}

TEST_F(AppManagerTest, LogoutEndsTheSessionAndItsSecrets)
{
    loggedInWithTokenFile();
    manager->logout();
    // Waits for the queued keychain removals; the direct reads of the keychain at the end of the
    // test would otherwise race with them.
    platform::blockingWait(keychainManager->flush());

    EXPECT_EQ(manager->rootView(), RootStatus::login);
    EXPECT_EQ(manager->currentTab(), Tab::connect);
    EXPECT_FALSE(manager->isShowSideMenu());
    EXPECT_FALSE(manager->isShowScrollUp());
    EXPECT_TRUE(navigation->path().isEmpty());
    EXPECT_TRUE(navigation->history().isEmpty());
    EXPECT_EQ(manager->username(), "");
    EXPECT_EQ(manager->userMemberType(), "");
    EXPECT_FALSE(api.accessToken());
    EXPECT_FALSE(api.refreshToken());
    // No secret outlives the session: the item, the sealed file and its key are all gone.
    EXPECT_FALSE(keychainManager->getToken());
    EXPECT_FALSE(QFile::exists(tokenFile()));
    EXPECT_FALSE(keychainManager->cryptionKey());
    // Asks the keychain itself rather than the manager, so that an entry left behind under either
    // name is noticed.
    EXPECT_FALSE(platform::blockingWait(keychain.readPassword("RAVIX.token", {})));
    EXPECT_FALSE(platform::blockingWait(keychain.readPassword(QString(kBundle) + ".cryption", {})));
}

struct SaveIDCase
{
    const char* name;
    std::optional<bool> saveID; // nullopt: no Setting row
    // Whether a user ID can still be fetched after logout.
    bool userKept;
};

void PrintTo(const SaveIDCase& c, std::ostream* os)
{
    *os << c.name;
}

class LogoutSaveIDTest : public AppFixture, public ::testing::WithParamInterface<SaveIDCase>
{
};

TEST_P(LogoutSaveIDTest, KeepsTheStoredMemberOnlyWithSaveID)
{
    data->saveUser(std::string("demo"), std::string("main"));
    // Setting saveID is what would create the Setting row, so it is skipped for nullopt. That row
    // shows that a missing setting counts as off and the member is removed.
    if (GetParam().saveID)
        data->setSaveID(*GetParam().saveID);
    manager->logout();
    EXPECT_EQ(data->fetchUserID().has_value(), GetParam().userKept);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, LogoutSaveIDTest, ::testing::Values(
    SaveIDCase{"SaveIDOn",     true,         true},
    SaveIDCase{"SaveIDOff",    false,        false},
    SaveIDCase{"NoSettingRow", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(AppManagerTest, StartReadsShortcutsAndTheStoredMember)
{
    // Stored in upper case and expected back as "a": the manager lowers the shortcut when it reads
    // it. The empty text below stays empty and means no shortcut.
    data->setShortcutConnect(std::string("A"));
    data->setShortcutDisconnect(std::string(""));
    data->saveUser(std::string("demo"), std::string("main"));
    // The values have to be in the store before this call, since the expectations are about what
    // the manager picks up when the store opens.
    openStore();
    EXPECT_EQ(manager->connectShortcut(), "a");
    EXPECT_EQ(manager->disconnectShortcut(), ""); // none
    EXPECT_EQ(manager->username(), "demo");
    EXPECT_EQ(manager->userMemberType(), ""); // set by the main frame, not at start
    EXPECT_EQ(manager->rootView(), RootStatus::splash);
}

// The application's start: a store opened after the window's first frame is not opened by the manager;
// what it keeps arrives, with its signals, once it is opened.
TEST_F(AppManagerTest, StoreOpenedLaterHandsOverWhatItKeeps)
{
    data->setShortcutDisconnect(std::string("D"));
    data->saveUser(std::string("demo"), std::string("main"));
    // Uses the same file as the fixture's store, which is how the two values written above reach
    // it.
    CoreDataManager later(storePath(), CoreDataManager::Opening::later);
    AppManager started(*keychainManager, later, api, *navigation);
    EXPECT_FALSE(later.isOpen());
    EXPECT_EQ(started.username(), "");
    // The spies are attached after construction and before open, so they count just the signals
    // that opening causes.
    QSignalSpy username(&started, &AppManager::usernameChanged);
    QSignalSpy shortcut(&started, &AppManager::disconnectShortcutChanged);
    later.open();
    EXPECT_EQ(started.username(), "demo");
    EXPECT_EQ(started.disconnectShortcut(), "d");
    // Nothing was stored for this shortcut, so it keeps its empty text after the opening.
    EXPECT_EQ(started.connectShortcut(), "");
    // One change gives one signal; a second would mean that the opening hands the value over
    // twice.
    EXPECT_EQ(username.count(), 1);
    EXPECT_EQ(shortcut.count(), 1);
}

TEST_F(AppManagerTest, TokenStoreIgnoresAnAbsentToken)
{
    // Lets work queued by the fixture finish before the record is cleared, so that whatever is
    // listed afterwards comes from saveToken.
    platform::blockingWait(keychainManager->flush());
    keychain.clearOperations();
    manager->saveToken(std::nullopt);
    // An operation still in the queue would not be listed yet, and the emptiness check would pass
    // too early without this flush.
    platform::blockingWait(keychainManager->flush());
    EXPECT_TRUE(keychain.operations().empty());

    manager->saveToken(std::string("refresh-2"));
    // No flush is needed here: a saved token can be read back through the manager at once.
    EXPECT_EQ(manager->readToken(), "refresh-2");
}

} // namespace
} // namespace ravix::test
