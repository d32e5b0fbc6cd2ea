#include "QuickFixture.h"

#include "Design/tokens/FontLoader.h"
#include "Design/assets/Localization.h"
#include "Design/text/HtmlTextView.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlError>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace ravix::test {

// Renders every page of Gallery.qml offscreen, in English and in Korean, to
// <build>/artifacts/design-gallery/<page>-<language>.png (or to $RAVIX_GALLERY_DIR) for people to look at.
// Not a pixel comparison: it checks that each page loads and renders something, and that no view refuses
// the plain objects the gallery gives as records. One language per test:
// ctest runs each in a process of its own, so the presets are made in that language.
class Gallery : public testing::TestWithParam<const char*>
{
};

TEST_P(Gallery, RendersEveryPageToPng)
{
    const QString out = qEnvironmentVariable("RAVIX_GALLERY_DIR", QStringLiteral(RAVIX_GALLERY_DIR));
    const QString source = qEnvironmentVariable("RAVIX_GALLERY_QML", QStringLiteral(RAVIX_GALLERY_QML));
    ASSERT_TRUE(QDir().mkpath(out));
    FontLoader::setPrinter([](const QString&) {});
    FontLoader::registerFonts(
            {FontType::pretendardSemiBold, FontType::pretendardMedium, FontType::pretendardRegular});
    FontLoader::setPrinter(nullptr);

    {
        const QString language = QString::fromLatin1(GetParam());
        Localization::setLanguage(language); // the gallery's texts are looked up when it is created
        test::QuickFixture quick;
        // Qt 6.4 refuses a plain object for a property of a record type: the view then draws an empty
        // record, and this warning is the only sign.
        QStringList refused;
        QObject::connect(&quick.engine(), &QQmlEngine::warnings,
                [&refused](const QList<QQmlError>& warnings) {
                    for (const QQmlError& warning : warnings) {
                        if (warning.description().startsWith(QLatin1String("Unable to assign QJSValue")))
                            refused << warning.toString();
                    }
                });
        QQmlComponent component(&quick.engine(), QUrl::fromLocalFile(source));
        std::unique_ptr<QObject> object(component.create());
        ASSERT_NE(object, nullptr) << component.errorString().toStdString();
        auto* gallery = qobject_cast<QQuickItem*>(object.get());
        gallery->setParentItem(quick.window().contentItem());
        const QStringList pages = gallery->property("pages").toStringList();
        ASSERT_FALSE(pages.isEmpty());
        for (int i = 0; i < pages.size(); ++i) {
            gallery->setProperty("page", i);
            quick.window().resize(static_cast<int>(gallery->width()), static_cast<int>(gallery->height()));
            QTest::qWait(120);
            // A notice body is built once another process has parsed it.
            const auto bodies = gallery->findChildren<HtmlTextView*>();
            EXPECT_TRUE(QTest::qWaitFor(
                    [&] {
                        return std::all_of(bodies.begin(), bodies.end(),
                                [](const HtmlTextView* body) { return body->isReady(); });
                    },
                    20000))
                    << pages[i].toStdString();
            QTest::qWait(bodies.isEmpty() ? 0 : 60);
            const QImage image = quick.window().grabWindow();
            ASSERT_FALSE(image.isNull()) << pages[i].toStdString();
            const QString file = QStringLiteral("%1-%2.png").arg(pages[i], language);
            EXPECT_TRUE(image.save(QDir(out).absoluteFilePath(file))) << file.toStdString();
        }
        EXPECT_TRUE(refused.isEmpty()) << refused.join(u'\n').toStdString();
    }
    Localization::setLanguage({});
}

INSTANTIATE_TEST_SUITE_P(Languages, Gallery, testing::Values("en", "ko"),
        [](const auto& info) { return std::string(info.param); });

} // namespace ravix::test
