#pragma once

#include "answer.h"
#include "garage_api.h"

#include <QJsonArray>
#include <QList>
#include <QString>

#include <deque>
#include <optional>

struct HttpRequest;

// What a scripted call does instead of (or before) the usual handling.
struct Script {
    int delayMs = 0;
    bool close = false; // close the connection without answering
    std::optional<Answer> answer; // none: handled as usual once the delay is over
};

// The admin surface that client and sync tests drive; routes and formats are described
// at the top of test_controls.cpp.
class TestControls {
public:
    explicit TestControls(GarageApi &api);

    // The answer of a /test/ route, or none when the path is not one.
    [[nodiscard]] std::optional<Answer> serve(const HttpRequest &request);

    // The script for the next call of the method, if one is waiting; consumes one use of it.
    [[nodiscard]] std::optional<Script> take(const QString &method);
    void record(const WriteRecord &write);
    // A write answered by a script; kept only when user (the signed-in caller) is known.
    void recordScripted(const QString &method, const QByteArray &body, const QString &user, int status);

    static constexpr qsizetype maxLoggedWrites = 5000;
    static constexpr qsizetype maxLoggedText = 256;
    static constexpr qsizetype maxLoggedArgsBytes = 4096;

private:
    struct Entry {
        QString method;
        int remaining;
        Script script;
    };

    [[nodiscard]] Answer _script(const QJsonObject &body);
    void _clearLog();

    GarageApi &_api;
    QList<Entry> _scripts;
    std::deque<QJsonObject> _writes;
    qint64 _nextSeq = 1;
    qint64 _dropped = 0;
};
