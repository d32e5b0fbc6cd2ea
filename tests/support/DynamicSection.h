#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace ravix::test {

// The shared libraries a program names in its dynamic section (what the loader opens at its start);
// one entry "readelf failed: ..." when it cannot be read.
inline QStringList neededLibraries(const QString& program)
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"),
            {QStringLiteral("--dynamic"), QStringLiteral("--wide"), program});
    if (!readelf.waitForFinished(-1) || readelf.exitCode() != 0)
        return {QStringLiteral("readelf failed: ") + QString::fromUtf8(readelf.readAllStandardError())};
    QStringList needed;
    const QRegularExpression line(QStringLiteral(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])"));
    for (auto match = line.globalMatch(QString::fromUtf8(readelf.readAllStandardOutput())); match.hasNext();)
        needed << match.next().captured(1);
    return needed;
}

} // namespace ravix::test
