#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace ravix::platform {

// The desktop's network settings: the first settings program of a known desktop that is installed,
// the current desktop's (XDG_CURRENT_DESKTOP) before the others.
class NetworkSettings
{
public:
    struct Command
    {
        QString program; // absolute path, found on PATH
        QStringList arguments;
    };

    // What open() would start; nothing when no such program is installed.
    static std::optional<Command> find();
    // Starts it, detached from this process, without a shell. False when none is installed or it
    // cannot be started.
    static bool open();
};

} // namespace ravix::platform
