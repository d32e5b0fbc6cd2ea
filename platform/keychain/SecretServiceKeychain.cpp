#include "platform/keychain/SecretServiceKeychain.h"

#include <QCoro/QCoroSignal>

#include <qt6keychain/keychain.h>

#include <memory>

namespace ravix::platform {

namespace {

// Deletes a finished job on the next turn of the event loop (it is still inside its finished signal).
struct JobDeleter
{
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};

template <typename JobType>
using JobPtr = std::unique_ptr<JobType, JobDeleter>;

KeychainError errorOf(const QKeychain::Job& job, const char* operation, const QString& key)
{
    KeychainError::Kind kind = KeychainError::Kind::Failed;
    switch (job.error()) {
    case QKeychain::EntryNotFound:
        kind = KeychainError::Kind::ItemNotFound;
        break;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        kind = KeychainError::Kind::AccessDenied;
        break;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError: // D-Bus failures: no session bus, no keyring daemon, missing collection
        kind = KeychainError::Kind::Unavailable;
        break;
    case QKeychain::NoError:
    case QKeychain::CouldNotDeleteEntry:
        kind = KeychainError::Kind::Failed;
        break;
    }
    return KeychainError(kind,
            std::string("keychain ") + operation + " \"" + key.toStdString() + "\": secret service error "
                    + std::to_string(static_cast<int>(job.error())) + " (" + job.errorString().toStdString()
                    + ")");
}

// Starts the job and waits for it; false when it timed out. A job that timed out is handed over to
// delete itself when it finally ends.
template <typename JobType>
QCoro::Task<bool> run(JobPtr<JobType>& job)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    // The eager signal task connects before start(), which may finish the job at once.
    auto finished = qCoro(static_cast<QKeychain::Job*>(job.get()), &QKeychain::Job::finished,
            SecretServiceKeychain::kJobTimeout);
    job->start();
    const auto result = co_await finished;
    if (!result) {
        job->setAutoDelete(true);
        (void)job.release(); // deletes itself when it ends
        co_return false;
    }
    co_return true;
}

KeychainError timedOut(const char* operation, const QString& key)
{
    return KeychainError(KeychainError::Kind::Unavailable,
            std::string("keychain ") + operation + " \"" + key.toStdString()
                    + "\": the secret service did not answer");
}

} // namespace

SecretServiceKeychain::SecretServiceKeychain(QString serviceName)
    : m_serviceName(std::move(serviceName))
{
}

QCoro::Task<std::optional<QByteArray>> SecretServiceKeychain::readItem(QString key)
{
    JobPtr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(m_serviceName));
    job->setKey(key);
    const bool answered = co_await run(job);
    if (!answered)
        throw timedOut("read", key);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::optional<QByteArray>();
    if (job->error() != QKeychain::NoError)
        throw errorOf(*job, "read", key);
    co_return std::optional<QByteArray>(job->binaryData());
}

QCoro::Task<> SecretServiceKeychain::writeItem(QString key, QByteArray value)
{
    JobPtr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(m_serviceName));
    job->setKey(key);
    job->setBinaryData(value);
    const bool answered = co_await run(job);
    if (!answered)
        throw timedOut("write", key);
    if (job->error() != QKeychain::NoError)
        throw errorOf(*job, "write", key);
}

QCoro::Task<bool> SecretServiceKeychain::deleteItem(QString key)
{
    // The secret service reports success for deleting nothing: look first.
    const bool exists = (co_await readItem(key)).has_value();
    if (!exists)
        co_return false;
    JobPtr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(m_serviceName));
    job->setKey(key);
    const bool answered = co_await run(job);
    if (!answered)
        throw timedOut("delete", key);
    if (job->error() == QKeychain::EntryNotFound)
        co_return false;
    if (job->error() != QKeychain::NoError)
        throw errorOf(*job, "delete", key);
    co_return true;
}

} // namespace ravix::platform
