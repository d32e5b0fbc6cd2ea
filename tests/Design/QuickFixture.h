#pragma once

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace ravix::test {

// An offscreen window in which a test creates QML items from source text (with `import Design`), sets their
// properties from C++ (records as QVariant) and finds their parts by objectName.
class QuickFixture
{
public:
    QuickFixture();
    ~QuickFixture();

    // Creates the item described by `qml` inside the window's content item; nullptr (and the errors printed)
    // when it does not load.
    QQuickItem* create(const QString& qml, const QVariantMap& properties = {});
    // The first object named `objectName` under `root`: among its visual children (which include items that
    // a Repeater made), then among its QObject children.
    template <typename T = QQuickItem>
    static T* part(QQuickItem* root, const char* objectName)
    {
        return qobject_cast<T*>(findPart(root, QString::fromLatin1(objectName)));
    }
    static QObject* findPart(QQuickItem* root, const QString& objectName);
    static QRectF rectIn(QQuickItem* item, QQuickItem* root); // the item's rectangle in root's coordinates

    QQuickWindow& window() { return *m_window; }
    QQmlEngine& engine() { return m_engine; }
    void settle(); // lets bindings, polishing and animations start

private:
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

} // namespace ravix::test
