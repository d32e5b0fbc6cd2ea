#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlProperty>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <chrono>
#include <thread>

#include "AppUiFixture.h"
#include "Design/formatting/IsolatedText.h"
#include "Design/images/KitNetwork.h"
#include "Design/text/HtmlTextView.h"
#include "RAVIX/core/Notices/NoticeListViewModel.h"
#include "RAVIX/core/Settings/SettingViewModel.h"
#include "RAVIX/core/StartUp/SingleInstance.h"
#include "RAVIX/core/Services/VPNDetailViewModel.h"
#include "tests/support/FakeExtensionService.h"
#include "vpn_control/ConnectVPNStatus.h"
#include "vpn_control/VPNNotifications.h"

namespace ravix::test {
namespace {

constexpr char kListPath[] = "/api/v1/app/noti";

// The notice and settings screens in the real window, logged in as the simulator's main member, with the
// member's configuration folder (start at login) in the test's own temporary folder.
class NoticeSettingUiTest : public AppUiFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(serviceDir.isValid());
        extensionClient = &netd;
        extensions.outcomes = {"finished"};
        AppUiFixture::SetUp();
        savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + "/config"));
    }
    void TearDown() override
    {
        AppUiFixture::TearDown();
        vpn.reset(); // before the tunnel service's side goes
        qputenv("XDG_CONFIG_HOME", savedConfig);
    }

    // The service list the main frame opens on has loaded and drawn: the member's first click lands.
    void firstTabLoaded()
    {
        ASSERT_TRUE(driveUntil([&] { return find("serviceList") && !find("fullIndicator"); }));
        ASSERT_TRUE(stacksSettle());
        settle(300);
    }

    // A start of the application with a stored login: straight to the main frame.
    void startLoggedIn()
    {
        storeLogin(true, true);
        openStore();
        bus.unsubscribe(&receiver);
        open();
        ASSERT_TRUE(appears("mainFrame"));
        ASSERT_NO_FATAL_FAILURE(firstTabLoaded());
    }

    // The application ends and starts again over the same store.
    void restart()
    {
        window.reset();
        openStore();
        bus.unsubscribe(&receiver);
        open();
        ASSERT_TRUE(appears("mainFrame"));
        ASSERT_NO_FATAL_FAILURE(firstTabLoaded());
    }

    template <typename Model>
    Model* modelOf(const QString& screen)
    {
        QQuickItem* item = find(screen);
        return item ? qobject_cast<Model*>(item->property("viewModel").value<QObject*>()) : nullptr;
    }

    QString dropdownText(const QString& row)
    {
        QQuickItem* item = find(row);
        QQuickItem* text = item ? findIn(item, "text") : nullptr;
        return text ? text->property("text").toString() : QString();
    }

    // The drop-down button of a shortcut row.
    void openList(const QString& row)
    {
        QQuickItem* dropdown = find(row) ? findIn(find(row), "dropdown") : nullptr;
        ASSERT_NE(dropdown, nullptr) << row.toStdString();
        QTest::mouseClick(&win(), Qt::LeftButton, {}, sceneRect(dropdown).center().toPoint());
        settle();
    }

    QRectF sceneRect(QQuickItem* item) const
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    int listRequests() const { return countRequests(kListPath); }
    QString entryPath() const
    {
        return dir.path() + "/config/autostart/net.ravix.RAVIX.LaunchAgents.desktop";
    }

    QTemporaryDir serviceDir;
    test::FakeExtensionService extensions{serviceDir.path() + "/netd.sock"};
    platform::NetdClient netd{serviceDir.path() + "/netd.sock"};
    QByteArray savedConfig;
};

// This process's resident memory in KiB (VmRSS), or -1.
long residentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// A later start's question to the one instance ("show the window"), asked from a thread of its own over
// and over while the window works: how many answers came and the slowest one.
class SocketProbe
{
public:
    SocketProbe(const QString& folder, const QString& name)
        : m_thread([this, folder, name] {
            SingleInstance asker(folder, name);
            while (!m_stop) {
                QElapsedTimer timer;
                timer.start();
                if (asker.askRunningToShow()) {
                    ++answered;
                    slowestMs = std::max<qint64>(slowestMs.load(), timer.elapsed());
                } else {
                    ++unanswered;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10)); // pace the questions
            }
        })
    {
    }
    ~SocketProbe() { stop(); }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    std::atomic<int> answered{0};
    std::atomic<int> unanswered{0};
    std::atomic<qint64> slowestMs{0};

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Markup a hostile backend could send: scripts, event handlers, script links, frames, remote style
// sheets, plain-http and file images. Every address points at the simulator, which logs what reaches it.
QString hostileNotice(const QUrl& base)
{
    const QString beacon = base.toString() + "/api/beacon?";
    return QString("<p>Maintenance <b>tonight</b> from 02:00.</p>"
                   "<script>fetch('%1script'); document.body.innerHTML = 'owned';</script>"
                   "<p onmouseover=\"fetch('%1onmouseover')\">Details below.</p>"
                   "<img src=\"%2\"><img src=\"file:///etc/hostname\">"
                   "<iframe src=\"%1iframe\"></iframe><object data=\"%1object\"></object>"
                   "<style>@import url('%1css');</style>"
                   "<p><a href=\"javascript:fetch('%1javascript')\">Read more</a></p>"
                   "<link rel=\"stylesheet\" href=\"%1link\">")
            .arg(beacon, QString(beacon).replace("https://", "http://") + "image");
}

// Notice list → detail of a hostile notice (drawn as text, nothing run or fetched) → back, with the New
// mark on the fresh notice and the refresh button.
TEST_P(NoticeSettingUiTest, NoticeListDetailAndBack)
{
    const QString today = QDateTime::currentDateTime().addDays(-2).toString("yyyy-MM-dd HH:mm:ss");
    auto& notices = sim.data().notices;
    notices.push_back(
            tools::SimNotice{104, "Tonight's maintenance: the service pauses for two hours while we upgrade",
                    "admin", today.toStdString(), hostileNotice(sim.baseUrl()).toStdString(), 3, {}});
    startLoggedIn();

    click("noticeTab");
    ASSERT_TRUE(appears("card0"));
    auto* list = modelOf<NoticeListViewModel>("noticeList");
    ASSERT_TRUE(list);
    ASSERT_TRUE(driveUntil([&] { return !list->isShowIndicator(); }));
    EXPECT_EQ(list->list()->count(), 4);
    EXPECT_TRUE(findIn(find("card0"), "newMark")) << "two days old";
    EXPECT_FALSE(findIn(find("card1"), "newMark")) << "older than a week";
    EXPECT_EQ(findIn(find("card0"), "date")->property("text").toString(),
            QDateTime::currentDateTime().addDays(-2).toString("yyyy.MM.dd"));
    screenshot("notices");
    EXPECT_EQ(listRequests(), 1);

    // The refresh button reloads from the first page.
    click("refreshButton");
    ASSERT_TRUE(driveUntil([&] { return listRequests() == 2 && !list->isShowIndicator(); }));
    ASSERT_TRUE(appears("card0"));

    click("card0");
    ASSERT_TRUE(appears("noticeDetail"));
    ASSERT_TRUE(appears("htmlViewer"));
    ASSERT_TRUE(driveUntil([&] { return !find("loadingCover"); })) << "the body is built";
    settle(300); // the push has ended
    auto* body = qobject_cast<HtmlTextView*>(findIn(find("htmlViewer"), "htmlView"));
    ASSERT_TRUE(body);
    const QString text = body->plainText();
    EXPECT_TRUE(text.contains("Maintenance tonight from 02:00.")) << text.toStdString();
    EXPECT_TRUE(text.contains("Details below.")) << text.toStdString();
    EXPECT_TRUE(text.contains("Read more")) << text.toStdString();
    EXPECT_FALSE(text.contains("owned")) << text.toStdString();
    EXPECT_EQ(find("noticeTitle")->property("text").toString(),
            isolatedText(QString::fromStdString(notices.back().title)));
    screenshot("notice-detail");

    // Pointing at and clicking the link does nothing: the body takes no input.
    const QRectF bodyRect = sceneRect(body);
    QTest::mouseMove(&win(), bodyRect.center().toPoint());
    QTest::mouseClick(&win(), Qt::LeftButton, {},
            QPoint(int(bodyRect.left()) + 20, int(bodyRect.bottom()) - 10));
    settle(300);
    for (const auto& request : sim.requests())
        EXPECT_FALSE(request.path.contains("beacon"))
                << request.path.toStdString() << "?" << request.query.toStdString();
    EXPECT_TRUE(find("noticeDetail"));

    click("backButton");
    ASSERT_TRUE(driveUntil([&] { return !find("noticeDetail"); }));
    ASSERT_TRUE(find("noticeList"));
    EXPECT_EQ(listRequests(), 2) << "back to the list shows what it held";
    screenshot("notices-back");
}

// A long notice in Korean: the body box takes the whole page height and the screen scrolls as a whole.
TEST_P(NoticeSettingUiTest, LongNoticeScrollsAsAWhole)
{
    QString body = "<p><b>서비스 점검 안내</b></p>";
    for (int i = 1; i <= 12; ++i)
        body += QString("<p>%1. 점검 시간 동안에는 VPN 연결이 끊어질 수 있습니다. 점검이 끝나면 다시 연결해 "
                        "주세요.</p>")
                        .arg(i);
    body += "<ul><li>대상: 모든 고정 IP 서비스</li><li>시간: 02:00 ~ 04:00</li></ul>";
    const QString date = QDateTime::currentDateTime().addDays(-1).toString("yyyy-MM-dd HH:mm:ss");
    sim.data().notices.push_back(
            tools::SimNotice{105, "정기 점검 안내: 12월 20일 새벽 두 시부터 네 시까지 서비스가 중단됩니다",
                    "admin", date.toStdString(), body.toStdString(), 12, {}});
    startLoggedIn();
    click("noticeTab");
    ASSERT_TRUE(appears("card0"));
    screenshot("notices-korean");

    click("card0");
    ASSERT_TRUE(appears("htmlViewer"));
    ASSERT_TRUE(driveUntil([&] { return !find("loadingCover"); })) << "the body is built";
    settle(300);
    QQuickItem* box = find("bodyBox");
    QQuickItem* viewer = find("htmlViewer");
    ASSERT_TRUE(box && viewer);
    EXPECT_GT(viewer->height(), 300) << "the page is as high as its text";
    EXPECT_EQ(box->height(), viewer->height() + 30);
    QQuickItem* scroller = find("scroller");
    ASSERT_TRUE(scroller);
    const qreal contentHeight = scroller->property("contentHeight").toReal();
    EXPECT_GT(contentHeight, scroller->height());
    screenshot("notice-detail-long");
    scroller->setProperty("contentY", contentHeight - scroller->height());
    settle(100);
    screenshot("notice-detail-long-end");
}

// Bodies a hostile backend may send, each of them shown in the notice detail: the forms that froze the
// window (tables nested 25 deep as Qt's parser reads them: a space after '<', a quote inside an unquoted
// value, a <textarea> around them; huge padding and spacing), those that crashed it or took seconds and
// much memory (tables 3,000 deep, 30 cells spanning 60,000 columns, inline tags nested 21,000 deep) and one
// just under the 4 MiB answer limit (3,000 levels of the other forms: HtmlViewTest). The window answers a
// later start's question throughout, the loading cover stays until the body is built, and a body shown in
// part (or not at all) says so. Every body in English; in Korean one of each outcome, for the screenshots.
TEST_P(NoticeSettingUiTest, HostileNoticeBodiesLeaveTheWindowAnswering)
{
    const auto nest = [](const char* unit, int levels) { return QString::fromLatin1(unit).repeated(levels); };
    QString large;
    const QString line = "<p>점검 안내: VPN connections pause for two hours tonight. core</p>";
    const qsizetype lineBytes = line.toUtf8().size();
    for (qsizetype bytes = 0; bytes + lineBytes < 4 * 1024 * 1024 - 4096; bytes += lineBytes)
        large += line;
    enum class Shown { whole, inPart, inPartOrNot, not_, asTimeAllows };
    struct Body
    {
        const char* name;
        QString html;
        Shown shown;
        bool inKorean;
    };
    const Body bodies[] = {
            {"spaced-25", nest("< table>< tr>< td>", 25) + "core", Shown::inPart, true},
            {"quoted-25", "<p title=a\"b>" + nest("<table><tr><td>", 25) + "core", Shown::inPart, false},
            {"textarea-25", "<textarea>" + nest("<table><tr><td>", 25) + "core</textarea>", Shown::inPart,
                    false},
            {"cellpadding", "<table cellpadding=100000000><tr><td>core</td></tr></table>", Shown::whole,
                    true},
            {"cellspacing", "<table cellspacing=100000000><tr><td>core</td></tr></table>", Shown::whole,
                    false},
            {"tables-3000", nest("<table><tr><td>", 3000) + "core", Shown::inPartOrNot, true},
            {"colspan", "<table><tr>" + QString("<td colspan=60000>core</td>").repeated(30) + "</tr></table>",
                    Shown::inPartOrNot, false},
            // Its parse takes about the parser's processor-time bound: shown or not by the machine's speed.
            {"bold-21000", nest("<b>", 21000) + "core", Shown::asTimeAllows, true},
            {"huge", large, Shown::inPart, false},
    };
    const bool korean = QByteArray(GetParam()) == "ko";
    const QString date = QDateTime::currentDateTime().addDays(-1).toString("yyyy-MM-dd HH:mm:ss");
    auto& notices = sim.data().notices;
    std::int64_t no = 300;
    for (const Body& body : bodies)
        notices.push_back(tools::SimNotice{++no, body.name, "admin", date.toStdString(),
                body.html.toStdString(), 1, {}});
    startLoggedIn();

    SingleInstance instance(dir.path() + "/runtime", "probe");
    ASSERT_TRUE(instance.acquire());
    const long before = residentKiB();
    long peak = before;
    qint64 slowest = 0;
    no = 300;
    for (const Body& body : bodies) {
        ++no;
        if (korean && !body.inKorean)
            continue;
        SCOPED_TRACE(body.name);
        click("noticeTab");
        ASSERT_TRUE(driveUntil([&] { return find("noticeList") && !find("noticeDetail"); }));
        SocketProbe probe(dir.path() + "/runtime", "probe");
        navigation->pushNavigation(Navigation::noticeDetail(no));
        ASSERT_TRUE(appears("htmlViewer"));
        // The loading cover fades out once the body is built and laid out, and then is gone.
        ASSERT_TRUE(driveUntil([&] { return !find("loadingCover"); }));
        ASSERT_TRUE(driveUntil([&] { return probe.answered > 2; })) << "the window stopped answering";
        probe.stop();
        slowest = std::max<qint64>(slowest, probe.slowestMs.load());
        peak = std::max(peak, residentKiB());
        // A body not shown at all hides its box, viewer and all: looked for among hidden items too.
        QQuickItem* viewer = find("noticeDetail")->findChild<QQuickItem*>("htmlViewer");
        ASSERT_TRUE(viewer);
        auto* view = viewer->findChild<HtmlTextView*>("htmlView");
        ASSERT_TRUE(view);
        EXPECT_LE(viewer->height(), HtmlTextView::kMaxContentHeight);
        const bool failed = view->isFailed();
        EXPECT_EQ(find("bodyBox") != nullptr, !failed) << "no empty box around a body not shown";
        switch (body.shown) {
        case Shown::whole:
            EXPECT_FALSE(view->isCut());
            break;
        case Shown::inPart:
            EXPECT_TRUE(view->isCut() && !failed);
            break;
        case Shown::inPartOrNot:
            EXPECT_TRUE(view->isCut());
            break;
        case Shown::not_:
            EXPECT_TRUE(failed);
            break;
        case Shown::asTimeAllows:
            break;
        }
        if (!failed)
            EXPECT_TRUE(view->plainText().contains("core")) << "the body's words are there";
        EXPECT_EQ(find("bodyCutNote") != nullptr, view->isCut() && !failed);
        EXPECT_EQ(find("bodyUnshownNote") != nullptr, failed);
        if (QByteArray(body.name).startsWith("tables-3000"))
            EXPECT_LT(viewer->height(), 150) << "the flattened tables leave no empty lines";
        screenshot(QString("notice-detail-") + body.name);
        std::cout << body.name << ": "
                  << (failed                         ? "not shown"
                                     : view->isCut() ? "shown in part"
                                                     : "shown whole")
                  << ", " << probe.answered.load() << " answers, " << probe.unanswered.load()
                  << " unanswered, slowest " << probe.slowestMs.load() << " ms\n";
    }
    RecordProperty("slowestAnswerMs", std::to_string(slowest));
    RecordProperty("residentGrowthKiB", std::to_string(peak - before));
    std::cout << "resident memory grew by " << (peak - before) / 1024 << " MiB\n";
    EXPECT_LT(peak - before, 512 * 1024) << "KiB";
}

// A notice with 10,000 remote images: the window answers throughout; the body keeps the first 50, which
// are all that is ever asked for (each once), and the fetches start.
TEST_P(NoticeSettingUiTest, TenThousandRemoteImagesStayWithinTheFetchBound)
{
    QString body = "<p>Gallery core</p>";
    for (int i = 0; i < 10000; ++i)
        body += QStringLiteral("<img src=\"%1/img/%2.png\">").arg(sim.baseUrl().toString()).arg(i);
    const QString date = QDateTime::currentDateTime().addDays(-1).toString("yyyy-MM-dd HH:mm:ss");
    sim.data().notices.push_back(
            tools::SimNotice{401, "Gallery", "admin", date.toStdString(), body.toStdString(), 1, {}});
    // The kit's images trust the system's authorities: here the simulator's too, for this test.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.addCaCertificate(sim.caCertificate());
    QSslConfiguration::setDefaultConfiguration(trusting);
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(saved); });
    // The simulator stands for an image host on the internet.
    KitNetworkAccessManager::allowForTesting(QHostAddress::LocalHost, quint16(sim.baseUrl().port()));
    startLoggedIn();
    SingleInstance instance(dir.path() + "/runtime", "probe");
    ASSERT_TRUE(instance.acquire());
    click("noticeTab");
    ASSERT_TRUE(driveUntil([&] { return find("noticeList") && !find("noticeDetail"); }));
    SocketProbe probe(dir.path() + "/runtime", "probe");
    navigation->pushNavigation(Navigation::noticeDetail(401));
    ASSERT_TRUE(appears("htmlViewer"));
    ASSERT_TRUE(driveUntil([&] { return !find("loadingCover"); }));
    auto* view = qobject_cast<HtmlTextView*>(findIn(find("htmlViewer"), "htmlView"));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->requestedImages(), 50) << "every image the body keeps, asked for at once";
    const auto asked = [&] {
        int n = 0;
        for (const auto& request : sim.requests())
            n += request.path.startsWith("/img/") ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(driveUntil([&] { return asked() >= 8; })) << "the fetches started";
    ASSERT_TRUE(driveUntil([&] { return probe.answered > 2; })) << "the window stopped answering";
    probe.stop();
    EXPECT_TRUE(view->isCut());
    EXPECT_EQ(view->requestedImages(), 50) << "and nothing more since";
    EXPECT_LE(asked(), 50);
    screenshot("notice-detail-images");
    std::cout << asked() << " images asked for so far; " << probe.answered.load() << " answers, slowest "
              << probe.slowestMs.load() << " ms\n";
    RecordProperty("slowestAnswerMs", std::to_string(probe.slowestMs.load()));
}

// A notice numbered above 2^53, from its row: the request names it exactly (a QML number would round it to
// the one below); its answer, in EUC-KR, does not read: the screen says the notice cannot be shown, with
// no empty card.
TEST_P(NoticeSettingUiTest, NumberAbove2To53AndAnAnswerThatDoesNotRead)
{
    constexpr std::int64_t kNo = 9007199254740993;
    const bool korean = QByteArray(GetParam()) == "ko";
    const QString today = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss");
    sim.data().notices.push_back(
            tools::SimNotice{kNo, "Large number", "admin", today.toStdString(), "<p>x</p>", 1, {}});
    // {"status":true,"data":{"title":"공지","content":"<p>본문</p>"}} in EUC-KR.
    const QByteArray eucKr = QByteArray(R"({"status":true,"data":{"title":")")
            + QByteArray::fromHex("b0f8c1f6") + R"(","content":"<p>)" + QByteArray::fromHex("babbb9ae")
            + R"(</p>"}})";
    sim.script("GET", "/api/v1/app/noti/9007199254740993",
            tools::Answer{200, {{"Content-Type", "application/json; charset=EUC-KR"}}, eucKr, {}, false});
    startLoggedIn();

    click("noticeTab");
    ASSERT_TRUE(appears("card0"));
    auto* list = modelOf<NoticeListViewModel>("noticeList");
    ASSERT_TRUE(list);
    ASSERT_TRUE(driveUntil([&] { return !list->isShowIndicator(); }));
    ASSERT_EQ(list->list()->rows().front().no.value_or(0), kNo);
    click("card0");
    ASSERT_TRUE(appears("noticeDetail"));
    ASSERT_TRUE(appears("noticeUnreadableNote"));
    ASSERT_TRUE(driveUntil([&] { return !find("loadingCover"); })) << "the cover leaves the note in view";
    EXPECT_EQ(countRequests("/api/v1/app/noti/9007199254740993"), 1);
    EXPECT_EQ(countRequests("/api/v1/app/noti/9007199254740992"), 0);
    EXPECT_FALSE(find("bodyBox")) << "no empty card";
    EXPECT_EQ(find("noticeUnreadableNote")->property("text").toString(),
            korean ? QString::fromUtf8("이 공지를 표시할 수 없습니다.")
                   : QString("This notice cannot be shown."));
    screenshot("notice-unreadable");
}

TEST_P(NoticeSettingUiTest, EmptyNoticeList)
{
    sim.data().notices.clear();
    startLoggedIn();
    click("noticeTab");
    ASSERT_TRUE(appears("emptyText"));
    screenshot("notices-empty");
}

// Settings: choose both shortcuts and start at login, Save, start again and find them kept and working;
// then start at login off again.
TEST_P(NoticeSettingUiTest, ShortcutsAndStartAtLoginAreKeptAcrossARestart)
{
    startLoggedIn();
    click("settingTab");
    ASSERT_TRUE(appears("setting"));
    EXPECT_EQ(dropdownText("connectRow"), Localization::localized("Not_Use"));
    screenshot("settings");

    openList("connectRow");
    ASSERT_TRUE(appears("connectList"));
    EXPECT_TRUE(QRectF(QPointF(0, 0), win().size()).contains(sceneRect(find("connectList"))));
    screenshot("settings-connect-list");
    click("row1");
    EXPECT_FALSE(find("connectList"));
    EXPECT_EQ(dropdownText("connectRow"), "1");

    // Opening the other drop-down swaps the lists; a tap elsewhere closes them without a choice.
    openList("connectRow");
    openList("disconnectRow");
    EXPECT_FALSE(find("connectList"));
    ASSERT_TRUE(find("disconnectList"));
    screenshot("settings-disconnect-list");
    click("username");
    EXPECT_FALSE(find("disconnectList"));
    EXPECT_EQ(dropdownText("disconnectRow"), Localization::localized("Not_Use"));

    openList("disconnectRow");
    click("row2");
    click("startupCheck");
    EXPECT_FALSE(data->fetchSetting()->shortcutConnect) << "nothing is stored before Save";
    EXPECT_FALSE(QFile::exists(entryPath()));
    click("saveButton");
    ASSERT_TRUE(appears("card"));
    EXPECT_EQ(openPopup(), "saveSetting");
    screenshot("popup-saveSetting");
    click("button");
    EXPECT_TRUE(QFile::exists(entryPath()));

    restart();
    click("settingTab");
    ASSERT_TRUE(appears("setting"));
    EXPECT_EQ(dropdownText("connectRow"), "1");
    EXPECT_EQ(dropdownText("disconnectRow"), "2");
    EXPECT_TRUE(modelOf<SettingViewModel>("setting")->isCheckStartup());
    screenshot("settings-saved");

    // Alt + 2 disconnects from any screen.
    currentVPN(VPNType::openVPN);
    key(Qt::Key_2, Qt::AltModifier);
    ASSERT_TRUE(driveUntil([&] { return !vpn->current && !manager->isRootPopup(); }));
    EXPECT_EQ(factory->count("openvpn.stopAndRemove"), 1);

    click("startupCheck");
    click("saveButton");
    EXPECT_EQ(openPopup(), "saveSetting");
    click("button");
    EXPECT_FALSE(QFile::exists(entryPath()));
}

// Alt with the stored connect key reaches the connect of the service detail shown.
TEST_P(NoticeSettingUiTest, ConnectShortcutReachesTheServiceDetail)
{
    data->setShortcutConnect(std::string("1"));
    startLoggedIn();
    navigation->pushNavigation(Navigation::serviceDetail("SUB-STATIC-0001"));
    ASSERT_TRUE(appears("serviceDetail"));
    // The screen drops the shortcut, as its Connect button, until the service's record has arrived.
    auto* detail = modelOf<VPNDetailViewModel>("serviceDetail");
    ASSERT_NE(detail, nullptr);
    ASSERT_TRUE(driveUntil([&] { return detail->hasServiceData(); }));
    ASSERT_TRUE(stacksSettle());
    QObject* shortcut = find("serviceDetail")->findChild<QObject*>("connectShortcut");
    ASSERT_NE(shortcut, nullptr);
    EXPECT_EQ(shortcut->property("sequence").toString(), "Alt+1");
    EXPECT_TRUE(shortcut->property("enabled").toBool());
    // The tunnel comes up, so that the attempt the shortcut starts ends inside the test.
    factory->prepareOpenVPN = [](test::FakeOpenVPNBackend& backend) {
        backend.lastStatusAnswer = OpenVPNMessageResponse::Connecting{OpenVPNConnectState::done, 0};
    };
    std::vector<std::string> statuses;
    bus.subscribe(
            VPNNotification::connectVPNStatus, &receiver,
            [&](const auto& event) {
                const auto status = event.object.template value<ConnectVPNStatus>();
                if (status == ConnectVPNStatus::connecting)
                    statuses.push_back("connecting");
                else if (status == ConnectVPNStatus::connected || status == ConnectVPNStatus::disconnected)
                    statuses.push_back("ended");
            },
            platform::EventBus::Delivery::Immediate);
    key(Qt::Key_1, Qt::AltModifier);
    ASSERT_TRUE(driveUntil([&] { return !statuses.empty(); })) << "the shortcut started no connect";
    EXPECT_TRUE(driveUntil([&] { return openPopup() == "connect"; })) << openPopup();
    EXPECT_TRUE(driveUntil([&] { return statuses.back() == "ended"; })) << "the connect did not end";
}

TEST_P(NoticeSettingUiTest, SameKeyTwiceIsRefused)
{
    startLoggedIn();
    click("settingTab");
    ASSERT_TRUE(appears("setting"));
    for (const char* row : {"connectRow", "disconnectRow"}) {
        openList(row);
        click("row1");
    }
    click("saveButton");
    EXPECT_EQ(openPopup(), "shortcutFail");
    screenshot("popup-shortcutFail");
    click("button");
    EXPECT_EQ(manager->connectShortcut(), "");
}

// A list opened before the drop-downs reported their frames still lies inside the window.
// The settings rows as laid out: 6 between the check boxes, the shortcut rows with 4 under them, the
// parts spaced evenly, the drop-downs and their lists as wide, and all of it, Save included, in the window.
TEST_P(NoticeSettingUiTest, SettingsRowsKeepTheirSpacing)
{
    startLoggedIn();
    click("settingTab");
    ASSERT_TRUE(appears("setting"));
    ASSERT_TRUE(stacksSettle());
    QQuickItem* rowsItem = find("rows");
    const qreal spacing = rowsItem->property("spacing").toReal();
    const qreal vertical = rowsItem->property("vertical").toReal();
    const qreal dropdownWidth = rowsItem->property("dropdownWidth").toReal();
    const QRectF rows = sceneRect(rowsItem);
    const QRectF header = sceneRect(find("header"));
    const QRectF saveID = sceneRect(find("saveIDCheck"));
    const QRectF autoLogin = sceneRect(find("autoLoginCheck"));
    const QRectF checks = sceneRect(find("checkGroup"));
    const QRectF shortcuts = sceneRect(find("shortcutGroup"));
    const QRectF disconnectRow = sceneRect(find("disconnectRow"));
    const QRectF save = sceneRect(find("saveButton"));
    EXPECT_EQ(header.top() - rows.top(), vertical);
    EXPECT_EQ(header.left() - rows.left(), 15);
    EXPECT_EQ(autoLogin.top() - saveID.bottom(), 6);
    EXPECT_EQ(shortcuts.bottom() - disconnectRow.bottom(), 4);
    EXPECT_EQ(save.top() - shortcuts.bottom(), spacing);
    EXPECT_EQ(checks.top() - header.bottom(), spacing + 1 + spacing) << "the divider between";
    EXPECT_LE(save.bottom() + vertical, sceneRect(find("settingContent")).bottom())
            << "Save runs out of the window";
    for (const char* row : {"connectRow", "disconnectRow"}) {
        EXPECT_EQ(findIn(find(row), "dropdown")->width(), dropdownWidth) << row;
        QQuickItem* label = findIn(find(row), "label");
        EXPECT_FALSE(label->property("truncated").toBool()) << row << " cut short";
    }
    openList("connectRow");
    ASSERT_TRUE(appears("connectList"));
    EXPECT_EQ(find("connectList")->width(), dropdownWidth);
    EXPECT_EQ(sceneRect(find("connectList")).left(),
            sceneRect(findIn(find("connectRow"), "dropdown")).left());
    screenshot("settings-spacing");
}

TEST_P(NoticeSettingUiTest, ListOpenedBeforeTheFirstFrameStaysInTheWindow)
{
    startLoggedIn();
    click("settingTab");
    ASSERT_TRUE(appears("setting"));
    auto* model = modelOf<SettingViewModel>("setting");
    model->setDisconnectDropdownRect(QRectF());
    model->toggleDisconnectList();
    ASSERT_TRUE(appears("disconnectList"));
    const QRectF shown = sceneRect(find("disconnectList"));
    EXPECT_TRUE(QRectF(sceneRect(find("settingContent"))).contains(shown)) << shown.y();
}

// Tab walks the settings form, and the key after it acts on what it reached: Space ticks the boxes,
// opens and closes a drop-down's list and presses Save.
TEST_P(NoticeSettingUiTest, TabWalksTheSettingsForm)
{
    startLoggedIn();
    click("settingTab");
    ASSERT_TRUE(appears("setting"));
    ASSERT_TRUE(stacksSettle());
    auto* model = modelOf<SettingViewModel>("setting");
    ASSERT_NE(model, nullptr);
    const bool saveID = model->isSaveID();
    const bool autoLogin = model->isAutoLogin();
    const bool startup = model->isCheckStartup();

    click("saveIDCheck");
    EXPECT_EQ(model->isSaveID(), !saveID);
    key(Qt::Key_Tab);
    type(" ");
    EXPECT_EQ(model->isAutoLogin(), !autoLogin);
    key(Qt::Key_Tab);
    type(" ");
    EXPECT_EQ(model->isCheckStartup(), !startup);
    key(Qt::Key_Tab);
    EXPECT_TRUE(findIn(find("connectRow"), "dropdown")->hasActiveFocus());
    type(" ");
    EXPECT_TRUE(model->isShowConnectList());
    type(" ");
    EXPECT_FALSE(model->isShowConnectList());
    key(Qt::Key_Tab);
    EXPECT_TRUE(findIn(find("disconnectRow"), "dropdown")->hasActiveFocus());
    key(Qt::Key_Tab);
    EXPECT_TRUE(find("saveButton")->hasActiveFocus());
    type(" ");
    EXPECT_EQ(openPopup(), "saveSetting");
    EXPECT_EQ(data->fetchSetting()->saveID, !saveID);
}

// Keyboard focus shows a ring on check boxes, drop-downs and buttons; a click shows none.
TEST_P(NoticeSettingUiTest, KeyboardFocusIsRinged)
{
    startLoggedIn();
    click("settingTab");
    ASSERT_TRUE(appears("setting"));
    ASSERT_TRUE(stacksSettle());
    expectKeyboardFocusRings(QString());

    // The side menu's entries fill its width: their ring lies inside, whole, not cut at the window's edge
    // or under the content.
    QQuickItem* entry = find("settingTab");
    ASSERT_TRUE(entry);
    entry->forceActiveFocus(Qt::TabFocusReason);
    QQuickItem* ring = findIn(entry, "focusRing");
    ASSERT_TRUE(ring) << "no ring on the focused entry";
    const QRectF ringArea = sceneRect(ring);
    const QRectF menu = sceneRect(find("sideMenu"));
    EXPECT_GE(ringArea.left(), menu.left());
    EXPECT_LE(ringArea.right(), sceneRect(entry).right());
    screenshot("side-menu-focus");
}

// An open list closes with Escape, and before the reset's question; the member's ID carries the Korean
// honorific only in Korean; each shortcut says where it acts.
TEST_P(NoticeSettingUiTest, EscapeAndTheResetCloseAnOpenList)
{
    startLoggedIn();
    click("settingTab");
    ASSERT_TRUE(appears("setting"));
    ASSERT_TRUE(stacksSettle());
    auto* model = modelOf<SettingViewModel>("setting");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(find("username")->property("text").toString(),
            std::string(GetParam()) == "ko" ? QStringLiteral("demo 님") : QStringLiteral("demo"));
    EXPECT_EQ(findIn(find("connectRow"), "where")->property("text").toString(),
            Localization::localized("Shortcut_Connect_Where"));

    openList("connectRow");
    ASSERT_TRUE(model->isShowConnectList());
    key(Qt::Key_Escape);
    EXPECT_FALSE(model->isShowConnectList());
    EXPECT_FALSE(find("connectList"));

    openList("disconnectRow");
    ASSERT_TRUE(model->isShowDisconnectList());
    click("resetButton");
    EXPECT_FALSE(model->isShowDisconnectList()) << "the list would stay over the question";
    EXPECT_EQ(openPopup(), "reset");
    screenshot("settings-reset-over-closed-list");
    click("leftButton");
}

// The VPN reset through its popups: Cancel does nothing, OK resets; a failure shows the guide.
TEST_P(NoticeSettingUiTest, VPNResetAsksAndReports)
{
    startLoggedIn();
    currentVPN(VPNType::openVPN);
    click("settingTab");
    ASSERT_TRUE(appears("setting"));

    click("resetButton");
    ASSERT_TRUE(appears("card"));
    screenshot("popup-reset");
    click("leftButton");
    EXPECT_FALSE(manager->isRootPopup());
    EXPECT_TRUE(vpn->current);

    click("resetButton");
    click("rightButton");
    ASSERT_TRUE(driveUntil([&] { return openPopup() == "resetComplete"; }));
    EXPECT_FALSE(vpn->current);
    screenshot("popup-resetComplete");
    click("button");

    factory->prepareIKEv2 = [](test::FakeIKEv2Backend& backend) {
        backend.failures["stopAndRemove"] = std::make_exception_ptr(std::runtime_error("no VPN service"));
    };
    click("resetButton");
    click("rightButton");
    ASSERT_TRUE(driveUntil([&] { return openPopup() == "resetFail"; }));
    screenshot("popup-resetFail");
    EXPECT_TRUE(driveUntil([&] { return extensions.requests.size() == 2; }))
            << "deactivated after both resets";
}

INSTANTIATE_TEST_SUITE_P(Language, NoticeSettingUiTest, ::testing::Values("en", "ko"),
        [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace ravix::test
