#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

class QQmlApplicationEngine;
class LocalDb;
class SecureStore;

// The start-up sequence: opens the secure settings, makes sure a database key
// exists, opens the encrypted database and hands over to the app. Any failure on the
// way ends on the failure screen, which stays for the life of the process.
class Startup : public QObject
{
    Q_OBJECT

public:
    enum class State { starting, running, failed };

    explicit Startup(QObject *parent = nullptr);
    ~Startup() override;

    [[nodiscard]] QCoro::Task<> start();

    [[nodiscard]] State state() const { return _state; }
    [[nodiscard]] QString failureText() const { return _failureText; }
    [[nodiscard]] QQmlApplicationEngine *engine() const { return _engine.get(); }

private:
    void _handOver();
    void _showFailure(const QString &text);
    void _show(const QString &qmlFile, const QVariantMap &properties);

    State _state = State::starting;
    QString _failureText;
    std::unique_ptr<SecureStore> _store;
    std::unique_ptr<LocalDb> _db;
    std::unique_ptr<QQmlApplicationEngine> _engine;
};

// Names, version, locale and style of the application; call once QGuiApplication exists.
void configureApplication();

// The program: brings up Qt, fixes the environment, runs start-up, then the event loop.
int bootstrap(int argc, char *argv[]);
