#pragma once

#include <QString>
#include <QStringList>

namespace ravix::platform {

// ravix-netd's administrator verbs, spoken to the running daemon over its socket as the caller:
//   list        every member's tunnel profiles (root) with owner, id, status and name
//   stop ID     stops the tunnel of profile ID (root: of any member)
//   remove ID   removes profile ID and stops its tunnel (root: of any member)
// Prints the outcome; returns the process's exit status (0 done, 1 refused or failed, 2 bad use).
int runNetdAdminCommand(const QString& socketPath, const QStringList& arguments);

} // namespace ravix::platform
