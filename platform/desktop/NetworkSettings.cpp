/*
 * Looks for each program of a fixed table on PATH and starts the best one found. Nothing is
 * remembered between calls, so a program installed meanwhile is seen by the next one.
 */
#include "platform/desktop/NetworkSettings.h"

#include <QProcess>
#include <QStandardPaths>

namespace ravix::platform {

namespace {

struct SettingsProgram
{
    const char* desktop; // as XDG_CURRENT_DESKTOP names it; empty: any desktop
    const char* program;
    QStringList arguments;
};

const SettingsProgram kPrograms[] = {
        {"GNOME", "gnome-control-center", {QStringLiteral("network")}},
        {"KDE", "systemsettings", {QStringLiteral("kcm_networkmanagement")}},
        {"", "nm-connection-editor", {}},
};

} // namespace

std::optional<NetworkSettings::Command> NetworkSettings::find()
{
    const QStringList desktops =
            qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    std::optional<Command> other;
    for (const SettingsProgram& row : kPrograms) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(row.program));
        if (path.isEmpty())
            continue;
        Command command{path, row.arguments};
        // The variable may name several desktops: "ubuntu:GNOME" splits into two entries, and the
        // second matches the GNOME row.
        if (desktops.contains(QString::fromLatin1(row.desktop), Qt::CaseInsensitive))
            return command;
        // Table order ranks the fallbacks: under KDE without systemsettings, an installed
        // gnome-control-center wins over nm-connection-editor.
        if (!other)
            other = std::move(command);
    }
    return other;
}

bool NetworkSettings::open()
{
    const auto command = find();
    return command && QProcess::startDetached(command->program, command->arguments);
}

} // namespace ravix::platform
