#pragma once

#include <QObject>
#include <QQmlEngine>

#include "RAVIX/core/Navigation/NavigationValues.h"

namespace ravix {

struct AppServices;

// The main frame and its side menu: the member type the service tab is chosen by, the tab buttons,
// the home page and the logout question.
class MainFrameModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ravix::MainFrameModel::ServiceContent serviceContent READ serviceContent NOTIFY
                    serviceContentChanged FINAL)

public:
    // What the service tab shows for the member type: the one service's detail ("sub"), the service list
    // ("main"), or nothing for any other type.
    enum class ServiceContent { none, serviceDetail, serviceList };
    Q_ENUM(ServiceContent)

    explicit MainFrameModel(QObject* parent = nullptr);
    explicit MainFrameModel(AppServices& services, QObject* parent = nullptr);

    // The main frame was shown: the member type from the store, "sub" when none or empty is stored.
    Q_INVOKABLE void appear();
    // A tab button: back to the stack's root, then the tab (also when it is already current).
    Q_INVOKABLE void selectTab(ravix::Screens::Tab tab);
    Q_INVOKABLE void openHomepage();
    // The logout button: asks; on "OK" disconnects and logs out behind the busy popup.
    Q_INVOKABLE void askLogout();

    ServiceContent serviceContent() const;

signals:
    void serviceContentChanged();

private:
    AppServices& m_services;
};

} // namespace ravix
