#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QTcpServer>

// A stand-in server on loopback that records every request and either holds it
// unanswered (a server that is slow to reply) or answers with a fixed JSON reply.
class RecordingServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QJsonObject body;
    };

    RecordingServer();

    [[nodiscard]] QString url() const;
    [[nodiscard]] const QList<Request> &requests() const { return _requests; }

    // With no answer set, requests are held until the server goes away.
    void answerWith(int status, const QJsonObject &body);

private:
    void _read(QTcpSocket *socket);

    QTcpServer _server;
    QList<Request> _requests;
    QHash<QTcpSocket *, QByteArray> _pending;
    int _status = 0;
    QByteArray _answer;
};
