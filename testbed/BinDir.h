#pragma once

#include <QCoreApplication>
#include <QString>

namespace ravix::test {

// Where the build puts its executables: RAVIX_BIN_DIR (ctest sets it), else beside the running program.
inline QString binDir()
{
    const QString fromEnvironment = qEnvironmentVariable("RAVIX_BIN_DIR");
    return fromEnvironment.isEmpty() ? QCoreApplication::applicationDirPath() : fromEnvironment;
}

// The build's program `name`.
inline QString binPath(const QString& name)
{
    return binDir() + QLatin1Char('/') + name;
}

} // namespace ravix::test
