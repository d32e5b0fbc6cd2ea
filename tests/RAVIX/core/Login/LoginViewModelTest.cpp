#include <QCoro/QCoroSignal>

#include <gtest/gtest.h>

#include "tests/RAVIX/core/AppFixture.h"
#include "Design/assets/Localization.h"
#include "RAVIX/core/Login/LoginViewModel.h"

namespace ravix::test {
namespace {

using Look = LoginViewModel::FieldLook;
using Field = LoginViewModel::LoginField;

class LoginViewModelTest : public AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        Localization::setLanguage("en");
    }
    void TearDown() override
    {
        Localization::setLanguage({});
        AppFixture::TearDown();
    }

    // Types the member's ID and password, presses "Log in" and drives the login to its end.
    void logIn(LoginViewModel& model, const QString& id, const QString& password)
    {
        model.editID(id);
        model.editPassword(password);
        bool finished = false;
        QObject::connect(&model, &LoginViewModel::loginFinished, &receiver, [&] { finished = true; });
        model.login();
        ASSERT_TRUE(driveUntil([&] { return finished; }));
    }

    // The login route fails on the server's side `times` times.
    void failLogins(int times)
    {
        sim.script("POST", "/api/login",
                {503, {{"Content-Type", "application/json"}}, R"({"code":"503","message":"busy"})", {},
                        false},
                times);
    }

    static QString mismatch() { return Localization::localized("ID/Password_Do_Not_Match"); }
};

struct EmptyCase
{
    const char* name;
    const char* id;
    const char* password;
    Look idLook;
    Look passwordLook;
};

void PrintTo(const EmptyCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoginEmptyFieldTest : public LoginViewModelTest, public ::testing::WithParamInterface<EmptyCase>
{
};

TEST_P(LoginEmptyFieldTest, NeverReachesTheBackend)
{
    LoginViewModel model(*services);
    model.setTextID(GetParam().id);
    model.setTextPassword(GetParam().password);
    model.login();
    QTest::qWait(20);
    EXPECT_EQ(model.idLook(), GetParam().idLook);
    EXPECT_EQ(model.passwordLook(), GetParam().passwordLook);
    EXPECT_EQ(model.messageError(), mismatch());
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_EQ(openPopup(), "none");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, LoginEmptyFieldTest, ::testing::Values(
    EmptyCase{"Both",         "",     "",   Look::empty,  Look::empty},
    EmptyCase{"OnlyPassword", "demo", "",   Look::normal, Look::empty},
    EmptyCase{"OnlyID",       "",     "pw", Look::empty,  Look::normal}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(LoginViewModelTest, FormOpensWithTheStoredChoices)
{
    data->saveUser(std::string("demo"), std::string("main"));
    data->setSaveID(true);
    data->setAutoLogin(true);
    LoginViewModel remembered(*services);
    EXPECT_EQ(remembered.textID(), "demo");
    EXPECT_TRUE(remembered.isCheckSaveID());
    EXPECT_TRUE(remembered.isCheckAutoLogin());

    data->setSaveID(false);
    LoginViewModel forgotten(*services);
    EXPECT_EQ(forgotten.textID(), ""); // a stored member is not offered without "save ID"
    EXPECT_FALSE(forgotten.isCheckSaveID());
}

TEST_F(LoginViewModelTest, SuccessStoresTheMemberAndTheChoicesAndShowsTheMainFrame)
{
    LoginViewModel model(*services);
    model.toggleAutoLogin();
    logIn(model, "demo", "demo-password");

    EXPECT_EQ(manager->rootView(), RootStatus::navigation);
    EXPECT_EQ(manager->username(), "demo"); // the account's member ID
    EXPECT_EQ(openPopup(), "none");
    EXPECT_EQ(data->fetchSetting(), (Setting{true, false, std::nullopt, std::nullopt}));
    EXPECT_EQ(data->fetchUserID(), "demo");
    EXPECT_EQ(data->fetchUserMemberType(), "main");
    EXPECT_TRUE(keychainManager->getToken()); // the refresh token went to the keychain
    EXPECT_EQ(countRequests("/api/v1/member"), 1);
}

// The member changes the boxes while the login request runs: what is stored is what the screen shows when
// the answer comes.
TEST_F(LoginViewModelTest, ChoicesAreReadWhenTheAnswerComes)
{
    LoginViewModel model(*services);
    model.toggleAutoLogin();
    model.editID("demo");
    model.editPassword("demo-password");
    bool finished = false;
    QObject::connect(&model, &LoginViewModel::loginFinished, &receiver, [&] { finished = true; });
    model.login();
    model.toggleAutoLogin(); // off again, and save ID on, before the answer
    model.toggleSaveID();
    ASSERT_TRUE(driveUntil([&] { return finished || manager->rootView() == RootStatus::navigation; }));
    EXPECT_EQ(manager->rootView(), RootStatus::navigation);
    EXPECT_EQ(data->fetchSetting(), (Setting{false, true, std::nullopt, std::nullopt}));
}

TEST_F(LoginViewModelTest, WrongPasswordIsRefusedWithoutAPopup)
{
    LoginViewModel model(*services);
    logIn(model, "demo", "wrong-password");
    EXPECT_EQ(model.messageError(), mismatch());
    EXPECT_EQ(model.textPassword(), "");
    EXPECT_EQ(model.textID(), "demo");
    EXPECT_EQ(model.passwordLook(), Look::focused);
    EXPECT_EQ(openPopup(), "none");
    EXPECT_EQ(popups, std::vector<std::string>{}); // the handler never ran
    EXPECT_EQ(manager->rootView(), RootStatus::splash);
    EXPECT_FALSE(data->fetchUserID());
    EXPECT_FALSE(data->fetchSetting());
}

TEST_F(LoginViewModelTest, NetworkErrorThenRetrySucceeds)
{
    failLogins(1);
    LoginViewModel model(*services);
    logIn(model, "demo", "demo-password");
    EXPECT_EQ(popups, std::vector<std::string>{"networkError"}); // the handler, once
    EXPECT_EQ(manager->rootView(), RootStatus::navigation);
    EXPECT_EQ(data->fetchUserID(), "demo");
}

TEST_F(LoginViewModelTest, NetworkErrorTwiceSaysSo)
{
    failLogins(tools::BackendSim::unlimited);
    LoginViewModel model(*services);
    logIn(model, "demo", "demo-password");
    EXPECT_EQ(model.messageError(), Localization::localized("Network_Error_Description"));
    EXPECT_EQ(openPopup(), "networkError"); // as the handler left it
    EXPECT_EQ(manager->rootView(), RootStatus::splash);
    EXPECT_FALSE(data->fetchUserID());
}

TEST_F(LoginViewModelTest, AnswerWithoutMemberTypeLeavesNoCredentials)
{
    // A 200 with both tokens but no "Member-Type": the client keeps the tokens before the model
    // learns that the login counts as refused.
    sim.script("POST", "/api/login",
            {200,
                    {{"Content-Type", "application/json"}, {"Authorization", "Bearer access-x"},
                            {"ZELK-RT", "refresh-x"}},
                    R"({"code":"200","message":"Login success."})", {}, false});
    LoginViewModel model(*services);
    logIn(model, "demo", "demo-password");
    platform::blockingWait(keychainManager->flush());

    EXPECT_EQ(model.messageError(), mismatch());
    EXPECT_FALSE(api.accessToken());
    EXPECT_FALSE(keychainManager->getToken());
    EXPECT_FALSE(platform::blockingWait(keychain.readPassword("RAVIX.token", {})));
    EXPECT_FALSE(data->fetchUserID());
    // With "log in automatically" stored from before, the next start must not enter the main frame.
    EXPECT_FALSE(api.refreshToken());
}

TEST_F(LoginViewModelTest, AccountFailureKeepsTheTypedID)
{
    sim.script("GET", "/api/v1/member", {500, {}, "{}", {}, false});
    LoginViewModel model(*services);
    logIn(model, "demo", "demo-password");
    EXPECT_EQ(manager->rootView(), RootStatus::navigation);
    EXPECT_EQ(manager->username(), "demo");
    EXPECT_EQ(openPopup(), "none");
}

TEST_F(LoginViewModelTest, LooksFollowTheScreen)
{
    LoginViewModel model(*services);
    model.login(); // both empty: error looks
    model.focusChanged(Field::password);
    EXPECT_EQ(model.idLook(), Look::normal);
    EXPECT_EQ(model.passwordLook(), Look::focused);
    model.focusChanged(Field::username);
    EXPECT_EQ(model.idLook(), Look::focused);
    EXPECT_EQ(model.passwordLook(), Look::normal);

    model.focusChanged(Field::none);
    model.login(); // the view clears the focus first, so the error looks win
    EXPECT_EQ(model.idLook(), Look::empty);
    model.editID("");
    EXPECT_EQ(model.idLook(), Look::empty); // deleting text keeps the look
    model.editID("d");
    EXPECT_EQ(model.idLook(), Look::focused);
    EXPECT_EQ(model.messageError(), mismatch()); // the message stays until the model clears it

    model.appear();
    EXPECT_EQ(model.messageError(), "");
    EXPECT_EQ(model.idLook(), Look::normal);
    EXPECT_EQ(model.textID(), "d"); // texts are not touched
}

struct LimitCase
{
    const char* name;
    QString typed;
    QString kept;
};

void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << c.name;
}

class InputLimitTest : public ::testing::TestWithParam<LimitCase>
{
};

TEST_P(InputLimitTest, KeepsTwentyUserPerceivedCharacters)
{
    EXPECT_EQ(LoginViewModel::limited(GetParam().typed), GetParam().kept);
}

const QString e = QString::fromUtf8("e\u0301");                        // e and a combining accent
const QString family = QString::fromUtf8("👩‍👩‍👧‍👦"); // a ZWJ sequence
const QString thumb = QString::fromUtf8("👍🏽");                   // with a skin-tone modifier
const QString flag = QString::fromUtf8("🇰🇷");

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, InputLimitTest, ::testing::Values(
    LimitCase{"Twenty",        QString(20, 'a'),           QString(20, 'a')},
    LimitCase{"TwentyOne",     QString(21, 'a'),           QString(20, 'a')},
    LimitCase{"PastedThirty",  QString(30, 'b'),           QString(20, 'b')},
    LimitCase{"CombiningMark", QString(19, 'a') + e + "z", QString(19, 'a') + e},
    LimitCase{"ZwjSequence",   QString(19, 'a') + family + "z", QString(19, 'a') + family},
    LimitCase{"SkinTone",      thumb.repeated(21),         thumb.repeated(20)},
    LimitCase{"Flags",         flag.repeated(25),          flag.repeated(20)},
    LimitCase{"Empty",         QString(),                  QString()}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace ravix::test
