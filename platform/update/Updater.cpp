/*
 * Checks the update feed, and when it offers a higher version, downloads the package, verifies its
 * signature and hands it to a program to open. Feed and package pass through the same bounded
 * https download, which gives each chunk to a sink: one collects text, the other hashes and writes
 * a file. Its failures travel as an exception with a kind, which is turned into a message for the
 * feed or for the package. The order matters: the file gets its final name only after
 * verification, and is opened only after that.
 */
#include "platform/update/Updater.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QFileInfo>
#include <QSslConfiguration>
#include <QStandardPaths>

#include <QCoro/QCoroNetworkReply>

#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/async/CancellationToken.h"
#include "platform/async/CancelledError.h"
#include "platform/async/Clock.h"
#include "platform/crypto/Ed25519.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FileError.h"
#include "platform/files/PrivateDirectory.h"
#include "platform/log/Log.h"
#include "platform/update/UpdateBuildConfig.h"
#include "platform/update/UpdateFeed.h"

namespace ravix::platform {

namespace {

using Result = UpdateOutcome::Result;

const Logger& logger()
{
    static const Logger instance("Update", "Update");
    return instance;
}

constexpr int kMaxRedirects = 5;
// Counted after other characters are replaced, so the name is plain ASCII and 100 characters are
// also 100 bytes.
constexpr qsizetype kMaxFileNameLength = 100;
const QString kFallbackFileName = QStringLiteral("ravix-update");
// The package is read by whatever program the desktop opens it with; the folder keeps others out.
constexpr mode_t kPackageMode = 0644;

// Why one download ended without its body.
class DownloadFailure : public std::runtime_error
{
public:
    // NotKept means the sink returned false; Refused is an HTTP status outside 200 to 299;
    // Transport covers the remaining network errors and a missing status.
    enum class Kind { NotSecure, TooLarge, TimedOut, Refused, Transport, NotKept };

    // `detail` fills the gap in the final message: the address for NotSecure, the exceeded limit
    // for TooLarge and TimedOut, the error text for Refused and Transport, and nothing for
    // NotKept.
    DownloadFailure(Kind kind, const QString& detail)
        : std::runtime_error(detail.toStdString())
        , m_kind(kind)
        , m_detail(detail)
    {
    }

    Kind kind() const { return m_kind; }
    const QString& detail() const { return m_detail; }

private:
    Kind m_kind;
    QString m_detail;
};

struct Limits
{
    qint64 maxBytes;
    std::chrono::milliseconds timeout;
};

// Records why the transfer was aborted, since the reply itself reports just a cancelled operation.
// It is shared by the download's handlers and the watchdog, which may finish after the download's
// own frame is gone.
struct TransferState
{
    qint64 received = 0;
    bool tooLarge = false;
    bool timedOut = false;
    bool notKept = false;
};

// Rounds down to whole units: 1048576 bytes read "1 MiB", one byte less reads "1023 KiB".
QString sizeText(qint64 bytes)
{
    return bytes >= (1 << 20) ? QStringLiteral("%1 MiB").arg(bytes >> 20)
                              : QStringLiteral("%1 KiB").arg(bytes >> 10);
}

// Minutes start at two, so that 90 seconds stay "90 seconds"; 150 seconds are cut to "2 minutes".
QString durationText(std::chrono::milliseconds duration)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    return seconds >= 120 ? QStringLiteral("%1 minutes").arg(seconds / 60)
                          : QStringLiteral("%1 seconds").arg(seconds);
}

// Aborts `reply` once `timeout` has passed on `clock`, unless `stop` is cancelled first.
QCoro::Task<> abortWhenLate(Clock& clock, std::chrono::milliseconds timeout, CancellationToken stop,
        QPointer<QNetworkReply> reply, std::shared_ptr<TransferState> state)
{
    try {
        co_await clock.sleepFor(timeout, stop);
    } catch (const CancelledError&) {
        co_return; // the transfer ended first
    }
    // The reply may have been deleted or have finished while the clock ran; a finished transfer
    // must not be reported as late. The flag is set before abort(), because the download can
    // resume from within that call.
    if (reply && reply->isRunning()) {
        state->timedOut = true;
        reply->abort();
    }
}

// GETs `url` over https and hands the body, as it arrives, to `sink` (false: the bytes could not be
// kept). Ends after `limits.maxBytes` or `limits.timeout` at the latest. Throws DownloadFailure.
QCoro::Task<> download(QPointer<QNetworkAccessManager> network, QUrl url, Limits limits, Clock& clock,
        QList<QSslCertificate> extraCaCertificates, std::function<bool(const QByteArray&)> sink)
{
    if (!url.isValid() || url.scheme() != QStringLiteral("https"))
        throw DownloadFailure(DownloadFailure::Kind::NotSecure, url.toDisplayString());
    // The session is held by a QPointer, which turns null if its owner destroyed it before this
    // download began.
    if (!network)
        throw DownloadFailure(DownloadFailure::Kind::Transport, QStringLiteral("no network session"));

    QNetworkRequest request(url);
    // A redirect may only go to another https address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // The extra certificates are added to the default ones, which stay in force.
    if (!extraCaCertificates.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(extraCaCertificates);
        request.setSslConfiguration(ssl);
    }
    QNetworkReply* reply = network->get(request);
    // The coroutine may be resumed from one of the reply's own signals, so the reply is deleted
    // later from the event loop rather than in the middle of that signal.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply,
            [](QNetworkReply* r) { r->deleteLater(); });
    // Connections live as long as this frame: nothing reaches `sink` once the download has returned.
    QObject frame;
    const auto state = std::make_shared<TransferState>();
    // Hands over what has arrived. The size is counted before the sink is called: with a limit of
    // 10 bytes and chunks of 6 and 5, the second makes 11 and is dropped, so the sink never gets
    // more than the limit. Once a limit or the sink has ended the transfer, later calls do
    // nothing.
    const auto take = [reply, state, &limits, &sink] {
        if (state->tooLarge || state->notKept)
            return;
        const QByteArray chunk = reply->readAll();
        state->received += chunk.size();
        if (state->received > limits.maxBytes) {
            state->tooLarge = true;
            reply->abort();
        } else if (!chunk.isEmpty() && !sink(chunk)) {
            state->notKept = true;
            reply->abort();
        }
    };
    // An announced length above the limit ends the transfer before its body is read. The header
    // may be absent or wrong, so the count in `take` still decides.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &frame, [reply, state, &limits] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limits.maxBytes && reply->isRunning()) {
            state->tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &frame, take);

    CancellationSource finished;
    // The task is not awaited: it starts at once, sleeps beside the transfer, and ends when
    // `finished` is cancelled below. It holds a QPointer and its own share of the state, so it
    // needs nothing from this frame after that.
    auto watchdog = abortWhenLate(clock, limits.timeout, finished.token(), reply, state);
    co_await qCoro(reply).waitForFinished();
    finished.cancel();
    // Picks up bytes left unread when the reply finished. This call can still set tooLarge or
    // notKept, so the flags are tested after it.
    if (reply->error() == QNetworkReply::NoError)
        take();

    // The flags come before the reply's own error: an abort from here also leaves an error on the
    // reply, and would otherwise be reported as a transport failure.
    if (state->tooLarge)
        throw DownloadFailure(DownloadFailure::Kind::TooLarge, sizeText(limits.maxBytes));
    if (state->timedOut)
        throw DownloadFailure(DownloadFailure::Kind::TimedOut, durationText(limits.timeout));
    if (state->notKept)
        throw DownloadFailure(DownloadFailure::Kind::NotKept, {});
    // After redirects this is the final address, not the one that was asked for.
    if (reply->url().scheme() != QStringLiteral("https"))
        throw DownloadFailure(DownloadFailure::Kind::NotSecure, reply->url().toDisplayString());
    // The status is tested before the network error, because Qt reports a 404 as an error too;
    // this way the message says "HTTP status 404". A connection lost after a 200 falls through to
    // the transport error below.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        throw DownloadFailure(DownloadFailure::Kind::Refused,
                QStringLiteral("HTTP status %1").arg(status.toInt()));
    if (!status.isValid() || reply->error() != QNetworkReply::NoError)
        throw DownloadFailure(DownloadFailure::Kind::Transport, reply->errorString());
}

// The package's name in the download folder: the last segment of its address, reduced to characters
// that cannot leave the folder or hide the file.
QString packageFileName(const QUrl& url)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._+-]"));
    // A last segment of "..ravix%201.deb" is decoded, becomes "..ravix_1.deb" here and
    // "ravix_1.deb" after the loop. An address that ends in a slash has no last segment and gets
    // the fallback name.
    QString name =
            url.fileName(QUrl::FullyDecoded).replace(unsafe, QStringLiteral("_")).left(kMaxFileNameLength);
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return name.isEmpty() ? kFallbackFileName : name;
}

// The download folder: the member's alone (a folder of ours with another mode is set back to 0700),
// refused when someone else owns it or others may write it. The folders above it, and a link at its
// own path, are the member's choice.
std::optional<PrivateDirectory> openDownloadFolder(const QString& path)
{
    DirectoryRules rules;
    rules.followLink = true;
    try {
        // Only the parent folders are made here; the last one is left to PrivateDirectory::open,
        // which applies the rules to it.
        makeFolders(QFileInfo(path).path());
        return PrivateDirectory::open(path, rules);
    } catch (const FileError& error) {
        logger().error(error.what());
        return std::nullopt;
    }
}

// Each result of checkForUpdate is built here, so each is logged once, as information or as an
// error. `version` stays empty until the feed has yielded a release, and `path` is set only once
// the file has its final name.
UpdateOutcome outcome(Result result, QString message, const QString& version = {}, const QString& path = {})
{
    if (result == Result::Opened || result == Result::UpToDate)
        logger().info(message.toStdString());
    else
        logger().error(message.toStdString());
    return UpdateOutcome{result, std::move(message), version, path};
}

UpdateOutcome feedFailure(const DownloadFailure& failure)
{
    using Kind = DownloadFailure::Kind;
    switch (failure.kind()) {
    case Kind::NotSecure:
        return outcome(Result::NotSecure,
                QStringLiteral("The update feed is not at a secure (https) address, so it was not read: %1")
                        .arg(failure.detail()));
    case Kind::TooLarge:
        return outcome(Result::FeedFailed,
                QStringLiteral("The update feed is larger than %1, so the check was stopped.")
                        .arg(failure.detail()));
    case Kind::TimedOut:
        return outcome(Result::FeedFailed,
                QStringLiteral("The update feed did not arrive within %1, so the check was stopped.")
                        .arg(failure.detail()));
    // The feed's sink always returns true, so NotKept does not arise for it and shares the general
    // message.
    case Kind::Refused:
    case Kind::Transport:
    case Kind::NotKept:
        break;
    }
    return outcome(Result::FeedFailed,
            QStringLiteral("The update feed could not be read (%1). Please try again later.")
                    .arg(failure.detail()));
}

UpdateOutcome packageFailure(const DownloadFailure& failure, const QString& version)
{
    using Kind = DownloadFailure::Kind;
    QString message;
    switch (failure.kind()) {
    // The one kind with its own result, so it returns at once; the others set a message and share
    // PackageFailed.
    case Kind::NotSecure:
        return outcome(Result::NotSecure,
                QStringLiteral("The package of version %1 is not at a secure (https) address, so it was not "
                               "downloaded: %2")
                        .arg(version, failure.detail()),
                version);
    case Kind::TooLarge:
        message = QStringLiteral("The package of version %1 is larger than %2, so its download was stopped.")
                          .arg(version, failure.detail());
        break;
    case Kind::TimedOut:
        message = QStringLiteral(
                "The package of version %1 did not arrive within %2, so its download was stopped.")
                          .arg(version, failure.detail());
        break;
    case Kind::NotKept:
        message = QStringLiteral(
                "The package of version %1 could not be saved. Please check the free disk space.")
                          .arg(version);
        break;
    case Kind::Refused:
    case Kind::Transport:
        message = QStringLiteral(
                "The package of version %1 could not be downloaded (%2). Please try again later.")
                          .arg(version, failure.detail());
        break;
    }
    return outcome(Result::PackageFailed, message, version);
}

} // namespace

UpdateSettings UpdateSettings::builtIn()
{
    UpdateSettings settings;
    settings.runningVersion = QString::fromLatin1(build::kVersion);
    // The decoded length is not checked here; checkForUpdate compares it with the key size before
    // it uses the network.
    settings.publicKey = QByteArray::fromBase64(QByteArray(build::kUpdatePublicKeyBase64));
    settings.downloadDirectory =
            QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/updates");
    settings.open = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    return settings;
}

// The arguments are taken by value because the coroutine outlives the call that started it. Its
// locals live across each co_await, so the sinks can capture them by reference.
QCoro::Task<UpdateOutcome> checkForUpdate(QPointer<QNetworkAccessManager> network, QUrl feedUrl,
        UpdateSettings settings)
{
    Clock& clock = settings.clock ? *settings.clock : Clock::system();
    const auto running = VersionNumber::parse(settings.runningVersion.toStdString());
    if (settings.publicKey.size() != qsizetype(Ed25519::kKeySize) || !running) {
        co_return outcome(Result::NotConfigured,
                QStringLiteral("This build of RAVIX has no update key, so it cannot check updates. Please "
                               "update it with your system's package manager."));
    }

    QByteArray feedText;
    try {
        co_await download(network, feedUrl, Limits{settings.maxFeedBytes, settings.feedTimeout}, clock,
                settings.extraCaCertificates, [&feedText](const QByteArray& chunk) {
                    // The text is held in memory, and maxFeedBytes bounds how far it can grow.
                    feedText += chunk;
                    return true;
                });
    } catch (const DownloadFailure& failure) {
        co_return feedFailure(failure);
    }

    const auto items = parseUpdateFeed(feedText);
    if (!items)
        co_return outcome(Result::FeedInvalid, QStringLiteral("The update feed could not be understood."));
    // Points into `items`, which therefore has to stay alive and unchanged until the end.
    const UpdateItem* newest = newestItem(*items);
    if (!newest)
        co_return outcome(Result::UpToDate, QStringLiteral("No update is available right now."));
    const QString offered = QString::fromStdString(newest->version.toString());
    const QString current = QString::fromStdString(running->toString());
    if (newest->version == *running)
        co_return outcome(Result::UpToDate, QStringLiteral("RAVIX %1 is the newest version.").arg(current),
                offered);
    // Only the highest item is compared: a feed of 1.1.0 and 1.2.0 counts as a downgrade for a
    // running 1.3.0. Past this check the offered version is strictly higher.
    if (newest->version < *running) {
        co_return outcome(Result::Downgrade,
                QStringLiteral(
                        "The update feed offers version %1, older than the installed %2, so nothing was "
                        "installed.")
                        .arg(offered, current),
                offered);
    }
    // Stops before a folder is made or a package is fetched. A signature that is present but
    // unreadable is empty bytes instead, and fails only at the verification.
    if (!newest->signature) {
        co_return outcome(Result::SignatureMissing,
                QStringLiteral("Version %1 is not signed, so it was not downloaded.").arg(offered), offered);
    }

    // Declared before `file`, which works through this folder's descriptor, so the folder is
    // destroyed after the writer.
    const std::optional<PrivateDirectory> folder = openDownloadFolder(settings.downloadDirectory);
    if (!folder) {
        co_return outcome(Result::PackageFailed,
                QStringLiteral("The folder for updates, %1, could not be made.")
                        .arg(settings.downloadDirectory),
                offered);
    }
    const QString fileName = packageFileName(newest->packageUrl);
    const QString path = QDir(settings.downloadDirectory).filePath(fileName);
    // Written beside its final name and renamed only once the signature holds.
    std::optional<AtomicFileWriter> file;
    try {
        file.emplace(folder->fd(), QFile::encodeName(fileName).toStdString(), WriteRules{kPackageMode},
                path.toStdString());
    } catch (const FileError& error) {
        logger().error(error.what());
        co_return outcome(Result::PackageFailed,
                QStringLiteral("The package of version %1 could not be saved in %2.")
                        .arg(offered, settings.downloadDirectory),
                offered);
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    try {
        co_await download(network, newest->packageUrl,
                Limits{settings.maxPackageBytes, settings.packageTimeout}, clock,
                settings.extraCaCertificates, [&file, &hash](const QByteArray& chunk) {
                    // The hash takes the same chunks in the same order as the file, so the digest
                    // is ready at the end without reading the package back.
                    hash.addData(chunk);
                    try {
                        file->write(chunk);
                        return true;
                    } catch (const FileError& error) {
                        // The sink runs inside a Qt signal handler, through which an exception
                        // must not pass. The error is logged here and becomes false, which the
                        // download reports as NotKept.
                        logger().error(error.what());
                        return false;
                    }
                });
    } catch (const DownloadFailure& failure) {
        // A download that failed halfway has already written part of the package, so the writer is
        // told to give it up before the result is returned.
        file->cancel();
        co_return packageFailure(failure, offered);
    }

    // The message is rebuilt from the version the feed claims and the digest of the received
    // bytes. A package signed as 1.2.0 but listed as 1.3.0 gives another message, and the check
    // fails.
    if (!Ed25519::verify(updateSignedMessage(newest->version, hash.result()), *newest->signature,
                settings.publicKey)) {
        file->cancel();
        co_return outcome(Result::SignatureInvalid,
                QStringLiteral(
                        "The package of version %1 does not match its signature, so it was deleted and not "
                        "opened.")
                        .arg(offered),
                offered);
    }
    try {
        // The opening program gets the final path, so the rename has to succeed first.
        file->commit();
    } catch (const FileError& error) {
        logger().error(error.what());
        co_return outcome(Result::PackageFailed,
                QStringLiteral(
                        "The package of version %1 could not be saved. Please check the free disk space.")
                        .arg(offered),
                offered);
    }
    // An empty `open` function counts as a failed opening. The verified package stays in place
    // either way, and its path goes into the result so that it can still be opened by hand.
    if (!settings.open || !settings.open(path)) {
        co_return outcome(Result::OpenFailed,
                QStringLiteral(
                        "Version %1 was downloaded and verified, but no program opened it. It is in %2.")
                        .arg(offered, path),
                offered, path);
    }
    co_return outcome(Result::Opened,
            QStringLiteral("Version %1 was downloaded and verified, and is being opened for installation.")
                    .arg(offered),
            offered, path);
}

} // namespace ravix::platform
