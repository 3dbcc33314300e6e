#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QQmlApplicationEngine;
class LocalDb;
class SecureStore;
class Services;

// The start-up sequence: shows the window at once, opens the secure settings, makes
// sure a database key exists, opens the encrypted database and hands over to the app.
// Any failure on the way ends on the failure screen, which stays for the life of the
// process.
class Startup : public QObject
{
    Q_OBJECT

public:
    enum class State { starting, running, failed };

    explicit Startup(QObject *parent = nullptr);
    ~Startup() override;

    [[nodiscard]] QCoro::Task<> start();
    // Shows the failure screen instead of starting: another copy holds the data folder.
    void refuseAsSecondCopy();

    // How long each call to the secure storage may take before start-up gives up.
    void setSecureStorageTimeout(std::chrono::milliseconds timeout) { _secureStorageTimeout = timeout; }

    [[nodiscard]] State state() const { return _state; }
    [[nodiscard]] QString failureText() const { return _failureText; }
    // The line under the failure text that says what to do; empty when there is none.
    [[nodiscard]] QString failureAdvice() const { return _failureAdvice; }
    [[nodiscard]] QQmlApplicationEngine *engine() const { return _engine.get(); }
    // The service container once start-up has handed over; none on the failure screen.
    [[nodiscard]] Services *services() const { return _services.get(); }

private:
    struct Opened;
    class Opening;

    // Starts opening the secure settings and the database on a thread of their own.
    void _startOpening();
    [[nodiscard]] static QCoro::Task<> _open(Opened &opened, std::chrono::milliseconds timeout);
    void _handOver(Opened opened);
    void _showFailure(const std::exception &error);
    void _show(const QString &qmlFile, const QVariantMap &properties);

    State _state = State::starting;
    QString _failureText;
    QString _failureAdvice;
    std::chrono::milliseconds _secureStorageTimeout;
    std::unique_ptr<Opening> _opening;
    // Outlives the engine, whose screens hold on to it.
    std::unique_ptr<Services> _services;
    std::unique_ptr<QQmlApplicationEngine> _engine;
};

// Names, version, locale and style of the application, and how it keeps large buffers;
// call once QGuiApplication exists.
void configureApplication();

// The program: brings up Qt, fixes the environment, runs start-up, then the event loop.
int bootstrap(int argc, char *argv[]);
