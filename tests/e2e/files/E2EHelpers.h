#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

#include <gtest/gtest.h>

#include "testbed/BinDir.h"

#include <unistd.h>

namespace ravix::test {

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program with an argument list (no shell) and waits for its end.
inline Run run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(-1)) {
        result.err = QStringLiteral("did not start: ") + program;
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    result.err = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return result;
}

// The probe is built beside the test program.
inline QString probePath()
{
    return ravix::test::binPath(QStringLiteral("ravix-wire-probe"));
}

// A network namespace that exists while the object lives (removed also when the test fails).
class NetworkNamespace
{
public:
    explicit NetworkNamespace(QString name)
        : m_name(std::move(name))
    {
        run("ip", {"netns", "del", m_name}); // a leftover of an aborted run
        const Run added = run("ip", {"netns", "add", m_name});
        m_ok = added.exitCode == 0;
        m_error = added.err;
    }
    ~NetworkNamespace() { run("ip", {"netns", "del", m_name}); }
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool ok() const { return m_ok; }
    const QString& error() const { return m_error; }
    const QString& name() const { return m_name; }

    // Runs `program` inside the namespace (with a sysfs of the namespace's own).
    Run exec(const QString& program, const QStringList& arguments) const
    {
        return run("ip", QStringList{"netns", "exec", m_name, program} + arguments);
    }

private:
    QString m_name;
    bool m_ok = false;
    QString m_error;
};

// An unprivileged user that exists while the object lives.
class ThrowawayUser
{
public:
    explicit ThrowawayUser(QString name)
        : m_name(std::move(name))
    {
        run("userdel", {m_name});
        const Run added =
                run("useradd", {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", m_name});
        m_ok = added.exitCode == 0;
        m_error = added.err;
        if (m_ok)
            m_uid = run("id", {"-u", m_name}).out.toUInt();
    }
    ~ThrowawayUser()
    {
        if (m_ok)
            run("userdel", {m_name});
    }
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;

    bool ok() const { return m_ok; }
    const QString& error() const { return m_error; }
    const QString& name() const { return m_name; }
    uid_t uid() const { return m_uid; }

    // The argument list that runs `program` as this user.
    QStringList as(const QString& program, const QStringList& arguments) const
    {
        return QStringList{"-u", m_name, "--", program} + arguments;
    }

private:
    QString m_name;
    bool m_ok = false;
    QString m_error;
    uid_t m_uid = 0;
};

inline QString uniqueSuffix()
{
    return QString::number(::getpid());
}

} // namespace ravix::test
