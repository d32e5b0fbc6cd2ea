#pragma once

#include <QQmlEngine>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

#include "RAVIX/core/Notices/AnnouncementListModel.h"
#include "RAVIX/core/Common/ViewModel.h"
#include "api_client/AnnouncementModel.h"
#include "api_client/ResponseEnvelope.h"
#include "platform/async/CancellationToken.h"

namespace ravix {

// Screen model of the notice list: the notices newest first, loaded 15 at a time, the refresh, the
// paging rule of the cards, the card tap and the scroll back to the first card ("List_Reset").
class NoticeListViewModel : public ravix::ViewModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ravix::AnnouncementListModel* list READ list CONSTANT FINAL)
    // The last list the backend gave holds no notice (a list that failed to load is not empty).
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged FINAL)

public:
    static constexpr int kPageSize = 15;
    static constexpr std::chrono::milliseconds kRefreshPause{1000};

    explicit NoticeListViewModel(QObject* parent = nullptr);
    explicit NoticeListViewModel(AppServices& services, QObject* parent = nullptr);
    ~NoticeListViewModel() override;

    AnnouncementListModel* list() { return &m_list; }
    bool isEmpty() const { return m_isEmpty; }

    // Loads the first page (`reset`) or the next one; never throws. Sends nothing while a request runs
    // or after the last page. A refresh that fails twice keeps the notices already shown.
    QCoro::Task<> requestList(bool reset, int size);
    // Reloads from the first page with the refresh state (and the loading animation with `showIndicator`,
    // beside a pause of one second).
    QCoro::Task<> refreshPage(bool showIndicator);
    // Posts "List_Reset" with the first notice's identity; nothing with an empty list.
    Q_INVOKABLE void scrollToTop();

    // The screen was shown: a full reload when the list is empty.
    Q_INVOKABLE void appear();
    // The refresh button: back to the first card, then a full reload.
    Q_INVOKABLE void refresh();
    // The desktop's refresh command (F5, a pull at the top): a reload from the first page without the
    // loading animation.
    Q_INVOKABLE void pullToRefresh();
    // The card of `row` came into view: the next page when it is the last notice's card (by number; two
    // cards without a number count as the same).
    Q_INVOKABLE void cardAppeared(int row);
    // The card of `row` was tapped: its detail, when the notice has a number.
    Q_INVOKABLE void openNotice(int row);

signals:
    // The list screen scrolls to the card of `row` ("List_Reset" named a card of this list).
    void scrollRequested(int row);
    void isEmptyChanged();

private:
    QCoro::Task<> refreshTask(bool showIndicator);
    QCoro::Task<> pullToRefreshTask();
    void apply(bool reset, std::optional<PageBodyModel<AnnouncementModel>> answer);

    AnnouncementListModel m_list;
    bool m_isEmpty = false;
    platform::CancellationSource m_lifetime; // cancelled when the screen model goes away
};

} // namespace ravix
