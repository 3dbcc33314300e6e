#include "app/bootstrap.h"

#include "app/command_line.h"
#include "app/services.h"
#include "app/window_placement.h"
#include "core/config/build_info.h"
#include "core/config/env.h"
#include "core/config/server_address.h"
#include "core/runtime/debug_log.h"
#include "core/runtime/guard.h"
#include "core/state_error.h"
#include "core/storage/secure_store.h"
#include "data/db/local_db.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QCoro/QCoroQml>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(WrenhavenPlugin)

Startup::Startup(QObject *parent)
    : QObject(parent)
{
}

Startup::~Startup() = default;

QCoro::Task<> Startup::start()
{
    try {
        _store = co_await SecureStore::open();
        std::optional<QString> key = co_await _store->dbKey();
        if (!key) {
            // Stored before anything is encrypted with it.
            key = LocalDb::newKey();
            co_await _store->setDbKey(*key);
        }
        _db = LocalDb::open(*key);
        co_await _handOver();
    } catch (const std::exception &error) {
        // C++ exceptions carry no stack, so the text is all there is to log.
        _showFailure(describeFailure(error));
    }
}

QCoro::Task<> Startup::_handOver()
{
    _services = co_await Services::build(std::move(_store), std::move(_db));
    _show(QStringLiteral("WrenhavenApp.qml"), {}, _services.get());
    _state = State::running;
}

void Startup::_showFailure(const QString &text)
{
    debugLog(QStringLiteral("start-up failed: %1").arg(text));
    _failureText = text;
    _state = State::failed;
    _show(QStringLiteral("StartupFailure.qml"), {{QStringLiteral("message"), text}});
}

void Startup::_show(const QString &qmlFile, const QVariantMap &properties, Services *services)
{
    // A new engine each time: the failure screen is a root of its own.
    _engine = std::make_unique<QQmlApplicationEngine>();
    _engine->addImportPath(QStringLiteral("qrc:/"));
    if (services)
        Services::provide(*_engine, *services);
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

    Startup startup;
    Guard::run(startup.start());
    return app.exec();
}
