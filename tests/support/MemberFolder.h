#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace ravix::test {

// How a member may have one of the application's folders.
struct MemberFolder
{
    mode_t mode = 0;         // of the folder the path leads to; 0: nothing there yet
    bool link = false;       // the path is a link to a folder kept elsewhere
    bool otherOwner = false; // the folder is nobody's (needs root)

    static constexpr uid_t kNobody = 65534;

    bool needsRoot() const { return otherOwner; }

    // Puts this layout at `path` (the folder above it is made); a link leads to `elsewhere`. Returns
    // the folder the path leads to.
    QString plant(const QString& path, const QString& elsewhere) const
    {
        QString target = link ? elsewhere : path;
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        if (mode) {
            EXPECT_TRUE(QDir().mkpath(target));
            EXPECT_EQ(::chmod(QFile::encodeName(target).constData(), mode), 0);
            if (otherOwner) {
                EXPECT_EQ(::chown(QFile::encodeName(target).constData(), kNobody, kNobody), 0);
            }
        }
        if (link) {
            EXPECT_TRUE(QFile::link(target, path));
        }
        return target;
    }
};

// The permission bits of what `path` leads to; 0 when nothing is there.
inline mode_t modeOf(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace ravix::test
