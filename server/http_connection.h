#pragma once

#include "answer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>

class QTcpSocket;

// One complete HTTP request as the routes see it.
struct HttpRequest {
    QByteArray verb;
    QByteArray path; // the target without its query
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QHostAddress peer;

    // The first header of that name (names compare without case), or empty.
    [[nodiscard]] QByteArray header(QByteArrayView name) const;
};

// What one connection may cost the server.
struct HttpLimits {
    qsizetype maxHeadBytes = 16 * 1024;
    qsizetype maxBodyBytes = 1024 * 1024;
    // A connection that has not delivered a complete request by then is closed.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(10);
    // After a refusal that leaves a body unread, how long its rest is read and thrown away so
    // the client can read the answer before the connection goes.
    std::chrono::milliseconds lingerTimeout = std::chrono::seconds(2);
};

// Bytes of request bodies held in memory by all connections together.
class BodyBudget {
public:
    explicit BodyBudget(qint64 bytes) : _left(bytes) {}
    [[nodiscard]] bool take(qint64 bytes)
    {
        if (bytes > _left)
            return false;
        _left -= bytes;
        return true;
    }
    void give(qint64 bytes) { _left += bytes; }

private:
    qint64 _left;
};

class HttpConnection;

// The way back to the caller of one request. Answers at most once; after the connection is
// gone, or once it has answered, it does nothing.
class HttpReply {
public:
    void send(const Answer &answer) const;
    // Closes the connection without an answer.
    void hangUp() const;
    // False once the client has gone.
    [[nodiscard]] bool open() const;

private:
    friend class HttpConnection;
    HttpReply(HttpConnection *connection, quint64 serial) : _connection(connection), _serial(serial) {}

    QPointer<HttpConnection> _connection;
    quint64 _serial;
};

// One client connection: reads requests one at a time within the limits, hands each complete
// request to the handler and writes its answer, keeps the connection for the next request
// unless either side asked to close it, and closes it when no complete request arrives in time.
class HttpConnection : public QObject {
public:
    using Handler = std::function<void(const HttpRequest &, const HttpReply &)>;

    // Takes ownership of the socket. It deletes itself once the socket is closed.
    HttpConnection(QTcpSocket *socket, const HttpLimits &limits, BodyBudget &budget, Handler handler,
                   QObject *parent = nullptr);
    ~HttpConnection() override;

    // True while no request is with the handler; such a connection can be dropped to make room.
    [[nodiscard]] bool waiting() const { return _phase != Phase::Handling; }
    // Monotonic milliseconds since the connection last started to wait for a request.
    [[nodiscard]] qint64 waitingSince() const { return _waitingSince; }
    // Closes at once, answering nothing.
    void drop();

private:
    enum class Phase { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Handling, Closing };
    enum class Parsed { NeedMore, Progress, Failed };
    friend class HttpReply;

    void _pump();
    Parsed _step();
    Parsed _readHead();
    Parsed _readBody();
    Parsed _readChunkSize();
    Parsed _readChunkData();
    Parsed _readChunkEnd();
    Parsed _readTrailer();
    bool _fill(qsizetype upTo);
    void _dispatch();
    void _answer(quint64 serial, const Answer &answer);
    void _hangUp(quint64 serial);
    void _write(const Answer &answer, bool keepAlive);
    void _refuse(const Answer &answer);
    void _startWaiting();
    void _onIdle();
    void _closeWhenWritten();
    void _shutDownWriting();
    // Takes bytes of body just received from the budget; refuses the request when it is spent.
    bool _charge(qint64 bytes);
    void _releaseBody();

    QTcpSocket *_socket;
    HttpLimits _limits;
    BodyBudget &_budget;
    Handler _handler;

    Phase _phase = Phase::Head;
    QByteArray _in; // received bytes not yet parsed
    HttpRequest _request;
    bool _keepAlive = true;
    qint64 _bodyLeft = 0; // of a Content-Length body or of the current chunk
    qint64 _reserved = 0; // of the body budget, for the body bytes received so far
    quint64 _serial = 0; // of the request with the handler
    bool _pumping = false;
    bool _lingering = false;
    bool _shutDown = false;

    QTimer _idle;
    QTimer _linger;
    qint64 _waitingSince = 0;
};
