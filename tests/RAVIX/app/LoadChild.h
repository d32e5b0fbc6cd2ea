#pragma once

// What the load children (programs RavixProcessTest runs) share: whether a library is in the process and
// one "name=<0|1>" line of report.

#include <QFile>

#include <cstdio>

namespace ravix::test {

inline bool libraryMapped(const char* fileName)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(fileName);
}

inline void reportFlag(const char* what, bool value)
{
    std::printf("%s=%d\n", what, value ? 1 : 0);
    (void)std::fflush(stdout);
}

} // namespace ravix::test
