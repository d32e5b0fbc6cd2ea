#pragma once

#include <QQmlEngine>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <vector>

#include "RAVIX/core/Services/VPNListRows.h"
#include "RAVIX/core/Common/ViewModel.h"
#include "api_client/ServiceModel.h"
#include "platform/async/CancellationToken.h"
#include "platform/async/Clock.h"

namespace ravix {

// Screen model of the service list of a main member: loads the member's services page by page (20 a
// page) and sorts them into the connected service, the services in use and the ended ones, which
// `rows` shows in that order. Reloads from the first page two seconds after every "List_Reset" and
// "List_Refresh", unless a load failed in those two seconds (its popup stands over the list, and the
// reload would only fail again behind it). A load that fails keeps the rows and the paging that goes with
// them. Main thread only.
class VPNListViewModel : public ravix::ViewModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ravix::VPNListRows* rows READ rows CONSTANT FINAL)
    // The paging indicator under the last row: a page request runs outside a full reload.
    Q_PROPERTY(bool isPaging READ isPaging NOTIFY isPagingChanged FINAL)
    // The last list the backend gave holds no service at all (a list that failed to load is not empty).
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged FINAL)

public:
    static constexpr int kPageSize = 20;
    static constexpr std::chrono::milliseconds kReloadDelay{2000}; // after "List_Reset" / "List_Refresh"
    static constexpr std::chrono::milliseconds kMinimumLoad{1000}; // a page request lasts at least this

    explicit VPNListViewModel(QObject* parent = nullptr);
    explicit VPNListViewModel(AppServices& services, QObject* parent = nullptr);
    ~VPNListViewModel() override;

    // Loads one page: the first one again when `reset`, else the next one while there is one. Drops the
    // call while another page request runs. A failure hides the full-screen indicator before its popup
    // comes. Never throws.
    QCoro::Task<> requestList(bool reset, int size);
    // A reload from the first page: `isRefresh` while it runs and, with `showIndicator`, the full-screen
    // indicator for at least one second. Never throws.
    QCoro::Task<> refreshPage(bool showIndicator);
    // Posts "List_Reset" with the id of the first row, when there is one.
    Q_INVOKABLE void scrollToTop();

    // What the screen does.
    // Shown: a full reload, but only when the model holds no service at all.
    Q_INVOKABLE void appear();
    // The refresh button: to the first row, then a full reload with the indicator.
    Q_INVOKABLE void refreshButton();
    // The refresh command (F5): a reload from the first page without the indicator.
    Q_INVOKABLE void refreshCommand();
    // Row `index` came into view: asks for the next page when it is the last row of its group (an active
    // row only while no ended service has arrived).
    Q_INVOKABLE void rowShown(int index);
    // Row `index` was tapped: the connected or an active service's detail; nothing for an ended row or a
    // row without a service ID.
    Q_INVOKABLE void openRow(int index);

    const std::vector<ServiceModel>& currentService() const { return m_currentService; }
    const std::vector<ServiceModel>& enableService() const { return m_enableService; }
    const std::vector<ServiceModel>& disableService() const { return m_disableService; }
    VPNListRows* rows() { return &m_rows; }
    bool isPaging() const { return !isRefresh() && isRequesting(); }
    bool isEmpty() const { return m_isEmpty; }

signals:
    void isPagingChanged();
    void isEmptyChanged();
    // "List_Reset" named row `index` of `rows`: the screen scrolls it into view.
    void scrollRequested(int index);

private:
    QCoro::Task<> requestPage(int size, bool reset);
    void updateList(std::vector<ServiceModel> page, bool reset);
    QCoro::Task<> reloadLater();
    QCoro::Task<> refreshCommandTask();
    void onListReset(const QVariant& object);

    std::vector<ServiceModel> m_currentService;
    std::vector<ServiceModel> m_enableService;
    std::vector<ServiceModel> m_disableService;
    VPNListRows m_rows;
    bool m_isEmpty = false;
    std::optional<platform::Clock::TimePoint> m_lastFailure; // the last load that ended in a popup
    platform::CancellationSource m_lifetime;                 // cancelled when the screen model goes away
};

} // namespace ravix
