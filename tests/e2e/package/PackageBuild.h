#pragma once

#include <QDir>
#include <QString>

#include "testbed/hosts/E2ECommands.h"

namespace ravix::test {

// The Debian package of this build's install rules, made by cpack into `folder`: its path, or empty with
// cpack's output in `why`. `withLibraryDepends` false leaves out the libraries' dependencies, whose
// search (dpkg-shlibdeps) takes most of cpack's time, for a machine that has them all.
inline QString buildPackage(const QString& folder, QString& why, bool withLibraryDepends = true)
{
    QStringList arguments{"-G", "DEB", "--config",
            qEnvironmentVariable("RAVIX_BUILD_ROOT") + "/CPackConfig.cmake", "-B", folder};
    if (!withLibraryDepends)
        arguments << "-D"
                  << "CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF";
    const auto made = run(qEnvironmentVariable("RAVIX_CPACK"), arguments, 180'000);
    const auto debs = QDir(folder).entryList({"ravix_*.deb"}, QDir::Files);
    if (made.exitCode != 0 || debs.size() != 1) {
        why = made.output;
        return {};
    }
    return QDir(folder).filePath(debs.first());
}

} // namespace ravix::test
