#pragma once

#include "answer.h"

#include <QJsonObject>
#include <QString>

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

// The server's methods: one call in, one answer out. Knows nothing of HTTP.
class GarageApi {
public:
    explicit GarageApi(ServerDb &db);

    [[nodiscard]] Answer handle(const QString &method, const QByteArray &body, const QByteArray &authorization);

    [[nodiscard]] static bool isWrite(const QString &method);
    void setWriteObserver(std::function<void(const WriteRecord &)> observer);

    // Signs out every device of the user; returns how many were signed in.
    int revokeUser(const QString &email);
    // Today's garage as it was seeded, and no remembered writes.
    void resetGarage();

private:
    struct Caller {
        QString user;
        QString device;
    };
    using Handler = QJsonValue (GarageApi::*)(const Caller &, const QJsonObject &);
    struct Method {
        Handler handler;
        bool write;
        bool needsToken;
    };
    [[nodiscard]] static const QHash<QString, Method> &_methods();

    Answer _dispatch(const QString &name, const Method &method, const QByteArray &body, const QByteArray &authorization,
                     WriteRecord &record);
    [[nodiscard]] Caller _authenticate(const QByteArray &authorization);
    Answer _write(const QString &name, const Method &method, const Caller &caller, QJsonObject args, WriteRecord &record);

    QJsonValue _login(const Caller &, const QJsonObject &args);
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
};
