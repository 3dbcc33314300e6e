// Test controls: exist only with --test-controls, and answer only callers on loopback.
// Every route takes and answers a JSON object. Errors in a request: 400 {"error": text}.
//
// POST /test/script   {"method": "wrenhaven.api.job_board" | "*", "times": 1, "delay_ms": 0,
//                      "close": false, "status": 503, "body": <any JSON>, "text": "<raw text>"}
//     The next "times" calls (default 1) of "method" ("*": of any method) are scripted, in the
//     order scripts were added. Each first waits "delay_ms" (default 0), then:
//     - "close": true: the connection is closed without an answer;
//     - else with "status", "body" or "text": that answer is sent instead of the real one
//       ("status", 200 to 599, defaults to 200; "body" is sent as JSON text, the whole body;
//       "text" is sent as it is, as text/html; with "status" alone the body is a fitting
//       refusal, a 401 or 503 message included);
//     - else the call is handled as usual after the delay (a slow server).
//     A scripted answer never reaches the garage data.      Answer: {"scripted": times}
// POST /test/clear    {}  drops every script and the log of writes.           Answer: {}
// POST /test/revoke   {"user": "driver@wrenhaven.demo"}  signs out every device of the user.
//                                                                 Answer: {"revoked": count}
// POST /test/reset    {}  today's demo data afresh, no remembered idempotency keys, no
//                     scripts, an empty log. Users and signed-in devices stay.  Answer: {}
// GET or POST /test/writes  every request to a write method, in arrival order:
//     {"writes": [{"seq": 1, "method": "...", "args": {...without the key...},
//                  "idempotency_key": "..." or null, "user": "..." or "" (not signed in,
//                  or a scripted answer, which never looks at the token),
//                  "outcome": "acted" | "repeat" | "refused" | "scripted", "status": 200}]}
//     "status" is 0 when the connection was closed without an answer. Qt sends a request
//     again by itself when its connection closes before any answer, so a "close" script
//     meets each attempt: script "times" of 2 or more to make a Qt client see the failure.
#include "test_controls.h"

#include "server_db.h"

#include <QHttpServer>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

QHttpServerResponse json(const QJsonObject &object, QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok)
{
    return QHttpServerResponse(QByteArrayLiteral("application/json"), QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

QHttpServerResponse badRequest(const QString &text)
{
    return json({{QStringLiteral("error"), text}}, QHttpServerResponse::StatusCode::BadRequest);
}

std::optional<QHttpServerResponse> refuseRemote(const QHttpServerRequest &request)
{
    if (request.remoteAddress().isLoopback())
        return std::nullopt;
    return json({{QStringLiteral("error"), QStringLiteral("Test controls answer only on loopback.")}},
                QHttpServerResponse::StatusCode::Forbidden);
}

std::optional<QJsonObject> bodyObject(const QHttpServerRequest &request)
{
    if (request.body().trimmed().isEmpty())
        return QJsonObject();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Any JSON value as text; a document holds only arrays and objects, so wrap it and unwrap the text.
QByteArray jsonText(const QJsonValue &value)
{
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

bool isWholeNumber(const QJsonValue &value, double low, double high)
{
    return value.isDouble() && value.toDouble() == std::trunc(value.toDouble()) && value.toDouble() >= low
        && value.toDouble() <= high;
}

Answer cannedRefusal(int status)
{
    if (status == 401)
        return Answer::exception(401, QStringLiteral("AuthenticationError"),
                                 QStringLiteral("This device has been signed out. Sign in again."));
    if (status == 502 || status == 503 || status == 504)
        return Answer::exception(status, QStringLiteral("ServiceUnavailable"),
                                 QStringLiteral("The server is not answering yet. Try again shortly."));
    if (status >= 200 && status < 300)
        return {status, QByteArrayLiteral("{\"message\":null}")};
    return Answer::exception(status, QStringLiteral("ScriptedError"), QStringLiteral("The server refused this request."));
}

} // namespace

TestControls::TestControls(GarageApi &api) : _api(api)
{
    _api.setWriteObserver([this](const WriteRecord &write) { record(write); });
}

void TestControls::addRoutes(QHttpServer &server)
{
    server.route(QStringLiteral("/test/script"), QHttpServerRequest::Method::Post, [this](const QHttpServerRequest &request) {
        if (auto refusal = refuseRemote(request))
            return std::move(*refusal);
        const std::optional<QJsonObject> body = bodyObject(request);
        if (!body)
            return badRequest(QStringLiteral("The body must be a JSON object."));
        const QJsonValue method = body->value(QStringLiteral("method"));
        const QJsonValue times = body->value(QStringLiteral("times"));
        const QJsonValue delay = body->value(QStringLiteral("delay_ms"));
        const QJsonValue close = body->value(QStringLiteral("close"));
        const QJsonValue status = body->value(QStringLiteral("status"));
        const QJsonValue text = body->value(QStringLiteral("text"));
        if (!method.isString() || method.toString().isEmpty())
            return badRequest(QStringLiteral("\"method\" must be a method name or \"*\"."));
        if (!times.isUndefined() && !isWholeNumber(times, 1, 1e6))
            return badRequest(QStringLiteral("\"times\" must be a whole number of at least 1."));
        if (!delay.isUndefined() && !isWholeNumber(delay, 0, 600000))
            return badRequest(QStringLiteral("\"delay_ms\" must be a whole number from 0 to 600000."));
        if (!close.isUndefined() && !close.isBool())
            return badRequest(QStringLiteral("\"close\" must be true or false."));
        if (!status.isUndefined() && !isWholeNumber(status, 200, 599))
            return badRequest(QStringLiteral("\"status\" must be an HTTP status from 200 to 599."));
        if (!text.isUndefined() && !text.isString())
            return badRequest(QStringLiteral("\"text\" must be text."));
        if (!text.isUndefined() && body->contains(QStringLiteral("body")))
            return badRequest(QStringLiteral("Give \"body\" or \"text\", not both."));

        Script script;
        script.delayMs = delay.toInt(0);
        script.close = close.toBool(false);
        const int code = status.toInt(200);
        if (text.isString())
            script.answer = Answer{code, text.toString().toUtf8(), QByteArrayLiteral("text/html; charset=utf-8")};
        else if (body->contains(QStringLiteral("body")))
            script.answer = Answer{code, jsonText(body->value(QStringLiteral("body")))};
        else if (!status.isUndefined())
            script.answer = cannedRefusal(code);
        _scripts.append({method.toString(), times.toInt(1), script});
        return json({{QStringLiteral("scripted"), times.toInt(1)}});
    });

    server.route(QStringLiteral("/test/clear"), QHttpServerRequest::Method::Post, [this](const QHttpServerRequest &request) {
        if (auto refusal = refuseRemote(request))
            return std::move(*refusal);
        _scripts.clear();
        _writes = QJsonArray();
        return json({});
    });

    server.route(QStringLiteral("/test/revoke"), QHttpServerRequest::Method::Post, [this](const QHttpServerRequest &request) {
        if (auto refusal = refuseRemote(request))
            return std::move(*refusal);
        const std::optional<QJsonObject> body = bodyObject(request);
        if (!body || !body->value(QStringLiteral("user")).isString())
            return badRequest(QStringLiteral("The body must be {\"user\": e-mail}."));
        try {
            return json({{QStringLiteral("revoked"), _api.revokeUser(body->value(QStringLiteral("user")).toString())}});
        } catch (const DbError &failure) {
            return json({{QStringLiteral("error"), QString::fromUtf8(failure.what())}},
                        QHttpServerResponse::StatusCode::InternalServerError);
        }
    });

    server.route(QStringLiteral("/test/reset"), QHttpServerRequest::Method::Post, [this](const QHttpServerRequest &request) {
        if (auto refusal = refuseRemote(request))
            return std::move(*refusal);
        try {
            _api.resetGarage();
        } catch (const DbError &failure) {
            return json({{QStringLiteral("error"), QString::fromUtf8(failure.what())}},
                        QHttpServerResponse::StatusCode::InternalServerError);
        }
        _scripts.clear();
        _writes = QJsonArray();
        return json({});
    });

    server.route(QStringLiteral("/test/writes"), QHttpServerRequest::Method::Get | QHttpServerRequest::Method::Post,
                 [this](const QHttpServerRequest &request) {
                     if (auto refusal = refuseRemote(request))
                         return std::move(*refusal);
                     return json({{QStringLiteral("writes"), _writes}});
                 });
}

std::optional<Script> TestControls::take(const QString &method)
{
    for (qsizetype i = 0; i < _scripts.size(); ++i) {
        Entry &entry = _scripts[i];
        if (entry.method != method && entry.method != QLatin1String("*"))
            continue;
        const Script script = entry.script;
        if (--entry.remaining == 0)
            _scripts.removeAt(i);
        return script;
    }
    return std::nullopt;
}

void TestControls::record(const WriteRecord &write)
{
    _writes.append(QJsonObject{
        {QStringLiteral("seq"), _writes.size() + 1},
        {QStringLiteral("method"), write.method},
        {QStringLiteral("args"), write.args},
        {QStringLiteral("idempotency_key"), write.idempotencyKey.isUndefined() ? QJsonValue(QJsonValue::Null) : write.idempotencyKey},
        {QStringLiteral("user"), write.user},
        {QStringLiteral("outcome"), write.outcome},
        {QStringLiteral("status"), write.status},
    });
}
