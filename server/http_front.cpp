/*
 * Turns each accepted socket into an HttpConnection and finds who answers the requests it
 * delivers. The listener hands descriptors to _accept(), whose handler passes complete requests to
 * _serve(); that picks a method call, the test controls or a 404. _serveMethod() then calls the
 * API at once or plays a script first, and the HttpReply travels along by copy, so an answer may
 * come after these functions have returned. The connections share _budget, and the set
 * _connections is what the cap is counted on.
 */
#include "http_front.h"

#include "garage_api.h"
#include "test_controls.h"

#include <QSslSocket>
#include <QTimer>
#include <QUrl>

HttpFront::HttpFront(GarageApi &api, TestControls *controls, const Options &options, QObject *parent)
    : QObject(parent), _api(api), _controls(controls), _options(options), _budget(options.bodyBudgetBytes), _listener(*this)
{
    // Running out of descriptors makes Qt stop accepting for good; take up again shortly.
    connect(&_listener, &QTcpServer::acceptError, this, [this] {
        // If descriptors are still short at the next try, the signal comes again and books another
        // one.
        QTimer::singleShot(100, this, [this] { _listener.resumeAccepting(); });
    });
}

HttpFront::~HttpFront()
{
    // Connections hand their body reservations back to _budget as they go.
    const QSet<HttpConnection *> open = _connections;
    // The loop runs over a copy because each deletion fires destroyed, which removes the entry
    // from _connections. Left to QObject's own child deletion, the connections would go only after
    // _budget and _connections themselves.
    qDeleteAll(open);
}

quint16 HttpFront::listen(const QHostAddress &address, quint16 port, const std::optional<QSslConfiguration> &tls)
{
    _tls = tls;
    // Qt's default queue of 50 unaccepted connections drops bursts; a dropped handshake is
    // retried by the client's kernel only seconds later.
    _listener.setListenBacklogSize(1024);
    if (!_listener.listen(address, port))
        return 0;
    return _listener.serverPort();
}

void HttpFront::_accept(qintptr descriptor)
{
    QTcpSocket *socket = _tls ? new QSslSocket : new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // At the cap the newcomer gets in only if a waiting connection can be dropped for it;
    // otherwise it is cut off without an HTTP answer.
    if (_connections.size() >= _options.maxConnections && !_makeRoom()) {
        socket->abort();
        delete socket;
        return;
    }
    if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
        // The certificate and key must be set before the handshake starts, and the handshake needs
        // the descriptor set above.
        tls->setSslConfiguration(*_tls);
        tls->startServerEncryption();
    }
    auto *connection = new HttpConnection(
        socket, _options.limits, _budget, [this](const HttpRequest &request, const HttpReply &reply) { _serve(request, reply); },
        this);
    _connections.insert(connection);
    // By the time destroyed fires only the pointer's value is usable, as a key. Removing one that
    // _makeRoom() already took out does nothing.
    connect(connection, &QObject::destroyed, this, [this, connection] { _connections.remove(connection); });
}

bool HttpFront::_makeRoom()
{
    // The connection that has waited longest without delivering a request gives way; one
    // whose request is being answered never does.
    HttpConnection *oldest = nullptr;
    for (HttpConnection *connection : std::as_const(_connections))
        if (connection->waiting() && (!oldest || connection->waitingSince() < oldest->waitingSince()))
            oldest = connection;
    if (!oldest)
        return false;
    // Taken out here rather than left to destroyed, so the count is right even if the object
    // outlives this call.
    _connections.remove(oldest);
    oldest->drop();
    return true;
}

void HttpFront::_serve(const HttpRequest &request, const HttpReply &reply)
{
    static const QByteArray apiPrefix = QByteArrayLiteral("/api/method/");
    if (request.path.startsWith(apiPrefix)) {
        const QByteArray name = request.path.mid(apiPrefix.size());
        // The slash test sees the name still encoded: "a/b" falls through to the routes below,
        // while "a%2Fb" is decoded and passed on as the method "a/b".
        if (!name.isEmpty() && !name.contains('/')) {
            _serveMethod(QUrl::fromPercentEncoding(name), request, reply);
            return;
        }
    }
    if (_controls) {
        if (const std::optional<Answer> answer = _controls->serve(request)) {
            reply.send(*answer);
            return;
        }
    }
    reply.send(Answer::exception(404, QStringLiteral("NotFound"), QStringLiteral("There is nothing at this address.")));
}

void HttpFront::_serveMethod(const QString &method, const HttpRequest &request, const HttpReply &reply)
{
    if (request.verb != "POST") {
        reply.send(Answer::exception(405, QStringLiteral("MethodNotAllowed"), QStringLiteral("Methods are called with POST.")));
        return;
    }
    const ApiCall call{method, request.body, request.header("Authorization"), request.peer};
    const auto answer = [reply](const Answer &result) { reply.send(result); };
    const std::optional<Script> script = _controls ? _controls->take(method) : std::nullopt;
    if (!script) {
        _api.handle(call, answer);
        return;
    }

    // A scripted write that never reaches the API is recorded here, before any delay; status 0
    // stands for a hang-up. A script that only delays is not, since the API then handles the call
    // itself.
    if (GarageApi::isWrite(method) && (script->close || script->answer))
        _controls->recordScripted(call.method, call.body, _api.userOf(call.authorization),
                                  script->close ? 0 : script->answer->status);

    // Everything is captured by value because the timer may run this after the request is gone.
    auto play = [this, reply, answer, script = *script, call] {
        // A client that gave up during the stall gets nothing, and its write is not made.
        if (!reply.open())
            return;
        if (script.close)
            reply.hangUp();
        else if (script.answer)
            reply.send(*script.answer);
        else
            _api.handle(call, answer);
    };
    if (script->delayMs == 0)
        play();
    else
        QTimer::singleShot(script->delayMs, this, play);
}
