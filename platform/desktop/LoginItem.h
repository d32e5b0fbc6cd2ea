#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>
#include <string>

namespace ravix::platform {

// A login item that could not be registered or unregistered: the operation, the entry's path and why.
class LoginItemError : public std::runtime_error
{
public:
    LoginItemError(std::string operation, const QString& path, const QString& why);
    const std::string& operation() const { return m_operation; } // "register", "unregister"

private:
    std::string m_operation;
};

// Start at login for the member's desktop session: an XDG autostart desktop entry named `identifier`
// (<folder>/<identifier>.desktop) that starts `program`. The item is enabled while the entry exists and
// does not say Hidden=true. Registering writes the whole entry anew (atomically, so a crash leaves the
// old one or the new one); unregistering removes it. The member's own files only; main thread only.
class LoginItem
{
public:
    LoginItem(QString identifier, QString displayName, QString program, QString folder = defaultFolder());

    // <XDG config home>/autostart, read from the environment at each call.
    static QString defaultFolder();

    QString entryPath() const;
    bool isEnabled() const;

    // Throws LoginItemError: the folder cannot be made, the entry cannot be written or removed, or the
    // program cannot be written as a command.
    void registerItem();
    void unregister(); // an entry that is not there counts as removed

    // The entry text that starts `program`; nothing when the program cannot be written as a command.
    static std::optional<QByteArray> entryText(const QString& displayName, const QString& program);
    // `program` as one quoted argument of an entry's Exec key; nothing for a path with a control character.
    static std::optional<QString> execArgument(const QString& program);
    // Whether the entry's [Desktop Entry] group says Hidden=true.
    static bool isHidden(const QByteArray& entry);

private:
    QString m_identifier;
    QString m_displayName;
    QString m_program;
    QString m_folder;
};

} // namespace ravix::platform
