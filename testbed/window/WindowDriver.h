#pragma once

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>

namespace ravix::test {

// Drives a Qt Quick window as a member would: finds visible items by objectName, clicks their centre,
// types into the focused field and saves what the window shows.
class WindowDriver
{
public:
    explicit WindowDriver(QQuickWindow* window = nullptr)
        : m_window(window)
    {
    }

    void setWindow(QQuickWindow* window) { m_window = window; }
    QQuickWindow* window() const { return m_window; }

    static void settle(int ms = 60) { QTest::qWait(ms); }

    // The first visible item named `name` in the window, or nullptr.
    QQuickItem* find(const QString& name) const
    {
        return m_window ? findIn(m_window->contentItem(), name) : nullptr;
    }

    static QQuickItem* findIn(QQuickItem* root, const QString& name)
    {
        return findWhere(root, name, [](QQuickItem*) { return true; });
    }

    // The first visible item under `root` named `name` for which `match` holds, or nullptr.
    static QQuickItem* findWhere(QQuickItem* root, const QString& name,
            const std::function<bool(QQuickItem*)>& match)
    {
        for (QQuickItem* child : root->childItems()) {
            if (!child->isVisible())
                continue;
            if (child->objectName() == name && match(child))
                return child;
            if (QQuickItem* found = findWhere(child, name, match))
                return found;
        }
        return nullptr;
    }

    // A navigation stack (an item named "stack") under `root` is moving a page in or out.
    static bool anyStackBusy(QQuickItem* root)
    {
        for (QQuickItem* child : root->childItems()) {
            if ((child->objectName() == "stack" && child->property("busy").toBool()) || anyStackBusy(child))
                return true;
        }
        return false;
    }

    // A left click in the middle of `item`; false when there is no item.
    bool clickItem(QQuickItem* item)
    {
        if (!item || !m_window)
            return false;
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(m_window, Qt::LeftButton, {}, centre);
        settle();
        return true;
    }

    bool click(const QString& name) { return clickItem(find(name)); }

    // Types `text` (ASCII) into the focused field, key by key.
    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(m_window, c.toLatin1());
        settle();
    }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(m_window, key, modifiers);
        settle();
    }

    // The window as it is now, once animations have run.
    QImage grab()
    {
        QTest::qWait(320);
        return m_window->grabWindow();
    }

    // The same, saved as `<folder>/<file>`; false on failure.
    bool screenshot(const QString& folder, const QString& file)
    {
        const QImage image = grab();
        QDir().mkpath(folder);
        return !image.isNull() && image.save(QDir(folder).absoluteFilePath(file));
    }

private:
    QQuickWindow* m_window;
};

} // namespace ravix::test
