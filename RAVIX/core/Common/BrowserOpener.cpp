/*
 * Hands each web address to an external program and reports through m_failed when that program is
 * missing, does not start or ends badly. install() routes http and https to open(), and the
 * process signals settle the outcome later on the event loop.
 */
#include "RAVIX/core/Common/BrowserOpener.h"

#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include "platform/log/Log.h"

namespace ravix {

namespace {

const platform::Logger& logger()
{
    static const platform::Logger instance("RAVIX", "Browser");
    return instance;
}

} // namespace

BrowserOpener::BrowserOpener(Failed failed, QString program, QObject* parent)
    : QObject(parent)
    , m_failed(std::move(failed))
    , m_program(std::move(program))
{
}

BrowserOpener::~BrowserOpener()
{
    // An object that never called install() must not clear handlers that another one may have
    // registered.
    if (!m_installed)
        return;
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void BrowserOpener::install()
{
    // Qt finds the handler by this string at run time, so open() must stay a slot taking a QUrl.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    m_installed = true;
}

void BrowserOpener::open(const QUrl& url)
{
    // The process can outlive this object; the pointer is then null and the failure is only
    // logged.
    const QPointer self(this);
    const auto fail = [self, url](const std::string& why) {
        logger().warning("no program opened " + url.toString(QUrl::RemoveQuery).toStdString() + ": " + why);
        if (self && self->m_failed)
            self->m_failed(url);
    };
    const QString program = QStandardPaths::findExecutable(m_program);
    if (program.isEmpty()) {
        fail(m_program.toStdString() + " is not installed");
        return;
    }
    // No parent: a page still opening when the application ends is left to its opener, not killed with it.
    auto* opener = new QProcess;
    opener->setProgram(program);
    opener->setArguments({url.toString(QUrl::FullyEncoded)});
    opener->setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(opener, &QProcess::finished, opener,
            [opener, fail](int exitCode, QProcess::ExitStatus status) {
                opener->deleteLater();
                if (status != QProcess::NormalExit || exitCode != 0)
                    fail("the opener ended with status " + std::to_string(exitCode));
            });
    // A program that fails to start never emits finished, so it is deleted and reported here. A
    // crash emits both signals and is left to finished, which keeps it to one report.
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, fail](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        opener->deleteLater();
        fail("the opener did not start");
    });
    opener->start();
}

} // namespace ravix
