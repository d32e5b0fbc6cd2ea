/*
 * Checks the service list model against a simulated backend: how answers are sorted into the
 * connected, in-use and ended groups, when a further page is asked for, and what failures do to
 * the rows, the counters and the popups. A test fills the simulator's rows or scripts a raw
 * answer, starts a request through load() or launch(), then reads the model and the count of
 * recorded requests. Waiting comes in two kinds: drive() and driveUntil() move the fixture's clock
 * on, while waitUntil() only lets events run, so tests about delays use the latter and advance the
 * clock themselves.
 */
#include "RAVIX/core/Services/VPNListViewModel.h"

#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/RAVIX/core/Services/ServiceFixture.h"

namespace ravix::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class VPNListViewModelTest : public ServiceFixture
{
protected:
    // The base class goes first because it creates the services that the model is built on.
    void SetUp() override
    {
        ServiceFixture::SetUp();
        model = std::make_unique<VPNListViewModel>(*services);
    }

    // The reverse of SetUp(): the model refers to the services, so it must be gone before the base
    // class takes them down.
    void TearDown() override
    {
        model.reset();
        ServiceFixture::TearDown();
    }

    // `count` services in use, SUB-0001 upwards, numbered 1 upwards.
    void manyServices(int count)
    {
        // This local hides the fixture's member of the same name: inside this method it means the
        // simulator's rows, not the object the model was built on.
        auto& services = sim.data().services;
        services.clear();
        for (int i = 1; i <= count; ++i) {
            // The number is padded with zeros to four digits, so 7 becomes SUB-0007 and 45 becomes
            // SUB-0045.
            services.push_back({i, QStringLiteral("SUB-%1").arg(i, 4, 10, QLatin1Char('0')).toStdString(),
                    "static", "203.0.113.1", "2030-01-01 00:00:00", "normal", "ovpn", "N",
                    "2024-01-01 00:00:00", false});
        }
    }

    // With reset the list starts again from page 1, without it the next page is asked for. A
    // failed ASSERT here leaves only this helper; the calling test goes on.
    void load(bool reset = true)
    {
        auto finished = drive(model->requestList(reset, VPNListViewModel::kPageSize));
        ASSERT_TRUE(finished->done);
    }

    // The list answer from a raw JSON text.
    void answerList(const std::string& body)
    {
        sim.script("GET", "/api/v2/app/service",
                {200, {{"Content-Type", "application/json"}}, QByteArray::fromStdString(body), {}, false});
    }

    std::vector<std::string> ids(const std::vector<ServiceModel>& group) const
    {
        std::vector<std::string> result;
        result.reserve(group.size());
        for (const auto& service : group)
            result.push_back(service.subID.value_or("<none>"));
        return result;
    }

    // Counts by path alone, whatever page was asked for, and from the start of the test. Tests
    // that load first therefore remember the count and compare against it.
    int listRequests() const { return countRequests(QStringLiteral("/api/v2/app/service")); }

    std::unique_ptr<VPNListViewModel> model;
};

// The screen goes while a page request waits out its minimum load: the request ends without touching it
// (the sanitizer build sees any access to the freed model).
TEST_F(VPNListViewModelTest, ARequestOutlivingTheScreenEndsWithoutTouchingIt)
{
    manyServices(3);
    // launch() returns while the request is still running; the returned record tells later whether
    // it is done and whether it ended in an error.
    auto finished = launch(model->requestList(true, VPNListViewModel::kPageSize));
    // Virtual time stands still until the request is seen, so the minimum load is still waited out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return listRequests() == 1; }, 20000));
    // The backend has seen the request but no time has passed, so the model is destroyed below in
    // the middle of the wait and not after it.
    ASSERT_FALSE(finished->done);
    model.reset();
    // Driving moves the clock past the minimum load, so the waiting request resumes at a point
    // where its model no longer exists.
    ASSERT_TRUE(driveUntil([&] { return finished->done; }));
    EXPECT_FALSE(finished->error);
}

TEST_F(VPNListViewModelTest, PagesUntilTheLastOneThenAsksNoMore)
{
    manyServices(45);
    load();
    load(false);
    load(false);
    // The counter names the page to ask for next. 45 services at 20 a page make pages of 20, 20
    // and 5, so after three loads it stands at 4, one past the total of 3.
    EXPECT_EQ(model->pageData.page, 4);
    EXPECT_EQ(model->pageData.totalPage, 3);
    EXPECT_EQ(model->pageData.totalCount, 45);
    EXPECT_EQ(model->enableService().size(), 45u);
    // The recorded queries show that pages are numbered from 1 and asked for in order, each
    // exactly once.
    std::vector<std::string> queries;
    for (const auto& request : sim.requests()) {
        if (request.path == "/api/v2/app/service")
            queries.push_back(request.query.toStdString());
    }
    EXPECT_THAT(queries, ElementsAre("page=1&size=20", "page=2&size=20", "page=3&size=20"));

    // Page 4 lies beyond the total of 3, so the call must end without a request and leave the
    // status idle.
    load(false);
    EXPECT_EQ(listRequests(), 3) << "every page is loaded";
    EXPECT_EQ(model->status(), APIStatus::idle);

    // The reload starts from the first page again.
    load(true);
    EXPECT_EQ(model->pageData.page, 2);
    // The rows of page 1 replace the 45 loaded before; had they been appended there would be 65.
    EXPECT_EQ(model->enableService().size(), 20u);
}

TEST_F(VPNListViewModelTest, AnAnswerWithoutPaginationEndsThePaging)
{
    answerList(R"({"status":true,"data":[{"subId":"A","serviceEndedYn":"N","no":1}]})");
    load();
    // Without pagination both totals read as 0. The next page is then already past the end, so
    // load(false) sends nothing, while the row that did come is kept.
    EXPECT_EQ(model->pageData.totalPage, 0);
    EXPECT_EQ(model->pageData.totalCount, 0);
    load(false);
    EXPECT_EQ(listRequests(), 1);
    EXPECT_THAT(ids(model->enableService()), ElementsAre("A"));
}

TEST_F(VPNListViewModelTest, OnlyExactEndFlagsSortAServiceIntoAList)
{
    // Six services arrive but only "N" and "Y" place one in a group. The lower-case, empty and
    // absent flags put a service in neither, whatever totalElements says.
    answerList(R"({"status":true,"pagination":{"totalElements":6,"totalPages":1},"data":[
        {"subId":"IN-USE","serviceEndedYn":"N"}, {"subId":"ENDED","serviceEndedYn":"Y"},
        {"subId":"LOWER","serviceEndedYn":"y"}, {"subId":"EMPTY","serviceEndedYn":""},
        {"subId":"ABSENT"}, {"subId":"IN-USE-2","serviceEndedYn":"N"}]})");
    load();
    EXPECT_THAT(ids(model->enableService()), ElementsAre("IN-USE", "IN-USE-2"));
    EXPECT_THAT(ids(model->disableService()), ElementsAre("ENDED"));
    EXPECT_THAT(model->currentService(), IsEmpty());
    // Two in use, one ended and none connected make three rows; the other three services have no
    // row.
    EXPECT_EQ(model->rows()->rowCount(), 3);
}

TEST_F(VPNListViewModelTest, TheConnectedServiceLeadsTheList)
{
    // A service in use: only in the first group.
    tunnelUp(VPNType::openVPN, kDynamicService, true);
    load();
    EXPECT_THAT(ids(model->currentService()), ElementsAre(kDynamicService));
    // A connected service in use moves out of its own group, so it is not shown twice.
    EXPECT_THAT(ids(model->enableService()), ElementsAre(kStaticService));
    EXPECT_THAT(ids(model->disableService()), ElementsAre(kEndedService));
    // Rows are numbered through the groups with the connected one first, so row 0 must carry that
    // kind.
    EXPECT_EQ(model->rows()->data(model->rows()->index(0), VPNListRows::KindRole).toInt(),
            static_cast<int>(VPNListRows::Kind::current));

    // An ended service: it stays among the ended ones, and the stored service leads only when it is the
    // one connected.
    ServiceModel stored;
    // The stored service and the connected one differ at first, which shows that a stored service
    // alone is not enough to lead the list.
    stored.subID = kStaticService;
    data->saveService(stored);
    tunnelUp(VPNType::openVPN, kEndedService, false);
    load();
    EXPECT_THAT(model->currentService(), IsEmpty()) << "the stored service is another one";
    stored.subID = kEndedService;
    data->saveService(stored);
    load();
    EXPECT_THAT(ids(model->currentService()), ElementsAre(kEndedService));
    // Unlike a service in use, an ended one is listed in both groups at once.
    EXPECT_THAT(ids(model->disableService()), ElementsAre(kEndedService));

    // Nothing up: nothing leads.
    vpn->current.reset();
    // The ended service is still the stored one here; without a current VPN it must not lead any
    // more.
    load();
    EXPECT_THAT(model->currentService(), IsEmpty());
}

TEST_F(VPNListViewModelTest, TheConnectedServiceFoundOnAnEarlierPageStaysOnLaterOnes)
{
    manyServices(25);
    tunnelUp(VPNType::ikev2, "SUB-0003", false);
    ServiceModel stored;
    // An ID that no row has: if the second page looked for the connected service afresh and fell
    // back on the stored one, it would find nothing and lose SUB-0003.
    stored.subID = "SUB-0999";
    data->saveService(stored);
    load();
    load(false);
    EXPECT_THAT(ids(model->currentService()), ElementsAre("SUB-0003"));
    // Page 1 leaves 19 in use beside the connected one and page 2 adds 5, which makes 24 of the
    // 25.
    EXPECT_EQ(model->enableService().size(), 24u);
}

TEST_F(VPNListViewModelTest, ListResetScrollsToItsRowAndReloadsTwoSecondsLater)
{
    load();
    QSignalSpy scrolled(model.get(), &VPNListViewModel::scrollRequested);
    const int before = listRequests();
    // The ID belongs to the loaded record and changes with every load, so it must be read from the
    // rows that are on show now.
    const QUuid ended = model->disableService().front().id;
    postListReset(ended, bus);
    ASSERT_TRUE(waitUntil([&] { return scrolled.count() == 1; }));
    EXPECT_EQ(scrolled.front().front().toInt(), 2) << "current none, two in use, then the ended one";
    EXPECT_EQ(listRequests(), before) << "not before two seconds";
    // One millisecond short of the delay. The short wait after it runs the event loop, so that a
    // reload due too early would be counted.
    clock.advance(std::chrono::milliseconds(1999));
    QTest::qWait(20);
    EXPECT_EQ(listRequests(), before);
    // Driving covers the last millisecond. Waiting for the refresh to end matters too, since a
    // request made while another runs is dropped.
    ASSERT_TRUE(driveUntil([&] { return listRequests() == before + 1 && !model->isRefresh(); }));

    // No object, or one that is no row's: no scroll, but a reload all the same; also "List_Refresh".
    postListReset(std::nullopt, bus);
    postListReset(QUuid::createUuid(), bus);
    bus.post(NotificationName::listRefresh);
    // Three notifications may end in fewer than three reloads, as overlapping requests are
    // dropped, so only a lower bound is checked.
    ASSERT_TRUE(driveUntil([&] { return listRequests() >= before + 2 && !model->isRefresh(); }));
    EXPECT_EQ(scrolled.count(), 1);
}

TEST_F(VPNListViewModelTest, RefreshButtonJumpsToTheFirstRowThenReloadsWithTheIndicator)
{
    load();
    std::vector<bool> indicator;
    // Each change of the indicator is noted in order, so an extra flicker would lengthen the list
    // and fail the comparison at the end.
    QObject::connect(model.get(), &ViewModel::isShowIndicatorChanged, &recorder,
            [&] { indicator.push_back(model->isShowIndicator()); });
    // Kept to prove at the end that the records were replaced and not merely left in place.
    const QUuid first = model->enableService().front().id;
    const int before = listRequests();
    // Emptied so that the first entry afterwards is the first thing the button itself posts.
    notifications.clear();
    model->refreshButton();
    ASSERT_FALSE(notifications.empty());
    EXPECT_EQ(notifications.front(), "List_Reset");
    EXPECT_TRUE(model->isShowIndicator());
    EXPECT_TRUE(model->isRefresh());
    // Its own reload, and two seconds after its "List_Reset" the model's second one. Time moves by hand:
    // each reload must have its answer before the clock passes the next deadline.
    ASSERT_TRUE(waitUntil([&] { return listRequests() == before + 1; }));
    // Ends the first reload only. The second one is due later, counted from the button press and
    // not from the end of this reload.
    clock.advance(VPNListViewModel::kMinimumLoad);
    ASSERT_TRUE(waitUntil([&] { return !model->isRefresh(); }));
    // The minimum load has already been spent, so only the rest of the delay is added; together
    // they make exactly one kReloadDelay.
    clock.advance(VPNListViewModel::kReloadDelay - VPNListViewModel::kMinimumLoad);
    ASSERT_TRUE(waitUntil([&] { return listRequests() == before + 2; }));
    EXPECT_TRUE(model->isShowIndicator());
    clock.advance(VPNListViewModel::kMinimumLoad);
    ASSERT_TRUE(waitUntil([&] { return !model->isRefresh(); }));
    EXPECT_NE(model->enableService().front().id, first) << "reloaded records";
    // On and off once for each of the two reloads.
    EXPECT_THAT(indicator, ElementsAre(true, false, true, false));
}

TEST_F(VPNListViewModelTest, AppearLoadsOnlyAnEmptyList)
{
    model->appear();
    ASSERT_TRUE(driveUntil([&] { return !model->isRefresh() && listRequests() == 1; }));
    // The list has rows now, so appearing again must send nothing; the wait gives a mistaken
    // request time to be seen.
    model->appear();
    QTest::qWait(20);
    EXPECT_EQ(listRequests(), 1);
}

TEST_F(VPNListViewModelTest, ASecondRequestWhileOneRunsIsDropped)
{
    auto first = launch(model->requestList(true, VPNListViewModel::kPageSize));
    // The first request has marked the model as busy before launch() returns, so the second one
    // ends inside its own launch().
    auto second = launch(model->requestList(false, VPNListViewModel::kPageSize));
    EXPECT_TRUE(second->done) << "dropped at once";
    ASSERT_TRUE(driveUntil([&] { return first->done; }));
    EXPECT_EQ(listRequests(), 1);
}

// One list answer, the row that comes into view and whether showing it must bring one more
// request.
struct PagingCase
{
    const char* name;
    std::string page; // the list answer's "data" array
    int row;          // the row that comes into view
    bool asks;
};

// GoogleTest finds this function by the argument's type and prints the case's name in failure
// messages instead of its raw bytes.
void PrintTo(const PagingCase& c, std::ostream* os)
{
    *os << c.name;
}

class VPNListPagingTest : public VPNListViewModelTest, public ::testing::WithParamInterface<PagingCase>
{
};

// With A and B in use, row 1 asks and row 0 does not. Once an ended service is listed, the last
// in-use row stops asking and the last ended row asks instead. A last row without "no" still asks,
// and its missing number does not make the numbered row before it ask.
TEST_P(VPNListPagingTest, TheLastRowOfAGroupAsksForTheNextPage)
{
    // Nine pages are promised, so running out of pages can never be the reason for silence; the
    // row alone decides.
    answerList(R"({"status":true,"pagination":{"totalElements":90,"totalPages":9},"data":)" + GetParam().page
            + "}");
    load();
    model->rowShown(GetParam().row);
    ASSERT_TRUE(driveUntil([&] { return model->status() == APIStatus::idle; }));
    // The first request is the one from load().
    EXPECT_EQ(listRequests(), GetParam().asks ? 2 : 1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, VPNListPagingTest, ::testing::Values(
    PagingCase{"LastActiveRow",          R"([{"subId":"A","no":1,"serviceEndedYn":"N"},{"subId":"B","no":2,"serviceEndedYn":"N"}])", 1, true},
    PagingCase{"EarlierActiveRow",       R"([{"subId":"A","no":1,"serviceEndedYn":"N"},{"subId":"B","no":2,"serviceEndedYn":"N"}])", 0, false},
    PagingCase{"ActiveRowOnceEndedCame", R"([{"subId":"A","no":1,"serviceEndedYn":"N"},{"subId":"C","no":3,"serviceEndedYn":"Y"}])", 0, false},
    PagingCase{"LastEndedRow",           R"([{"subId":"A","no":1,"serviceEndedYn":"N"},{"subId":"C","no":3,"serviceEndedYn":"Y"}])", 1, true},
    PagingCase{"RowWithoutNoInAGroupWhoseLastHasNone",
                                         R"([{"subId":"A","no":1,"serviceEndedYn":"N"},{"subId":"B","serviceEndedYn":"N"}])", 1, true},
    PagingCase{"RowWithNoInAGroupWhoseLastHasNone",
                                         R"([{"subId":"A","no":1,"serviceEndedYn":"N"},{"subId":"B","serviceEndedYn":"N"}])", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(VPNListViewModelTest, TappingARowOpensItsDetailUnlessItHasEndedOrHasNoID)
{
    answerList(R"({"status":true,"pagination":{"totalElements":3,"totalPages":1},"data":[
        {"subId":"A","serviceEndedYn":"N"},{"serviceEndedYn":"N"},{"subId":"C","serviceEndedYn":"Y"}]})");
    load();
    // Row 1 is the service without an ID and row 2 the ended one, since ended services follow
    // those in use. Neither may change the navigation path.
    model->openRow(1);
    model->openRow(2);
    EXPECT_TRUE(navigation->path().isEmpty());
    model->openRow(0);
    ASSERT_EQ(navigation->path().size(), 1);
    EXPECT_EQ(navigation->path().front(), Navigation::serviceDetail(QStringLiteral("A")));
}

TEST_F(VPNListViewModelTest, AFailedPageWithAGoneTunnelDisconnectsAndAsksForThePageAgain)
{
    openVPNUp(kStaticService, OpenVPNMessageResponse::Stop{});
    // The final 1 limits the failure to a single answer, so the repeated request gets the
    // simulator's ordinary list.
    sim.script("GET", "/api/v2/app/service", {500, {}, R"({"code":"500","message":"down"})", {}, false}, 1);
    load();
    // The popup opens for the disconnect and is closed again, with no network error shown in
    // between.
    EXPECT_THAT(popups, ElementsAre("disconnect", "none"));
    EXPECT_FALSE(vpn->current) << "disconnected";
    EXPECT_EQ(listRequests(), 2) << "the same page once more";
    // The failure did not advance the counter and the repeat did so once, which leaves it at 2.
    EXPECT_EQ(model->pageData.page, 2);
    EXPECT_EQ(model->status(), APIStatus::idle);
    EXPECT_EQ(openPopup(), "none");
}

TEST_F(VPNListViewModelTest, AFailedPageWithoutATunnelShowsTheNetworkError)
{
    sim.script("GET", "/api/v2/app/service", {503, {}, R"({"code":"503","message":"busy"})", {}, false}, 1);
    load();
    EXPECT_THAT(popups, ElementsAre("networkError"));
    // The counter stays on the page that failed, so the next load asks for that page again.
    EXPECT_EQ(model->pageData.page, 1) << "not advanced";
    EXPECT_EQ(model->status(), APIStatus::idle);
}

// A reload from the refresh button that fails keeps the rows and their paging, ends the indicator before
// its popup comes, and drops the model's own reload two seconds after the button's "List_Reset": that one
// would only fail again behind the popup.
TEST_F(VPNListViewModelTest, AFailedReloadKeepsTheRowsAndThePagingAndIsNotRepeated)
{
    // 30 services make pages of 20 and 10, so before the reload the next page is 3 of a total of
    // 2.
    manyServices(30);
    load();
    load(false);
    ASSERT_EQ(model->enableService().size(), 30u);
    const int before = listRequests();
    sim.script("GET", "/api/v2/app/service", {503, {}, R"({"code":"503","message":"busy"})", {}, false});
    // Notes the indicator's state at each popup change; a single false proves both the order and
    // that there was only one popup.
    std::vector<bool> indicatorAtPopup;
    QObject::connect(manager.get(), &AppManager::rootPopupChanged, &recorder,
            [&] { indicatorAtPopup.push_back(model->isShowIndicator()); });

    model->refreshButton();
    // waitUntil() does not move the clock, so a failure that sat out the minimum load would never
    // arrive here.
    ASSERT_TRUE(waitUntil([&] { return !popups.empty(); })) << "the failure comes before any wait ends";
    // Far more than the two-second delay, in small steps, so that each timer and whatever it
    // starts can run before the next step.
    for (int step = 0; step < 100; ++step) { // ten seconds of the model's clock
        QTest::qWait(1);
        clock.advance(std::chrono::milliseconds(100));
    }
    QTest::qWait(20);
    // The one request beyond the earlier count is the button's own.
    EXPECT_EQ(listRequests(), before + 1) << "a reload behind the popup";
    EXPECT_THAT(popups, ElementsAre("networkError"));
    EXPECT_THAT(indicatorAtPopup, ElementsAre(false)) << "the popup came over the indicator";
    EXPECT_EQ(model->enableService().size(), 30u);
    EXPECT_EQ(model->pageData.page, 3);
    EXPECT_EQ(model->pageData.totalPage, 2);
    // Row 29 is the last of 30 and would ask for a page if one were left. Page 3 of 2 asks for
    // nothing, whereas a counter put back to 1 by the failed reload would.
    model->rowShown(29);
    QTest::qWait(20);
    EXPECT_EQ(listRequests(), before + 1) << "page 1 asked for again after the last row";

    // A "List_Reset" after the failure's two seconds reloads as before.
    postListReset(std::nullopt, bus);
    // Only the reload that belonged to the failed button press is dropped; later notifications
    // work again.
    ASSERT_TRUE(driveUntil([&] { return listRequests() == before + 2; }));
}

TEST_F(VPNListViewModelTest, AnUnauthorizedPageLogsTheMemberOut)
{
    // Starts from another view than the login one, so that the change below can be seen.
    manager->setRootView(RootStatus::navigation);
    // The simulator stops accepting its tokens and the client gives up its own, so the page
    // request has no valid token on either side.
    sim.revokeTokens();
    api.setAccessToken(std::nullopt);
    load();
    EXPECT_EQ(manager->rootView(), RootStatus::login);
    // The status must return to idle on this path too, or later requests would be dropped as
    // overlapping.
    EXPECT_EQ(model->status(), APIStatus::idle);
}

} // namespace
} // namespace ravix::test
