#include "core/network/wrenhaven_client.h"

#include "core/json_text.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace {

const QString noConnection = QStringLiteral("No connection");
const QString tooLarge = QStringLiteral("The server's answer was too large for this device to take in. Tell whoever runs the server.");
constexpr qsizetype explanationLimit = 300;
// An explanation longer than this is not one: cut before the markup is stripped, so
// that a huge error page costs nothing to turn into a line.
constexpr qsizetype rawExplanationLimit = 8 * 1024;
constexpr qint64 readAhead = 256 * 1024;

// Reading an answer this large takes a few milliseconds (a 2,000-job board: about 4 ms),
// enough to hold up a frame of the window; under it, the trip to another thread costs
// more than the work.
constexpr qsizetype offThreadFrom = 64 * 1024;

// Runs work on a pool thread when the answer is large, here otherwise; what it throws
// is thrown to the caller either way. The work must use nothing but what it was given.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work>> offThreadIfLarge(qsizetype size, Work work)
{
    using Result = std::invoke_result_t<Work>;
    if (size < offThreadFrom)
        co_return work();
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        try {
            promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    Result result = co_await std::move(future);
    co_return result;
}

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

        // Stop an answer too large to be one as it arrives, not once it is all in memory:
        // every piece is taken out of the reply (already unpacked when compressed) and
        // counted here. Qt's network thread reads no further ahead than this while this
        // thread is busy, so what waits unread stays small however fast the peer sends.
        // A request with a body is started from the event loop, and a limit set before
        // that never reaches the network thread: it is set again once the request is on
        // its way (the start was queued first, so it runs first).
        reply->setReadBufferSize(readAhead);
        QMetaObject::invokeMethod(
            reply, [reply] { reply->setReadBufferSize(readAhead); }, Qt::QueuedConnection);
        connect(reply, &QNetworkReply::readyRead, this, &RequestWatch::_take);
        connect(reply, &QNetworkReply::metaDataChanged, this, &RequestWatch::_checkHead);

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
    [[nodiscard]] bool certificateRejected() const { return _certificateRejected; }
    [[nodiscard]] bool headTooLarge() const { return _headTooLarge; }

    // The whole body once the reply has finished, or none when it grew past the limit.
    [[nodiscard]] std::optional<QByteArray> takeBody()
    {
        _take();
        if (_answerTooLarge)
            return std::nullopt;
        if (_pieces.size() == 1)
            return std::move(_pieces.first());
        QByteArray body;
        body.reserve(_received);
        for (const QByteArray &piece : std::as_const(_pieces))
            body += piece;
        _pieces.clear();
        return body;
    }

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
        _pieces.clear();
        _stop();
    }

    void _stop()
    {
        if (!_reply->isFinished())
            _reply->abort();
    }

    void _take()
    {
        while (!_answerTooLarge && _reply->isOpen()) {
            const qint64 available = _reply->bytesAvailable();
            if (available <= 0)
                return;
            if (_received + available > _limits.maxAnswerBytes) {
                _tooLarge();
                return;
            }
            // Kept in pieces: one growing array would be copied whole at every growth.
            _pieces.append(_reply->read(available));
            _received += _pieces.last().size();
        }
    }

    void _checkHead()
    {
        const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > _limits.maxAnswerBytes) {
            _tooLarge();
            return;
        }
        // Qt reads a head of any size before it says anything, and hands over one it could
        // not parse (too many or too long fields) without a single field.
        const QList<QNetworkReply::RawHeaderPair> &fields = _reply->rawHeaderPairs();
        qint64 headBytes = 0;
        for (const auto &[name, value] : fields)
            headBytes += name.size() + value.size() + 4;
        const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const bool final = status.isValid() && status.toInt() >= 200;
        if (headBytes > _limits.maxHeadBytes || (final && fields.isEmpty())) {
            _headTooLarge = true;
            _stop();
        }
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
    bool _headTooLarge = false;
    bool _certificateRejected = false;
    QList<QByteArray> _pieces;
    qint64 _received = 0;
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
    // Without this the replies would be deleted with their managers and their callers
    // would wait forever.
    const auto replies = findChildren<QNetworkReply *>();
    for (const QPointer<QNetworkReply> reply : replies) {
        if (reply)
            reply->abort();
    }
}

void WrenhavenClient::_retireManager()
{
    QNetworkAccessManager *retired = _manager;
    _manager = new QNetworkAccessManager(this);
    // Calls still running on the retired one finish there; it goes after the last.
    const auto goWhenIdle = [retired] {
        if (retired->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly).isEmpty())
            retired->deleteLater();
    };
    const auto replies = retired->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    for (QNetworkReply *reply : replies)
        connect(reply, &QObject::destroyed, retired, goWhenIdle, Qt::QueuedConnection);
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
    // The task in a plain local: g++ 12 mishandles a temporary that holds one.
    QCoro::Task<QJsonValue> reading =
        offThreadIfLarge(response.body.size(), [response] { return _unwrap(response.status, response.body, response.head); });
    QJsonValue value = co_await std::move(reading);
    co_return value;
}

QCoro::Task<WrenhavenClient::Answer> WrenhavenClient::callWithText(QString method, QJsonObject args)
{
    const Response response = co_await _post(std::move(method), std::move(args));
    QCoro::Task<Answer> reading = offThreadIfLarge(response.body.size(), [response] {
        Answer read{_unwrap(response.status, response.body, response.head), {}};
        std::optional<QByteArray> text;
        if (!read.value.isNull())
            text = JsonText::memberText(response.body, "message");
        read.text = text ? std::move(*text) : JsonText::writeUtf8(read.value);
        return read;
    });
    Answer answer = co_await std::move(reading);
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
    // The unpacked answer is counted against its own limit as it arrives (RequestWatch).
    // Qt's check would stop a well-packed answer earlier, in words that call it damaged.
    request.setDecompressedSafetyCheckThreshold(-1);

    const QByteArray body = QJsonDocument(args).toJson(QJsonDocument::Compact);
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(_manager->post(request, body));
    auto *watch = new RequestWatch(reply.get(), _limits);

    // Past this point the client may be gone (its destructor aborts the reply), so
    // only the reply and the watch are used, and the client only through self.
    const QPointer<WrenhavenClient> self(this);
    co_await reply.get();

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    std::optional<QByteArray> answer = watch->takeBody();
    if (!answer)
        throw ApiOffline(tooLarge);
    if (watch->headTooLarge())
        throw ApiOffline(QStringLiteral("The server's answer could not be read: its header is too large."));
    if (exchangeBroke(error, status)) {
        // Qt's own words for a body it could not unpack name no cause ("Decompression
        // failed: ") or one nobody can act on.
        const bool unpacking = !reply->rawHeader(QByteArrayLiteral("Content-Encoding")).isEmpty()
            && (error == QNetworkReply::UnknownContentError || error == QNetworkReply::ProtocolFailure);
        if (unpacking && !watch->timedOut())
            throw ApiOffline(QStringLiteral("The server's answer arrived damaged and could not be unpacked. Try again; if it keeps "
                                            "happening, tell whoever runs the server."));
        std::rethrow_exception(_fromTransport({error, reply->errorString(), watch->timedOut(), watch->certificateRejected()}));
    }

    Response response{status.isValid() ? status.toInt() : 0, std::move(*answer), {}};
    // Qt takes an interim answer for the last one and keeps the connection, with the real
    // answer still coming on it: the next request sent there would be handed that answer
    // as its own. No later request may use the connections of this manager.
    if (response.status >= 1 && response.status < 200 && self && reply->manager() == self->_manager)
        self->_retireManager();
    response.head.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (reply->hasRawHeader(QByteArrayLiteral("Retry-After")))
        response.head.retryAfter = retryAfterOf(reply->rawHeader(QByteArrayLiteral("Retry-After")), QDateTime::currentDateTimeUtc());
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (target.isValid() && !target.isEmpty())
        response.head.redirectHost = reply->url().resolved(target).host();
    co_return response;
}

std::optional<std::chrono::seconds> WrenhavenClient::retryAfterOf(const QByteArray &header, const QDateTime &now)
{
    const QByteArray value = header.trimmed();
    if (value.isEmpty())
        return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        bool ok = false;
        const qint64 seconds = value.toLongLong(&ok);
        // Too many digits to be meant: read as no advice rather than as forever.
        if (!ok)
            return std::nullopt;
        return std::chrono::seconds(seconds);
    }
    // HTTP dates end in "GMT", which Qt's reading of mail dates does not take.
    QString text = QString::fromLatin1(value);
    if (text.endsWith(QLatin1String(" GMT")))
        text = text.chopped(3) + QStringLiteral("+0000");
    const QDateTime when = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!when.isValid())
        return std::nullopt;
    return std::chrono::seconds(std::max<qint64>(0, now.secsTo(when)));
}

QJsonValue WrenhavenClient::_unwrap(int status, const QByteArray &data, const AnswerHead &head)
{
    const std::optional<QJsonObject> body = _asMap(data);

    // An interim answer (103 Early Hints, say) that Qt hands over as if it were the last
    // one: the request may well have been carried out, so the write must stay queued and
    // go again with its key, never be parked as refused.
    if (status >= 1 && status < 200)
        throw ApiOffline(QStringLiteral("The server has not finished answering (%1). Try again in a moment.").arg(status));

    if (status >= 200 && status <= 299) {
        if (!body) {
            if (data.trimmed().isEmpty())
                return QJsonValue(QJsonValue::Null);
            // Taking a body that is not the envelope as success would lose a write. A JSON
            // answer comes from the server itself; anything else was put in its place by
            // the network (a Wi-Fi sign-in page, a proxy).
            const QByteArray type = head.contentType.split(';').first().trimmed().toLower();
            if (type == "application/json" || type.endsWith("+json"))
                throw ApiOffline(QStringLiteral("The server sent an answer that cannot be read. Try again; if it keeps happening, "
                                                "tell whoever runs the server."));
            throw ApiOffline(QStringLiteral("The network answered instead of the server. A Wi-Fi sign-in page may be waiting."));
        }
        const QJsonValue message = body->value(QStringLiteral("message"));
        return message.isUndefined() ? QJsonValue(QJsonValue::Null) : message;
    }

    const std::optional<QString> msg = _messageOf(body);
    if (status == 401)
        throw ApiUnauthenticated(msg.value_or(QStringLiteral("This device has been signed out.")));
    if (status == 502 || status == 503 || status == 504)
        throw ApiOffline(msg.value_or(QStringLiteral("The server is not answering yet")), status, head.retryAfter);
    // Redirects are not followed (the token would go with them); the usual cause is a
    // server address typed with the wrong scheme or host, which only the user can fix.
    if (status >= 300 && status <= 399) {
        if (!head.redirectHost.isEmpty())
            throw ApiRefused(QStringLiteral("The server answered from another address (%1). Check the server address.")
                                 .arg(_stripHtml(head.redirectHost)),
                             status);
        throw ApiRefused(QStringLiteral("The server sent this request elsewhere (%1) without saying where. Check the server "
                                        "address; if it is right, tell whoever runs the server.")
                             .arg(status),
                         status);
    }
    if (!msg && _isPage(data, head))
        throw ApiRefused(_pageWords(status), status);
    throw ApiRefused(msg.value_or(QStringLiteral("The server refused this (%1)").arg(status)), status);
}

bool WrenhavenClient::_isPage(const QByteArray &data, const AnswerHead &head)
{
    const QByteArray type = head.contentType.split(';').first().trimmed().toLower();
    return type == "text/html" || type == "application/xhtml+xml" || data.trimmed().startsWith('<');
}

QString WrenhavenClient::_pageWords(int status)
{
    // A web page in place of the server's answer: a web server or proxy answered for it,
    // so its status is all there is to go on.
    if (status == 404)
        return QStringLiteral("The server does not offer this here (404): the server address may point to the wrong "
                              "place, or the server needs an update. Check the address; if it is right, tell whoever "
                              "runs the server.");
    if (status >= 500)
        return QStringLiteral("The server ran into an error (%1) and could not answer. Try again later; if it keeps "
                              "happening, tell whoever runs the server.")
            .arg(status);
    return QStringLiteral("The server answered with an error page (%1) instead of an answer. Check the server address; "
                          "if it is right, tell whoever runs the server.")
        .arg(status);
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
    // An entry without a message has nothing to say; "null", or an object or a list
    // written out as JSON, would reach the user.
    const auto said = [](const QJsonValue &value) {
        return value.isUndefined() || value.isNull() || value.isObject() || value.isArray() ? QString() : JsonText::plain(value);
    };
    if (!inner.isObject())
        return said(first);
    return said(inner.toObject().value(QStringLiteral("message")));
}

// Markup out, white space collapsed, ends trimmed: "a<br>b\n\n c" reads "a b c". A tag
// is a "<" with at least one character before the next ">"; one never closed stays
// text. Written out rather than with regular expressions: large answers are read on a
// worker thread, and on Windows (MinGW) the per-thread stack Qt keeps for regular
// expressions faults when that thread ends, which leaves the process unable to exit.
static QString collapseMarkup(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool gap = false;
    qsizetype close = 0; // the next ">" at or after the current position; -1: none left
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('<') && close >= 0) {
            if (close <= i)
                close = text.indexOf(QLatin1Char('>'), i + 1);
            if (close > i + 1) {
                gap = true;
                i = close;
                continue;
            }
        }
        if (c.isSpace()) {
            gap = true;
            continue;
        }
        if (gap && !out.isEmpty())
            out += QLatin1Char(' ');
        gap = false;
        out += c;
    }
    return out;
}

QString WrenhavenClient::_stripHtml(const QString &text)
{
    // Half of a character (a JSON "\ud800" escape can make one) carries nothing
    // readable, and with it the text is not valid UTF-16: such halves go first.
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
    result = collapseMarkup(result);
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
