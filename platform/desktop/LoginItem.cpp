#include "platform/desktop/LoginItem.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStandardPaths>

#include "platform/files/AtomicFile.h"
#include "platform/files/FileError.h"
#include "platform/files/PrivateDirectory.h"

namespace ravix::platform {

namespace {

constexpr char kGroup[] = "[Desktop Entry]";
constexpr mode_t kEntryMode = 0644;

} // namespace

LoginItemError::LoginItemError(std::string operation, const QString& path, const QString& why)
    : std::runtime_error(operation + " " + path.toStdString() + ": " + why.toStdString())
    , m_operation(std::move(operation))
{
}

LoginItem::LoginItem(QString identifier, QString displayName, QString program, QString folder)
    : m_identifier(std::move(identifier))
    , m_displayName(std::move(displayName))
    , m_program(std::move(program))
    , m_folder(std::move(folder))
{
}

QString LoginItem::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/autostart");
}

QString LoginItem::entryPath() const
{
    return m_folder + QLatin1Char('/') + m_identifier + QStringLiteral(".desktop");
}

bool LoginItem::isEnabled() const
{
    // The member may keep the entry as a link, and another program may have made it.
    ReadRules rules;
    rules.followLink = true;
    rules.otherNames = true;
    try {
        return !isHidden(readFile(entryPath(), rules));
    } catch (const FileError&) {
        return false;
    }
}

void LoginItem::registerItem()
{
    const QString path = entryPath();
    const auto text = entryText(m_displayName, m_program);
    if (!text)
        throw LoginItemError("register", path,
                QStringLiteral("the program's path holds a control character"));
    // The autostart folder is the member's and shared with their other programs: it may be a link
    // (kept with their settings elsewhere) or writable by their own group, and keeps its mode; one of
    // someone else or that others may write is refused. A new one is the member's alone.
    DirectoryRules rules;
    rules.followLink = true;
    rules.groupMayWrite = true;
    rules.repair = false;
    try {
        makeFolders(QFileInfo(m_folder).path());
        const PrivateDirectory folder = PrivateDirectory::open(m_folder, rules);
        folder.writeFile(QFile::encodeName(m_identifier + QStringLiteral(".desktop")).toStdString(), *text,
                WriteRules{kEntryMode});
    } catch (const FileError& error) {
        throw LoginItemError("register", path, QString::fromStdString(error.what()));
    }
}

void LoginItem::unregister()
{
    const QString path = entryPath();
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return;
    if (info.isDir())
        throw LoginItemError("unregister", path, QStringLiteral("a folder stands where the entry belongs"));
    QFile file(path);
    if (!file.remove())
        throw LoginItemError("unregister", path, file.errorString());
}

std::optional<QByteArray> LoginItem::entryText(const QString& displayName, const QString& program)
{
    const auto exec = execArgument(program);
    if (!exec)
        return std::nullopt;
    QString name = displayName;
    name.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    const QString text = QString::fromLatin1(kGroup) + QStringLiteral("\nType=Application\nName=") + name
            + QStringLiteral("\nExec=") + *exec + QStringLiteral("\nTerminal=false\n");
    return text.toUtf8();
}

std::optional<QString> LoginItem::execArgument(const QString& program)
{
    // Quoting first (inside double quotes a backslash escapes ", `, $ and \), then the value's own
    // escapes (a backslash doubles again), and % stands for field codes, so it doubles too.
    QString quoted;
    for (const QChar c : program) {
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool LoginItem::isHidden(const QByteArray& entry)
{
    bool inGroup = false;
    for (const QByteArray& raw : entry.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inGroup = line == kGroup;
            continue;
        }
        if (!inGroup || line.startsWith('#'))
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals > 0 && line.left(equals).trimmed() == "Hidden")
            return line.mid(equals + 1).trimmed() == "true";
    }
    return false;
}

} // namespace ravix::platform
