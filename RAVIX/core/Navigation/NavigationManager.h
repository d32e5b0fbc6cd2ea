#pragma once

#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QVariantList>

#include <optional>

#include "RAVIX/core/Navigation/NavigationValues.h"
#include "RAVIX/core/Popup/PopupType.h"

namespace ravix {

namespace platform {
class EventBus;
}

// The window's navigation stack: `path`, the screens pushed above a stack's root, which the QML stack
// view mirrors, and `history`, every screen pushed through pushNavigation() in push order. A push or
// pop through this object changes both; the member going back in the stack view shortens `path` only.
// Main thread only.
class NavigationManager : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList path READ pathList NOTIFY pathChanged FINAL)
    Q_PROPERTY(int depth READ depth NOTIFY pathChanged FINAL)

public:
    // The instance of the installed AppServices, for QML.
    static NavigationManager* create(QQmlEngine* engine, QJSEngine* script);

    explicit NavigationManager(platform::EventBus& bus, QObject* parent = nullptr);

    const QList<Navigation>& path() const { return m_path; }
    const QList<Navigation>& history() const { return m_history; }
    std::optional<Navigation> lastHistory() const;

    // Appends to `path`, then to `history`.
    void pushNavigation(const Navigation& destination);
    // Removes the last element of `path` and then of `history`; nothing when `path` is empty.
    Q_INVOKABLE void popNavigation();
    // Both lists empty.
    Q_INVOKABLE void popToRoot();
    // Posts "Push_Popup" with the popup, or without an object for none.
    void pushPopup(const std::optional<PopupType>& popup);

    // The stack view went back by itself (the title bar's back button): `path` loses its last
    // element, `history` stays.
    Q_INVOKABLE void popFromView();

    QVariantList pathList() const;
    int depth() const { return static_cast<int>(m_path.size()); }

signals:
    void pathChanged();
    void historyChanged();

private:
    platform::EventBus& m_bus;
    QList<Navigation> m_path;
    QList<Navigation> m_history;
};

} // namespace ravix
