#include "core/network/wrenhaven_client.h"

#include "core/json_text.h"

#include <QCoro/QCoroNetworkReply>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

const QString noConnection = QStringLiteral("No connection");
constexpr qsizetype explanationLimit = 300;
// An explanation longer than this is not one: cut before the markup is stripped, so
// that a huge error page costs nothing to turn into a line.
constexpr qsizetype rawExplanationLimit = 8 * 1024;

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Watches one request: times its three phases and the whole, and stops an answer
// that grows too large. Qt reports an abort by one of these
// timers exactly like any other abort, so the watch remembers that it was the one
// that pulled the plug. It is a child of the reply and dies with it.
class RequestWatch : public QObject
{
public:
    RequestWatch(QNetworkReply *reply, const WrenhavenClient::Limits &limits)
        : QObject(reply)
        , _reply(reply)
        , _limits(limits)
    {
        _timer.setSingleShot(true);
        connect(&_timer, &QTimer::timeout, this, &RequestWatch::_expired);

        // The phase timers only measure silence: a peer that sends a byte now and then
        // would hold the call, and the drain behind it, for ever.
        _deadline.setSingleShot(true);
        connect(&_deadline, &QTimer::timeout, this, &RequestWatch::_giveUp);
        _deadline.start(_limits.overall());

        // Stop an answer too large to be one as it arrives, not once it is all in memory.
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
            const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > _limits.maxAnswerBytes)
                _tooLarge();
        });
        connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
            if (received > _limits.maxAnswerBytes)
                _tooLarge();
        });

        // A reused keep-alive connection never reports connecting, so the connect
        // phase runs from issuing the request until Qt has written it.
        connect(reply, &QNetworkReply::requestSent, this, [this] {
            _connected = _sent = true;
            _activity();
        });
        connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
            if (sent <= 0)
                return;
            _connected = true;
            if (total >= 0 && sent >= total)
                _uploaded = true;
            _activity();
        });
        // Anything coming back proves the request went out, whatever Qt signalled.
        const auto receiving = [this] {
            _connected = _sent = _uploaded = true;
            _activity();
        };
        connect(reply, &QNetworkReply::metaDataChanged, this, receiving);
        connect(reply, &QNetworkReply::downloadProgress, this, receiving);
        connect(reply, &QNetworkReply::sslErrors, this, [this] { _certificateRejected = true; });
        connect(reply, &QNetworkReply::finished, &_timer, &QTimer::stop);
        connect(reply, &QNetworkReply::finished, &_deadline, &QTimer::stop);

        _timer.start(_limits.connect);
    }

    [[nodiscard]] bool timedOut() const { return _timedOut; }
    // Qt may hand over a quick answer in one piece, after it is complete.
    [[nodiscard]] bool tooLarge() const { return _answerTooLarge || _reply->bytesAvailable() > _limits.maxAnswerBytes; }
    [[nodiscard]] bool certificateRejected() const { return _certificateRejected; }

private:
    enum class Phase { Connecting, Sending, Receiving };

    [[nodiscard]] std::chrono::milliseconds _limit() const
    {
        switch (_phase) {
        case Phase::Connecting:
            return _limits.connect;
        case Phase::Sending:
            return _limits.send;
        case Phase::Receiving:
            break;
        }
        return _limits.receive;
    }

    // Sending and receiving time inactivity. Progress only notes the moment; the timer
    // is restarted on a change of phase, or when it fires early, so that a body in
    // many pieces does not cost a timer restart per piece.
    void _activity()
    {
        _lastActivity.start();
        const Phase phase = !_connected ? Phase::Connecting : (_sent && _uploaded ? Phase::Receiving : Phase::Sending);
        if (phase != _phase) {
            _phase = phase;
            _timer.start(_limit());
        }
    }

    void _expired()
    {
        if (_phase != Phase::Connecting) {
            const std::chrono::milliseconds idle(_lastActivity.elapsed());
            if (idle < _limit()) {
                _timer.start(_limit() - idle);
                return;
            }
        }
        _giveUp();
    }

    void _giveUp()
    {
        if (_reply->isFinished())
            return;
        _timedOut = true;
        _reply->abort();
    }

    void _tooLarge()
    {
        _answerTooLarge = true;
        if (!_reply->isFinished())
            _reply->abort();
    }

    QNetworkReply *_reply;
    WrenhavenClient::Limits _limits;
    QTimer _timer;
    QTimer _deadline;
    QElapsedTimer _lastActivity;
    Phase _phase = Phase::Connecting;
    bool _connected = false;
    bool _sent = false;
    bool _uploaded = false;
    bool _timedOut = false;
    bool _answerTooLarge = false;
    bool _certificateRejected = false;
};

// Qt turns a status of 400 or more into an error of its own; that is still the
// server's answer. Any other error means the exchange broke, even when a status line
// had already arrived (a connection dropped or a body corrupted half-way).
bool exchangeBroke(QNetworkReply::NetworkError error, const QVariant &status)
{
    if (error == QNetworkReply::NoError)
        return false;
    const bool fromStatus = status.isValid() && status.toInt() >= 400
        && (error >= QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProxyAuthenticationRequiredError);
    return !fromStatus;
}

} // namespace

WrenhavenClient::WrenhavenClient(QString baseUrl, std::optional<QString> token, Limits limits, QObject *parent)
    : QObject(parent)
    , _manager(new QNetworkAccessManager(this))
    , _baseUrl(std::move(baseUrl))
    , _limits(limits)
{
    setToken(std::move(token));
}

WrenhavenClient::~WrenhavenClient()
{
    // Without this the replies would be deleted with the manager and their callers
    // would wait forever.
    const auto replies = _manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    for (const QPointer<QNetworkReply> reply : replies) {
        if (reply)
            reply->abort();
    }
}

void WrenhavenClient::setToken(std::optional<QString> token)
{
    if (token && token->isEmpty())
        token.reset();
    _token = std::move(token);
}

std::optional<QString> WrenhavenClient::token() const
{
    return _token;
}

void WrenhavenClient::setBaseUrl(QString baseUrl)
{
    _baseUrl = std::move(baseUrl);
}

QString WrenhavenClient::baseUrl() const
{
    return _baseUrl;
}

QCoro::Task<QJsonValue> WrenhavenClient::call(QString method, QJsonObject args)
{
    const Response response = co_await _post(std::move(method), std::move(args));
    co_return _unwrap(response.status, response.body);
}

QCoro::Task<WrenhavenClient::Answer> WrenhavenClient::callWithText(QString method, QJsonObject args)
{
    const Response response = co_await _post(std::move(method), std::move(args));
    Answer answer{_unwrap(response.status, response.body), {}};
    std::optional<QByteArray> text;
    if (!answer.value.isNull())
        text = JsonText::memberText(response.body, "message");
    answer.text = text ? std::move(*text) : JsonText::writeUtf8(answer.value);
    co_return answer;
}

QCoro::Task<WrenhavenClient::Response> WrenhavenClient::_post(QString method, QJsonObject args)
{
    QNetworkRequest request(QUrl(_baseUrl + QStringLiteral("/api/method/") + method));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    if (_token)
        request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Wrenhaven ") + _token->toUtf8());
    // A 3xx is the server's answer like any other status; following it would also
    // carry the token and the body to wherever it points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The token is the only credential: no cookie may outlive a sign-out.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    const QByteArray body = QJsonDocument(args).toJson(QJsonDocument::Compact);
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(_manager->post(request, body));
    const auto *watch = new RequestWatch(reply.get(), _limits);

    // Past this point the client may be gone (its destructor aborts the reply), so
    // only the reply and the watch are used.
    co_await reply.get();

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (watch->tooLarge())
        throw ApiOffline(QStringLiteral("The server's answer was too large to take in"));
    if (exchangeBroke(error, status))
        std::rethrow_exception(_fromTransport({error, reply->errorString(), watch->timedOut(), watch->certificateRejected()}));
    co_return Response{status.isValid() ? status.toInt() : 0, reply->readAll()};
}

QJsonValue WrenhavenClient::_unwrap(int status, const QByteArray &data)
{
    const std::optional<QJsonObject> body = _asMap(data);

    if (status >= 200 && status <= 299) {
        if (!body) {
            // Something that is not the server (a Wi-Fi sign-in page, a proxy) answers
            // with a page of its own; taking that as success would lose a write.
            if (!data.trimmed().isEmpty())
                throw ApiOffline(QStringLiteral("The network answered instead of the server. A Wi-Fi sign-in page may be waiting."));
            return QJsonValue(QJsonValue::Null);
        }
        const QJsonValue message = body->value(QStringLiteral("message"));
        return message.isUndefined() ? QJsonValue(QJsonValue::Null) : message;
    }

    const std::optional<QString> msg = _messageOf(body);
    if (status == 401)
        throw ApiUnauthenticated(msg.value_or(QStringLiteral("This device has been signed out.")));
    if (status == 502 || status == 503 || status == 504)
        throw ApiOffline(msg.value_or(QStringLiteral("The server is not answering yet")));
    throw ApiRefused(msg.value_or(QStringLiteral("The server refused this (%1)").arg(status)), status);
}

std::optional<QJsonObject> WrenhavenClient::_asMap(const QByteArray &data)
{
    if (data.isEmpty())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::optional<QString> WrenhavenClient::_messageOf(const std::optional<QJsonObject> &body)
{
    if (!body)
        return std::nullopt;

    // A source that gives nothing a person can read falls through to the next one.
    const auto readable = [](const QString &text) -> std::optional<QString> {
        QString line = _stripHtml(text);
        return line.isEmpty() ? std::nullopt : std::optional<QString>(std::move(line));
    };

    const QJsonValue serverMessages = body->value(QStringLiteral("_server_messages"));
    if (serverMessages.isString() && !serverMessages.toString().isEmpty()) {
        if (std::optional<QString> text = readable(_serverMessagesText(serverMessages.toString())))
            return text;
    }

    const QJsonValue exception = body->value(QStringLiteral("exception"));
    if (exception.isString() && !exception.toString().isEmpty()) {
        // "module.ErrorName: what happened" — the name means nothing to people.
        QString text = exception.toString();
        const qsizetype cut = text.indexOf(QStringLiteral(": "));
        if (cut >= 0)
            text = text.mid(cut + 2);
        return readable(text);
    }
    return std::nullopt;
}

QString WrenhavenClient::_serverMessagesText(const QString &raw)
{
    // The server wraps each message twice: a JSON array of JSON texts of objects.
    const std::optional<QJsonValue> outer = JsonText::tryRead(raw);
    if (!outer)
        return raw;
    if (!outer->isArray() || outer->toArray().isEmpty())
        return {};
    const QJsonValue first = outer->toArray().first();
    QJsonValue inner = first;
    if (first.isString()) {
        const std::optional<QJsonValue> parsed = JsonText::tryRead(first.toString());
        if (!parsed)
            return raw;
        inner = *parsed;
    }
    if (!inner.isObject())
        return JsonText::plain(first);
    // An entry without a message has nothing to say; "null" would reach the user.
    const QJsonValue message = inner.toObject().value(QStringLiteral("message"));
    return message.isUndefined() || message.isNull() ? QString() : JsonText::plain(message);
}

QString WrenhavenClient::_stripHtml(const QString &text)
{
    static const QRegularExpression tags(QStringLiteral("<[^>]+>"));
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);

    // Half of a character (a JSON "\ud800" escape can make one) leaves the text invalid
    // UTF-16, and the expressions below then match nothing at all: markup and line
    // breaks would reach the user. Such halves carry nothing readable and go first.
    const QString head = text.left(rawExplanationLimit);
    QString result;
    result.reserve(head.size());
    for (qsizetype i = 0; i < head.size(); ++i) {
        const QChar c = head.at(i);
        if (c.isHighSurrogate() && i + 1 < head.size() && head.at(i + 1).isLowSurrogate()) {
            result += c;
            result += head.at(++i);
        } else if (!c.isSurrogate()) {
            result += c;
        }
    }
    // Control characters and direction overrides could make a message read as
    // something it does not say.
    result.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        const bool whiteSpace = c.isSpace();
        return (c.category() == QChar::Other_Control && !whiteSpace) || u == 0x061C || u == 0x200E || u == 0x200F
            || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
    });
    result.replace(tags, QStringLiteral(" "));
    result.replace(space, QStringLiteral(" "));
    result = result.trimmed();
    if (result.size() <= explanationLimit)
        return result;

    // Never leave half of a surrogate pair at the end.
    qsizetype keep = explanationLimit;
    if (result.at(keep - 1).isHighSurrogate())
        --keep;
    return result.left(keep) + QChar(0x2026);
}

std::exception_ptr WrenhavenClient::_fromTransport(const TransportFailure &failure)
{
    if (failure.certificateRejected || failure.error == QNetworkReply::SslHandshakeFailedError)
        return std::make_exception_ptr(ApiRefused(QStringLiteral("The server certificate was not accepted")));
    if (failure.abortedByTimeout)
        return std::make_exception_ptr(ApiOffline(noConnection));

    switch (failure.error) {
    case QNetworkReply::OperationCanceledError:
        return std::make_exception_ptr(ApiOffline(QStringLiteral("Cancelled")));
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return std::make_exception_ptr(ApiOffline(noConnection));
    default:
        break;
    }
    return std::make_exception_ptr(ApiOffline(failure.description.isEmpty() ? noConnection : failure.description));
}
