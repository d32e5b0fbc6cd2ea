/*
 * Turns QML source into items living in a shown window, and inspects them. The constructor waits
 * for the window to be exposed before a test adds anything; create then compiles, parents and
 * settles an item, which findPart and rectIn can examine.
 */
#include "QuickFixture.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// A statically linked QML module has to be referenced like this, or `import Design` finds no
// types.
Q_IMPORT_QML_PLUGIN(DesignPlugin)

namespace ravix::test {

QuickFixture::QuickFixture()
    : m_window(std::make_unique<QQuickWindow>())
{
    m_engine.addImportPath(QStringLiteral("qrc:/")); // Qt 6.4 keeps a static module's qmldir at qrc:/<URI>/
    m_window->resize(600, 600);
    m_window->setColor(Qt::white);
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        qWarning("the offscreen window was not exposed");
}

// Members go in reverse order of declaration, so the window and its items are destroyed before the
// engine.
QuickFixture::~QuickFixture() = default;

QQuickItem* QuickFixture::create(const QString& qml, const QVariantMap& properties)
{
    QQmlComponent component(&m_engine);
    component.setData(qml.toUtf8(), QUrl(QStringLiteral("qrc:/test/Inline.qml")));
    // Initial properties are set before creation completes, which lets a body declare required
    // ones.
    QObject* object = component.isReady() ? component.createWithInitialProperties(properties) : nullptr;
    if (!object) {
        for (const auto& error : component.errors())
            qWarning().noquote() << error.toString();
        return nullptr;
    }
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        delete object;
        return nullptr;
    }
    // The parent item puts it in the scene; the QObject parent owns and deletes it.
    item->setParentItem(m_window->contentItem());
    item->setParent(m_window->contentItem());
    settle();
    return item;
}

QObject* QuickFixture::findPart(QQuickItem* root, const QString& objectName)
{
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children) {
        if (child->objectName() == objectName)
            return child;
    }
    // Direct children were all compared first, so a near match wins over a deeper one in an
    // earlier sibling.
    for (QQuickItem* child : children) {
        if (QObject* found = findPart(child, objectName))
            return found;
    }
    return root->findChild<QObject*>(objectName);
}

QRectF QuickFixture::rectIn(QQuickItem* item, QQuickItem* root)
{
    return item->mapRectToItem(root, QRectF(0, 0, item->width(), item->height()));
}

void QuickFixture::settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(10);
    }
}

} // namespace ravix::test
