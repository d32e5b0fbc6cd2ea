#include "platform/desktop/LoginItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QStandardPaths>

namespace ravix::platform {

namespace {

constexpr char kGroup[] = "[Desktop Entry]";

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
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString LoginItem::entryPath() const
{
    return m_folder + QLatin1Char('/') + m_identifier + QStringLiteral(".desktop");
}

bool LoginItem::isEnabled() const
{
    QFile file(entryPath());
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    return !isHidden(file.readAll());
}

void LoginItem::registerItem()
{
    const QString path = entryPath();
    const auto text = entryText(m_displayName, m_program);
    if (!text)
        throw LoginItemError("register", path, QStringLiteral("the program's path holds a control character"));
    if (!QDir().mkpath(m_folder))
        throw LoginItemError("register", path, QStringLiteral("cannot make the folder"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw LoginItemError("register", path, file.errorString());
    file.write(*text);
    if (!file.commit())
        throw LoginItemError("register", path, file.errorString());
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
