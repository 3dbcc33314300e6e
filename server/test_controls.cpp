// Test controls: exist only with --test-controls, and answer only callers on loopback.
// Every route takes and answers a JSON object. Errors in a request: 400 {"error": text}.
//
// POST /test/script   {"method": "wrenhaven.api.job_board" | "*", "times": 1, "delay_ms": 0,
//                      "close": false, "status": 503, "body": <any JSON>, "text": "<raw text>",
//                      "retry_after": 30}
//     The next "times" calls (default 1) of "method" ("*": of any method) are scripted, in the
//     order scripts were added. Each first waits "delay_ms" (default 0), then:
//     - "close": true: the connection is closed without an answer;
//     - else with "status", "body" or "text": that answer is sent instead of the real one
//       ("status", 200 to 599, defaults to 200; "body" is sent as JSON text, the whole body;
//       "text" is sent as it is, as text/html; with "status" alone the body is a fitting
//       refusal, a 401 or 503 message included; "retry_after", in seconds from 1 to
//       86400, goes with that answer as its Retry-After header);
//     - else the call is handled as usual after the delay (a slow server).
//     A scripted answer never reaches the garage data.      Answer: {"scripted": times}
// POST /test/clear    {}  drops every script and the log of writes.           Answer: {}
// POST /test/revoke   {"user": "driver@wrenhaven.demo"}  signs out every device of the user.
//                                                                 Answer: {"revoked": count}
// POST /test/reset    {}  today's demo data afresh, no remembered idempotency keys, no
//                     scripts, an empty log, no failed sign-ins held against anyone.
//                     Users and signed-in devices stay.                        Answer: {}
// GET or POST /test/writes  every request to a write method by a signed-in caller (a valid
//     token; others are not kept), in arrival order:
//     {"writes": [{"seq": 1, "method": "...", "args": {...without the key...},
//                  "idempotency_key": "..." or null, "user": "...",
//                  "outcome": "acted" | "repeat" | "refused" | "scripted", "status": 200}],
//      "dropped": 0}
//     The log keeps the last 5,000 writes; "dropped" counts the older ones let go ("seq"
//     goes on counting). Texts longer than 256 characters (keys included) are cut to 256
//     and end in "…"; arguments still longer than 4 KiB as JSON are kept as
//     {"cut": "<the first 1,024 characters of their JSON text>…"}.
//     "status" is 0 when the connection was closed without an answer. Qt sends a request
//     again by itself when its connection closes before any answer, so a "close" script
//     meets each attempt: script "times" of 2 or more to make a Qt client see the failure.
#include "test_controls.h"

#include "http_connection.h"
#include "server_db.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

Answer json(const QJsonObject &object, int status = 200)
{
    return {status, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

Answer badRequest(const QString &text)
{
    return json({{QStringLiteral("error"), text}}, 400);
}

std::optional<QJsonObject> bodyObject(const HttpRequest &request)
{
    if (request.body.trimmed().isEmpty())
        return QJsonObject();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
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

QString cutText(const QString &text, qsizetype length)
{
    return text.size() <= length ? text : text.left(length) + QChar(0x2026);
}

// What the log keeps of a value sent by a client: long texts cut, at any depth.
QJsonValue cut(const QJsonValue &value)
{
    if (value.isString())
        return cutText(value.toString(), TestControls::maxLoggedText);
    if (value.isArray()) {
        QJsonArray items;
        for (const QJsonValue &item : value.toArray())
            items.append(cut(item));
        return items;
    }
    if (value.isObject()) {
        QJsonObject members;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            members.insert(cutText(it.key(), TestControls::maxLoggedText), cut(it.value()));
        return members;
    }
    return value;
}

QJsonObject cutArgs(const QJsonObject &args)
{
    const QJsonObject kept = cut(args).toObject();
    const QByteArray text = QJsonDocument(kept).toJson(QJsonDocument::Compact);
    if (text.size() <= TestControls::maxLoggedArgsBytes)
        return kept;
    return {{QStringLiteral("cut"), cutText(QString::fromUtf8(text), 1024)}};
}

} // namespace

TestControls::TestControls(GarageApi &api) : _api(api)
{
    _api.setWriteObserver([this](const WriteRecord &write) { record(write); });
}

std::optional<Answer> TestControls::serve(const HttpRequest &request)
{
    static const QByteArray prefix = QByteArrayLiteral("/test/");
    if (!request.path.startsWith(prefix))
        return std::nullopt;
    const QByteArray route = request.path.mid(prefix.size());
    if (route != "script" && route != "clear" && route != "revoke" && route != "reset" && route != "writes")
        return std::nullopt;
    if (!request.peer.isLoopback())
        return json({{QStringLiteral("error"), QStringLiteral("Test controls answer only on loopback.")}}, 403);
    if (request.verb != "POST" && !(route == "writes" && request.verb == "GET"))
        return json({{QStringLiteral("error"), QStringLiteral("Test controls are called with POST.")}}, 405);

    const std::optional<QJsonObject> body = bodyObject(request);
    if (route == "writes") {
        QJsonArray writes;
        for (const QJsonObject &write : _writes)
            writes.append(write);
        return json({{QStringLiteral("writes"), writes}, {QStringLiteral("dropped"), _dropped}});
    }
    if (!body)
        return badRequest(QStringLiteral("The body must be a JSON object."));
    if (route == "script")
        return _script(*body);
    if (route == "clear") {
        _scripts.clear();
        _clearLog();
        return json({});
    }
    try {
        if (route == "revoke") {
            if (!body->value(QStringLiteral("user")).isString())
                return badRequest(QStringLiteral("The body must be {\"user\": e-mail}."));
            return json({{QStringLiteral("revoked"), _api.revokeUser(body->value(QStringLiteral("user")).toString())}});
        }
        _api.resetGarage();
    } catch (const DbError &failure) {
        return json({{QStringLiteral("error"), QString::fromUtf8(failure.what())}}, 500);
    }
    _scripts.clear();
    _clearLog();
    return json({});
}

Answer TestControls::_script(const QJsonObject &body)
{
    const QJsonValue method = body.value(QStringLiteral("method"));
    const QJsonValue times = body.value(QStringLiteral("times"));
    const QJsonValue delay = body.value(QStringLiteral("delay_ms"));
    const QJsonValue close = body.value(QStringLiteral("close"));
    const QJsonValue status = body.value(QStringLiteral("status"));
    const QJsonValue text = body.value(QStringLiteral("text"));
    const QJsonValue retryAfter = body.value(QStringLiteral("retry_after"));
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
    if (!text.isUndefined() && body.contains(QStringLiteral("body")))
        return badRequest(QStringLiteral("Give \"body\" or \"text\", not both."));
    if (!retryAfter.isUndefined() && !isWholeNumber(retryAfter, 1, 86400))
        return badRequest(QStringLiteral("\"retry_after\" must be a whole number of seconds from 1 to 86400."));
    if (!retryAfter.isUndefined() && status.isUndefined())
        return badRequest(QStringLiteral("\"retry_after\" goes with a \"status\"."));

    Script script;
    script.delayMs = delay.toInt(0);
    script.close = close.toBool(false);
    const int code = status.toInt(200);
    if (text.isString())
        script.answer = Answer{code, text.toString().toUtf8(), QByteArrayLiteral("text/html; charset=utf-8")};
    else if (body.contains(QStringLiteral("body")))
        script.answer = Answer{code, jsonText(body.value(QStringLiteral("body")))};
    else if (!status.isUndefined())
        script.answer = cannedRefusal(code);
    if (script.answer && retryAfter.isDouble())
        script.answer->retryAfterSeconds = retryAfter.toInt();
    _scripts.append({method.toString(), times.toInt(1), script});
    return json({{QStringLiteral("scripted"), times.toInt(1)}});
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
    if (write.user.isEmpty())
        return;
    const QJsonValue key = write.idempotencyKey.isString() ? QJsonValue(cutText(write.idempotencyKey.toString(), maxLoggedText))
        : write.idempotencyKey.isUndefined()               ? QJsonValue(QJsonValue::Null)
                                                           : cut(write.idempotencyKey);
    _writes.push_back(QJsonObject{
        {QStringLiteral("seq"), _nextSeq++},
        {QStringLiteral("method"), write.method},
        {QStringLiteral("args"), cutArgs(write.args)},
        {QStringLiteral("idempotency_key"), key},
        {QStringLiteral("user"), write.user},
        {QStringLiteral("outcome"), write.outcome},
        {QStringLiteral("status"), write.status},
    });
    while (qsizetype(_writes.size()) > maxLoggedWrites) {
        _writes.pop_front();
        ++_dropped;
    }
}

void TestControls::recordScripted(const QString &method, const QByteArray &body, const QString &user, int status)
{
    if (user.isEmpty())
        return;
    QJsonObject args = QJsonDocument::fromJson(body).object();
    const QJsonValue key = args.take(QStringLiteral("idempotency_key"));
    record({method, args, key, user, QStringLiteral("scripted"), status});
}

void TestControls::_clearLog()
{
    _writes.clear();
    _nextSeq = 1;
    _dropped = 0;
}
