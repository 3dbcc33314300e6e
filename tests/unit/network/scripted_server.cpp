/*
 * Listens on loopback, gathers each connection's bytes until a whole HTTP request is in, records
 * it, and then writes back the raw chunks of the script chosen by the last part of the path.
 * Writes and the close run on timers, so _accept() and _play() return at once and the event loop
 * must keep turning for an answer to go out. listen() has to succeed before url() can name a port.
 */
#include "scripted_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

ScriptedServer::ScriptedServer(QObject *parent)
    : QObject(parent)
{
    connect(&_server, &QTcpServer::newConnection, this, &ScriptedServer::_accept);
}

bool ScriptedServer::listen()
{
    return _server.listen(QHostAddress::LocalHost, 0);
}

QString ScriptedServer::url(const QString &scheme) const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(_server.serverPort());
}

QByteArray ScriptedServer::response(int status, const QByteArray &body, const QByteArray &contentType,
                                    const QByteArray &extraHeaders)
{
    QByteArray raw = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
    if (!contentType.isEmpty())
        raw += "Content-Type: " + contentType + "\r\n";
    raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    raw += "Connection: close\r\n" + extraHeaders + "\r\n";
    return raw + body;
}

ScriptedServer::Script ScriptedServer::answer(int status, const QByteArray &body, const QByteArray &contentType)
{
    return Script{{response(status, body, contentType)}};
}

void ScriptedServer::_accept()
{
    // One newConnection signal may stand for several waiting sockets, so the queue is emptied
    // here.
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        ++_connections;
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Shared by the lambda's calls: a request may arrive in pieces, and parsing starts again
        // from the first byte until it is complete.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;

            Request request;
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
            request.method = requestLine.value(0);
            request.path = requestLine.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            // The 4 is the length of the blank line that ends the head; without a Content-Length
            // header the length is 0 and the head alone completes the request.
            if (buffer->size() < headerEnd + 4 + length)
                return;
            request.body = buffer->mid(headerEnd + 4, length);
            buffer->remove(0, headerEnd + 4 + length);

            const QString method = QString::fromUtf8(request.path.mid(request.path.lastIndexOf('/') + 1));
            _requests.append(request);
            _play(socket, _byMethod.value(method, _default));
        });
    }
}

void ScriptedServer::_play(QTcpSocket *socket, const Script &script)
{
    // The client may give up and close first; the socket then deletes itself.
    const QPointer<QTcpSocket> guarded(socket);
    int at = script.delayMs;
    for (const QByteArray &chunk : script.chunks) {
        QTimer::singleShot(at, this, [guarded, chunk] {
            if (guarded)
                guarded->write(chunk);
        });
        at += script.gapMs;
    }
    if (script.closeAfter) {
        // Undoes the last step of the loop: three chunks, no delay and a 100 ms gap bring the sum
        // to 300, and the close falls at 200 with the last chunk. Without chunks the maximum keeps
        // it at delayMs.
        QTimer::singleShot(std::max(at - script.gapMs, script.delayMs), this, [guarded] {
            if (guarded)
                guarded->disconnectFromHost();
        });
    }
}
