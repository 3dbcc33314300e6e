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
#include "core/runtime/debug_log.h"
#include "core/runtime/guard.h"
#include "core/state_error.h"
#include "core/storage/secure_store.h"
#include "data/db/local_db.h"
#include "shared/widgets/quick_accessibility.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QCoro/QCoroQml>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

Q_IMPORT_QML_PLUGIN(WrenhavenPlugin)

Startup::Startup(QObject *parent)
    : QObject(parent)
    , _secureStorageTimeout(SecretStore::defaultTimeout)
{
}

Startup::~Startup() = default;

QCoro::Task<> Startup::start()
{
    try {
        // The window comes first, in its quiet opening state: the secure storage may
        // take a while to answer (or, on some desktops, ask for a password), and a
        // program that shows nothing meanwhile looks as if it had not started.
        _show(QString::fromLatin1("WrenhavenApp.qml"), {{QString::fromLatin1("ready"), false}});
        co_await _openSecrets();
        _db = LocalDb::open(*_key);
        co_await _handOver();
    } catch (const std::exception &error) {
        // C++ exceptions carry no stack, so the text is all there is to log.
        _showFailure(error);
    }
}

QCoro::Task<> Startup::_openSecrets()
{
    _store = co_await SecureStore::open(_secureStorageTimeout);
    _key = co_await _store->dbKey();
    if (_key)
        co_return;
    // A new key can never open data made with the old one; storing it would only
    // hide what happened. The data stays as it is, in case the key comes back.
    if (LocalDb::dataExists())
        throw StateError(missingKeyMessage(LocalDb::folder()), FailureCause::keyMissing);
    // Stored before anything is encrypted with it.
    const QString key = LocalDb::newKey();
    co_await _store->setDbKey(key);
    _key = key;
}

QCoro::Task<> Startup::_handOver()
{
    _services = co_await Services::build(std::move(_store), std::move(_db));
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
    QGuiApplication::setOrganizationName(QStringLiteral("Wrenhaven"));
    QGuiApplication::setApplicationName(QStringLiteral("Wrenhaven"));
    QGuiApplication::setApplicationVersion(QString::fromLatin1(BuildInfo::fullVersion));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QCoro::Qml::registerTypes();
}

int bootstrap(int argc, char *argv[])
{
#if defined(Q_OS_UNIX)
    // Only ever stricter: whatever Qt or a library makes for this program (lock files,
    // saved settings, sockets) is for this user alone, whatever umask it was started with.
    ::umask(::umask(0) | 077);
#endif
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
