/*
 * Independent helpers for shortcut keys, web addresses, time-based identifiers and debug prints.
 * They keep no state between calls; both identifier makers start from the same local time stamp,
 * and the prints go through the platform log.
 */
#include "Utility/Utility.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <QUuid>

#include "platform/log/Log.h"
#include "shared/DeviceIdentifier.h"

namespace ravix::Utility {

namespace {

constexpr auto kTimeFormat = "yyyyMMddHHmmss";
// Exclusive upper bound: the largest number drawn is 9999, which still fits four digits.
constexpr int kRandomLimit = 10000;

// The quoted, escaped form a debug print shows a text in.
std::string debugQuoted(const QString& text)
{
    // Works on UTF-8 bytes. Multi-byte characters pass unchanged, because none of their bytes
    // equals an ASCII character escaped here.
    std::string quoted = "\"";
    for (const char c : text.toStdString()) {
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\t':
            quoted += "\\t";
            break;
        default:
            quoted += c;
        }
    }
    return quoted + "\"";
}

QString timeStamp()
{
    return QDateTime::currentDateTime().toString(QString::fromLatin1(kTimeFormat));
}

} // namespace

std::optional<QString> keyEquivalent(const QString& text)
{
    const QString lower = text.toLower();
    if (lower.isEmpty())
        return std::nullopt;
    // Cutting at a grapheme boundary keeps a letter and its combining accent, or a surrogate pair,
    // together. "Cmd" gives "c".
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, lower);
    const qsizetype end = finder.toNextBoundary();
    return lower.left(end > 0 ? end : 1);
}

bool openURL(const QString& text)
{
    // Strict mode rejects a malformed address instead of repairing it.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
            || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    QDesktopServices::openUrl(url); // the desktop's answer is not used
    return true;
}

std::optional<std::string> macAddress()
{
    // The qualified name reaches the function of the outer namespace; unqualified, this one would
    // call itself without end.
    return ravix::macAddress();
}

QString uniqueTimeString()
{
    const quint32 number = QRandomGenerator::system()->bounded(kRandomLimit);
    // Zero padding keeps the length at 14 + 4 = 18 characters: 42 is written as "0042".
    return timeStamp() + QStringLiteral("%1").arg(number, 4, 10, QLatin1Char('0'));
}

QString uniqueTimeUUIDString()
{
    // Always 14 + 36 = 50 characters, as the UUID keeps its hyphens.
    return timeStamp() + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void checkHelperAppExists()
{
    const QString path =
            QCoreApplication::applicationDirPath() + QStringLiteral("/Contents/Library/LoginItems/Login.app");
    if (QFileInfo::exists(path))
        platform::Log::print(debugQuoted(QStringLiteral("[checkHelperAppExists] Login App Path: ") + path));
    else
        platform::Log::print(debugQuoted(QStringLiteral("[checkHelperAppExists] No Exist Login App")));
    // There are no application bundles here, so no bundle identifier can be read at that path.
}

void debugPrintAddress(const void* address)
{
    // Padded to 16 hexadecimal digits whatever the pointer size, so 0x1f prints as
    // 0x000000000000001f.
    platform::Log::print(QStringLiteral("0x%1")
                                 .arg(reinterpret_cast<quintptr>(address), 16, 16, QLatin1Char('0'))
                                 .toStdString());
}

} // namespace ravix::Utility
