#pragma once

// What the start-up benchmark and its reference both read of their own process.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <ctime>
#include <utility>

namespace ravix::bench {

inline double clockMs(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// "Rss" and "Pss" of /proc/self/smaps_rollup, in KiB.
inline std::pair<long, long> memoryKiB()
{
    QFile file(QStringLiteral("/proc/self/smaps_rollup"));
    long rss = -1;
    long pss = -1;
    if (!file.open(QIODevice::ReadOnly))
        return {rss, pss};
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2 && words[0] == "Rss:")
            rss = words[1].toLong();
        else if (words.size() >= 2 && words[0] == "Pss:")
            pss = words[1].toLong();
    }
    return {rss, pss};
}

} // namespace ravix::bench
