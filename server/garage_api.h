#pragma once

#include "answer.h"
#include "sign_in_throttle.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>

class ServerDb;

// What the server did with one request to a write method, for the test controls' log.
struct WriteRecord {
    QString method;
    QJsonObject args; // as received, without "idempotency_key"
    QJsonValue idempotencyKey;
    QString user; // empty when the caller was not signed in
    QString outcome; // "acted", "repeat", "refused" or "scripted"
    int status = 0;
};

// One call of a method as it arrived.
struct ApiCall {
    QString method;
    QByteArray body;
    QByteArray authorization; // the Authorization header
    QHostAddress peer;
};

// The server's methods: one call in, one answer out. Knows nothing of HTTP. Everything runs
// on the thread that made it, except password checks, which run on worker threads so that
// sign-ins never hold up the other calls.
class GarageApi {
public:
    explicit GarageApi(ServerDb &db);
    ~GarageApi();
    GarageApi(const GarageApi &) = delete;
    GarageApi &operator=(const GarageApi &) = delete;

    // Calls done with the answer: at once, or later from the event loop for a sign-in.
    void handle(const ApiCall &call, std::function<void(const Answer &)> done);

    [[nodiscard]] static bool isWrite(const QString &method);
    void setWriteObserver(std::function<void(const WriteRecord &)> observer);
    // The signed-in user the header names, or empty; never refuses.
    [[nodiscard]] QString userOf(const QByteArray &authorization);

    // Signs out every device of the user; returns how many were signed in.
    int revokeUser(const QString &email);
    // Today's garage as it was seeded, no remembered writes and no failed sign-ins held against anyone.
    void resetGarage();

    // Sign-ins being checked or waiting for a worker; more than this are told to come back.
    static constexpr int maxPendingSignIns = 200;

private:
    struct Caller {
        QString user;
        QString device;
        QStringList roles;
    };
    using Handler = QJsonValue (GarageApi::*)(const Caller &, const QJsonObject &);
    struct Method {
        Handler handler;
        bool write;
        bool needsToken;
        const QStringList *roles; // null: every signed-in user
        const char *what; // what the roles give access to, for a refusal
    };
    [[nodiscard]] static const QHash<QString, Method> &_methods();

    Answer _handleNow(const QString &name, const Method &method, const ApiCall &call);
    Answer _dispatch(const QString &name, const Method &method, const ApiCall &call, WriteRecord &record);
    [[nodiscard]] Caller _authenticate(const QByteArray &authorization);
    Answer _write(const QString &name, const Method &method, const Caller &caller, QJsonObject args, WriteRecord &record);

    void _login(const ApiCall &call, const std::function<void(const Answer &)> &done);
    Answer _finishLogin(const QJsonObject &args, const QString &email, const QString &fullName, const QByteArray &roles);
    QJsonValue _signOut(const Caller &caller, const QJsonObject &);
    QJsonValue _queue(const Caller &, const QJsonObject &);
    QJsonValue _search(const Caller &, const QJsonObject &args);
    QJsonValue _jobBoard(const Caller &, const QJsonObject &);
    QJsonValue _myRuns(const Caller &caller, const QJsonObject &);
    QJsonValue _startRun(const Caller &caller, const QJsonObject &args);
    QJsonValue _completeRun(const Caller &caller, const QJsonObject &args);
    QJsonValue _failRun(const Caller &caller, const QJsonObject &args);
    QJsonValue _myJobs(const Caller &caller, const QJsonObject &);
    QJsonValue _clock(const Caller &caller, const QJsonObject &args);
    QJsonValue _addNote(const Caller &caller, const QJsonObject &args);

    [[nodiscard]] QJsonObject _runOfDriver(const Caller &caller, const QString &movement);
    [[nodiscard]] QJsonObject _movement(const QString &name);

    ServerDb &_db;
    std::function<void(const WriteRecord &)> _observer;
    SignInThrottle _throttle;
    int _pendingSignIns = 0;
    qint64 _checkMs; // one password check, measured at start
    QThreadPool _workers;
    QObject _home; // where checked passwords come back to
};
