#pragma once

#include "answer.h"
#include "garage_api.h"

#include <QJsonArray>
#include <QList>
#include <QString>

#include <optional>

class QHttpServer;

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

    void addRoutes(QHttpServer &server);

    // The script for the next call of the method, if one is waiting; consumes one use of it.
    [[nodiscard]] std::optional<Script> take(const QString &method);
    void record(const WriteRecord &write);

private:
    struct Entry {
        QString method;
        int remaining;
        Script script;
    };

    GarageApi &_api;
    QList<Entry> _scripts;
    QJsonArray _writes;
};
