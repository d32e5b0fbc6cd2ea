#pragma once

#include <QObject>
#include <QQmlEngine>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "Design/presets/ComponentPresets.h"
#include "RAVIX/core/Popup/PopupType.h"
#include "api_client/APIVocabulary.h"
#include "api_client/NetworkError.h"
#include "platform/async/CancellationToken.h"
#include "platform/log/Log.h"

namespace ravix {

class APIManager;
class AppManager;
class CoreDataManager;
class KeyChainManager;
class NavigationManager;
class VPNManager;
struct AppServices;

namespace platform {
class Clock;
class EventBus;
} // namespace platform

// The paging record of a paged list: the totals of the last answer and the 1-based next page.
struct PageModel
{
    std::int64_t totalCount = 0;
    std::optional<std::int64_t> totalPage;
    std::int64_t page = 1;
};

// The base of every screen model: the flags the screens bind to, the paging record, the
// process-wide objects, and the shared handler of a failed backend request.
class ViewModel : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool isRefresh READ isRefresh WRITE setIsRefresh NOTIFY isRefreshChanged FINAL)
    Q_PROPERTY(bool isShowIndicator READ isShowIndicator WRITE setIsShowIndicator NOTIFY
                    isShowIndicatorChanged FINAL)
    Q_PROPERTY(bool isRequesting READ isRequesting NOTIFY statusChanged FINAL) // status is requseting
    // The spring that the end of a reload (both flags clearing) animates with.
    Q_PROPERTY(ravix::SpringAnimationData clearAnimation READ clearAnimation CONSTANT FINAL)

public:
    // A failed operation run again by the handler; its own failure is ignored. Holds its screen model
    // by QPointer where it must not keep it alive.
    using Retry = std::function<QCoro::Task<>()>;

    static constexpr std::chrono::milliseconds kDisconnectRetryPause{300};

    explicit ViewModel(QObject* parent = nullptr); // takes AppServices::shared()
    explicit ViewModel(AppServices& services, QObject* parent = nullptr);

    // After a backend request failed with a NetworkError (`error`, when the caller has it): when the
    // current VPN is an OpenVPN tunnel whose provider says it has gone down (disconnected or stop), shows
    // the disconnect popup, disconnects, waits 0.3 s, runs `retry` and closes the popup; otherwise shows
    // the popup of the failure (failurePopup()). Never throws.
    QCoro::Task<> handleErrorAsync(Retry retry = {}, std::optional<NetworkError> error = std::nullopt);
    // The popup that tells a failed request: the certificate's, an answer too large or not the backend's,
    // else the network error's.
    static PopupType::Kind failurePopup(const std::optional<NetworkError>& error);
    // The string table's key of the line that tells the same under a form: "Network_Error_Description" and
    // the like.
    static QString failureDescriptionKey(NetworkError::Cause cause);

    bool isRefresh() const { return m_isRefresh; }
    void setIsRefresh(bool value);
    bool isShowIndicator() const { return m_isShowIndicator; }
    void setIsShowIndicator(bool value);
    APIStatus status() const { return m_status; }
    void setStatus(APIStatus value);
    bool isRequesting() const { return m_status == APIStatus::requseting; }
    static SpringAnimationData clearAnimation() { return SpringAnimationData{0.5, 0.7, 0}; }

    PageModel pageData;

signals:
    void isRefreshChanged();
    void isShowIndicatorChanged();
    void statusChanged();

protected:
    // A list's reload: isRefresh while `load` runs and, with `showIndicator`, the full-screen indicator
    // for at least `minimum` (a wait beside the load; `cancel` ends the wait early, the load still runs
    // to its end). `load` throws nothing.
    QCoro::Task<> refreshWithMinimum(bool showIndicator, std::chrono::milliseconds minimum,
            std::function<QCoro::Task<>()> load, platform::CancellationToken cancel = {});

    AppServices& services;
    AppManager& manager;
    NavigationManager& navigation;
    APIManager& apiManager;
    CoreDataManager& dataManager;
    VPNManager& vpnManager;
    KeyChainManager& keychainManager;
    platform::EventBus& bus;
    platform::Clock& clock;
    platform::Logger logger{"RAVIX", "ViewModel"};

private:
    bool m_isRefresh = false;
    bool m_isShowIndicator = false;
    APIStatus m_status = APIStatus::idle;
};

} // namespace ravix
