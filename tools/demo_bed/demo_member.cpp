// The application as the demo's member runs it when nobody sits at a display: `ravix` itself, with its
// command line, which also types the demo member's login into the login screen and presses the button
// once, as a member would. The login comes from RAVIX_DEMO_MEMBER_ID and RAVIX_DEMO_MEMBER_PASSWORD.
// Prints "demo_member: logged in" when the main frame shows, and ends like `ravix` (SIGTERM, SIGINT).
// With RAVIX_DEMO_CONNECT=<service id> it then opens that service's detail and presses Connect once
// (OpenVPN), printing "demo_member: connected <id>" when the detail shows the tunnel up and its clock
// running, or "demo_member: connect failed" when a popup other than the connect popup shows.

#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <optional>

#include "RAVIX/ApplicationMain.h"
#include "RAVIX/core/State/AppManager.h"
#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Root/AppWindow.h"
#include "RAVIX/core/Login/LoginViewModel.h"
#include "RAVIX/core/StartUp/MainApp.h"
#include "RAVIX/core/Navigation/NavigationManager.h"
#include "RAVIX/core/Services/VPNDetailViewModel.h"

Q_IMPORT_QML_PLUGIN(DesignPlugin)
Q_IMPORT_QML_PLUGIN(RAVIXPlugin)

namespace {

QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    for (QQuickItem* child : root->childItems()) {
        if (!child->isVisible())
            continue;
        if (child->objectName() == name)
            return child;
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

void say(const QString& line)
{
    std::printf("demo_member: %s\n", qPrintable(line));
    (void)std::fflush(stdout);
}

// The detail of service `subID`, its Connect pressed once; says how the attempt ended.
void connectOnce(ravix::MainApp& app, const QString& subID)
{
    ravix::AppServices& services = app.services();
    services.navigation.pushNavigation(ravix::Navigation::serviceDetail(subID));
    auto* timer = new QTimer(&app.window());
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, timer,
            [&app, &services, subID, timer, pressed = false]() mutable {
                QQuickItem* screen = findItem(app.window().window()->contentItem(), "serviceDetail");
                auto* model = screen ? qobject_cast<ravix::VPNDetailViewModel*>(
                                      screen->property("viewModel").value<QObject*>())
                                     : nullptr;
                if (!model || model->subID() != subID || !model->hasServiceData())
                    return;
                std::optional<ravix::PopupType> popup;
                if (services.manager.isRootPopup())
                    popup = services.manager.rootPopup().value_or(ravix::PopupType());
                if (!pressed) {
                    if (popup)
                        return;
                    model->selectOpenVPN();
                    model->connectButton();
                    pressed = true;
                    return;
                }
                const bool waiting = popup
                        && (popup->kind() == ravix::PopupType::Kind::connect
                                || popup->kind() == ravix::PopupType::Kind::indicator);
                if (popup && !waiting) {
                    say(QStringLiteral("connect failed (popup %1)").arg(int(popup->kind())));
                    timer->stop();
                } else if (!popup && model->isCurrentVPN()
                        && model->vpnStatus() == ravix::platform::VPNStatus::Connected
                        && !model->connectDate().isEmpty()) {
                    say(QStringLiteral("connected ") + subID);
                    timer->stop();
                }
            });
    timer->start();
}

void logInOnce(ravix::MainApp& app)
{
    auto* timer = new QTimer(&app.window());
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, timer, [&app, timer, pressed = false]() mutable {
        QQuickItem* content = app.window().window()->contentItem();
        if (app.services().manager.rootView() == ravix::RootStatus::navigation
                && findItem(content, "mainFrame")) {
            say(QStringLiteral("logged in"));
            timer->stop();
            const QString subID = qEnvironmentVariable("RAVIX_DEMO_CONNECT");
            if (!subID.isEmpty())
                connectOnce(app, subID);
            return;
        }
        if (pressed)
            return;
        QQuickItem* screen = findItem(content, "login");
        auto* model = screen
                ? qobject_cast<ravix::LoginViewModel*>(screen->property("viewModel").value<QObject*>())
                : nullptr;
        if (!model || app.services().manager.isRootPopup())
            return;
        model->setTextID(qEnvironmentVariable("RAVIX_DEMO_MEMBER_ID"));
        model->setTextPassword(qEnvironmentVariable("RAVIX_DEMO_MEMBER_PASSWORD"));
        model->login();
        pressed = true;
    });
    timer->start();
}

} // namespace

int main(int argc, char* argv[])
{
    return ravix::runApplication(argc, argv, logInOnce);
}
