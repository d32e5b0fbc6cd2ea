/*
 * Backs the main frame: it fixes the member type when the frame appears, turns that type into what
 * the service tab shows, and carries the tab, home page and logout actions to the shared services.
 * It keeps no state of its own; the type and the current tab live in the app manager, whose change
 * signal is passed on as this model's. Logout runs as a detached coroutine that depends on the
 * services alone.
 */
#include "RAVIX/core/Main/MainFrameModel.h"

#include "RAVIX/core/Common/AppInfo.h"
#include "RAVIX/core/State/AppManager.h"
#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Storage/CoreDataManager.h"
#include "RAVIX/core/Navigation/NavigationManager.h"
#include "Utility/Utility.h"
#include "vpn_control/VPNManager.h"

namespace ravix {

MainFrameModel::MainFrameModel(QObject* parent)
    : MainFrameModel(AppServices::shared(), parent)
{
}

MainFrameModel::MainFrameModel(AppServices& services, QObject* parent)
    : QObject(parent)
    , m_services(services)
{
    // serviceContent() is computed at each read, so this relayed signal is what tells QML bindings
    // to read it again.
    connect(&m_services.manager, &AppManager::userMemberTypeChanged, this,
            &MainFrameModel::serviceContentChanged);
}

void MainFrameModel::appear()
{
    const auto stored = m_services.dataManager.fetchUserMemberType();
    m_services.manager.setUserMemberType(
            stored && !stored->empty() ? QString::fromStdString(*stored) : QStringLiteral("sub"));
}

MainFrameModel::ServiceContent MainFrameModel::serviceContent() const
{
    const QString type = m_services.manager.userMemberType();
    if (type == QLatin1String("sub"))
        return ServiceContent::serviceDetail;
    if (type == QLatin1String("main"))
        return ServiceContent::serviceList;
    return ServiceContent::none;
}

void MainFrameModel::selectTab(Tab tab)
{
    m_services.navigation.popToRoot();
    m_services.manager.setCurrentTab(tab);
    m_services.manager.setIsShowScrollUp(false);
}

void MainFrameModel::openHomepage()
{
    Utility::openURL(webURL());
}

void MainFrameModel::askLogout()
{
    // The popup's answer can come after this model is gone, so the services are captured instead
    // of `this`. The inner coroutine takes them as a parameter because captures would die with the
    // temporary lambda at its first suspension.
    AppServices* services = &m_services;
    m_services.manager.showPopup(PopupType::logout([services](bool confirmed) {
        if (!confirmed)
            return;
        // Nobody awaits it; it outlives the menu, which goes with the main frame.
        [](AppServices* services) -> QCoro::Task<> {
            // The disconnect takes seconds: the card says what the member waits for. With no tunnel
            // recorded there is nothing to disconnect: the bare busy popup.
            services->manager.showPopup(services->vpnManager.current
                            ? PopupType::plain(PopupType::Kind::disconnect)
                            : PopupType());
            co_await services->vpnManager.disconnect();
            services->navigation.popToRoot();
            services->manager.logout();
            services->manager.showPopup(std::nullopt);
        }(services);
    }));
}

} // namespace ravix
