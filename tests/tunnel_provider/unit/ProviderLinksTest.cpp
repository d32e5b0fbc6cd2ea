#include <gtest/gtest.h>

#include "testbed/BinDir.h"
#include "tests/support/DynamicSection.h"

namespace ravix::test {
namespace {

// netd starts the provider at every connect, and the connect waits for its first answer: it loads
// what it uses and no more. Its journal entries go out without the systemd library (and the five
// libraries that one loads), it shows nothing, it reads the routes without libnl and awaits its replies
// without QCoro's network library.
TEST(ProviderLinksTest, TheProviderNeedsNoJournalOrGuiLibrary)
{
    const QStringList needed = neededLibraries(binPath(QStringLiteral("ravix-tunnel")));
    ASSERT_FALSE(needed.isEmpty());
    ASSERT_FALSE(needed.first().startsWith(QStringLiteral("readelf failed"))) << needed.first().toStdString();
    const QStringList unwanted{QStringLiteral("libsystemd"), QStringLiteral("libQt6Gui"),
            QStringLiteral("libQt6Qml"), QStringLiteral("libQt6Quick"), QStringLiteral("libQt6Widgets"),
            QStringLiteral("libQt6WebEngine"), QStringLiteral("libQt6Sql"), QStringLiteral("libQt6DBus"),
            QStringLiteral("libnl"), QStringLiteral("libQCoro6Network")};
    for (const QString& library : needed) {
        for (const QString& prefix : unwanted)
            EXPECT_FALSE(library.startsWith(prefix))
                    << library.toStdString() << " in " << needed.join(QLatin1Char(' ')).toStdString();
    }
}

} // namespace
} // namespace ravix::test
