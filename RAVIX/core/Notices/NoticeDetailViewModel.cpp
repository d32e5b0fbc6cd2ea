/*
 * Loads one notice by its number and offers its title, date and content as display texts.
 * refresh() starts a detached refreshPage(), which raises the refresh flags, awaits
 * requestDetail() and hands a network error to the shared error handling along with a retry. The
 * status lets one request run at a time, and since the screen can close during any wait, the
 * coroutines check a QPointer to the model before touching it again.
 */
#include "RAVIX/core/Notices/NoticeDetailViewModel.h"

#include <QPointer>

#include "Design/formatting/DateFormatting.h"
#include "Design/formatting/IsolatedText.h"
#include "RAVIX/core/Common/AppServices.h"
#include "api_client/APIManager.h"
#include "api_client/NetworkError.h"
#include "platform/async/Clock.h"
#include "platform/async/WhenAll.h"

namespace ravix {

NoticeDetailViewModel::NoticeDetailViewModel(QObject* parent)
    : ViewModel(AppServices::shared(), parent)
{
}

NoticeDetailViewModel::NoticeDetailViewModel(AppServices& services, std::int64_t no, QObject* parent)
    : ViewModel(services, parent)
    , m_no(no)
{
}

NoticeDetailViewModel::~NoticeDetailViewModel()
{
    // The pause in refreshPage() holds this token, so cancelling it keeps the pause from
    // outlasting the model.
    m_lifetime.cancel();
}

void NoticeDetailViewModel::setNo(qint64 value)
{
    if (m_no == value)
        return;
    m_no = value;
    emit noChanged();
}

void NoticeDetailViewModel::setNoText(const QString& text)
{
    // Text that is no whole decimal number, or one beyond 64 bits, leaves the current number as it
    // is.
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (ok)
        setNo(value);
}

QString NoticeDetailViewModel::title() const
{
    // The backend's title, set apart for bidirectional text.
    return isolatedText(QString::fromStdString(m_data && m_data->title ? *m_data->title : std::string()));
}

QString NoticeDetailViewModel::dateText() const
{
    const std::string date = m_data && m_data->registDate ? *m_data->registDate : std::string();
    return ServerDate::reformatted(QString::fromStdString(date), DateFormat::convertDotDate);
}

QString NoticeDetailViewModel::content() const
{
    return QString::fromStdString(m_data && m_data->content ? *m_data->content : std::string());
}

QCoro::Task<> NoticeDetailViewModel::requestDetail()
{
    // A call made while a request runs returns at once without loading, and its caller cannot tell
    // this from a finished load.
    if (status() != APIStatus::idle)
        co_return;
    setStatus(APIStatus::requseting);
    const QPointer self(this);
    std::optional<AnnouncementDetailModel> detail;
    try {
        detail = co_await apiManager.requestAnnounceDetail(m_no);
    } catch (...) {
        // The status must be idle again before the error leaves, or the retry in refreshPage()
        // would stop at the check above and load nothing.
        if (self)
            setStatus(APIStatus::idle);
        throw;
    }
    if (!self)
        co_return;
    // An answer without a notice does not clear one loaded earlier, so a failed refresh keeps the
    // old text on screen.
    if (detail) {
        m_data = std::move(detail);
        emit dataChanged();
    } else if (!m_data) {
        // The API's log line before this one says why the answer did not read.
        logger.warning("notice " + std::to_string(m_no) + " cannot be shown: its answer holds no notice");
    }
    // Unreadable means that no notice is held at all, and the signal goes out only when that
    // changes. With the flag false, a first empty answer sets it; a later good answer clears it;
    // an empty answer after that leaves it false.
    if (m_unreadable != !m_data) {
        m_unreadable = !m_data;
        emit isUnreadableChanged();
    }
    setStatus(APIStatus::idle);
}

QCoro::Task<> NoticeDetailViewModel::refreshPage(bool showIndicator)
{
    const QPointer self(this);
    setIsRefresh(true);
    std::optional<NetworkError> failure;
    try {
        if (showIndicator) {
            // The request is paired with a pause so that a quick answer does not make the
            // indicator merely flash.
            setIsShowIndicator(true);
            // Made in a statement of its own: GCC 12 destroys temporaries of a co_await expression twice.
            // The pause ends with the screen: nothing waits on it after that.
            auto both = platform::whenAll(clock.sleepFor(kRefreshPause, m_lifetime.token()), requestDetail());
            co_await both;
        } else {
            co_await requestDetail();
        }
    } catch (const NetworkError& error) {
        failure = error; // co_await is not allowed inside a handler
    } catch (const std::exception& error) {
        if (self)
            logger.debug(std::string("AnnounceDetailViewModel - refreshPage ") + error.what());
    }
    if (self && failure) {
        // The retry calls requestDetail() and not refreshPage(), so a second failure cannot start
        // another round of error handling. It checks the model again because it may run much
        // later.
        Retry retry = [self]() -> QCoro::Task<> {
            if (!self)
                co_return;
            try {
                co_await self->requestDetail();
            } catch (const std::exception&) {
                // the repeat's own failure shows nothing further
            }
        };
        // The error is handled before the flags below are lowered, so the page still counts as
        // refreshing during the retry.
        auto handling = handleErrorAsync(std::move(retry), failure);
        co_await handling;
    }
    if (!self)
        co_return;
    setIsShowIndicator(false);
    setIsRefresh(false);
}

void NoticeDetailViewModel::refresh()
{
    // QCoro tasks start at the call and run on when the returned handle is dropped.
    refreshTask();
}

QCoro::Task<> NoticeDetailViewModel::refreshTask()
{
    // Nobody awaits it; refreshPage() throws nothing.
    co_await refreshPage(true);
}

} // namespace ravix
