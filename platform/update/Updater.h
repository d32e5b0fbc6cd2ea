#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

namespace ravix::platform {

class Clock;

// What one update check needs. builtIn() gives the application's own: the public key and version
// the build was configured with, the cache folder, the desktop's opener.
struct UpdateSettings
{
    QString runningVersion;
    QByteArray publicKey; // raw Ed25519 key, 32 bytes; anything else: no package is ever accepted
    QString downloadDirectory;
    QList<QSslCertificate> extraCaCertificates; // trusted besides the system's (the demo's backend)
    qint64 maxFeedBytes = 1 << 20;
    qint64 maxPackageBytes = qint64(512) << 20;
    std::chrono::milliseconds feedTimeout = std::chrono::seconds(30);
    std::chrono::milliseconds packageTimeout = std::chrono::minutes(30);
    // Hands a verified package to the desktop (its package installer); false when nothing took it.
    std::function<bool(const QString& path)> open;
    Clock* clock = nullptr; // nullptr: the system clock

    static UpdateSettings builtIn();
};

struct UpdateOutcome
{
    enum class Result {
        Opened,           // a newer, verified package was handed to the desktop
        UpToDate,         // the feed has nothing newer (or nothing at all)
        NotConfigured,    // this build has no usable update key or version
        NotSecure,        // the feed or the package is not at an https address
        FeedFailed,       // the feed could not be fetched: network, status, time-out, size
        FeedInvalid,      // the feed is not one
        Downgrade,        // the feed's newest release is older than the running one
        SignatureMissing, // the newest release carries no signature; nothing was downloaded
        SignatureInvalid, // the package does not match its signature; it was thrown away
        PackageFailed,    // the package could not be fetched or kept
        OpenFailed,       // verified and kept, but the desktop would not open it
    };

    Result result = Result::UpToDate;
    QString message;     // for the member, one or two sentences
    QString version;     // the release the feed offers, when it was read
    QString packagePath; // the verified package, for Opened and OpenFailed
};

// Reads the feed at `feedUrl` (https only), picks its newest release and, when that is newer than
// the running version, downloads its package over https into the download folder while hashing
// it, checks its Ed25519 signature against the settings' public key and only then keeps it and
// hands it to settings.open. A package that fails the check is deleted; nothing unchecked is ever
// kept or opened. Never throws: every way it ends is an outcome with a message. The feed and the
// package are bounded in size and time, so an endless or silent server ends the check too.
QCoro::Task<UpdateOutcome> checkForUpdate(QPointer<QNetworkAccessManager> network, QUrl feedUrl,
        UpdateSettings settings);

} // namespace ravix::platform
