// ravix-html-bounds: the notice body (HTML in UTF-8) on standard input, its structure as Qt's rich-text
// engine parses it and HtmlBodyBounds bounds it on standard output (TextStructureWriter's form), exit
// status 0. The application runs it for each notice body (HtmlBoundsProcess): Qt's parse of hostile markup
// can take long and much memory, so it happens here, within a time and a memory bound of its own, and
// nothing of the body is laid out or drawn. It writes no file from its start on, and reads its input only
// once it runs confined: only the descriptors it was given, and a system-call filter (SystemCallFilter's
// markup parser) on every thread, with no files, sockets, programs or signals to other processes.

#include <QGuiApplication>
#include <QImage>
#include <QTextDocument>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Design/text/bounds/HtmlBodyBounds.h"
#include "Design/text/bounds/HtmlBoundsProcess.h"
#include "Design/text/bounds/TextStructureStream.h"
#include "platform/sandbox/SystemCallFilter.h"

namespace {

using ravix::HtmlBoundsProcess;

constexpr int kExitTooLarge = 4;
constexpr int kExitUnwritten = 5;
constexpr int kExitUnconfined = 6;

// Nothing is fetched or read for the body: resources (images, style sheets) are only named.
class SourceDocument : public QTextDocument
{
protected:
    QVariant loadResource(int type, const QUrl&) override
    {
        if (type != QTextDocument::ImageResource)
            return QString();
        static const QImage nothing = [] {
            QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            return image;
        }();
        return nothing;
    }
};

// Opened before the filter is in place: the filter lets no file be opened.
int statmDescriptor = -1;

long residentBytes()
{
    char text[128];
    const ssize_t got = ::pread(statmDescriptor, text, sizeof text - 1, 0);
    if (got <= 0)
        return 0;
    text[got] = 0;
    long size = 0;
    long resident = 0;
    return std::sscanf(text, "%ld %ld", &size, &resident) == 2 ? resident * ::sysconf(_SC_PAGESIZE) : 0;
}

// Ends the process once it has grown by kChildMemoryBytes: Qt's parse cannot be interrupted, and its
// result would cost too much.
void watchMemory()
{
    const long start = residentBytes();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (residentBytes() - start > HtmlBoundsProcess::kChildMemoryBytes)
            ::_exit(kExitTooLarge);
    }
}

// No new privileges, then `program`'s filter, on every thread (Qt may have started some).
bool confine(ravix::platform::sandbox::SystemCallFilter::Program program)
{
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    try {
        return ravix::platform::sandbox::SystemCallFilter::forProgram(program).applyToAllThreads();
    } catch (const std::exception&) {
        return false;
    }
}

QByteArray readInput()
{
    // Up to four bytes a UTF-16 unit is more than UTF-8 needs for the source bound.
    constexpr qsizetype limit = ravix::HtmlBodyBounds::kMaxSourceChars * 4;
    QByteArray input;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0)
            return input;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return {};
        }
        input.append(buffer, got);
        if (input.size() > limit)
            return input.left(limit);
    }
}

bool writeAll(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += wrote;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Only standard input, output and error: whatever else the parent left open (a socket to the session
    // bus) is not this program's.
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    // An ending forced by hostile markup leaves nothing behind; the processor time counts, not the time a
    // busy machine takes to give it (SIGXCPU ends the process, SIGKILL a second later).
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const rlimit cpu{HtmlBoundsProcess::kChildCpuSeconds, HtmlBoundsProcess::kChildCpuSeconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);

    // Fixed-pitch text (<pre>, <code>, <tt>) takes the platform's fixed font, which only a GUI application
    // has: the offscreen platform names one ("monospace") and opens no display; nothing here resolves a
    // font, so no font file is read.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's start writes no file (it would make a runtime folder below /tmp when none is set); then, before
    // the body is read, the process does nothing but compute and answer.
    using ravix::platform::sandbox::SystemCallFilter;
    if (!confine(SystemCallFilter::Program::NoFileWrites))
        return kExitUnconfined;
    QGuiApplication app(argc, argv);
    statmDescriptor = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (!confine(SystemCallFilter::Program::MarkupParser))
        return kExitUnconfined;
    std::thread(watchMemory).detach();

    const QByteArray input = readInput();
    QString html = QString::fromUtf8(input);
    bool sourceCut = false;
    if (html.size() > ravix::HtmlBodyBounds::kMaxSourceChars) {
        sourceCut = true;
        html.truncate(ravix::HtmlBodyBounds::kMaxSourceChars);
        if (html.back().isHighSurrogate())
            html.chop(1);
    }

    SourceDocument parsed;
    parsed.setHtml(html);
    QTextDocument bounded;
    ravix::BoundedDocumentBuilder builder(bounded);
    ravix::walkTextDocument(parsed, builder);
    ravix::TextStructureWriter writer(sourceCut || builder.isCut());
    ravix::walkTextDocument(bounded, writer);
    // Nothing to tidy: the process ends here, without the teardown of Qt's objects.
    ::_exit(writeAll(writer.bytes()) ? 0 : kExitUnwritten);
}
