/*
 * Runs the main frame's model on the fixture's managers and checks the state it leaves behind: the
 * content of the service tab, the navigation after a tab is chosen, the homepage link and both
 * answers to the logout question. Expected values are read from the managers as well as the model,
 * since the model passes its work on to them. Logout is driven through the popup: the model opens
 * it, the test presses a button on the manager, and the event loop then has to run before the
 * result can be judged.
 */
#include <QDesktopServices>
#include <QUrl>

#include <gtest/gtest.h>

#include "tests/RAVIX/core/AppFixture.h"
#include "RAVIX/core/Main/MainFrameModel.h"

namespace ravix::test {
namespace {

using Content = MainFrameModel::ServiceContent;

// Receives what would go to the browser.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    UrlRecorder()
    {
        // Qt calls the handler by its name, so "open" has to stay a slot that takes a QUrl. The
        // registration holds for the whole process, not just for this object.
        QDesktopServices::setUrlHandler("https", this, "open");
        QDesktopServices::setUrlHandler("http", this, "open");
    }
    ~UrlRecorder() override
    {
        // Without this, Qt would keep a handler that points to a destroyed object, and later tests
        // would have their links caught too.
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
    }
    QStringList opened;

public slots:
    void open(const QUrl& url) { opened << url.toString(); }
};

struct MemberTypeCase
{
    const char* name;
    std::optional<std::string> stored; // nullopt: no stored member
    const char* memberType;
    Content content;
};

void PrintTo(const MemberTypeCase& c, std::ostream* os)
{
    *os << c.name;
}

class MemberTypeTest : public AppFixture, public ::testing::WithParamInterface<MemberTypeCase>
{
};

// An empty type and a missing member both end as "sub" and show the detail, whereas an unknown
// type such as "guest" is kept as it is and gets no content.
TEST_P(MemberTypeTest, ServiceTabFollowsTheStoredMemberType)
{
    if (GetParam().stored)
        data->saveUser(std::string("demo"), *GetParam().stored);
    MainFrameModel model(*services);
    model.appear();
    EXPECT_EQ(manager->userMemberType(), GetParam().memberType);
    EXPECT_EQ(model.serviceContent(), GetParam().content);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, MemberTypeTest, ::testing::Values(
    MemberTypeCase{"Main",    std::string("main"),  "main",  Content::serviceList},
    MemberTypeCase{"Sub",     std::string("sub"),   "sub",   Content::serviceDetail},
    MemberTypeCase{"Empty",   std::string(""),      "sub",   Content::serviceDetail},
    MemberTypeCase{"Missing", std::nullopt,         "sub",   Content::serviceDetail},
    MemberTypeCase{"Other",   std::string("guest"), "guest", Content::none}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

using MainFrameModelTest = AppFixture;

TEST_F(MainFrameModelTest, ChoosingATabStartsItAtTheRoot)
{
    MainFrameModel model(*services);
    navigation->pushNavigation(Navigation::noticeDetail(101));
    manager->setIsShowScrollUp(true);
    model.selectTab(Tab::notice);
    EXPECT_EQ(manager->currentTab(), Tab::notice);
    EXPECT_TRUE(navigation->path().isEmpty());
    EXPECT_FALSE(manager->isShowScrollUp());

    // Choosing the tab that is already current must clear the path too, so the reset cannot depend
    // on the tab having changed.
    navigation->pushNavigation(Navigation::noticeDetail(102));
    model.selectTab(Tab::notice); // the current tab again
    EXPECT_TRUE(navigation->path().isEmpty());
    EXPECT_TRUE(navigation->history().isEmpty());
}

TEST_F(MainFrameModelTest, HomepageOpensTheWebSite)
{
    UrlRecorder urls;
    MainFrameModel model(*services);
    model.openHomepage();
    EXPECT_EQ(urls.opened, QStringList{"https://www.ravix.net"});
}

TEST_F(MainFrameModelTest, LogoutCancelChangesNothing)
{
    currentVPN(VPNType::openVPN);
    manager->setRootView(RootStatus::navigation);
    manager->setUsername("demo");
    navigation->pushNavigation(Navigation::setting());
    MainFrameModel model(*services);
    model.askLogout();
    EXPECT_EQ(openPopup(), "logout");
    manager->popupButtonPressed(false);
    // Gives a logout started by mistake time to act; without the wait the checks below could pass
    // too early.
    QTest::qWait(20);
    EXPECT_EQ(manager->rootView(), RootStatus::navigation);
    EXPECT_EQ(navigation->path().size(), 1);
    EXPECT_EQ(factory->count("openvpn.stopAndRemove"), 0);
    EXPECT_TRUE(vpn->current);
}

// With a tunnel the card says why the logout waits; with none it says nothing of a disconnect.
TEST_F(MainFrameModelTest, LogoutOkDisconnectsAndShowsTheLogin)
{
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected);
        if (connected)
            currentVPN(VPNType::openVPN);
        manager->setRootView(RootStatus::navigation);
        manager->setUsername("demo");
        navigation->pushNavigation(Navigation::setting());
        std::vector<std::string> shown;
        // The lambda refers to this round's `shown`, so the connection is cut before the round
        // ends.
        const auto watch = QObject::connect(manager.get(), &AppManager::rootPopupChanged, &receiver,
                [&] { shown.push_back(openPopup()); });
        // The factory's count runs on over both rounds, so the check compares with the count
        // before this logout.
        const int stopsBefore = factory->count("openvpn.stopAndRemove");
        MainFrameModel model(*services);
        model.askLogout();
        manager->popupButtonPressed(true);
        ASSERT_TRUE(driveUntil([&] { return manager->rootView() == RootStatus::login; }));
        // Lets a late popup change still arrive, because the whole sequence is compared below.
        QTest::qWait(10);
        QObject::disconnect(watch);
        EXPECT_EQ(shown,
                (std::vector<std::string>{"logout", connected ? "disconnect" : "indicator", "none"}));
        if (connected)
            EXPECT_EQ(factory->count("openvpn.stopAndRemove"), stopsBefore + 1);
        EXPECT_TRUE(navigation->path().isEmpty());
        EXPECT_EQ(manager->username(), "");
        EXPECT_FALSE(vpn->current);
    }
}

} // namespace
} // namespace ravix::test

#include "MainFrameModelTest.moc"
