/*
 * Reads HTTP/1.x requests from one socket, hands them to a handler one at a time and writes the
 * answers back. Received bytes collect in _in, and _pump keeps running _step, which picks the
 * reader for the current _phase, until more input is needed or a request is being handled. The
 * handler replies through an HttpReply whose serial ties the answer to its request; _answer then
 * starts on the next request or closes. Requests that break a rule end in _refuse, which answers
 * and closes. Body bytes are charged to a budget held by reference and given back on an answer, a
 * refusal or destruction.
 */
#include "http_connection.h"

#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpSocket>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace {

// Qt's own buffer per socket: beyond it the kernel holds the bytes and TCP slows the sender.
constexpr qint64 socketBufferBytes = 64 * 1024;
// Answers not yet taken by a client that sends requests without reading: no more parsing.
constexpr qint64 unreadAnswerBytes = 256 * 1024;
// Covers the whole chunk size line with any extension; a longer one counts as malformed, so _in
// stays small while waiting for the line to end.
constexpr qsizetype maxChunkLineBytes = 1024;
constexpr int maxHeaders = 100;

qint64 nowMs()
{
    // Started once, by the first call, and independent of the wall clock: the values are only good
    // for comparing with each other.
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 417: return "Expectation Failed";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
    }
}

// Holds for the characters HTTP allows in a method or header name. A space is not among them, so a
// header written "Host : x" is turned down.
bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

bool hasListItem(QByteArrayView list, QByteArrayView item)
{
    // Whole items are compared, not substrings: "Keep-Alive, Upgrade" contains "upgrade", but
    // "closed" does not contain "close".
    for (const QByteArray &part : list.toByteArray().split(','))
        if (part.trimmed().compare(item, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Decimal digits only, as Content-Length allows; -1 for anything else or an absurd size.
qint64 parseLength(QByteArrayView text)
{
    // Fifteen digits are at most 999999999999999, far inside qint64, so the multiplication below
    // cannot overflow.
    if (text.isEmpty() || text.size() > 15)
        return -1;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

Answer malformed(const QString &text)
{
    return Answer::exception(400, QStringLiteral("BadRequest"), text);
}

} // namespace

QByteArray HttpRequest::header(QByteArrayView name) const
{
    // The first header of that name wins. A missing header and one with an empty value both come
    // back empty.
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

void HttpReply::send(const Answer &answer) const
{
    if (_connection)
        _connection->_answer(_serial, answer);
}

bool HttpReply::open() const
{
    // Tells only whether the client is still connected, not whether this reply's request is still
    // the one being handled; _answer checks that by the serial.
    return _connection && _connection->_socket->state() == QAbstractSocket::ConnectedState;
}

void HttpReply::hangUp() const
{
    if (_connection)
        _connection->_hangUp(_serial);
}

HttpConnection::HttpConnection(QTcpSocket *socket, const HttpLimits &limits, BodyBudget &budget, Handler handler,
                               QObject *parent)
    : QObject(parent), _socket(socket), _limits(limits), _budget(budget), _handler(std::move(handler))
{
    _socket->setParent(this);
    _socket->setReadBufferSize(socketBufferBytes);
    connect(_socket, &QTcpSocket::readyRead, this, &HttpConnection::_pump);
    // Matters in both states: a closing connection waits for its answer to leave before it shuts
    // down, and an open one may have stopped parsing at unreadAnswerBytes and can now go on.
    connect(_socket, &QTcpSocket::bytesWritten, this, [this] {
        if (_phase == Phase::Closing)
            _closeWhenWritten();
        else
            _pump();
    });
    connect(_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(_socket, &QAbstractSocket::errorOccurred, this, [this] {
        // Without a connection to lose, the disconnected signal may not come, so the object is
        // disposed of here. A second deleteLater does no harm.
        if (_socket->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
    });

    _idle.setSingleShot(true);
    _idle.setTimerType(Qt::CoarseTimer);
    connect(&_idle, &QTimer::timeout, this, &HttpConnection::_onIdle);
    _linger.setSingleShot(true);
    connect(&_linger, &QTimer::timeout, this, &HttpConnection::drop);
    _startWaiting();
}

HttpConnection::~HttpConnection()
{
    // Gives back the allowance of a request whose client vanished before it was answered.
    _releaseBody();
}

void HttpConnection::drop()
{
    // In this phase _answer ignores a reply that comes in before deleteLater takes effect.
    _phase = Phase::Closing;
    _idle.stop();
    _linger.stop();
    _socket->abort();
    deleteLater();
}

void HttpConnection::_startWaiting()
{
    _waitingSince = nowMs();
    // Runs from here until _dispatch and is not restarted by arriving bytes, so the wait and the
    // whole request, body included, share one idleTimeout. A client that trickles bytes gains no
    // time.
    _idle.start(_limits.idleTimeout);
}

void HttpConnection::_pump()
{
    // A handler may answer at once, which leads from _step through _dispatch and _answer back
    // here. The inner call returns and the outer loop goes on with the next request, so a run of
    // queued requests does not nest ever deeper.
    if (_pumping)
        return;
    _pumping = true;
    for (;;) {
        if (_phase == Phase::Closing) {
            // Whatever still arrives belongs to a refused request: read it and let it go.
            while (_socket->bytesAvailable() > 0)
                _socket->skip(_socket->bytesAvailable());
            break;
        }
        // While a request is handled the next one stays unparsed, which keeps answers in the order
        // of the requests. _answer or bytesWritten starts the loop again.
        if (_phase == Phase::Handling || _socket->bytesToWrite() > unreadAnswerBytes)
            break;
        if (_step() != Parsed::Progress)
            break;
    }
    _pumping = false;
}

HttpConnection::Parsed HttpConnection::_step()
{
    switch (_phase) {
    case Phase::Head: return _readHead();
    case Phase::Body: return _readBody();
    case Phase::ChunkSize: return _readChunkSize();
    case Phase::ChunkData: return _readChunkData();
    case Phase::ChunkEnd: return _readChunkEnd();
    case Phase::Trailer: return _readTrailer();
    case Phase::Handling:
    case Phase::Closing: break;
    }
    return Parsed::NeedMore;
}

bool HttpConnection::_fill(qsizetype upTo)
{
    // May take in bytes beyond what the caller parses, such as body or the next request; they stay
    // in _in for the next reader. False means there is not enough yet.
    while (_in.size() < upTo && _socket->bytesAvailable() > 0)
        _in += _socket->read(std::min<qint64>(upTo - _in.size(), socketBufferBytes));
    return _in.size() >= upTo;
}

HttpConnection::Parsed HttpConnection::_readHead()
{
    // Four bytes over the limit, so that a head of exactly the maximum size fits together with the
    // blank line that ends it.
    _fill(_limits.maxHeadBytes + 4);
    // Blank lines before a request line are allowed, and some clients send one after a body.
    while (_in.startsWith("\r\n"))
        _in.remove(0, 2);
    const qsizetype end = _in.indexOf("\r\n\r\n");
    if (end < 0 || end > _limits.maxHeadBytes) {
        if (_in.size() < _limits.maxHeadBytes)
            return Parsed::NeedMore;
        _refuse(Answer::exception(431, QStringLiteral("RequestHeaderFieldsTooLarge"),
                                  QStringLiteral("The request head is larger than %1 KiB.").arg(_limits.maxHeadBytes / 1024)));
        return Parsed::Failed;
    }
    // Splitting at '\n' leaves a '\r' on every line but the last: "GET / HTTP/1.1\r\nHost: x"
    // gives "GET / HTTP/1.1\r" and "Host: x". That is why the '\r' is taken off conditionally
    // below.
    const QList<QByteArray> lines = _in.left(end).split('\n');
    _in.remove(0, end + 4);

    _request = HttpRequest();
    _request.peer = _socket->peerAddress();
    const QList<QByteArray> requestLine = lines.first().chopped(lines.first().endsWith('\r') ? 1 : 0).split(' ');
    // Exactly one space between the parts: "GET  / HTTP/1.1" splits into four and is refused. So
    // is a target that is a full URL or "*".
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || !requestLine[1].startsWith('/')) {
        _refuse(malformed(QStringLiteral("The request line is not HTTP.")));
        return Parsed::Failed;
    }
    const QByteArray version = requestLine[2];
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        _refuse(Answer::exception(505, QStringLiteral("HttpVersionNotSupported"), QStringLiteral("Use HTTP/1.1.")));
        return Parsed::Failed;
    }
    _request.verb = requestLine[0];
    // The query is dropped: "/a?b=1" becomes "/a".
    const qsizetype query = requestLine[1].indexOf('?');
    _request.path = query < 0 ? requestLine[1] : requestLine[1].left(query);

    if (lines.size() - 1 > maxHeaders) {
        _refuse(Answer::exception(431, QStringLiteral("RequestHeaderFieldsTooLarge"),
                                  QStringLiteral("The request has more than %1 headers.").arg(maxHeaders)));
        return Parsed::Failed;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // A header folded onto the next line, or one without a name, is not accepted.
        if (colon <= 0 || !isToken(QByteArrayView(line).first(colon))) {
            _refuse(malformed(QStringLiteral("The request has a malformed header.")));
            return Parsed::Failed;
        }
        _request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }

    const QByteArray connection = _request.header("Connection");
    // HTTP/1.1 stays open unless told to close; HTTP/1.0 closes unless told to stay open.
    _keepAlive = version == "HTTP/1.1" ? !hasListItem(connection, "close") : hasListItem(connection, "keep-alive");

    bool chunked = false;
    qint64 length = -2; // none given
    for (const auto &[name, value] : _request.headers) {
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            // A list such as "gzip, chunked" or a second Transfer-Encoding header ends here too.
            if (value.compare("chunked", Qt::CaseInsensitive) != 0 || chunked) {
                _refuse(Answer::exception(501, QStringLiteral("NotImplemented"),
                                          QStringLiteral("Only the chunked transfer coding is understood.")));
                return Parsed::Failed;
            }
            chunked = true;
        } else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            const qint64 given = parseLength(value);
            // A repeated Content-Length is accepted when the values agree: 5 and 5 pass, 5 and 6
            // do not. The -2 stays distinct from the parser's -1 and from a real length of 0.
            if (given < 0 || (length != -2 && length != given)) {
                _refuse(malformed(QStringLiteral("The request has an invalid Content-Length.")));
                return Parsed::Failed;
            }
            length = given;
        }
    }
    // Both at once is how requests get smuggled past a proxy; no honest client sends that.
    if (chunked && length != -2) {
        _refuse(malformed(QStringLiteral("The request has both a Content-Length and a transfer coding.")));
        return Parsed::Failed;
    }
    // A chunked body has no length yet, so _readChunkSize applies this limit chunk by chunk.
    if (length > _limits.maxBodyBytes) {
        _refuse(Answer::exception(413, QStringLiteral("PayloadTooLarge"),
                                  QStringLiteral("The request body is larger than %1 MiB.").arg(_limits.maxBodyBytes / (1024 * 1024))));
        return Parsed::Failed;
    }
    // The body allowance is charged as the bytes arrive, never on the announced length: a
    // caller that announces a body and sends nothing holds nothing back from the others.
    _reserved = 0;

    const bool expectsContinue = hasListItem(_request.header("Expect"), "100-continue");
    if (chunked || length > 0) {
        // The client may be holding its body back until it sees this. It is sent only after the
        // head has passed every check, and not to HTTP/1.0, which has no interim answers.
        if (expectsContinue && version == "HTTP/1.1")
            _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        _phase = chunked ? Phase::ChunkSize : Phase::Body;
        _bodyLeft = chunked ? 0 : length;
        return Parsed::Progress;
    }
    _dispatch();
    return Parsed::Progress;
}

HttpConnection::Parsed HttpConnection::_readBody()
{
    // Serves both plain bodies and single chunks. Bytes that arrived along with the head or size
    // line come first, and never more than _bodyLeft, so a following request stays in _in.
    const qsizetype buffered = std::min<qint64>(_bodyLeft, _in.size());
    if (!_charge(buffered))
        return Parsed::Failed;
    _request.body += QByteArrayView(_in).first(buffered);
    _in.remove(0, buffered);
    _bodyLeft -= buffered;
    // If anything is still missing, _in is empty by now, so reading straight from the socket keeps
    // the order. With a length of 100 and 30 bytes in _in, 70 are left to read here.
    if (_bodyLeft > 0 && _socket->bytesAvailable() > 0) {
        const QByteArray more = _socket->read(std::min<qint64>(_bodyLeft, socketBufferBytes));
        if (!_charge(more.size()))
            return Parsed::Failed;
        _request.body += more;
        _bodyLeft -= more.size();
    }
    if (_bodyLeft > 0)
        return Parsed::NeedMore;
    // A finished chunk still has its line end to come; a finished plain body is the whole request.
    if (_phase == Phase::ChunkData) {
        _phase = Phase::ChunkEnd;
        return Parsed::Progress;
    }
    _dispatch();
    return Parsed::Progress;
}

HttpConnection::Parsed HttpConnection::_readChunkSize()
{
    _fill(maxChunkLineBytes);
    const qsizetype end = _in.indexOf("\r\n");
    if (end < 0 || end >= maxChunkLineBytes) {
        if (_in.size() < maxChunkLineBytes)
            return Parsed::NeedMore;
        _refuse(malformed(QStringLiteral("The request has a malformed chunk.")));
        return Parsed::Failed;
    }
    QByteArray line = _in.left(end);
    _in.remove(0, end + 2);
    // Extensions are ignored: "1a;name=x" is read as 1a, a chunk of 26 bytes.
    const qsizetype extension = line.indexOf(';');
    if (extension >= 0)
        line.truncate(extension);
    line = line.trimmed();
    // Fifteen hex digits stay below 2^60, so neither the number nor its sum with the body size
    // overflows. The parser accepts a minus sign, hence the check for a negative size.
    bool ok = line.size() <= 15 && !line.isEmpty();
    const qint64 size = ok ? line.toLongLong(&ok, 16) : 0;
    if (!ok || size < 0) {
        _refuse(malformed(QStringLiteral("The request has a malformed chunk.")));
        return Parsed::Failed;
    }
    if (size == 0) {
        _phase = Phase::Trailer;
        return Parsed::Progress;
    }
    // Refused on the announced size, before any of the chunk is read.
    if (_request.body.size() + size > _limits.maxBodyBytes) {
        _refuse(Answer::exception(413, QStringLiteral("PayloadTooLarge"),
                                  QStringLiteral("The request body is larger than %1 MiB.").arg(_limits.maxBodyBytes / (1024 * 1024))));
        return Parsed::Failed;
    }
    _bodyLeft = size;
    _phase = Phase::ChunkData;
    return Parsed::Progress;
}

HttpConnection::Parsed HttpConnection::_readChunkData()
{
    return _readBody();
}

HttpConnection::Parsed HttpConnection::_readChunkEnd()
{
    // The line end after a chunk's data is not counted in its size.
    if (!_fill(2))
        return Parsed::NeedMore;
    if (!_in.startsWith("\r\n")) {
        _refuse(malformed(QStringLiteral("The request has a malformed chunk.")));
        return Parsed::Failed;
    }
    _in.remove(0, 2);
    _phase = Phase::ChunkSize;
    return Parsed::Progress;
}

HttpConnection::Parsed HttpConnection::_readTrailer()
{
    _fill(_limits.maxHeadBytes);
    // Trailer fields carry nothing the API reads; they are skipped up to the blank line.
    qsizetype end = -1;
    if (_in.startsWith("\r\n"))
        end = 0;
    else if (const qsizetype blank = _in.indexOf("\r\n\r\n"); blank >= 0)
        end = blank + 2;
    if (end < 0) {
        if (_in.size() < _limits.maxHeadBytes)
            return Parsed::NeedMore;
        _refuse(malformed(QStringLiteral("The request has a malformed chunk.")));
        return Parsed::Failed;
    }
    // end points at the closing blank line in both cases: 0 without fields, and 6 for "X:
    // 1\r\n\r\n", where 8 bytes are removed.
    _in.remove(0, end + 2);
    _dispatch();
    return Parsed::Progress;
}

void HttpConnection::_dispatch()
{
    // Set before the handler runs, because it may answer within the call and _answer accepts only
    // this phase. The idle timer stops so that slow handling is not taken for a slow client.
    _phase = Phase::Handling;
    _idle.stop();
    const HttpRequest request = std::move(_request);
    _request = HttpRequest();
    const HttpReply reply(this, ++_serial);
    _handler(request, reply);
}

void HttpConnection::_answer(quint64 serial, const Answer &answer)
{
    // Both checks are needed: the phase stops a second answer to the same request, and the serial
    // stops a late one from going out as the answer to a newer request.
    if (serial != _serial || _phase != Phase::Handling)
        return;
    _releaseBody();
    _write(answer, _keepAlive);
    if (!_keepAlive) {
        _phase = Phase::Closing;
        _closeWhenWritten();
        return;
    }
    _phase = Phase::Head;
    _startWaiting();
    // A request may already be waiting behind this one.
    _pump();
}

void HttpConnection::_hangUp(quint64 serial)
{
    // Closes without an answer. Earlier answers still in the socket's write buffer are sent first,
    // unlike with drop.
    if (serial == _serial && _phase == Phase::Handling)
        _socket->disconnectFromHost();
}

void HttpConnection::_write(const Answer &answer, bool keepAlive)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonOf(answer.status) + "\r\n";
    head += "Content-Type: " + answer.contentType + "\r\n";
    // Sent even for an empty body: on a connection that stays open, it is how the client knows
    // where the answer ends.
    head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    if (answer.retryAfterSeconds > 0)
        head += "Retry-After: " + QByteArray::number(answer.retryAfterSeconds) + "\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    _socket->write(head + answer.body);
}

void HttpConnection::_refuse(const Answer &answer)
{
    // After a refusal there is no telling where a next request would begin, so the connection
    // cannot be kept and the buffered bytes are discarded.
    _keepAlive = false;
    _releaseBody();
    _request = HttpRequest();
    _in.clear();
    _write(answer, false);
    _phase = Phase::Closing;
    _closeWhenWritten();
}

void HttpConnection::_closeWhenWritten()
{
    _idle.stop();
    // This runs again with each bytesWritten while closing. Starting the timer only once keeps a
    // slowly reading client from extending the deadline, at which drop cuts the connection.
    if (!_lingering) {
        _lingering = true;
        _linger.start(_limits.lingerTimeout);
    }
    if (_socket->bytesToWrite() == 0)
        _shutDownWriting();
}

void HttpConnection::_shutDownWriting()
{
    // Closing outright while the client is still sending would reset the connection and could
    // destroy the answer before the client reads it; so only the sending side is closed, the
    // rest of the request is read and dropped, and the client closes (or the linger ends).
    if (_shutDown)
        return;
    _shutDown = true;
    // Shutting down the raw descriptor would go beneath the TLS layer, so an encrypted socket
    // closes through Qt instead.
    if (qobject_cast<QSslSocket *>(_socket)) {
        _socket->disconnectFromHost();
        return;
    }
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(_socket->socketDescriptor()), SD_SEND);
#else
    ::shutdown(int(_socket->socketDescriptor()), SHUT_WR);
#endif
    // Drops what is already buffered, for which no further readyRead may come.
    _pump();
}

void HttpConnection::_onIdle()
{
    if (_phase == Phase::Handling || _phase == Phase::Closing)
        return;
    // A half-received request gets a 408. A connection that is merely quiet between requests is
    // closed without one, since the client has no request to match it to.
    const bool started = !_in.isEmpty() || _socket->bytesAvailable() > 0 || _phase != Phase::Head;
    if (!started) {
        _phase = Phase::Closing;
        _socket->disconnectFromHost();
        // Ends the connection through drop should the orderly close not finish.
        _linger.start(_limits.lingerTimeout);
        return;
    }
    _refuse(Answer::exception(408, QStringLiteral("RequestTimeout"),
                              QStringLiteral("The request did not arrive in time.")));
}

bool HttpConnection::_charge(qint64 bytes)
{
    if (bytes <= 0)
        return true;
    if (!_budget.take(bytes)) {
        _refuse(Answer::exception(503, QStringLiteral("ServiceUnavailable"),
                                  QStringLiteral("The server is busy. Try again in a moment.")));
        return false;
    }
    // Added only after the budget agreed, so _releaseBody gives back exactly what was taken; on
    // failure _refuse has already returned the earlier amounts.
    _reserved += bytes;
    return true;
}

void HttpConnection::_releaseBody()
{
    if (_reserved > 0)
        _budget.give(_reserved);
    // Zeroing makes repeated calls harmless, as when the destructor follows an answer or a
    // refusal.
    _reserved = 0;
}
