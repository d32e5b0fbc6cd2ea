#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

#include "testbed/BinDir.h"

namespace ravix::test {

// Small helpers of the end-to-end fixtures: commands, files, the build's programs.

struct CommandResult
{
    int exitCode = -1; // -1: did not start, crashed or timed out
    QString output;    // stdout and stderr together
};

// Runs a program with an argument list (no shell) and waits for it; kills it after `timeoutMs`.
CommandResult run(const QString& program, const QStringList& arguments, int timeoutMs = 60'000);

QString readFile(const QString& path); // empty when unreadable
// Replaces the file; `permissions` are set when given.
bool writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions = {});

// Runs the event loop until `done` holds; false when `timeoutMs` passed first.
bool waitFor(const std::function<bool()>& done, int timeoutMs);

// SIGTERM to the process, SIGKILL when it has not ended after `graceMs`.
void stopProcess(QProcess& process, int graceMs = 8000);

// Processes anywhere on the machine whose command line names `text`.
int processesMentioning(const QString& text);

// Processes inside network namespace `netns` whose command name (comm) is `name`: their ids, their number.
std::vector<qint64> pidsInNamespace(const QString& netns, const QString& name);
int processesInNamespace(const QString& netns, const QString& name);

// Who a process runs as, from /proc/<pid>/status: the "Uid", "Gid", "Groups", "CapEff", "CapPrm", "CapInh",
// "CapBnd", "CapAmb", "NoNewPrivs" and "Seccomp" lines (the text after the colon, blanks made single); empty
// when gone.
std::map<QString, QString> processCredentials(qint64 pid);
// The same lines from the text of a status file a process saved of itself.
std::map<QString, QString> credentialsFromStatus(const QString& status);

} // namespace ravix::test
