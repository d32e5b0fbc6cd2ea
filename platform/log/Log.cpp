/*
 * Takes entries from Logger handles, direct Log calls and Qt's message handler, and brings them
 * together in the four-argument Log::write(). That drops unwanted debug entries, then, under one
 * lock, gives the entry to each live capture and on to the journal, standard error or both. Where
 * entries go is settled at the first one and kept until setLogRouting() replaces it. Printed lines
 * take a shorter path, to the captures and standard output only. The lock is not recursive, so
 * nothing that runs under it may log.
 */
#include "platform/log/Log.h"

#include <QByteArray>
#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/log/JournalWriter.h"

namespace ravix::platform {

namespace {

constexpr std::string_view kDefaultCategory = "default";
constexpr std::string_view kQtSubsystem = "Qt";
constexpr std::string_view kRedactedMask = "<redacted>";
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";
constexpr char kSystemdRunning[] = "/run/systemd/system"; // a folder only while systemd is the init system
// The order here does not matter to Log::format(), which takes whichever placeholder stands first
// in the text.
constexpr std::array<std::string_view, 4> kFormatPlaceholders = {"%{public}s", "%{public}@", "%{private}s",
        "%s"};

// Atomic because it is read before sinkMutex() is taken, so debug entries that are switched off
// cost no locking.
std::atomic<bool> g_debugMode = false;

// Captures and the output streams share one lock, so that entries keep their order everywhere.
std::mutex& sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Guarded by sinkMutex(). The pointers are not owned: each LogCapture adds itself when built and
// takes itself out when destroyed.
std::vector<LogCapture*>& captures()
{
    static std::vector<LogCapture*> list;
    return list;
}

// Either sign is enough: the systemd folder, which must be a real folder as lstat() does not
// follow a link, or an existing journal socket.
bool journalAvailable()
{
    struct stat info
    {
    };
    if (::lstat(kSystemdRunning, &info) == 0 && S_ISDIR(info.st_mode))
        return true;
    return ::stat(kJournalSocket, &info) == 0 && S_ISSOCK(info.st_mode);
}

// Guarded by sinkMutex().
std::optional<LogRouting>& routing()
{
    static std::optional<LogRouting> value;
    return value;
}

// Maps to syslog's scale, where a smaller number is more severe: Error gives 3, Debug gives 7. A
// value outside the enum counts as Info, as it does in nameOf().
int priorityOf(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return LOG_DEBUG;
    case LogLevel::Info:
        return LOG_INFO;
    case LogLevel::Warning:
        return LOG_WARNING;
    case LogLevel::Error:
        return LOG_ERR;
    }
    return LOG_INFO;
}

std::string_view nameOf(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return "debug";
    case LogLevel::Info:
        return "info";
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Error:
        return "error";
    }
    return "info";
}

// "2026-03-01 14:05:09.042": the local time that starts each line written to standard error.
std::string timestamp(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    // The part below a whole second: 1234567 ms since the epoch leaves 567, printed as ".567". A
    // time before the epoch can leave a negative rest, which is shown as 000.
    const auto millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    std::array<char, 32> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local);
    std::array<char, 8> fraction{};
    (void)std::snprintf(fraction.data(), fraction.size(), ".%03d", static_cast<int>(millis < 0 ? 0 : millis));
    return std::string(text.data(), length) + fraction.data();
}

// Called with sinkMutex() held.
void writeOut(const LogEntry& entry)
{
    // Detection runs under the lock, so two threads logging their first entries cannot both do it.
    // It takes no lock and logs nothing itself, which it must not do here.
    std::optional<LogRouting>& where = routing();
    if (!where)
        where = detectLogRouting();
    if (!where->journalSocket.empty()) {
        // The fields hold only views, so these two strings need names that outlive the call.
        const std::string priority = std::to_string(priorityOf(entry.level));
        const std::string pid = std::to_string(::getpid());
        sendJournalEntry(where->journalSocket,
                {{"MESSAGE", entry.text}, {"PRIORITY", priority},
                        {"SYSLOG_IDENTIFIER", program_invocation_short_name}, {"SYSLOG_PID", pid},
                        {"RAVIX_SUBSYSTEM", entry.subsystem}, {"RAVIX_CATEGORY", entry.category}});
    }
    if (!where->toStderr)
        return;
    // The journal stamps its entries itself; a file that holds standard error needs the time in the line.
    std::string line = timestamp(std::chrono::system_clock::now());
    line += ' ';
    line += entry.subsystem;
    line += '/';
    line += entry.category;
    line += ' ';
    line += nameOf(entry.level);
    line += ": ";
    line += entry.text;
    line += '\n';
    // A log line that cannot be written has nowhere else to go.
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    (void)std::fflush(stderr);
}

// Runs on whichever thread logged through Qt. Debug messages still depend on debug mode, because
// Log::write() filters them. For a fatal message Qt ends the process after this returns; the entry
// has been handed on by then, since writing is synchronous.
void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogLevel level = LogLevel::Error;
    switch (type) {
    case QtDebugMsg:
        level = LogLevel::Debug;
        break;
    case QtInfoMsg:
        level = LogLevel::Info;
        break;
    case QtWarningMsg:
        level = LogLevel::Warning;
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        level = LogLevel::Error;
        break;
    }
    // The bytes must stay alive until Log::write() returns, as it is given a view into them.
    const QByteArray text = message.toUtf8();
    const std::string_view category =
            context.category ? std::string_view(context.category) : kDefaultCategory;
    Log::write(level, kQtSubsystem, category, std::string_view(text.constData(), text.size()));
}

} // namespace

void Log::setDebugMode(bool on)
{
    g_debugMode = on;
}

bool Log::debugMode()
{
    return g_debugMode;
}

// The line is not a log entry: it has no level, is not filtered by debug mode and reaches neither
// the journal nor standard error. Holding the lock through the flush keeps lines from different
// threads whole and in the order the captures saw them.
void Log::print(std::string_view line)
{
    const std::lock_guard lock(sinkMutex());
    for (LogCapture* capture : captures())
        capture->addLine(line);
    std::string out(line);
    out += '\n';
    (void)std::fwrite(out.data(), 1, out.size(), stdout);
    (void)std::fflush(stdout);
}

void Log::write(LogLevel level, std::string_view category, std::string_view text)
{
    write(level, {}, category, text);
}

void Log::write(LogLevel level, std::string_view subsystem, std::string_view category, std::string_view text)
{
    // Checked before the strings are copied and the lock is taken, so a dropped entry costs little
    // and reaches no capture either.
    if (level == LogLevel::Debug && !debugMode())
        return;
    const LogEntry entry{level, std::string(subsystem), std::string(category), std::string(text)};
    const std::lock_guard lock(sinkMutex());
    for (LogCapture* capture : captures())
        capture->addEntry(entry);
    writeOut(entry);
}

// Looks for the leftmost placeholder of any kind. With "a %s b %{public}s" and "x", "%s" is found
// at 2 and "%{public}s" at 7, so the result is "a x b %{public}s".
std::string Log::format(std::string_view format, std::string_view argument)
{
    std::size_t best = std::string_view::npos;
    std::size_t length = 0;
    for (std::string_view placeholder : kFormatPlaceholders) {
        const std::size_t at = format.find(placeholder);
        // npos is the largest value, so a placeholder that is missing never passes this test.
        if (at < best) {
            best = at;
            length = placeholder.size();
        }
    }
    // Without a placeholder the text comes back as it is and the argument is not used.
    if (best == std::string_view::npos)
        return std::string(format);
    std::string result(format.substr(0, best));
    result += argument;
    result += format.substr(best + length);
    return result;
}

void Log::installQtMessageHandler()
{
    qInstallMessageHandler(qtMessageHandler);
}

Logger::Logger()
    : m_category(kDefaultCategory)
{
}

Logger::Logger(std::string subsystem, std::string category)
    : m_subsystem(std::move(subsystem))
    , m_category(std::move(category))
{
}

void Logger::error(std::string_view text) const
{
    Log::write(LogLevel::Error, m_subsystem, m_category, text);
}

void Logger::warning(std::string_view text) const
{
    Log::write(LogLevel::Warning, m_subsystem, m_category, text);
}

void Logger::info(std::string_view text) const
{
    Log::write(LogLevel::Info, m_subsystem, m_category, text);
}

void Logger::debug(std::string_view text) const
{
    Log::write(LogLevel::Debug, m_subsystem, m_category, text);
}

void Logger::error(std::string_view format, std::string_view argument) const
{
    error(Log::format(format, argument));
}

void Logger::warning(std::string_view format, std::string_view argument) const
{
    warning(Log::format(format, argument));
}

void Logger::info(std::string_view format, std::string_view argument) const
{
    info(Log::format(format, argument));
}

// Asks for debug mode first to save the formatting; Log::write() would drop the entry anyway.
void Logger::debug(std::string_view format, std::string_view argument) const
{
    if (Log::debugMode())
        debug(Log::format(format, argument));
}

LogRouting detectLogRouting()
{
    LogRouting found;
    if (journalAvailable())
        found.journalSocket = kJournalSocket;
    // Without a journal, standard error is always used. With one, it is left out only when it
    // already feeds the journal, as each entry would otherwise appear there twice.
    found.toStderr =
            found.journalSocket.empty() || !isJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO);
    return found;
}

// Takes effect from the next entry. Called before the first one, it also spares the detection.
void setLogRouting(const LogRouting& value)
{
    const std::lock_guard lock(sinkMutex());
    routing() = value;
}

bool isJournalStream(const char* journalStream, int fd)
{
    if (!journalStream)
        return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    char rest = 0;
    // The extra %c catches trailing text: "8:1234" fills two values and is accepted, "8:1234x"
    // fills three and "8" only one, so both are refused.
    if (std::sscanf(journalStream, "%llu:%llu%c", &device, &inode, &rest) != 2)
        return false;
    struct stat info
    {
    };
    // Device and inode together identify the open file, so a variable inherited from a parent does
    // not match once standard error has been redirected elsewhere.
    return ::fstat(fd, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

std::string redacted(std::string_view secret)
{
    return secret.empty() ? std::string() : std::string(kRedactedMask);
}

LogCapture::LogCapture()
{
    const std::lock_guard lock(sinkMutex());
    captures().push_back(this);
}

// Taking sinkMutex() waits for a write in progress, and later ones no longer find this capture.
// The members are destroyed only after this body, so no writer can touch them then.
LogCapture::~LogCapture()
{
    const std::lock_guard lock(sinkMutex());
    auto& list = captures();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// Returns a copy, so the caller can go through it while other threads keep logging.
std::vector<LogEntry> LogCapture::entries() const
{
    const std::lock_guard lock(m_mutex);
    return m_entries;
}

std::vector<std::string> LogCapture::lines() const
{
    const std::lock_guard lock(m_mutex);
    return m_lines;
}

// Searches entry texts and printed lines, not subsystems or categories. An empty text matches as
// soon as anything has been captured.
bool LogCapture::contains(std::string_view text) const
{
    const std::lock_guard lock(m_mutex);
    const auto hasText = [text](std::string_view haystack) {
        return haystack.find(text) != std::string_view::npos;
    };
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const LogEntry& e) { return hasText(e.text); })
            || std::any_of(m_lines.begin(), m_lines.end(), hasText);
}

void LogCapture::clear()
{
    const std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_lines.clear();
}

// Called with sinkMutex() held, so the lock order is sinkMutex() first, m_mutex second. Code
// holding m_mutex must not log, or two threads could block each other.
void LogCapture::addEntry(const LogEntry& entry)
{
    const std::lock_guard lock(m_mutex);
    m_entries.push_back(entry);
}

void LogCapture::addLine(std::string_view line)
{
    const std::lock_guard lock(m_mutex);
    m_lines.emplace_back(line);
}

} // namespace ravix::platform
