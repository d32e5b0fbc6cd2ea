/*
 * Keeps two lists in step, the screens now on the stack and the record of pushes, and signals each
 * change so that the QML view can follow. Popups take another way: they are posted on the event
 * bus and touch neither list.
 */
#include "RAVIX/core/Navigation/NavigationManager.h"

#include <QJSEngine>

#include "RAVIX/core/Common/AppServices.h"
#include "Utility/NotificationNames.h"
#include "platform/events/EventBus.h"

namespace ravix {

NavigationManager* NavigationManager::create(QQmlEngine*, QJSEngine*)
{
    NavigationManager* instance = &AppServices::shared().navigation;
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership); // the process owns it, not QML
    return instance;
}

NavigationManager::NavigationManager(platform::EventBus& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
{
}

std::optional<Navigation> NavigationManager::lastHistory() const
{
    if (m_history.isEmpty())
        return std::nullopt;
    return m_history.last();
}

void NavigationManager::pushNavigation(const Navigation& destination)
{
    // Listeners of pathChanged run before the history has grown, so lastHistory() still gives them
    // the previous entry.
    m_path.append(destination);
    emit pathChanged();
    m_history.append(destination);
    emit historyChanged();
}

void NavigationManager::popNavigation()
{
    if (m_path.isEmpty())
        return;
    m_path.removeLast();
    emit pathChanged();
    // The history can be shorter only when the view pushed by itself; then it has nothing to lose.
    if (!m_history.isEmpty()) {
        m_history.removeLast();
        emit historyChanged();
    }
}

void NavigationManager::popToRoot()
{
    // Each list is tested by itself, since popFromView() can leave the path empty while the
    // history still holds entries.
    if (!m_path.isEmpty()) {
        m_path.clear();
        emit pathChanged();
    }
    if (!m_history.isEmpty()) {
        m_history.clear();
        emit historyChanged();
    }
}

void NavigationManager::popFromView()
{
    if (m_path.isEmpty())
        return;
    // After pushes of A and B this leaves the path [A] and the history [A, B], so lastHistory()
    // still gives B.
    m_path.removeLast();
    emit pathChanged();
}

void NavigationManager::pushPopup(const std::optional<PopupType>& popup)
{
    // No popup travels as an invalid QVariant, which a receiver can tell from a real one.
    m_bus.post(QString::fromLatin1(NotificationName::pushPopup),
            popup ? QVariant::fromValue(*popup) : QVariant());
}

QVariantList NavigationManager::pathList() const
{
    QVariantList list;
    list.reserve(m_path.size());
    for (const Navigation& destination : m_path)
        list.append(QVariant::fromValue(destination));
    return list;
}

} // namespace ravix
