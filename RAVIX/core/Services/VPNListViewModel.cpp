#include "RAVIX/core/Services/VPNListViewModel.h"

#include <algorithm>

#include <QPointer>

#include "RAVIX/core/State/AppManager.h"
#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Storage/CoreDataManager.h"
#include "RAVIX/core/Navigation/NavigationManager.h"
#include "Utility/NotificationNames.h"
#include "api_client/APIManager.h"
#include "api_client/NetworkError.h"
#include "platform/async/CancelledError.h"
#include "platform/async/Clock.h"
#include "platform/events/EventBus.h"
#include "vpn_control/VPNManager.h"
#include "vpn_control/VPNNotifications.h"

namespace ravix {

namespace {

// Two missing numbers are equal; a missing and a present one are not.
bool sameNo(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b)
{
    return a == b;
}

std::optional<std::int64_t> lastNo(const std::vector<ServiceModel>& group)
{
    return group.empty() ? std::nullopt : group.back().no;
}

} // namespace

VPNListViewModel::VPNListViewModel(QObject* parent)
    : VPNListViewModel(AppServices::shared(), parent)
{
}

VPNListViewModel::VPNListViewModel(AppServices& services, QObject* parent)
    : ViewModel(services, parent)
{
    connect(this, &ViewModel::isRefreshChanged, this, &VPNListViewModel::isPagingChanged);
    connect(this, &ViewModel::statusChanged, this, &VPNListViewModel::isPagingChanged);
    // Delivered on a later turn of the main loop; each one starts its own delayed reload.
    bus.subscribe(QString::fromLatin1(VPNNotification::listReset), this,
            [this](const platform::EventBus::Event& event) {
                onListReset(event.object);
                reloadLater();
            });
    bus.subscribe(QString::fromLatin1(NotificationName::listRefresh), this,
            [this](const platform::EventBus::Event&) { reloadLater(); });
}

VPNListViewModel::~VPNListViewModel()
{
    m_lifetime.cancel();
}

QCoro::Task<> VPNListViewModel::reloadLater()
{
    const QPointer self(this);
    platform::Clock& clock = this->clock;
    try {
        auto wait = clock.sleepFor(kReloadDelay, m_lifetime.token());
        co_await wait;
    } catch (const platform::CancelledError&) {
        co_return; // the screen went away: nothing is reloaded
    }
    if (!self)
        co_return;
    // A load that failed meanwhile has its popup over the list: this one would only fail behind it.
    if (m_lastFailure && clock.now() - *m_lastFailure <= kReloadDelay)
        co_return;
    co_await refreshPage(true);
}

void VPNListViewModel::onListReset(const QVariant& object)
{
    if (object.metaType() != QMetaType::fromType<QUuid>())
        return;
    const int index = m_rows.indexOfID(object.value<QUuid>());
    if (index >= 0)
        emit scrollRequested(index);
}

QCoro::Task<> VPNListViewModel::refreshPage(bool showIndicator)
{
    return refreshWithMinimum(
            showIndicator, kMinimumLoad, [this] { return requestList(true, kPageSize); }, m_lifetime.token());
}

QCoro::Task<> VPNListViewModel::requestList(bool reset, int size)
{
    if (status() != APIStatus::idle)
        co_return; // a page request already runs
    const PageModel before = pageData;
    if (reset)
        pageData = PageModel{.totalCount = 0, .totalPage = std::nullopt, .page = 1};
    if (pageData.totalPage && *pageData.totalPage < pageData.page)
        co_return; // every page is loaded

    const QPointer self(this);
    AppManager& app = manager;
    std::optional<NetworkError> networkError;
    try {
        co_await requestPage(size, reset);
    } catch (const NetworkError& error) {
        networkError = error; // co_await is not allowed inside a handler
    } catch (const std::exception& error) {
        if (!self)
            co_return; // the screen went away (the wait was cancelled): its members are gone
        logger.debug(std::string("[VPNList] ") + error.what());
        setStatus(APIStatus::idle);
        co_return;
    }
    if (!networkError)
        co_return;
    if (networkError->kind() == NetworkError::Kind::unauthorized) {
        if (self)
            setStatus(APIStatus::idle);
        app.logout();
        co_return;
    }
    if (!self)
        co_return;
    m_lastFailure = clock.now();
    if (reset)
        setIsShowIndicator(false); // the popup comes over the rows the member had, not over the plate
    bool loaded = false;
    // Built apart from the co_await: GCC 12 destroys temporaries inside a co_await expression twice.
    Retry retry = [self, size, reset, &loaded]() -> QCoro::Task<> {
        if (!self)
            co_return;
        co_await self->requestPage(size, reset);
        loaded = true;
    };
    auto handled = handleErrorAsync(std::move(retry), networkError);
    co_await handled;
    if (!self)
        co_return;
    if (reset && !loaded)
        pageData = before; // the rows stay, and so does the paging that goes with them
    setStatus(APIStatus::idle);
}

QCoro::Task<> VPNListViewModel::requestPage(int size, bool reset)
{
    const QPointer self(this);
    APIManager& api = apiManager;
    platform::Clock& clock = this->clock;
    setStatus(APIStatus::requseting);

    platform::CancellationSource waitCancel;
    auto registration = m_lifetime.token().onCancel([&waitCancel] { waitCancel.cancel(); });
    auto wait = clock.sleepFor(kMinimumLoad, waitCancel.token()); // runs beside the request
    const ServiceDataModel query{.connectType = std::string(), .page = pageData.page, .size = size};
    std::optional<PageBodyModel<ServiceModel>> answer;
    std::exception_ptr failure;
    try {
        auto request = api.requestVPNList(query); // built apart: GCC 12 and temporaries inside co_await
        answer = co_await request;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        waitCancel.cancel();
        try {
            co_await wait;
        } catch (const platform::CancelledError&) {
            // ends at once
        }
        std::rethrow_exception(failure);
    }
    co_await wait; // throws CancelledError when the screen went away
    if (!self)
        throw platform::CancelledError();

    pageData.page += 1;
    if (answer && answer->pagination) {
        pageData.totalCount = answer->pagination->totalElements;
        pageData.totalPage = answer->pagination->totalPages;
    } else {
        pageData.totalCount = 0;
        pageData.totalPage = 0;
    }
    if (answer && answer->data)
        updateList(std::move(*answer->data), reset);
    setStatus(APIStatus::idle);
}

void VPNListViewModel::updateList(std::vector<ServiceModel> page, bool reset)
{
    const auto currentSubID = vpnManager.current ? vpnManager.current->subID : std::nullopt;

    // A later page no longer holds the connected service: keep the one found on an earlier page.
    std::vector<ServiceModel> previous = std::move(m_currentService);
    m_currentService.clear();

    std::vector<ServiceModel> ended;
    std::vector<ServiceModel> inUse;
    for (auto& service : page) {
        if (service.serviceEndedYn == std::optional<std::string>("Y"))
            ended.push_back(std::move(service));
        else if (service.serviceEndedYn == std::optional<std::string>("N"))
            inUse.push_back(std::move(service));
    }
    if (reset) {
        m_disableService = std::move(ended);
        m_enableService = std::move(inUse);
    } else {
        m_disableService.insert(m_disableService.end(), ended.begin(), ended.end());
        m_enableService.insert(m_enableService.end(), inUse.begin(), inUse.end());
    }

    if (currentSubID) {
        const auto match = std::find_if(m_enableService.begin(), m_enableService.end(),
                [&](const ServiceModel& service) {
                    return service.subID.value_or(std::string()) == *currentSubID;
                });
        if (match != m_enableService.end()) {
            m_currentService.push_back(std::move(*match));
            m_enableService.erase(match);
        } else if (!reset && !previous.empty() && previous.front().subID == currentSubID) {
            m_currentService.push_back(std::move(previous.front()));
        } else if (auto stored = dataManager.fetchService(); stored && stored->subID == currentSubID) {
            // The service recorded at the last connection, only when it is the one connected.
            m_currentService.push_back(std::move(*stored));
        }
    }
    m_rows.setGroups(m_currentService, m_enableService, m_disableService);
    const bool empty = m_currentService.empty() && m_enableService.empty() && m_disableService.empty();
    if (empty != m_isEmpty) {
        m_isEmpty = empty;
        emit isEmptyChanged();
    }
}

void VPNListViewModel::scrollToTop()
{
    const std::vector<ServiceModel>* groups[] = {&m_currentService, &m_enableService, &m_disableService};
    for (const auto* group : groups) {
        if (!group->empty()) {
            postListReset(group->front().id, bus);
            return;
        }
    }
}

void VPNListViewModel::appear()
{
    if (m_enableService.empty() && m_disableService.empty() && m_currentService.empty())
        refreshPage(true); // nobody awaits it; it throws nothing
}

void VPNListViewModel::refreshButton()
{
    scrollToTop();
    refreshPage(true); // nobody awaits it; it throws nothing
}

void VPNListViewModel::refreshCommand()
{
    refreshCommandTask(); // nobody awaits it; it throws nothing
}

QCoro::Task<> VPNListViewModel::refreshCommandTask()
{
    const QPointer self(this);
    setIsRefresh(true);
    co_await requestList(true, kPageSize);
    if (!self)
        co_return;
    setIsShowIndicator(false);
    setIsRefresh(false);
}

void VPNListViewModel::rowShown(int index)
{
    const auto& rows = m_rows.rows();
    if (index < 0 || static_cast<std::size_t>(index) >= rows.size())
        return;
    const VPNListRows::Row& row = rows[static_cast<std::size_t>(index)];
    bool last = false;
    switch (row.kind) {
    case VPNListRows::Kind::current:
        return;
    case VPNListRows::Kind::active:
        last = m_disableService.empty() && sameNo(row.service.no, lastNo(m_enableService));
        break;
    case VPNListRows::Kind::ended:
        last = sameNo(row.service.no, lastNo(m_disableService));
        break;
    }
    if (last)
        requestList(false, kPageSize); // nobody awaits it; it throws nothing
}

void VPNListViewModel::openRow(int index)
{
    const auto& rows = m_rows.rows();
    if (index < 0 || static_cast<std::size_t>(index) >= rows.size())
        return;
    const VPNListRows::Row& row = rows[static_cast<std::size_t>(index)];
    if (row.kind == VPNListRows::Kind::ended || !row.service.subID)
        return;
    navigation.pushNavigation(Navigation::serviceDetail(QString::fromStdString(*row.service.subID)));
}

} // namespace ravix
