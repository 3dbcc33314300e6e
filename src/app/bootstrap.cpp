#include "app/bootstrap.h"

#include "app/command_line.h"
#include "app/services.h"
#include "app/single_instance.h"
#include "app/startup_advice.h"
#include "app/test_drive.h"
#include "app/window_placement.h"
#include "core/config/build_info.h"
#include "core/config/env.h"
#include "core/config/server_address.h"
#include "core/platform/process.h"
#include "core/runtime/debug_log.h"
#include "core/runtime/guard.h"
#include "core/state_error.h"
#include "core/storage/secure_store.h"
#include "data/db/local_db.h"
#include "shared/widgets/quick_accessibility.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <QFuture>
#include <QGuiApplication>
#include <QLocale>
#include <QPromise>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QThread>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroQml>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(WrenhavenPlugin)

// What the opening hands over: the secure settings, the database and the device token.
struct Startup::Opened
{
    std::unique_ptr<SecureStore> store;
    std::unique_ptr<LocalDb> db;
    std::optional<QString> token;
};

// The secure storage answers over D-Bus and the database key takes two slow key
// derivations: on the UI thread both would wait behind loading the window's QML and
// drawing its first frame, and that thread would then wait for them. On a thread of
// their own they run meanwhile. The steps and their order are the same; the UI thread
// takes the results once they are all there and never touches them before.
class Startup::Opening
{
public:
    explicit Opening(std::chrono::milliseconds timeout)
    {
        _promise.start();
        _future = _promise.future();
        _thread.setObjectName(QStringLiteral("wrenhaven-opening"));
        _context.moveToThread(&_thread);
        _thread.start();
        QMetaObject::invokeMethod(&_context, [this, timeout] { _task.emplace(_run(timeout)); }, Qt::QueuedConnection);
    }

    ~Opening()
    {
        _thread.quit();
        _thread.wait();
    }

    [[nodiscard]] QFuture<void> future() const { return _future; }

    // The results on the UI thread, once the future has finished; rethrows a failure.
    Opened take()
    {
        _thread.quit();
        _thread.wait();
        if (_failure)
            std::rethrow_exception(_failure);
        return std::move(_opened);
    }

private:
    QCoro::Task<> _run(std::chrono::milliseconds timeout)
    {
        try {
            co_await Startup::_open(_opened, timeout);
            // Its settings object answers to the UI thread from now on.
            _opened.store->moveToThread(QCoreApplication::instance()->thread());
        } catch (...) {
            _failure = std::current_exception();
        }
        _promise.finish();
    }

    QThread _thread;
    QObject _context;
    QPromise<void> _promise;
    QFuture<void> _future;
    std::optional<QCoro::Task<>> _task;
    Opened _opened;
    std::exception_ptr _failure;
};

Startup::Startup(QObject *parent)
    : QObject(parent)
    , _secureStorageTimeout(SecretStore::defaultTimeout)
{
}

Startup::~Startup() = default;

void Startup::_startOpening()
{
    _opening = std::make_unique<Opening>(_secureStorageTimeout);
}

QCoro::Task<> Startup::start()
{
    try {
        _startOpening();
        // The window comes first, in its quiet opening state: the secure storage may
        // take a while to answer (or, on some desktops, ask for a password), and a
        // program that shows nothing meanwhile looks as if it had not started. When
        // the opening is done by the time the window is made, its first frame is
        // already the sign-in screen or the shell.
        _show(QString::fromLatin1("WrenhavenApp.qml"), {{QString::fromLatin1("ready"), false}});
        const QFuture<void> opened = _opening->future();
        if (!opened.isFinished())
            co_await opened;
        Opened result = _opening->take();
        _opening.reset();
        _handOver(std::move(result));
    } catch (const std::exception &error) {
        // C++ exceptions carry no stack, so the text is all there is to log.
        _opening.reset();
        _showFailure(error);
    }
}

// Runs on the opening thread.
QCoro::Task<> Startup::_open(Opened &opened, std::chrono::milliseconds timeout)
{
    opened.store = co_await SecureStore::open(timeout);
    std::optional<QString> key = co_await opened.store->dbKey();
    if (!key) {
        // A new key can never open data made with the old one; storing it would only
        // hide what happened. The data stays as it is, in case the key comes back.
        if (LocalDb::dataExists())
            throw StateError(missingKeyMessage(LocalDb::folder()), FailureCause::keyMissing);
        // Stored before anything is encrypted with it.
        key = LocalDb::newKey();
        co_await opened.store->setDbKey(*key);
    }
    opened.db = LocalDb::open(*key);
    opened.token = co_await opened.store->token();
}

void Startup::_handOver(Opened opened)
{
    _services = Services::build(std::move(opened.store), std::move(opened.db), std::move(opened.token));
    // The window was made before there was a session: only now may it show what
    // depends on one.
    Services::provide(*_engine, *_services);
    QObject *root = _engine->rootObjects().value(0);
    if (!root)
        throw StateError(QString::fromLatin1("The window is gone."));
    root->setProperty("ready", true);
    _state = State::running;
}

void Startup::_showFailure(const std::exception &error)
{
    const QString text = describeFailure(error);
    const QString advice = startupAdvice(failureCauseOf(error), failureFolderOf(error, LocalDb::folder()));
    debugLog(QStringLiteral("start-up failed: %1").arg(text));
    _failureText = text;
    _failureAdvice = advice;
    _state = State::failed;
    _show(QStringLiteral("StartupFailure.qml"), {{QStringLiteral("message"), text}, {QStringLiteral("advice"), advice}});
}

void Startup::refuseAsSecondCopy()
{
    const QString text = SingleInstance::alreadyOpenText();
    const QString advice = QCoreApplication::translate(
        "StartupFailure", "Use the Wrenhaven window that is already open. If none can be seen, sign out of this "
                          "computer and in again, then start Wrenhaven.");
    debugLog(QStringLiteral("start-up stopped: %1").arg(text));
    _failureText = text;
    _failureAdvice = advice;
    _state = State::failed;
    _show(QStringLiteral("StartupFailure.qml"), {{QStringLiteral("message"), text}, {QStringLiteral("advice"), advice}});
}

void Startup::_show(const QString &qmlFile, const QVariantMap &properties)
{
    // Before any item exists, so that a screen reader never meets Qt's own account of
    // the items these correct.
    QuickAccessibility::install();
    // A new engine each time: the failure screen is a root of its own.
    _engine = std::make_unique<QQmlApplicationEngine>();
    _engine->addImportPath(QStringLiteral("qrc:/"));
    QVariantMap initial = WindowPlacement::restoredProperties();
    initial.insert(properties);
    _engine->setInitialProperties(initial);
    _engine->load(QUrl(QStringLiteral("qrc:/Wrenhaven/app/") + qmlFile));
    if (_engine->rootObjects().isEmpty())
        throw StateError(QStringLiteral("The screen %1 could not be loaded.").arg(qmlFile));
    WindowPlacement::remember(qobject_cast<QQuickWindow *>(_engine->rootObjects().first()));
}

void configureApplication()
{
#if defined(__GLIBC__)
    // Large buffers (an answer arriving in pieces, its text, its parsed form) get pages
    // of their own, given back when freed. Left to itself glibc raises this bound as such
    // buffers are freed and then carves them out of the heap between smaller blocks that
    // live on: a board reloading by itself grew by 8.5 MiB over 700 reloads, freed but
    // never given back (1 MiB with this bound).
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
    QGuiApplication::setOrganizationName(QStringLiteral("Wrenhaven"));
    QGuiApplication::setApplicationName(QStringLiteral("Wrenhaven"));
    QGuiApplication::setApplicationVersion(QString::fromLatin1(BuildInfo::fullVersion));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QCoro::Qml::registerTypes();
}

int bootstrap(int argc, char *argv[])
{
    restrictProcessDefaults();
    QGuiApplication app(argc, argv);
    configureApplication();

    const CommandLine line = CommandLine::parse(QCoreApplication::arguments());
    if (line.answer) {
        std::fputs(qPrintable(line.answer->text), line.answer->exitCode == 0 ? stdout : stderr);
        return line.answer->exitCode;
    }
    if (line.server)
        ServerAddress::setDefaultUrl(*line.server);

    Env::setCurrent(Env::prod);

    // Before anything reads the secure storage or opens the database.
    SingleInstance instance(LocalDb::folder());
    const SingleInstance::Outcome claimed = instance.claim();
    if (claimed == SingleInstance::Outcome::handedOver)
        return 0;

    Startup startup;
    instance.setWindow([&startup]() -> QWindow * {
        QQmlApplicationEngine *engine = startup.engine();
        return engine && !engine->rootObjects().isEmpty() ? qobject_cast<QWindow *>(engine->rootObjects().constFirst())
                                                          : nullptr;
    });
    TestDrive::attachIfAsked(startup);
    if (claimed == SingleInstance::Outcome::unreachable) {
        std::fprintf(stderr, "wrenhaven: %s\n", qPrintable(SingleInstance::alreadyOpenText()));
        startup.refuseAsSecondCopy();
    } else {
        Guard::run(startup.start());
    }
    return app.exec();
}
