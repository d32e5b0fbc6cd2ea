/*
 * Pages notices from the backend into m_list and turns card events into loads, scrolls and
 * navigation. Every load, from a refresh, a pull or a card in view, goes through requestList(),
 * which lets one request run at a time with status() as its gate; apply() then puts the answer
 * into the list. pageData names the page to ask for next, so it must move together with the list.
 * Scrolling to the top goes out over the bus and comes back through the constructor's
 * subscription.
 */
#include "RAVIX/core/Notices/NoticeListViewModel.h"

#include <QPointer>
#include <QVariant>

#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Navigation/NavigationManager.h"
#include "api_client/APIManager.h"
#include "api_client/NetworkError.h"
#include "api_client/SearchModel.h"
#include "platform/events/EventBus.h"
#include "vpn_control/VPNNotifications.h"

namespace ravix {

namespace {

// Sent with every page: pages fetched under different orders would repeat or skip notices.
constexpr char kSort[] = "regDate,desc";

} // namespace

NoticeListViewModel::NoticeListViewModel(QObject* parent)
    : NoticeListViewModel(AppServices::shared(), parent)
{
}

NoticeListViewModel::NoticeListViewModel(AppServices& services, QObject* parent)
    : ViewModel(services, parent)
{
    bus.subscribe(
            QString::fromLatin1(VPNNotification::listReset), this,
            [this](const platform::EventBus::Event& event) {
                // Just an exact QUuid passes, so no other payload is converted into an id by
                // chance.
                if (event.object.metaType() != QMetaType::fromType<QUuid>())
                    return;
                if (const auto row = m_list.rowOf(event.object.value<QUuid>()))
                    emit scrollRequested(*row);
            },
            platform::EventBus::Delivery::Immediate);
}

NoticeListViewModel::~NoticeListViewModel()
{
    m_lifetime.cancel();
}

QCoro::Task<> NoticeListViewModel::requestList(bool reset, int size)
{
    // No suspension point lies between this test and setStatus(), so two calls on one thread
    // cannot both get through.
    if (status() != APIStatus::idle)
        co_return;
    const PageModel before = pageData;
    if (reset)
        pageData = PageModel{.totalCount = 0, .totalPage = std::nullopt, .page = 1};
    // With totalPage 3, loading page 3 leaves page at 4, and 3 < 4 ends the paging; a reset has
    // just cleared totalPage and passes.
    if (pageData.totalPage && *pageData.totalPage < pageData.page)
        co_return;
    setStatus(APIStatus::requseting);

    // This object can go away while the coroutine is suspended, so self is tested after each
    // co_await before a member is touched.
    const QPointer self(this);
    APIManager& api = apiManager;
    const SearchModel search{.startDate = "",
            .endDate = "",
            .target = "",
            .keyword = "",
            .page = pageData.page,
            .size = size,
            .sort = kSort};
    std::optional<PageBodyModel<AnnouncementModel>> answer;
    // co_await is not allowed inside a catch block, so the error is kept here and handled after
    // it.
    std::optional<NetworkError> failure;
    try {
        answer = co_await api.requestAnnounceList(search);
    } catch (const NetworkError& error) {
        failure = error;
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        logger.debug(std::string("requestList ") + error.what());
        pageData = before;
        setStatus(APIStatus::idle);
        co_return;
    }
    if (!self)
        co_return;
    if (failure) {
        co_await handleErrorAsync({}, failure);
        if (!self)
            co_return;
        bool repeatFailed = false;
        try {
            answer = co_await api.requestAnnounceList(search);
        } catch (const std::exception&) {
            repeatFailed = true;
            answer.reset();
        }
        if (!self)
            co_return;
        // A next page that fails twice still goes to apply(), without an answer.
        if (repeatFailed && reset) {
            // A reload that cannot reach the backend keeps what the member sees, and the paging that
            // goes with it.
            pageData = before;
            setStatus(APIStatus::idle);
            co_return;
        }
    }
    apply(reset, std::move(answer));
}

void NoticeListViewModel::apply(bool reset, std::optional<PageBodyModel<AnnouncementModel>> answer)
{
    // The old rows go only now that the answer is in, so they stay on screen during the load.
    if (reset)
        m_list.clear();
    pageData.page += 1;
    if (answer && answer->pagination) {
        pageData.totalCount = answer->pagination->totalElements;
        pageData.totalPage = answer->pagination->totalPages;
    } else {
        // Zero pages is below any next page, so nothing more loads until a reset.
        pageData.totalCount = 0;
        pageData.totalPage = 0;
    }
    if (answer && answer->data)
        m_list.append(std::move(*answer->data));
    if (const bool empty = m_list.count() == 0; empty != m_isEmpty) {
        m_isEmpty = empty;
        emit isEmptyChanged();
    }
    // Comes last, so the gate reopens once list and paging agree.
    setStatus(APIStatus::idle);
}

QCoro::Task<> NoticeListViewModel::refreshPage(bool showIndicator)
{
    return refreshWithMinimum(
            showIndicator, kRefreshPause, [this] { return requestList(true, kPageSize); },
            m_lifetime.token());
}

void NoticeListViewModel::scrollToTop()
{
    if (m_list.count() == 0)
        return;
    bus.post(QString::fromLatin1(VPNNotification::listReset), QVariant::fromValue(m_list.rows().front().id));
}

void NoticeListViewModel::appear()
{
    if (m_list.count() == 0)
        refreshTask(true);
}

void NoticeListViewModel::refresh()
{
    scrollToTop();
    refreshTask(true);
}

QCoro::Task<> NoticeListViewModel::refreshTask(bool showIndicator)
{
    // Nobody awaits it; refreshPage() throws nothing.
    co_await refreshPage(showIndicator);
}

void NoticeListViewModel::pullToRefresh()
{
    pullToRefreshTask();
}

QCoro::Task<> NoticeListViewModel::pullToRefreshTask()
{
    const QPointer self(this);
    setIsRefresh(true);
    co_await requestList(true, kPageSize);
    if (!self)
        co_return;
    setIsShowIndicator(false);
    setIsRefresh(false);
}

void NoticeListViewModel::cardAppeared(int row)
{
    const auto& rows = m_list.rows();
    // Also guards back() below: with an empty list every row fails here.
    if (row < 0 || row >= m_list.count())
        return;
    if (rows.back().no == rows[static_cast<std::size_t>(row)].no)
        requestList(false, kPageSize);
}

void NoticeListViewModel::openNotice(int row)
{
    if (row < 0 || row >= m_list.count())
        return;
    // Tests that a number is present, not its value, so 0 would open too.
    if (const auto no = m_list.rows()[static_cast<std::size_t>(row)].no)
        navigation.pushNavigation(Navigation::noticeDetail(*no));
}

} // namespace ravix
