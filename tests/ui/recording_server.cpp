/*
 * Runs a local HTTP server that records each complete request and answers with one canned JSON
 * reply. Bytes gather per socket in _pending until a whole request can be parsed into _requests.
 * The reply set by answerWith is shared by all connections until set again.
 */
#include "recording_server.h"

#include <QJsonDocument>
#include <QTcpSocket>

RecordingServer::RecordingServer()
{
    // Port 0 lets the system pick a free port, which url() then reads back.
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = _server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
        }
    });
}

QString RecordingServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort());
}

void RecordingServer::answerWith(int status, const QJsonObject &body)
{
    _status = status;
    _answer = QJsonDocument(body).toJson(QJsonDocument::Compact);
}

void RecordingServer::_read(QTcpSocket *socket)
{
    QByteArray &buffer = _pending[socket];
    buffer += socket->readAll();
    // One read may bring part of a request or several at once.
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        Request request;
        request.path = lines.value(0).split(' ').value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length").toLongLong();
        // With headerEnd 50 and length 10, 64 bytes are needed; fewer stay buffered for the next
        // readyRead.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = QJsonDocument::fromJson(buffer.mid(headerEnd + 4, length)).object();
        buffer.remove(0, headerEnd + 4 + length);
        _requests.append(request);
        // With status 0 the request is recorded but gets no reply.
        if (_status != 0) {
            socket->write("HTTP/1.1 " + QByteArray::number(_status) + " Answer\r\nContent-Type: application/json\r\n"
                          "Content-Length: " + QByteArray::number(_answer.size()) + "\r\n\r\n" + _answer);
        }
    }
}
