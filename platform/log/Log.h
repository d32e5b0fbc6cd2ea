#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ravix::platform {

enum class LogLevel {
    Debug, // written only in debug mode
    Info,
    Warning,
    Error,
};

// One entry of the system log, as written and as a LogCapture sees it.
struct LogEntry
{
    LogLevel level = LogLevel::Info;
    std::string subsystem; // "API", "PacketTunnel", "VPNModule"; empty for the default logger
    std::string category;  // "API", "OpenVPN"; "default" for the default logger
    std::string text;      // the finished text, e.g. "[API] Request : URL: https://..."

    bool operator==(const LogEntry&) const = default;
};

// The process's log. Entries go to the systemd journal where one runs (fields MESSAGE, PRIORITY,
// SYSLOG_IDENTIFIER, SYSLOG_PID, RAVIX_SUBSYSTEM, RAVIX_CATEGORY), to stderr as "<subsystem>/<category>
// <level>: <text>" unless stderr is the journal's own stream (JOURNAL_STREAM names it), and to every live
// LogCapture. Debug entries are dropped unless debug mode is on. All functions are thread-safe.
class Log
{
public:
    static void setDebugMode(bool on);
    static bool debugMode();

    // A standard-output line: `line` and a line break on stdout (the "[API] Request\n..." prints).
    static void print(std::string_view line);

    // Writes one entry with an empty subsystem.
    static void write(LogLevel level, std::string_view category, std::string_view text);
    static void write(LogLevel level, std::string_view subsystem, std::string_view category,
            std::string_view text);

    // Replaces the first "%{public}s", "%{public}@", "%{private}s" or "%s" of `format` with `argument`
    // (the argument is not scanned again): format("[Log] %{public}s", "x") == "[Log] x".
    static std::string format(std::string_view format, std::string_view argument);

    // Routes Qt's messages (qDebug, qCInfo, qCWarning ...) into this log: the Qt category becomes the
    // entry's category, subsystem "Qt"; debug → Debug, info → Info, warning → Warning, critical and
    // fatal → Error.
    static void installQtMessageHandler();
};

// A log handle for one subsystem and category, cheap to copy.
class Logger
{
public:
    Logger(); // the default logger: empty subsystem, category "default"
    Logger(std::string subsystem, std::string category);

    const std::string& subsystem() const { return m_subsystem; }
    const std::string& category() const { return m_category; }

    void error(std::string_view text) const;
    void warning(std::string_view text) const;
    void info(std::string_view text) const;
    void debug(std::string_view text) const; // only in debug mode

    // The same with Log::format(format, argument): logger.error("[Log] %{public}s", text).
    void error(std::string_view format, std::string_view argument) const;
    void warning(std::string_view format, std::string_view argument) const;
    void info(std::string_view format, std::string_view argument) const;
    void debug(std::string_view format, std::string_view argument) const;

private:
    std::string m_subsystem;
    std::string m_category;
};

// Where the process's entries go: found once, at the first entry, unless a test sets it.
struct LogRouting
{
    std::string journalSocket; // empty: no journal
    bool toStderr = true;
};
LogRouting detectLogRouting();
void setLogRouting(const LogRouting& routing);

// True when `fd` is the stream that JOURNAL_STREAM ("<device>:<inode>", set by systemd for a unit's
// output) names: what is written there already reaches the journal.
bool isJournalStream(const char* journalStream, int fd);

// A secret as it may appear in a log: "<redacted>" for any non-empty value, "" for an empty one. The
// mask is fixed, so neither the value nor its length leaks; an empty value stays visibly empty.
std::string redacted(std::string_view secret);

// Test sink: while it lives, it receives every entry written (also debug ones, when debug mode is on)
// and every printed line, in order. Entries still reach the journal or stderr. Captures may nest; each
// live capture sees everything.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEntry> entries() const;
    std::vector<std::string> lines() const; // printed standard-output lines, without the line break

    // True when an entry's text or a printed line contains `text`.
    bool contains(std::string_view text) const;
    void clear();

private:
    friend class Log;
    void addEntry(const LogEntry& entry);
    void addLine(std::string_view line);

    mutable std::mutex m_mutex;
    std::vector<LogEntry> m_entries;
    std::vector<std::string> m_lines;
};

} // namespace ravix::platform
