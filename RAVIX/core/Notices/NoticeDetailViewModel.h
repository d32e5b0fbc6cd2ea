#pragma once

#include <QQmlEngine>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <optional>

#include "RAVIX/core/Common/ViewModel.h"
#include "api_client/AnnouncementModel.h"
#include "platform/async/CancellationToken.h"

namespace ravix {

// Screen model of the notice detail: loads notice `no` into `data`. The screen reads the title, the date
// text and the HTML body; all are empty until the first load succeeds. `isUnreadable` says that a load was
// answered but held no notice that reads (a body that is not JSON in UTF-8, a field of the wrong type)
// while none is shown: the screen says the notice cannot be shown, and the log says why.
class NoticeDetailViewModel : public ravix::ViewModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qint64 no READ no WRITE setNo NOTIFY noChanged FINAL)
    // The number in decimal, for QML, whose numbers would round one above 2^53.
    Q_PROPERTY(QString noText READ noText WRITE setNoText NOTIFY noChanged FINAL)
    Q_PROPERTY(bool isUnreadable READ isUnreadable NOTIFY isUnreadableChanged FINAL)
    Q_PROPERTY(bool hasData READ hasData NOTIFY dataChanged FINAL)
    Q_PROPERTY(QString title READ title NOTIFY dataChanged FINAL)
    Q_PROPERTY(QString dateText READ dateText NOTIFY dataChanged
                    FINAL) // "yyyy.MM.dd"; empty when it does not read
    Q_PROPERTY(QString content READ content NOTIFY dataChanged FINAL) // HTML from the backend

public:
    static constexpr std::chrono::milliseconds kRefreshPause{1000};

    explicit NoticeDetailViewModel(QObject* parent = nullptr);
    explicit NoticeDetailViewModel(AppServices& services, std::int64_t no, QObject* parent = nullptr);
    ~NoticeDetailViewModel() override;

    // Loads notice `no`; an answer without a notice keeps `data`. Nothing while a request runs.
    // Throws NetworkError.
    QCoro::Task<> requestDetail();
    // Loads it with the refresh state (and the loading animation with `showIndicator`, beside a pause of
    // one second); a failure goes to the shared handler, which may load it once more. Never throws.
    QCoro::Task<> refreshPage(bool showIndicator);
    // The same, for the screen: when it is shown and from its refresh button.
    Q_INVOKABLE void refresh();

    qint64 no() const { return m_no; }
    void setNo(qint64 value); // before the first load
    QString noText() const { return QString::number(m_no); }
    void setNoText(const QString& text); // ignored unless it is an integer in decimal
    bool isUnreadable() const { return m_unreadable; }
    const std::optional<AnnouncementDetailModel>& data() const { return m_data; }
    bool hasData() const { return m_data.has_value(); }
    QString title() const;
    QString dateText() const;
    QString content() const;

signals:
    void noChanged();
    void dataChanged();
    void isUnreadableChanged();

private:
    QCoro::Task<> refreshTask();

    std::int64_t m_no = 0;
    std::optional<AnnouncementDetailModel> m_data;
    bool m_unreadable = false;
    platform::CancellationSource m_lifetime; // cancelled when the screen model goes away
};

} // namespace ravix
