/*
 * Drives the notice list and the notice detail models against the simulated backend and checks
 * what they show, what they request and what they log. A test fills the backend's data or scripts
 * single answers, runs a load to its end with drive, or starts it with launch to act while it is
 * under way, and then compares the model with the recorded requests and popups. Scripted answers
 * are used up first; after them the backend answers from its own data again, which is how the
 * tests model an outage that ends.
 */
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/RAVIX/core/AppFixture.h"
#include "RAVIX/core/Notices/NoticeDetailViewModel.h"
#include "RAVIX/core/Notices/NoticeListViewModel.h"
#include "platform/log/Log.h"
#include "vpn_control/VPNNotifications.h"

namespace ravix::test {
namespace {

// A backend's title as the screen shows it: set apart between U+2068 and U+2069.
QString isolated(const char* title)
{
    return QChar(0x2068) + QString::fromUtf8(title) + QChar(0x2069);
}

constexpr char kListPath[] = "/api/v1/app/noti";

tools::SimNotice notice(std::int64_t no, std::string registDate)
{
    return tools::SimNotice{no, "Notice " + std::to_string(no), "admin", std::move(registDate),
            "<p>Body of " + std::to_string(no) + "</p>", 1, {}};
}

// `count` notices numbered 1 … count, one day apart, the highest number the newest.
std::vector<tools::SimNotice> notices(int count)
{
    // Notice 1 is dated 2 January 2026 and notice 32 is dated 2 February, so sorting by date,
    // newest first, also sorts by falling number.
    std::vector<tools::SimNotice> list;
    const QDateTime first(QDate(2026, 1, 1), QTime(9, 0));
    for (int n = 1; n <= count; ++n)
        list.push_back(notice(n, first.addDays(n).toString("yyyy-MM-dd HH:mm:ss").toStdString()));
    return list;
}

tools::Answer jsonAnswer(int status, QByteArray body)
{
    return tools::Answer{status, {{"Content-Type", "application/json"}}, std::move(body), {}, false};
}

class NoticeListTest : public AppFixture
{
protected:
    // A row without a number appears as -1, so it still takes its place in the result.
    std::vector<std::int64_t> numbers(NoticeListViewModel& model) const
    {
        std::vector<std::int64_t> result;
        for (const auto& row : model.list()->rows())
            result.push_back(row.no.value_or(-1));
        return result;
    }
    // Counts failed and repeated requests as well, in the order they were sent. The path must
    // match exactly, which keeps requests for a single notice out.
    std::vector<std::string> listQueries() const
    {
        std::vector<std::string> queries;
        for (const auto& request : sim.requests()) {
            if (request.path == kListPath)
                queries.push_back(request.query.toStdString());
        }
        return queries;
    }
};

TEST_F(NoticeListTest, PagesFifteenAtATimeUntilTheLastPage)
{
    // 32 notices at 15 a page make three pages of 15, 15 and 2. `page` is the next page to ask
    // for: 2 after the first load and 4 after the third, which lies beyond totalPage, so the
    // fourth call sends nothing.
    sim.data().notices = notices(32);
    NoticeListViewModel model(*services);

    drive(model.requestList(true, 15));
    ASSERT_EQ(model.list()->count(), 15);
    EXPECT_EQ(numbers(model).front(), 32) << "newest first";
    EXPECT_EQ(model.pageData.page, 2);
    EXPECT_EQ(model.pageData.totalPage, 3);
    EXPECT_EQ(model.pageData.totalCount, 32);

    drive(model.requestList(false, 15));
    drive(model.requestList(false, 15));
    EXPECT_EQ(model.list()->count(), 32);
    EXPECT_EQ(numbers(model).back(), 1);
    EXPECT_EQ(model.pageData.page, 4);

    drive(model.requestList(false, 15)); // after the last page
    EXPECT_EQ(listQueries(),
            (std::vector<std::string>{"sort=regDate,desc&size=15&page=1", "sort=regDate,desc&size=15&page=2",
                    "sort=regDate,desc&size=15&page=3"}));

    drive(model.requestList(true, 15)); // a reset starts at page 1 again and replaces the list
    EXPECT_EQ(listQueries().back(), "sort=regDate,desc&size=15&page=1");
    EXPECT_EQ(model.list()->count(), 15);
    EXPECT_FALSE(model.isRequesting());
}

TEST_F(NoticeListTest, AnswerWithoutPaginationEndsThePaging)
{
    // With no pagination in the answer both totals stay 0, so page 2 already lies past the end and
    // the second call is not sent.
    sim.script("GET", kListPath, jsonAnswer(200, R"({"status":true,"data":[{"no":7,"title":"Only"}]})"), 1);
    NoticeListViewModel model(*services);
    drive(model.requestList(true, 15));
    EXPECT_EQ(numbers(model), std::vector<std::int64_t>{7});
    EXPECT_EQ(model.pageData.totalCount, 0);
    EXPECT_EQ(model.pageData.totalPage, 0);
    drive(model.requestList(false, 15));
    EXPECT_EQ(listQueries().size(), 1u) << "no further page is asked for";
}

TEST_F(NoticeListTest, RefreshDuringAnOutageKeepsTheNoticesShown)
{
    sim.data().notices = notices(20);
    NoticeListViewModel model(*services);
    drive(model.refreshPage(true));
    ASSERT_EQ(model.list()->count(), 15);
    // A copy, taken before the outage, to compare the paging with afterwards.
    const PageModel before = model.pageData;

    // Two failures are needed: a failed load is repeated once, and a single one would let the
    // repeat succeed. With the first load that makes three queries.
    sim.script("GET", kListPath, jsonAnswer(503, R"({"code":"503","message":"down"})"), 2);
    drive(model.refreshPage(true));
    EXPECT_EQ(listQueries().size(), 3u) << "the reload and its one repeat";
    EXPECT_EQ(popups, std::vector<std::string>{"networkError"});
    EXPECT_EQ(model.list()->count(), 15);
    EXPECT_EQ(numbers(model).front(), 20);
    EXPECT_EQ(model.pageData.page, before.page);
    EXPECT_EQ(model.pageData.totalPage, before.totalPage);
    EXPECT_FALSE(model.isRefresh());
    EXPECT_FALSE(model.isShowIndicator());
    EXPECT_FALSE(model.isRequesting());

    // Page 2 holds the remaining 5 of the 20 notices. Had the failed refresh reset the paging,
    // this call would not extend the list to 20.
    drive(model.requestList(false, 15)); // paging goes on where it was
    EXPECT_EQ(model.list()->count(), 20);
}

TEST_F(NoticeListTest, FirstLoadFailingTwiceLeavesAnEmptyIdleList)
{
    // Both failures are spent by the load and its repeat, so the second refresh gets the backend's
    // own three notices.
    sim.script("GET", kListPath, jsonAnswer(500, R"({"code":"500","message":"x"})"), 2);
    NoticeListViewModel model(*services);
    drive(model.refreshPage(true));
    EXPECT_EQ(model.list()->count(), 0);
    EXPECT_FALSE(model.isRequesting());
    EXPECT_FALSE(model.isShowIndicator());
    drive(model.refreshPage(true)); // the backend is back
    EXPECT_EQ(model.list()->count(), 3);
}

// Unlike a failed refresh, a failed further page sets totalPage to 0 and keeps the 15 rows shown.
// The queries are the first page, the failed page 2 and its repeat; the last call adds none, so a
// list that keeps asking at its end does not hammer a failing backend.
TEST_F(NoticeListTest, PageThatFailsTwiceEndsThePagingUntilTheNextReset)
{
    sim.data().notices = notices(20);
    NoticeListViewModel model(*services);
    drive(model.requestList(true, 15));
    sim.script("GET", kListPath, jsonAnswer(500, R"({"code":"500","message":"x"})"), 2);
    drive(model.requestList(false, 15));
    EXPECT_EQ(model.list()->count(), 15);
    EXPECT_EQ(model.pageData.totalPage, 0);
    drive(model.requestList(false, 15));
    EXPECT_EQ(listQueries().size(), 3u);
}

TEST_F(NoticeListTest, SecondRefreshWhileTheFirstWaitsSendsNothing)
{
    // Two answers are scripted though one request is expected, so a wrongly sent second request
    // would also be answered and show up in the count, not as a failure of another kind.
    sim.script("GET", kListPath, jsonAnswer(200, R"({"status":true,"data":[{"no":1}]})"), 1);
    sim.script("GET", kListPath, jsonAnswer(200, R"({"status":true,"data":[{"no":1}]})"), 1);
    NoticeListViewModel model(*services);
    // launch starts a refresh without waiting for it, so the second call comes while the first is
    // still under way. The second must also finish, and must not leave the indicator on.
    auto first = launch(model.refreshPage(true));
    auto second = launch(model.refreshPage(true));
    ASSERT_TRUE(driveUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(listQueries().size(), 1u);
    EXPECT_FALSE(model.isRefresh());
    EXPECT_FALSE(model.isShowIndicator());
}

// The screen goes during the refresh's pause: the refresh ends without the clock moving on, so nothing
// of it is left waiting.
TEST_F(NoticeListTest, RefreshOfAGoneScreenEndsAtOnce)
{
    auto model = std::make_unique<NoticeListViewModel>(*services);
    auto refresh = launch(model->refreshPage(true));
    // Once the query is recorded and the status is idle again, the load itself is over and just
    // the pause holds the refresh open. That is the moment at which the screen is taken away.
    ASSERT_TRUE(
            QTest::qWaitFor([&] { return listQueries().size() == 1 && model->status() == APIStatus::idle; }));
    ASSERT_FALSE(refresh->done) << "the pause still runs";
    model.reset();
    // Waits with qWaitFor and not with driveUntil, because the refresh has to end through the
    // model's destruction and not through time passing on the clock.
    EXPECT_TRUE(QTest::qWaitFor([&] { return refresh->done; }));
}

TEST_F(NoticeListTest, RefreshShowsTheIndicatorForAtLeastTheOneSecondPause)
{
    NoticeListViewModel model(*services);
    std::vector<bool> shown;
    // Records each change, so a flicker such as on, off, on, off would fail and not just a wrong
    // final state.
    QObject::connect(&model, &ViewModel::isShowIndicatorChanged,
            [&] { shown.push_back(model.isShowIndicator()); });
    // The backend answers without delay here, so the second measured on the fixture's clock comes
    // from the pause and not from the load.
    const auto start = clock.now();
    drive(model.refreshPage(true));
    EXPECT_EQ(shown, (std::vector<bool>{true, false}));
    EXPECT_GE(clock.now() - start, std::chrono::seconds(1));
}

TEST_F(NoticeListTest, ScrollToTopNamesTheFirstCardAndOnlyKnownCardsScroll)
{
    std::vector<QVariant> resets;
    // Immediate delivery fills `resets` before post returns, so the checks can follow at once
    // without running the event loop.
    bus.subscribe(
            VPNNotification::listReset, &receiver, [&](const auto& event) { resets.push_back(event.object); },
            platform::EventBus::Delivery::Immediate);
    NoticeListViewModel model(*services);
    QSignalSpy scrolls(&model, &NoticeListViewModel::scrollRequested);

    model.scrollToTop();
    EXPECT_TRUE(resets.empty()) << "an empty list posts nothing";

    drive(model.requestList(true, 15));
    // The model posts the first row's id on the bus and also reacts to that same event, which
    // gives the scroll request for row 0. Scrolling therefore goes through the bus even when the
    // model itself asks for it.
    model.scrollToTop();
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].value<QUuid>(), model.list()->rows().front().id);
    ASSERT_EQ(scrolls.count(), 1);
    EXPECT_EQ(scrolls.takeFirst().at(0).toInt(), 0);

    const QUuid third = model.list()->rows()[2].id;
    // Four events are posted and one scroll is expected: the id of the third row gives index 2. An
    // id not in the list, a string in place of a QUuid and an event with no object must be
    // ignored, since other senders use the same notification.
    bus.post(VPNNotification::listReset, QVariant::fromValue(third));
    bus.post(VPNNotification::listReset, QVariant::fromValue(QUuid::createUuid())); // a service row's
    bus.post(VPNNotification::listReset, QVariant(third.toString()));               // not a UUID
    bus.post(VPNNotification::listReset);
    ASSERT_EQ(scrolls.count(), 1);
    EXPECT_EQ(scrolls.takeFirst().at(0).toInt(), 2);
}

TEST_F(NoticeListTest, OnlyTheLastCardAsksForTheNextPage)
{
    sim.data().notices = notices(40);
    NoticeListViewModel model(*services);
    drive(model.requestList(true, 15));
    model.cardAppeared(3);
    model.cardAppeared(13);
    // Lets a request sent by mistake finish and be counted before the check.
    ASSERT_TRUE(driveUntil([&] { return !model.isRequesting(); }));
    EXPECT_EQ(listQueries().size(), 1u);
    // Row 14 is the last of the 15 loaded, so it brings page 2 and the list grows to 30.
    model.cardAppeared(14);
    ASSERT_TRUE(driveUntil([&] { return model.list()->count() == 30; }));
    EXPECT_EQ(listQueries().size(), 2u);
}

TEST_F(NoticeListTest, CardsWithoutNumberAllCountAsTheLastWhenItHasNone)
{
    // Two pages of notices whose last one has no number.
    sim.script("GET", kListPath,
            jsonAnswer(200,
                    R"({"status":true,"data":[{"no":5,"title":"a"},{"title":"b"},{"title":"c"}],)"
                    R"("pagination":{"totalElements":6,"totalPages":2}})"),
            1);
    // totalPages is 2, so after this load page 2 is still open. Without that, card 1 could not
    // show that it asks for more. Cards are matched by number: cards 1 and 2 both have none and so
    // count as equal, although card 2 alone is the last.
    NoticeListViewModel model(*services);
    drive(model.requestList(true, 3));

    model.cardAppeared(0); // has a number: asks for nothing
    ASSERT_TRUE(driveUntil([&] { return !model.isRequesting(); }));
    EXPECT_EQ(listQueries().size(), 1u);
    model.cardAppeared(1); // no number, like the last: the next page
    ASSERT_TRUE(driveUntil([&] { return listQueries().size() == 2u && !model.isRequesting(); }));

    // A tap opens only a card that has a number.
    model.openNotice(1);
    EXPECT_TRUE(navigation->path().isEmpty());
    model.openNotice(0);
    EXPECT_EQ(navigation->path(), QList<Navigation>{Navigation::noticeDetail(5)});
}

// An empty `dateText` stands for a date that is missing or does not parse; such a notice still
// counts as new.
struct WeekCase
{
    const char* name;
    std::optional<std::string> registDate;
    bool isNew;
    const char* dateText;
};

void PrintTo(const WeekCase& c, std::ostream* os)
{
    *os << c.name;
}

class WeekRuleTest : public NoticeListTest, public ::testing::WithParamInterface<WeekCase>
{
};

// The limit is exact to the second. Seven days after 2026-03-08 12:00:00 is the fixed "now", so
// that notice is no longer new, while one registered at 12:00:01 has a second left. A date in the
// future counts as new.
TEST_P(WeekRuleTest, NewMarkUntilSevenDaysAfterRegistration)
{
    nlohmann::ordered_json row{{"no", 1}, {"title", "t"}};
    // For nullopt the key is left out altogether, which is a different case from a text that is no
    // date.
    if (GetParam().registDate)
        row["regDate"] = *GetParam().registDate;
    const nlohmann::ordered_json body{{"status", true}, {"data", nlohmann::ordered_json::array({row})}};
    sim.script("GET", kListPath, jsonAnswer(200, QByteArray::fromStdString(body.dump())), 1);
    NoticeListViewModel model(*services);
    // Fixes the model's time, as the expected marks would otherwise change with the day on which
    // the test runs.
    model.list()->setNow([] { return QDateTime(QDate(2026, 3, 15), QTime(12, 0)); });
    drive(model.requestList(true, 15));
    ASSERT_EQ(model.list()->count(), 1);

    const QModelIndex index = model.list()->index(0);
    EXPECT_EQ(model.list()->data(index, AnnouncementListModel::isNewRole).toBool(), GetParam().isNew);
    EXPECT_EQ(model.list()->data(index, AnnouncementListModel::dateTextRole).toString(), GetParam().dateText);
}

// "Now" is 2026-03-15 12:00:00.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Ages, WeekRuleTest, ::testing::Values(
    WeekCase{"SixDaysOld",         "2026-03-09 12:00:00", true,  "2026.03.09"},
    WeekCase{"OneSecondShortOfSeven", "2026-03-08 12:00:01", true, "2026.03.08"},
    WeekCase{"ExactlySevenDays",   "2026-03-08 12:00:00", false, "2026.03.08"},
    WeekCase{"OlderThanAWeek",     "2026-01-02 08:30:00", false, "2026.01.02"},
    WeekCase{"RegisteredLater",    "2026-03-20 00:00:00", true,  "2026.03.20"},
    WeekCase{"NotTheBackendFormat","2026/03/14",          true,  ""},
    WeekCase{"Missing",            std::nullopt,          true,  ""}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

class NoticeDetailTest : public AppFixture
{
protected:
    int detailRequests(int no) const { return countRequests(QString("/api/v1/app/noti/%1").arg(no)); }
};

TEST_F(NoticeDetailTest, LoadsTheNoticeBehindTheIndicator)
{
    NoticeDetailViewModel model(*services, 102);
    std::vector<std::string> seen;
    // Notes at each change whether the data is there. "hidden with data" proves the order: the
    // notice is set before the indicator goes, so the screen never uncovers an empty card.
    QObject::connect(&model, &ViewModel::isShowIndicatorChanged, [&] {
        seen.push_back(std::string(model.isShowIndicator() ? "shown" : "hidden")
                + (model.hasData() ? " with data" : ""));
    });
    drive(model.refreshPage(true));
    EXPECT_EQ(seen, (std::vector<std::string>{"shown", "hidden with data"}));
    EXPECT_EQ(model.title(), isolated("Scheduled maintenance"));
    EXPECT_EQ(model.dateText(), "2026.11.10");
    EXPECT_EQ(model.content(),
            "<p>The service will be unavailable on <b>November 20</b> from 02:00 to 04:00.</p>");
    EXPECT_FALSE(model.isRefresh());
}

TEST_F(NoticeDetailTest, FailedLoadIsSentAgainByTheNextRefresh)
{
    // One failure is enough here, as the detail does not repeat a load that fails with 500. The
    // two requests counted at the end are therefore one for each refresh.
    sim.script("GET", "/api/v1/app/noti/101", jsonAnswer(500, R"({"code":"500","message":"x"})"), 1);
    NoticeDetailViewModel model(*services, 101);
    drive(model.refreshPage(true));
    EXPECT_EQ(popups, std::vector<std::string>{"networkError"});
    EXPECT_FALSE(model.hasData());
    EXPECT_EQ(model.title(), "");
    EXPECT_FALSE(model.isShowIndicator());

    drive(model.refreshPage(true));
    EXPECT_EQ(detailRequests(101), 2);
    EXPECT_EQ(model.title(), isolated("Service launch"));
}

TEST_F(NoticeDetailTest, AnswerWithoutANoticeKeepsTheOneShown)
{
    NoticeDetailViewModel model(*services, 103);
    drive(model.refreshPage(false));
    ASSERT_EQ(model.title(), isolated("New dynamic IP plans"));
    // The answer succeeds but has no data. It must replace neither the title nor the readable
    // state, since there is still a notice to show.
    sim.script("GET", "/api/v1/app/noti/103", jsonAnswer(200, R"({"status":true})"), 1);
    drive(model.refreshPage(false));
    EXPECT_EQ(detailRequests(103), 2);
    EXPECT_EQ(model.title(), isolated("New dynamic IP plans"));
    EXPECT_FALSE(model.isUnreadable()) << "the notice shown stays readable";
}

// An answer that holds no notice that reads leaves no empty card: the screen model says it cannot be
// shown, and the log says which notice and why (never a value of the answer); a later answer that reads
// shows the notice.
TEST_F(NoticeDetailTest, AnswerThatDoesNotReadSaysSoOnTheScreenAndInTheLog)
{
    struct Row
    {
        const char* name;
        tools::Answer answer;
        std::string why;
    };
    // {"status":true,"data":{"title":"공지","content":"<p>본문</p>"}} in EUC-KR.
    const QByteArray eucKr = QByteArray(R"({"status":true,"data":{"title":")")
            + QByteArray::fromHex("b0f8c1f6") + R"(","content":"<p>)" + QByteArray::fromHex("babbb9ae")
            + R"(</p>"}})";
    // The first body is declared as EUC-KR, but its bytes are not valid UTF-8 and the JSON reader
    // refuses them whatever the header says. The second is valid JSON with a wrong type, so its
    // reason names the field. Two bodies carry the word "secret" as a marker for the log check
    // below.
    const std::vector<Row> rows = {
            {"EucKr", {200, {{"Content-Type", "application/json; charset=EUC-KR"}}, eucKr, {}, false},
                    "the data is not valid JSON"},
            {"ContentAsANumber",
                    jsonAnswer(200, R"({"status":true,"data":{"title":"secret-title","content":7}})"),
                    "data.content: expected a string, found number"},
            {"NotJson", jsonAnswer(200, "<html>secret-page</html>"), "the data is not valid JSON"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One scripted answer per round: the first refresh uses it up and the second gets the
        // backend's own notice 101. The model is new in each round, so no notice from an earlier
        // round can hide the unreadable state.
        sim.script("GET", "/api/v1/app/noti/101", row.answer, 1);
        NoticeDetailViewModel model(*services, 101);
        QSignalSpy unreadable(&model, &NoticeDetailViewModel::isUnreadableChanged);
        // Has to exist before the load, as the warnings are written while it runs.
        platform::LogCapture capture;
        drive(model.refreshPage(false));
        EXPECT_TRUE(model.isUnreadable());
        EXPECT_EQ(unreadable.count(), 1);
        EXPECT_FALSE(model.hasData());
        EXPECT_TRUE(popups.empty()) << "answered: no network error";
        std::vector<std::string> warnings;
        for (const auto& entry : capture.entries())
            if (entry.level == platform::LogLevel::Warning)
                warnings.push_back(entry.text);
        // The first warning gives the route with {} in place of the number, and the second names
        // notice 101. The list must match as a whole, so an additional warning fails too.
        EXPECT_EQ(warnings,
                (std::vector<std::string>{"[API] answer body not read: GET "
                                + sim.baseUrl().toString().toStdString()
                                + "/api/v1/app/noti/{} (announcementDetail): " + row.why,
                        "notice 101 cannot be shown: its answer holds no notice"}));
        // Searches all captured entries and not just the warnings compared above.
        EXPECT_FALSE(capture.contains("secret"));

        drive(model.refreshPage(false));
        EXPECT_FALSE(model.isUnreadable());
        EXPECT_EQ(model.title(), isolated("Service launch"));
    }
}

TEST_F(NoticeDetailTest, DroppedTunnelReconnectsAndLoadsOnceMore)
{
    // The current tunnel reports that it is disconnected. This is what sets the 502 apart from a
    // plain network error: the popups are "disconnect" and then "none", and the old tunnel is
    // stopped and removed once before the request is repeated.
    currentVPN(VPNType::openVPN, OpenVPNMessageResponse::Disconnected{});
    sim.script("GET", "/api/v1/app/noti/102", jsonAnswer(502, R"({"code":"502","message":"x"})"), 1);
    NoticeDetailViewModel model(*services, 102);
    drive(model.refreshPage(true));
    EXPECT_EQ(popups, (std::vector<std::string>{"disconnect", "none"}));
    EXPECT_EQ(factory->count("openvpn.stopAndRemove"), 1);
    EXPECT_EQ(detailRequests(102), 2) << "the handler's one repeat";
    EXPECT_EQ(model.title(), isolated("Scheduled maintenance"));
}

TEST_F(NoticeDetailTest, ScreenGoneDuringTheLoadTouchesNothing)
{
    // The answer is held back for 200 ms, so after the wait of 50 ms the request is still open
    // when the model is destroyed. The late 500 would open the networkError popup if the handler
    // still ran; the coroutine must end without an error and without a popup.
    sim.script("GET", "/api/v1/app/noti/101",
            tools::Answer{500, {}, "{}", std::chrono::milliseconds(200), false}, 1);
    auto model = std::make_unique<NoticeDetailViewModel>(*services, 101);
    auto finished = launch(model->refreshPage(true));
    QTest::qWait(50);
    model.reset();
    ASSERT_TRUE(driveUntil([&] { return finished->done; }));
    EXPECT_FALSE(finished->error);
    EXPECT_TRUE(popups.empty());
}

TEST_F(NoticeDetailTest, RefreshOfAGoneScreenEndsAtOnce)
{
    auto model = std::make_unique<NoticeDetailViewModel>(*services, 102);
    auto refresh = launch(model->refreshPage(true));
    // Data and idle status together mean that the load has ended and just the pause is left. The
    // refresh must then end because the model is gone, without help from the clock.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->hasData() && model->status() == APIStatus::idle; }));
    ASSERT_FALSE(refresh->done) << "the pause still runs";
    model.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return refresh->done; })) << "the pause outlived the screen";
}

} // namespace
} // namespace ravix::test
