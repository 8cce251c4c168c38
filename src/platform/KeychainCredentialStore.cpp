/*
 * Stores texts in the system keychain under one service name. Each operation builds a QtKeychain
 * job, suspends in run until the job has finished, and then turns its error code into a result or
 * a StateError. The calling thread is not blocked meanwhile, and the parameters are taken by value
 * so that they live on in the coroutine across the wait.
 */
#include "KeychainCredentialStore.h"

#include "api/Failures.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace {

[[noreturn]] void throwStoreFailure(const QString &what, const QKeychain::Job &job)
{
    // The backend's own description is in English and may name internals;
    // the user gets a sentence of ours with it as detail.
    throw StateError(what + QStringLiteral(" (") + job.errorString() + QStringLiteral(")"));
}

// The caller keeps ownership and must hold the job until this task completes.
template<typename Job>
QCoro::Task<> run(Job *job)
{
    // A job deletes itself after finishing by default; the callers still read its error and text,
    // and their unique_ptr would delete it a second time.
    job->setAutoDelete(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key)
{
    std::unique_ptr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(m_service));
    job->setKey(key);
    co_await run(job.get());
    // A missing entry is an ordinary answer, kept apart from an entry whose text is empty.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throwStoreFailure(QStringLiteral("Не вдалося прочитати дані зі сховища облікових даних."), *job);
    co_return job->textData();
}

QCoro::Task<> KeychainCredentialStore::write(QString key, QString value)
{
    std::unique_ptr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(m_service));
    job->setKey(key);
    job->setTextData(value);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError)
        throwStoreFailure(QStringLiteral("Не вдалося зберегти дані у сховищі облікових даних."), *job);
}

QCoro::Task<> KeychainCredentialStore::remove(QString key)
{
    std::unique_ptr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(m_service));
    job->setKey(key);
    co_await run(job.get());
    // A missing entry counts as removed, so removing the same key twice succeeds.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throwStoreFailure(QStringLiteral("Не вдалося видалити дані зі сховища облікових даних."), *job);
}
