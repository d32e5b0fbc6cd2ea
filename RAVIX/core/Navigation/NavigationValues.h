#pragma once

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

namespace ravix {

// Where the window is: the root screen, the main frame's tab and the screens pushed on a navigation
// stack. Also for QML (`Screens.RootStatus.login`, `Screens.Tab.notice`).
namespace Screens {
Q_NAMESPACE
QML_NAMED_ELEMENT(Screens)
Q_CLASSINFO("RegisterEnumClassesUnscoped", "false") // Tab.setting and NavigationKind.setting

// The root screen the window shows.
enum class RootStatus { splash, login, navigation };
Q_ENUM_NS(RootStatus)

// The tabs of the main frame; `connect` shows the services.
enum class Tab { connect, notice, setting };
Q_ENUM_NS(Tab)

// The cases of a pushed screen, in their order (the order also feeds the hash).
enum class NavigationKind { serviceList, serviceDetail, noticeList, noticeDetail, setting };
Q_ENUM_NS(NavigationKind)

} // namespace Screens

using Screens::NavigationKind;
using Screens::RootStatus;
using Screens::Tab;

inline constexpr std::array<Tab, 3> allTabs{Tab::connect, Tab::notice, Tab::setting};

// A screen pushed on a navigation stack: the case and, for the two detail screens, its payload.
// Equal when the case and the payload of that case are equal; the payload of another case is ignored.
class Navigation
{
    Q_GADGET
    QML_VALUE_TYPE(navigation)
    Q_PROPERTY(ravix::Screens::NavigationKind kind READ kind CONSTANT FINAL)
    Q_PROPERTY(QString subID READ subID CONSTANT FINAL) // serviceDetail: the service identifier
    Q_PROPERTY(qint64 no READ no CONSTANT FINAL)        // noticeDetail: the notice number
    // The same in decimal: a QML number rounds one above 2^53.
    Q_PROPERTY(QString noText READ noText CONSTANT FINAL)

public:
    Navigation() = default;

    static Navigation serviceList() { return Navigation(NavigationKind::serviceList); }
    static Navigation serviceDetail(QString subID)
    {
        return Navigation(NavigationKind::serviceDetail, std::move(subID));
    }
    static Navigation noticeList() { return Navigation(NavigationKind::noticeList); }
    static Navigation noticeDetail(qint64 no) { return Navigation(NavigationKind::noticeDetail, {}, no); }
    static Navigation setting() { return Navigation(NavigationKind::setting); }

    NavigationKind kind() const { return m_kind; }
    QString subID() const { return m_subID; }
    qint64 no() const { return m_no; }
    QString noText() const { return QString::number(m_no); }

    friend bool operator==(const Navigation& a, const Navigation& b)
    {
        if (a.m_kind != b.m_kind)
            return false;
        switch (a.m_kind) {
        case NavigationKind::serviceDetail:
            return a.m_subID == b.m_subID;
        case NavigationKind::noticeDetail:
            return a.m_no == b.m_no;
        default:
            return true;
        }
    }

    // The case's position first, then the payload of that case.
    friend size_t qHash(const Navigation& value, size_t seed = 0)
    {
        seed = qHashMulti(seed, static_cast<std::size_t>(value.m_kind));
        switch (value.m_kind) {
        case NavigationKind::serviceDetail:
            return qHashMulti(seed, value.m_subID);
        case NavigationKind::noticeDetail:
            return qHashMulti(seed, value.m_no);
        default:
            return seed;
        }
    }

private:
    explicit Navigation(NavigationKind kind, QString subID = {}, qint64 no = 0)
        : m_kind(kind)
        , m_subID(std::move(subID))
        , m_no(no)
    {
    }

    NavigationKind m_kind = NavigationKind::serviceList;
    QString m_subID;
    qint64 m_no = 0;
};

} // namespace ravix

Q_DECLARE_METATYPE(ravix::Navigation)
