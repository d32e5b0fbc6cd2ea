#pragma once

#include <QDir>
#include <QString>

#include "testbed/hosts/E2ECommands.h"

namespace ravix::test {

// The Debian package of this build's install rules, made by cpack into `folder`: its path, or empty with
// cpack's output in `why`.
inline QString buildPackage(const QString& folder, QString& why)
{
    const auto made = run(qEnvironmentVariable("RAVIX_CPACK"),
            {"-G", "DEB", "--config", qEnvironmentVariable("RAVIX_BUILD_ROOT") + "/CPackConfig.cmake", "-B",
                    folder},
            180'000);
    const auto debs = QDir(folder).entryList({"ravix_*.deb"}, QDir::Files);
    if (made.exitCode != 0 || debs.size() != 1) {
        why = made.output;
        return {};
    }
    return QDir(folder).filePath(debs.first());
}

} // namespace ravix::test
