#include "core/storage/secret_store.h"

#include "core/platform/process.h"

#include "core/state_error.h"

#include <QCoroSignal>
#include <QCoro/QCoroFuture>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QThread>

#include <functional>
#include <qt6keychain/keychain.h>

#if defined(WRENHAVEN_SECRET_SERVICE)
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#endif

namespace {

QString timeoutText(std::chrono::milliseconds timeout)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(timeout).count();
    return QStringLiteral("The secure storage did not answer within %1 seconds.").arg(seconds, 0, 'g', 3);
}

// Jobs are owned here rather than auto-deleted so the result can be read after the
// finished signal.
template <typename Job>
std::unique_ptr<Job> makeJob(const QString &key)
{
    auto job = std::make_unique<Job>(QString::fromLatin1(SecretStore::serviceName));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(secretEntryName(QString::fromLatin1(SecretStore::serviceName), key));
    return job;
}

template <typename Job>
QCoro::Task<> runJob(std::unique_ptr<Job> &job, std::chrono::milliseconds timeout)
{
    // start() only queues the work, so the signal cannot fire before we wait for it.
    job->start();
    const auto finished = co_await qCoro(job.get(), &QKeychain::Job::finished, timeout);
    if (!finished) {
        // The platform call cannot be called off, and its answer is delivered to the
        // job: leave the job alive to take it, and to delete itself then.
        job.release()->setAutoDelete(true);
        throw PlatformError(timeoutText(timeout), FailureCause::secureStorage);
    }
}

[[noreturn]] void fail(const QKeychain::Job &job)
{
    throw PlatformError(job.errorString(), FailureCause::secureStorage);
}

#if defined(WRENHAVEN_SECRET_SERVICE)
const QString secretsService = QStringLiteral("org.freedesktop.secrets");

// Asks the Secret Service directly; nothing when it is not on the bus or does not
// know the call, in which case QtKeychain's own answer stands.
QCoro::Task<std::optional<QDBusMessage>> askSecretService(QString path, QString interface, QString method,
                                                          QVariantList arguments, std::chrono::milliseconds timeout)
{
    auto call = QDBusMessage::createMethodCall(secretsService, path, interface, method);
    call.setArguments(arguments);
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call, int(timeout.count())));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher.reply();
    if (reply.type() == QDBusMessage::ReplyMessage)
        co_return reply;
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        throw PlatformError(timeoutText(timeout), FailureCause::secureStorage);
    co_return std::nullopt;
}

// QtKeychain's Secret Service backend answers "not found" for an entry in a locked
// keyring (libsecret's lookup gives nothing when the unlock prompt is dismissed or
// cannot be shown), so an absent answer is checked here before it counts as absent:
// the Secret Service lists matching entries of locked keyrings too. (Whether the
// keyring that new entries go to is locked says nothing: a write unlocks it, with a
// prompt or without one.)
QCoro::Task<bool> lockedOnSecretService(QString key, std::chrono::milliseconds timeout)
{
    static const auto registered = qDBusRegisterMetaType<QMap<QString, QString>>();
    Q_UNUSED(registered);
    const QString root = QString::fromLatin1("/org/freedesktop/secrets");
    const QString service = QString::fromLatin1("org.freedesktop.Secret.Service");

    // (Arguments are built before each co_await: GCC 12 cannot keep a braced list's
    // array alive across one.)
    QMap<QString, QString> attributes;
    attributes.insert(QString::fromLatin1("user"), key);
    attributes.insert(QString::fromLatin1("server"), QString::fromLatin1(SecretStore::serviceName));
    QVariantList arguments;
    arguments << QVariant::fromValue(attributes);
    const auto found = co_await askSecretService(root, service, QString::fromLatin1("SearchItems"), arguments, timeout);
    co_return found && found->arguments().size() == 2
        && !qdbus_cast<QList<QDBusObjectPath>>(found->arguments().at(1)).isEmpty();
}
#endif

// QtKeychain runs its jobs one at a time from a queue that belongs to the thread its
// first job started on, and that queue stops for good when that thread ends. So every
// job runs on this one thread, made on first use and ended with the application: any
// thread may then ask (start-up opens the storage on a thread of its own while the UI
// thread loads the window), and the UI thread's own work never holds up an answer.
QObject *keychainThread()
{
    static QObject *context = [] {
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("wrenhaven-keychain"));
        thread->start();
        auto *object = new QObject;
        object->moveToThread(thread);
        qAddPostRoutine([] {
            QThread *running = context->thread();
            running->quit();
            running->wait();
        });
        return object;
    }();
    return context;
}

// Runs `work` on the keychain thread and hands its result, or its failure, to the
// caller's thread.
template <typename T>
QCoro::Task<T> onKeychainThread(std::function<QCoro::Task<T>()> work)
{
    struct Outcome
    {
        QPromise<void> done;
        std::optional<T> value;
        std::exception_ptr failure;
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->done.start();
    const QFuture<void> finished = outcome->done.future();
    QMetaObject::invokeMethod(keychainThread(), [outcome, work = std::move(work)]() {
        // Dropped on purpose: it runs on by itself and frees its frame when it ends.
        (void)[](std::shared_ptr<Outcome> outcome, std::function<QCoro::Task<T>()> work) -> QCoro::Task<> {
            try {
                outcome->value = co_await work();
            } catch (...) {
                outcome->failure = std::current_exception();
            }
            outcome->done.finish();
        }(outcome, work);
    }, Qt::QueuedConnection);
    co_await finished;
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    co_return std::move(*outcome->value);
}

QCoro::Task<std::optional<QString>> readHere(QString key, std::chrono::milliseconds timeout)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(key);
    co_await runJob(job, timeout);
    if (job->error() == QKeychain::EntryNotFound) {
#if defined(WRENHAVEN_SECRET_SERVICE)
        if (co_await lockedOnSecretService(key, timeout))
            throw PlatformError(QString::fromLatin1("The keyring of the secure storage is locked."), FailureCause::secureStorage);
#endif
        co_return std::nullopt;
    }
    if (job->error() != QKeychain::NoError)
        fail(*job);
    co_return job->textData();
}

QCoro::Task<bool> writeHere(QString key, QString value, std::chrono::milliseconds timeout)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(value);
    co_await runJob(job, timeout);
    if (job->error() != QKeychain::NoError)
        fail(*job);
    co_return true;
}

QCoro::Task<bool> removeHere(QString key, std::chrono::milliseconds timeout)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(key);
    co_await runJob(job, timeout);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(*job);
    co_return true;
}

} // namespace

QCoro::Task<std::unique_ptr<SecretStore>> SecretStore::open(std::chrono::milliseconds timeout)
{
#if defined(WRENHAVEN_SECRET_SERVICE)
    // Without a session bus the Secret Service cannot be reached at all, and asking it
    // would only wait out the whole timeout first. Looked for where the desktop puts it
    // before the bus library is asked: with no address it would start a bus of its own
    // for the X display, on which no Secret Service ever answers.
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    const bool busNamed = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
        || (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")));
    if (!busNamed || !QDBusConnection::sessionBus().isConnected()) {
        throw PlatformError(QString::fromLatin1("There is no session bus (D-Bus) in this desktop session, so the system's "
                                                "secure storage cannot be reached."),
                            FailureCause::secureStorage);
    }
#endif
    std::unique_ptr<SecretStore> store(new SecretStore(timeout));
    // The value is irrelevant (normally absent); only a working answer counts.
    co_await store->read(QStringLiteral("probe"));
    store->_backend = SecretBackend::keystore;
    co_return store;
}

// (Each job is made a named value before the co_await: GCC 12 frees a temporary
// std::function built inside a co_await expression twice.)
QCoro::Task<std::optional<QString>> SecretStore::read(QString key) const
{
    std::function<QCoro::Task<std::optional<QString>>()> job = [key, timeout = _timeout] { return readHere(key, timeout); };
    std::optional<QString> value = co_await onKeychainThread(std::move(job));
    co_return value;
}

QCoro::Task<> SecretStore::write(QString key, QString value) const
{
    std::function<QCoro::Task<bool>()> job = [key, value, timeout = _timeout] { return writeHere(key, value, timeout); };
    co_await onKeychainThread(std::move(job));
}

QCoro::Task<> SecretStore::remove(QString key) const
{
    std::function<QCoro::Task<bool>()> job = [key, timeout = _timeout] { return removeHere(key, timeout); };
    co_await onKeychainThread(std::move(job));
}
