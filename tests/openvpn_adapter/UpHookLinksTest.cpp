#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "tests/support/BinDir.h"

namespace ravix::test {
namespace {

// The shared libraries a program names in its dynamic section (what the loader opens at its start).
QStringList neededLibraries(const QString& program)
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("--dynamic"), QStringLiteral("--wide"), program});
    if (!readelf.waitForFinished(30'000) || readelf.exitCode() != 0)
        return {QStringLiteral("readelf failed: ") + QString::fromUtf8(readelf.readAllStandardError())};
    QStringList needed;
    const QRegularExpression line(QStringLiteral(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])"));
    for (auto match = line.globalMatch(QString::fromUtf8(readelf.readAllStandardOutput())); match.hasNext();)
        needed << match.next().captured(1);
    return needed;
}

// openvpn starts the --up hook at every connect, before it reports the tunnel up: it loads no Qt.
TEST(UpHookLinksTest, TheHookNeedsNoQtLibrary)
{
    const QStringList needed = neededLibraries(binPath(QStringLiteral("ravix-openvpn-up")));
    ASSERT_FALSE(needed.isEmpty());
    ASSERT_FALSE(needed.first().startsWith(QStringLiteral("readelf failed"))) << needed.first().toStdString();
    for (const QString& library : needed)
        EXPECT_FALSE(library.startsWith(QStringLiteral("libQt")) || library.startsWith(QStringLiteral("libQCoro"))
                || library.startsWith(QStringLiteral("libicu")))
                << library.toStdString() << " in " << needed.join(QLatin1Char(' ')).toStdString();
}

} // namespace
} // namespace ravix::test
