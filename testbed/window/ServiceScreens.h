#pragma once

#include <QQuickItem>
#include <QString>

#include "RAVIX/core/Services/VPNDetailViewModel.h"
#include "testbed/window/WindowDriver.h"

namespace ravix::test {

// What the service screens show, found in a window's items. Texts are compared and given as the member
// reads them: without the marks that set a backend's name apart for bidirectional text.
struct ServiceScreens
{
    static QString read(QString text) { return text.remove(QChar(0x2068)).remove(QChar(0x2069)); }

    // The list row that shows `subID`: a current or active one, or also an ended one.
    static QQuickItem* row(QQuickItem* root, const QString& subID, bool alsoEnded = true)
    {
        for (const char* kind : {"currentRow", "activeRow", "endedRow"}) {
            if (!alsoEnded && QLatin1String(kind) == QLatin1String("endedRow"))
                continue;
            QQuickItem* found =
                    test::WindowDriver::findWhere(root, QString::fromLatin1(kind), [&](QQuickItem* item) {
                        QQuickItem* title = test::WindowDriver::findIn(item, QStringLiteral("title"));
                        return title && read(title->property("text").toString()) == subID;
                    });
            if (found)
                return found;
        }
        return nullptr;
    }

    // The screen model of the service detail on show, or nullptr.
    static VPNDetailViewModel* detail(QQuickItem* root)
    {
        QQuickItem* screen = test::WindowDriver::findIn(root, QStringLiteral("serviceDetail"));
        return screen ? qobject_cast<VPNDetailViewModel*>(screen->property("viewModel").value<QObject*>())
                      : nullptr;
    }

    // The value text of the service card's row `key` ("IP", "Connect_Time", ...); "" when there is none.
    static QString cardValue(QQuickItem* root, const QString& key)
    {
        QQuickItem* cardRow = test::WindowDriver::findIn(root, QStringLiteral("row_") + key);
        QQuickItem* value = cardRow ? test::WindowDriver::findIn(cardRow, QStringLiteral("value")) : nullptr;
        return value ? read(value->property("text").toString()) : QString();
    }
};

} // namespace ravix::test
