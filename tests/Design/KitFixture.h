/*
 * Base for tests that load the kit's QML. Fonts are registered once per suite, while each test
 * gets its own engine and window through a fresh `quick`. A test builds an item with make, then
 * looks up, measures or clicks its parts. A failed load or lookup is recorded as a non-fatal
 * failure and still returns null, so stopping the test takes an ASSERT.
 */
#pragma once

#include "QtPrinters.h"
#include "QuickFixture.h"

#include "Design/tokens/FontLoader.h"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

namespace ravix::test {

// A QuickFixture with the kit's fonts registered, items made from QML bodies (`import QtQuick`,
// `QtQuick.Layouts` and `Design` in front) and clicks on parts by objectName.
class KitFixture : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        FontLoader::setPrinter([](const QString&) {});
        FontLoader::registerFonts(
                {FontType::pretendardSemiBold, FontType::pretendardMedium, FontType::pretendardRegular});
        FontLoader::setPrinter(nullptr);
    }

    QQuickItem* make(const QString& body, const QVariantMap& properties = {})
    {
        QQuickItem* item =
                quick.create("import QtQuick\nimport QtQuick.Layouts\nimport Design\n" + body, properties);
        EXPECT_NE(item, nullptr) << body.toStdString();
        return item;
    }

    QQuickItem* part(QQuickItem* root, const char* objectName)
    {
        QQuickItem* found = QuickFixture::part(root, objectName);
        EXPECT_NE(found, nullptr) << objectName;
        return found;
    }

    QRectF rect(QQuickItem* item, QQuickItem* root) { return QuickFixture::rectIn(item, root); }

    QPoint centreOf(QQuickItem* item) const
    {
        // The click goes to the window, so the point must be in scene coordinates: a 20 by 10 item
        // placed at (5, 5) gives (15, 10).
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    void click(QQuickItem* item)
    {
        QTest::mouseClick(&quick.window(), Qt::LeftButton, {}, centreOf(item));
        quick.settle();
    }

    QuickFixture quick;
};

} // namespace ravix::test
