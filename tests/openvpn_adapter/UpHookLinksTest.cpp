#include <gtest/gtest.h>

#include "testbed/BinDir.h"
#include "tests/support/DynamicSection.h"

namespace ravix::test {
namespace {

// openvpn starts the --up hook at every connect, before it reports the tunnel up: it loads no Qt. The plain
// build links it whole (it needs no library at all); the sanitizer build loads the C and C++ runtimes.
TEST(UpHookLinksTest, TheHookNeedsNoQtLibrary)
{
    const QStringList needed = neededLibraries(binPath(QStringLiteral("ravix-openvpn-up")));
    ASSERT_FALSE(!needed.isEmpty() && needed.first().startsWith(QStringLiteral("readelf failed")))
            << needed.first().toStdString();
    for (const QString& library : needed)
        EXPECT_FALSE(library.startsWith(QStringLiteral("libQt"))
                || library.startsWith(QStringLiteral("libQCoro"))
                || library.startsWith(QStringLiteral("libicu")))
                << library.toStdString() << " in " << needed.join(QLatin1Char(' ')).toStdString();
}

} // namespace
} // namespace ravix::test
