#include "openvpn_adapter/EngineOutput.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <utility>
#include <unistd.h>

namespace ravix {

namespace {

constexpr qsizetype kMaxEngineOutputLine = 65536;

} // namespace

EngineOutput::EngineOutput(QObject* parent)
    : QObject(parent)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    m_readEnd = fds[0];
    m_writeEnd = fds[1];
    fcntl(m_readEnd, F_SETFL, fcntl(m_readEnd, F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(m_readEnd, QSocketNotifier::Read, this);
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, &EngineOutput::drain);
}

EngineOutput::~EngineOutput()
{
    closeWriteEnd();
    delete m_notifier;
    close(m_readEnd);
}

void EngineOutput::childSetUp() const
{
    dup2(m_writeEnd, STDOUT_FILENO); // the copies lose close-on-exec
    dup2(m_writeEnd, STDERR_FILENO);
}

void EngineOutput::closeWriteEnd()
{
    if (m_writeEnd >= 0)
        close(m_writeEnd);
    m_writeEnd = -1;
}

void EngineOutput::drain()
{
    const QPointer self(this);
    char chunk[4096];
    while (true) {
        const auto n = read(m_readEnd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            m_notifier->setEnabled(false); // every writer is gone; the pipe stays readable at its end
        if (n <= 0)
            break;
        m_buffer.append(chunk, n);
        handOverLines();
        if (!self)
            return; // the handler ended the engine and its output with it
    }
}

void EngineOutput::handOverLines()
{
    const QPointer self(this);
    qsizetype start = 0;
    for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n', start)) {
        const qsizetype from = std::exchange(start, end + 1);
        if (std::exchange(m_overlong, false) || end - from > kMaxEngineOutputLine)
            continue; // too long, or the end of a line whose start was dropped
        const QString line = QString::fromUtf8(m_buffer.constData() + from, end - from).trimmed();
        if (m_handler)
            m_handler(line);
        if (!self)
            return;
    }
    m_buffer.remove(0, start);
    if (m_buffer.size() > kMaxEngineOutputLine) {
        // No line is this long: it is dropped up to its end, which is never held.
        m_buffer.clear();
        m_overlong = true;
    }
}

} // namespace ravix
