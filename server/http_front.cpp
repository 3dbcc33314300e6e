#include "http_front.h"

#include "garage_api.h"
#include "test_controls.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

void send(QHttpServerResponder &responder, const Answer &answer)
{
    responder.write(answer.body, answer.contentType, QHttpServerResponder::StatusCode(answer.status));
}

QByteArray headerValue(const QHttpServerRequest &request, const QByteArray &name)
{
    for (const auto &[key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

} // namespace

HttpFront::HttpFront(GarageApi &api, TestControls *controls, QObject *parent)
    : QObject(parent), _api(api), _controls(controls)
{
    _server.route(QStringLiteral("/api/method/<arg>"),
                  [this](const QString &method, const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                      _serve(method, request, std::move(responder));
                  });
    if (_controls)
        _controls->addRoutes(_server);
}

quint16 HttpFront::listen(const QHostAddress &address, quint16 port, const std::optional<QSslConfiguration> &tls)
{
    if (tls)
        _server.sslSetup(*tls);
    return _server.listen(address, port);
}

void HttpFront::_serve(const QString &method, const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    if (request.method() != QHttpServerRequest::Method::Post) {
        send(responder, Answer::exception(405, QStringLiteral("MethodNotAllowed"), QStringLiteral("Methods are called with POST.")));
        return;
    }
    if (request.body().size() > maxBodyBytes) {
        send(responder, Answer::exception(413, QStringLiteral("PayloadTooLarge"),
                                          QStringLiteral("The request body is larger than 1 MiB.")));
        return;
    }

    const QByteArray body = request.body();
    const QByteArray authorization = headerValue(request, QByteArrayLiteral("Authorization"));
    const std::optional<Script> script = _controls ? _controls->take(method) : std::nullopt;
    if (!script) {
        send(responder, _api.handle(method, body, authorization));
        return;
    }

    if (GarageApi::isWrite(method) && (script->close || script->answer)) {
        const QJsonObject args = QJsonDocument::fromJson(body).object();
        WriteRecord write{method, args, args.value(QStringLiteral("idempotency_key")), {}, QStringLiteral("scripted"),
                          script->close ? 0 : script->answer->status};
        write.args.remove(QStringLiteral("idempotency_key"));
        _controls->record(write);
    }

    // The responder holds a raw socket: the client may be gone by the time the delay is over.
    QPointer<QTcpSocket> socket = responder.socket();
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    auto play = [this, socket, held, script = *script, method, body, authorization] {
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            return;
        if (script.close)
            socket->disconnectFromHost();
        else if (script.answer)
            send(*held, *script.answer);
        else
            send(*held, _api.handle(method, body, authorization));
    };
    if (script->delayMs == 0)
        play();
    else
        QTimer::singleShot(script->delayMs, this, play);
}
