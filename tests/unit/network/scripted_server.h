#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

// A loopback HTTP peer that writes exactly the bytes a test scripts, so that malformed
// bodies, HTML pages, stalls and early closes can be served. It records what arrives.
class ScriptedServer : public QObject
{
public:
    struct Script
    {
        QList<QByteArray> chunks; // written in order
        int delayMs = 0;          // before the first chunk
        int gapMs = 0;            // between chunks
        bool closeAfter = true;   // close once the last chunk is out; false stays silent
    };

    struct Request
    {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    explicit ScriptedServer(QObject *parent = nullptr);

    bool listen();
    [[nodiscard]] QString url(const QString &scheme = QStringLiteral("http")) const;

    // The script for requests to /api/method/{method}; every other request gets the
    // default one.
    void setScript(Script script) { _default = std::move(script); }
    void setScript(const QString &method, Script script) { _byMethod.insert(method, std::move(script)); }

    [[nodiscard]] const QList<Request> &requests() const { return _requests; }
    [[nodiscard]] int connections() const { return _connections; }

    // A complete HTTP/1.1 answer that closes the connection.
    static QByteArray response(int status, const QByteArray &body,
                               const QByteArray &contentType = QByteArrayLiteral("application/json"),
                               const QByteArray &extraHeaders = {});
    static Script answer(int status, const QByteArray &body,
                         const QByteArray &contentType = QByteArrayLiteral("application/json"));

private:
    void _accept();
    void _play(QTcpSocket *socket, const Script &script);

    QTcpServer _server;
    Script _default;
    QHash<QString, Script> _byMethod;
    QList<Request> _requests;
    int _connections = 0;
};
