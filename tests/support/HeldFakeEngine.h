#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <optional>

namespace ravix::test {

// A stand-in for openvpn that stays in its slow phase until the test lets it go: run number n (1, 2,
// ...) records its pid, reads its options on its standard input to their end (as openvpn does with
// "--config stdin"), then waits, never opening its management socket, until release(n). It notes
// each SIGTERM and goes on waiting, so an engine being stopped stays alive until it is released or
// killed. Whatever happens to it, its state is read from files, never from the clock.
class HeldFakeEngine
{
public:
    HeldFakeEngine()
    {
        const QString script = QStringLiteral(
                "#!/bin/sh\n"
                "d=$(dirname \"$0\")\n"
                "n=1\n"
                "[ -e \"$d/started\" ] && n=$(($(wc -l < \"$d/started\") + 1))\n"
                "trap 'echo \"term $n\" >> \"$d/signals\"' TERM\n" // before anyone knows it runs
                "echo $$ >> \"$d/started\"\n"
                "cat > \"$d/options-$n.part\" && mv \"$d/options-$n.part\" \"$d/options-$n\"\n"
                "while [ ! -e \"$d/release-$n\" ]; do sleep 0.01; done\n"
                "echo \"fake engine $n: error: released\"\n"
                "exit 3\n");
        QFile file(program());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script.toUtf8());
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString program() const { return m_dir.filePath(QStringLiteral("openvpn")); }
    QString runtimeDirectory() const { return m_dir.path(); }

    // The pids of the runs so far, in order.
    QList<qint64> started() const
    {
        QList<qint64> pids;
        for (const QString& line : lines(QStringLiteral("started")))
            pids.append(line.toLongLong());
        return pids;
    }
    // The options run n read to their end; nothing while it still reads them (or never did).
    std::optional<QByteArray> options(int n) const
    {
        QFile file(m_dir.filePath(QStringLiteral("options-%1").arg(n)));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }
    // "term <n>" for every SIGTERM that run n took.
    QStringList signalsTaken() const { return lines(QStringLiteral("signals")); }

    // Run n is alive and still in its slow phase: not released, not killed, not reaped.
    bool isHeld(int n) const
    {
        const auto pids = started();
        if (n < 1 || n > pids.size() || QFile::exists(releaseFile(n)))
            return false;
        return ::kill(static_cast<pid_t>(pids.at(n - 1)), 0) == 0;
    }

    void release(int n)
    {
        QFile file(releaseFile(n));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    }

private:
    QString releaseFile(int n) const { return m_dir.filePath(QStringLiteral("release-%1").arg(n)); }

    QStringList lines(const QString& name) const
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QTemporaryDir m_dir;
};

} // namespace ravix::test
