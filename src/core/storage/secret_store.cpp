#include "core/storage/secret_store.h"

#include "core/state_error.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace {

// Jobs are owned here rather than auto-deleted so the result can be read after the
// finished signal.
template <typename Job>
std::unique_ptr<Job> makeJob(const QString &key)
{
    auto job = std::make_unique<Job>(QString::fromLatin1(SecretStore::serviceName));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

QCoro::Task<> runJob(QKeychain::Job &job)
{
    // start() only queues the work, so the signal cannot fire before we wait for it.
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
}

[[noreturn]] void fail(const QKeychain::Job &job)
{
    throw PlatformError(job.errorString());
}

} // namespace

QCoro::Task<std::unique_ptr<SecretStore>> SecretStore::open()
{
    std::unique_ptr<SecretStore> store(new SecretStore);
    // The value is irrelevant (normally absent); only a working answer counts.
    co_await store->read(QStringLiteral("probe"));
    store->_backend = SecretBackend::keystore;
    co_return store;
}

QCoro::Task<std::optional<QString>> SecretStore::read(QString key) const
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(key);
    co_await runJob(*job);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail(*job);
    co_return job->textData();
}

QCoro::Task<> SecretStore::write(QString key, QString value) const
{
    auto job = makeJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(value);
    co_await runJob(*job);
    if (job->error() != QKeychain::NoError)
        fail(*job);
}

QCoro::Task<> SecretStore::remove(QString key) const
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(key);
    co_await runJob(*job);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(*job);
}
