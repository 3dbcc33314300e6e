// The demo server under floods and hostile requests, over raw sockets on loopback: what a
// connection may cost it, and that everyone else is answered meanwhile.
#include "support/demo_server.h"
#include "support/slowdown.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#ifdef Q_OS_WIN
#include <windows.h>

#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <memory>
#include <vector>

namespace {

const QString advisor = QStringLiteral("advisor@wrenhaven.demo");
const QByteArray board = "wrenhaven.api.job_board";

// The highest resident memory of a process so far, in KiB.
qint64 peakKiB(qint64 pid)
{
#ifdef Q_OS_WIN
    // PROCESS_QUERY_LIMITED_INFORMATION is enough for the memory counters. Failure to open the
    // process gives -1, which callers can tell from a real peak because a running process has a
    // positive one.
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return -1;
    PROCESS_MEMORY_COUNTERS counters{};
    // The K32 name is exported by kernel32 itself, so the test links no separate psapi library.
    // PeakWorkingSetSize is in bytes and is divided down to match the KiB of the other branch.
    const bool ok = ::K32GetProcessMemoryInfo(process, &counters, sizeof counters);
    ::CloseHandle(process);
    return ok ? qint64(counters.PeakWorkingSetSize / 1024) : -1;
#else
    // Without a /proc entry for the process the result is -1, and the oversized-body test then
    // stops at its check for a positive peak instead of comparing nonsense.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // VmHWM is the high-water mark of resident memory, so a buffer that was filled and freed
    // between two readings still shows. A line such as "VmHWM:   20480 kB" loses its six-character
    // label, collapses to "20480 kB" and yields 20480.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).simplified().split(' ').first().toLongLong();
    return -1;
#endif
}

// Builds a complete request whose Content-Length matches the body. An empty token leaves out the
// Authorization line, which is how the sign-in calls go out. Text in headers is pasted in as it
// is, so every header line in it must bring its own CRLF.
QByteArray post(const QByteArray &method, const QByteArray &body, const QByteArray &token = {}, const QByteArray &headers = {})
{
    QByteArray request = "POST /api/method/" + method + " HTTP/1.1\r\nHost: test\r\nContent-Type: application/json\r\n";
    if (!token.isEmpty())
        request += "Authorization: Wrenhaven " + token + "\r\n";
    return request + headers + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// One answer as it came off the wire.
struct Response {
    int status = 0; // 0: none came
    QByteArray head;
    QByteArray body;

    // The exception field reads as a type, then ": ", then the words for the user. Everything
    // after the first ": " is returned, so later colons in the message survive. A body that is not
    // JSON, or an exception without that separator, gives an empty string.
    [[nodiscard]] QString explanation() const
    {
        return QJsonDocument::fromJson(body).object().value(QStringLiteral("exception")).toString().section(QStringLiteral(": "), 1);
    }
};

// Takes one complete answer off the front of received, if it is all there.
std::optional<Response> takeResponse(QByteArray &received)
{
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    Response response;
    response.head = received.left(end);
    qsizetype length = 0;
    // Header names are matched without regard to case, and trimmed() also drops the CR that
    // splitting on LF leaves behind. With no Content-Length the body counts as empty.
    for (const QByteArray &line : response.head.split('\n'))
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    // The 4 is the blank line's CRLF CRLF. A head of 100 bytes with a length of 50 needs 154 bytes
    // before anything is taken.
    if (received.size() < end + 4 + length)
        return std::nullopt;
    // "HTTP/1.1 " is nine characters long, so the three digits of the status start at offset 9.
    response.status = response.head.mid(9, 3).toInt();
    response.body = received.mid(end + 4, length);
    received.remove(0, end + 4 + length);
    return response;
}

// A client socket that keeps what it receives.
class Client {
public:
    // from: the local address to call from (any loopback address will do on Linux).
    explicit Client(const QUrl &server, const QHostAddress &from = {})
    {
        // Binding has to come before connecting to have an effect on the source address. Port 0
        // lets the system choose a free one.
        if (!from.isNull())
            _socket.bind(from, 0);
        _socket.connectToHost(server.host(), quint16(server.port()));
        QObject::connect(&_socket, &QTcpSocket::readyRead, [this] { _received += _socket.readAll(); });
    }

    QTcpSocket &socket() { return _socket; }
    [[nodiscard]] bool connected() const { return _socket.state() == QAbstractSocket::ConnectedState; }

    // The next answer, waiting up to timeoutMs.
    Response next(int timeoutMs = 10'000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            // Buffered bytes are looked at before the clock or the socket state. That makes
            // next(0) useful on a closed connection: it hands over an answer that arrived before
            // the close.
            if (std::optional<Response> response = takeResponse(_received))
                return *response;
            if (timer.elapsed() > timeoutMs || (_socket.state() != QAbstractSocket::ConnectedState && _socket.bytesAvailable() == 0))
                return {};
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
    }

    // True when the server closed the connection within timeoutMs.
    bool closedWithin(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (connected() && timer.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return !connected();
    }

private:
    QTcpSocket _socket;
    QByteArray _received;
};

} // namespace

// Qt Test runs initTestCase first and then each slot, feeding a slot the rows of its _data
// partner. Most cases share the one server started there. The cases that need a different idle
// time or connection limit start their own, so that filling it up cannot disturb the rest.
class ServerLimitsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
#ifdef Q_OS_UNIX
        // A thousand sockets on this side too.
        rlimit limit{};
        // The soft limit on open files is raised to the hard limit, which an ordinary user may do.
        // It must happen before the tests open their sockets.
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
#endif

        // Idle connections are closed after 2 s, stretched where everything runs slower:
        // 1,000 connections must be open, and a read made, well before the first is closed.
        QVERIFY(_demo.start({QStringLiteral("--reset"), QStringLiteral("--idle-timeout"), QString::number(idleSeconds()),
                             QStringLiteral("--max-connections"), QStringLiteral("1100")}));
        _url = QUrl(_demo.url());
        _token = _demo.signIn(advisor).toLatin1();
        QVERIFY(!_token.isEmpty());
    }

    void oversizedBodyIsRefusedUnread_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("sendsBody");

        // A hundred times the 1 MiB limit, so a server that read the body before refusing it would
        // show clearly in its memory.
        const qint64 size = 100 * 1024 * 1024;
        const QByteArray start = "POST /api/method/" + board + " HTTP/1.1\r\nHost: test\r\nContent-Type: application/json\r\n";
        QTest::newRow("announced length") << start + "Content-Length: " + QByteArray::number(size) + "\r\n\r\n" << false << true;
        // No total is announced here, so the server can only find out that the body is too large
        // by counting as chunks arrive.
        QTest::newRow("chunked") << start + "Transfer-Encoding: chunked\r\n\r\n" << true << true;
        // The client holds its body back until told to go on. An interim 100 answer would be taken
        // as the response and fail the comparison with 413, so the refusal has to come straight
        // away.
        QTest::newRow("waiting for 100-continue")
            << start + "Expect: 100-continue\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n" << false << false;
    }

    void oversizedBodyIsRefusedUnread()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, chunked);
        QFETCH(bool, sendsBody);

        const qint64 total = 100 * 1024 * 1024;
        const qint64 peakBefore = peakKiB(_demo.processId());
        QVERIFY(peakBefore > 0);
        QTcpSocket socket;
        socket.connectToHost(_url.host(), quint16(_url.port()));
        QVERIFY(socket.waitForConnected(5000));
        QElapsedTimer timer;
        timer.start();
        socket.write(head);
        const QByteArray piece(64 * 1024, 'x');
        // Chunk sizes are written in hexadecimal: 65,536 bytes of data are framed as "10000",
        // CRLF, the data, CRLF.
        const QByteArray chunk = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        qint64 sent = 0;
        QByteArray received;
        std::optional<Response> response;
        // Sends as fast as the server takes it, until it answers.
        while (!response && timer.elapsed() < 30'000 && socket.state() == QAbstractSocket::ConnectedState) {
            // At most about 1 MiB waits in the client's own buffer. Without that bound the loop
            // would queue the whole body locally, and sent would say little about what the server
            // had taken.
            if (sendsBody && sent < total && socket.bytesToWrite() < 1024 * 1024) {
                socket.write(chunked ? chunk : piece);
                sent += piece.size();
            }
            // A short turn of the event loop does the actual sending and receiving, and then the
            // loop comes back to top up the buffer.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            received += socket.readAll();
            response = takeResponse(received);
        }
        QVERIFY(response);
        const qint64 answeredMs = timer.elapsed();
        QCOMPARE(response->status, 413);
        QCOMPARE(response->explanation(), QStringLiteral("The request body is larger than 1 MiB."));
        QVERIFY(response->head.contains("Connection: close"));
        // The server closes its side; the rest of the body goes nowhere.
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 5000);

        // Both readings are high-water marks, so the difference counts only what went beyond the
        // highest point reached before this row.
        const qint64 growthKiB = peakKiB(_demo.processId()) - peakBefore;
        qInfo("%s: answered after %lld ms and %lld MiB sent; server peak memory grew by %lld KiB",
              QTest::currentDataTag(), answeredMs, sent / (1024 * 1024), growthKiB);
        // 16 MiB leaves room for ordinary buffers but is far below the 100 MiB a stored body would
        // need. The read that follows shows that other callers are still served.
        QVERIFY2(growthKiB < 16 * 1024, qPrintable(QString::number(growthKiB)));
        QCOMPARE(_read().status, 200);
    }

    // Each row is one raw request with the status it must earn. Most are wrong in a single way, so
    // a failing row points at the rule that was broken.
    void malformedRequestsAreRefusedAndClosed_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");

        const QByteArray start = "POST /api/method/" + board + " HTTP/1.1\r\nHost: test\r\n";
        QTest::newRow("length and chunked at once")
            << start + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n" << 400;
        // The three bytes of body satisfy either length, so the answer must come from the
        // disagreement and not from waiting for more data.
        QTest::newRow("two different lengths") << start + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{} " << 400;
        // A lenient number parser would read "2x" as 2 and accept the body.
        QTest::newRow("length not a number") << start + "Content-Length: 2x\r\n\r\n{}" << 400;
        QTest::newRow("unknown transfer coding") << start + "Transfer-Encoding: gzip\r\n\r\n" << 501;
        QTest::newRow("chunk size not hex") << start + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n" << 400;
        // The size says two bytes, "{}" supplies them, and "xx" stands where the CRLF must be.
        QTest::newRow("chunk not ended by CRLF") << start + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}xx0\r\n\r\n" << 400;
        // 200000 in hexadecimal is 2,097,152 bytes, or 2 MiB. No data follows, so the refusal has
        // to come from the size line alone.
        QTest::newRow("one chunk over the limit") << start + "Transfer-Encoding: chunked\r\n\r\n200000\r\n" << 413;
        QTest::newRow("head over 16 KiB") << start + "X-Padding: " + QByteArray(17 * 1024, 'p') + "\r\n\r\n" << 431;
        QTest::newRow("folded header") << start + "X-One: a\r\n  folded\r\nContent-Length: 0\r\n\r\n" << 400;
        QTest::newRow("not HTTP") << QByteArray("HELLO THERE\r\n\r\n") << 400;
        QTest::newRow("HTTP/2 preface") << QByteArray("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") << 400;
        QTest::newRow("unknown HTTP version") << QByteArray("POST /api/method/x HTTP/3.0\r\n\r\n") << 505;
    }

    void malformedRequestsAreRefusedAndClosed()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);

        Client client(_url);
        QVERIFY(client.socket().waitForConnected(5000));
        client.socket().write(request);
        const Response response = client.next();
        QCOMPARE(response.status, status);
        // The refusal must also carry words in the JSON form that explanation() reads, even when
        // the request could not be parsed.
        QVERIFY(!response.explanation().isEmpty());
        QVERIFY(client.closedWithin(5000));
    }

    void announcedBodiesHoldNothingBack()
    {
        // 64 requests announce 1 MiB each, the whole allowance of 64 MiB, and send none of it.
        const QByteArray head = "POST /api/method/" + board + " HTTP/1.1\r\nHost: test\r\nContent-Length: 1048576\r\n\r\n";
        std::vector<std::unique_ptr<Client>> holders;
        for (int i = 0; i < 64; ++i) {
            holders.push_back(std::make_unique<Client>(_url));
            QVERIFY(holders.back()->socket().waitForConnected(5000));
            holders.back()->socket().write(head);
            QVERIFY(holders.back()->socket().waitForBytesWritten(5000));
        }
        // Gives the server time to read all 64 heads, so that anything it set aside for them is
        // already set aside when the next calls arrive.
        QTest::qWait(200);

        // Calls with a body are answered all the same, one of them as large as allowed.
        QCOMPARE(_read().status, 200);
        Client large(_url);
        QVERIFY(large.socket().waitForConnected(5000));
        // Two bytes of JSON and 1,048,574 spaces make exactly 1,048,576 bytes, the largest body
        // allowed. Trailing spaces do not change the JSON value.
        QByteArray body = "{}" + QByteArray(1024 * 1024 - 2, ' ');
        large.socket().write(post(board, body, _token));
        QCOMPARE(large.next().status, 200);
        // The holders must still be there at the end. Otherwise the large call might have
        // succeeded only because they had been dropped.
        for (const auto &holder : holders)
            QVERIFY(holder->connected());
    }

    void bodiesHeldTogetherAreBounded()
    {
        // A server of its own, whose idle limit outlasts the filling-up.
        DemoServer demo;
        QVERIFY(demo.start({QStringLiteral("--reset"), QStringLiteral("--idle-timeout"), QStringLiteral("60")}));
        const QUrl url(demo.url());
        // 65 requests each send all but the last byte of 1 MiB: more than the 64 MiB the
        // server holds for all of them, so whichever come last are turned away.
        const QByteArray head = "POST /api/method/" + board + " HTTP/1.1\r\nHost: test\r\nContent-Length: 1048576\r\n\r\n";
        std::vector<std::unique_ptr<Client>> holders;
        for (int i = 0; i < 65; ++i) {
            holders.push_back(std::make_unique<Client>(url));
            QVERIFY(holders.back()->socket().waitForConnected(5000));
            // With the last byte missing no request is complete, so the server has to keep what it
            // received. Together that is 65 MiB less 65 bytes, almost 1 MiB over the allowance.
            holders.back()->socket().write(head + QByteArray(1024 * 1024 - 1, ' '));
        }
        const auto closed = [&holders] {
            return std::count_if(holders.begin(), holders.end(), [](const auto &holder) { return !holder->connected(); });
        };
        // Which and how many connections are refused depends on the order in which bytes arrive,
        // so one is enough. Each one found closed must then have been given the 503.
        QTRY_VERIFY_WITH_TIMEOUT(closed() > 0, 30'000);
        for (const auto &holder : holders) {
            if (holder->connected())
                continue;
            const Response refused = holder->next(0);
            QCOMPARE(refused.status, 503);
            QCOMPARE(refused.explanation(), QStringLiteral("The server is busy. Try again in a moment."));
        }

        // Connections that go give their share back.
        holders.clear();
        QTest::qWait(200);
        Client next(url);
        QVERIFY(next.socket().waitForConnected(5000));
        next.socket().write(head + QByteArray(1024 * 1024, ' '));
        // The head carries no token, so 401 is the expected answer. It shows that the whole body
        // was let in, where a share still held would have led to 503.
        QCOMPARE(next.next().status, 401);
    }

    void connectionsAreKeptOrClosedAsAsked()
    {
        // Pipelined on one connection: a chunked request, then one that asks to close.
        Client client(_url);
        QVERIFY(client.socket().waitForConnected(5000));
        // The body comes in two one-byte chunks, "{" and "}", and decodes to "{}". The second has
        // a chunk extension and a trailer follows the last chunk; both must be skipped exactly, or
        // the pipelined request behind them would be read from the wrong place.
        const QByteArray chunked = "POST /api/method/" + board + " HTTP/1.1\r\nHost: test\r\nAuthorization: Wrenhaven " + _token
            + "\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{\r\n1;ext=1\r\n}\r\n0\r\nX-Trailer: t\r\n\r\n";
        // Both requests leave in a single write, so the second can already be waiting while the
        // first is answered. The answers must come back in the order of the requests.
        client.socket().write(chunked + post(board, "{}", _token, "Connection: close\r\n"));
        const Response first = client.next();
        QCOMPARE(first.status, 200);
        QVERIFY(first.head.contains("Connection: keep-alive"));
        QVERIFY(QJsonDocument::fromJson(first.body).object().value(QStringLiteral("message")).isArray());
        const Response second = client.next();
        QCOMPARE(second.status, 200);
        QVERIFY(second.head.contains("Connection: close"));
        QVERIFY(client.closedWithin(2000));

        // HTTP/1.0 closes unless it asks to keep the connection.
        Client old(_url);
        QVERIFY(old.socket().waitForConnected(5000));
        // post() adds no Connection header by itself, so once the version is changed the server
        // has only HTTP/1.0's default to go by.
        QByteArray request = post(board, "{}", _token);
        request.replace("HTTP/1.1", "HTTP/1.0");
        old.socket().write(request);
        QCOMPARE(old.next().status, 200);
        QVERIFY(old.closedWithin(2000));
    }

    void idleConnectionsAreClosedWhileReadsGoOn()
    {
        // Half say nothing; half start a request and never finish it.
        std::vector<std::unique_ptr<Client>> idle;
        for (int i = 0; i < 1000; ++i)
            idle.push_back(std::make_unique<Client>(_url));
        QElapsedTimer opened;
        opened.start();
        const auto connectedCount = [&idle] {
            return std::count_if(idle.begin(), idle.end(), [](const auto &client) { return client->connected(); });
        };
        QTRY_COMPARE_WITH_TIMEOUT(connectedCount(), 1000, 10'000);
        // Every even index gets half a head, cut off inside the Host line. That makes idle[0] one
        // of those that started a request, which the last check relies on.
        for (size_t i = 0; i < idle.size(); i += 2)
            idle[i]->socket().write("POST /api/method/" + board + " HTTP/1.1\r\nHost: te");

        QElapsedTimer timer;
        timer.start();
        const Response read = _read();
        const qint64 readMs = timer.elapsed();
        QCOMPARE(read.status, 200);
        QVERIFY2(readMs < 1000 * testSlowdown(), qPrintable(QString::number(readMs)));
        // All 1,000 must still be open after the read; otherwise the time measured would not be
        // that of a read beside a full crowd.
        const qint64 stillOpen = connectedCount();
        QCOMPARE(stillOpen, 1000);

        // Allows five times the idle limit: with 2 seconds that is 10,000 ms.
        QTRY_COMPARE_WITH_TIMEOUT(connectedCount(), 0, 5000 * idleSeconds());
        const qint64 closedMs = opened.elapsed();
        qInfo("a read with 1,000 idle connections open: %lld ms; all 1,000 closed %lld ms after they opened", readMs,
              closedMs);
        // The lower bound is three quarters of the limit, 1,500 ms for 2 seconds. The slack is
        // needed because opened starts only after all the connections were begun, so the server
        // may have been counting for a while already.
        QVERIFY2(closedMs >= 750 * idleSeconds(), qPrintable(QString::number(closedMs)));
        // Those that had started a request are told why.
        QCOMPARE(idle[0]->next(0).status, 408);
    }

    void aFullServerMakesRoomForANewCaller()
    {
        DemoServer small;
        QVERIFY(small.start({QStringLiteral("--reset"), QStringLiteral("--max-connections"), QStringLiteral("20")}));
        const QUrl url(small.url());
        const QByteArray token = small.signIn(advisor).toLatin1();
        std::vector<std::unique_ptr<Client>> idle;
        // These take up all 20 places, so the caller that follows is one too many.
        for (int i = 0; i < 20; ++i) {
            idle.push_back(std::make_unique<Client>(url));
            QVERIFY(idle.back()->socket().waitForConnected(5000));
            QTest::qWait(5); // so that their ages differ
        }
        QTest::qWait(100);

        Client caller(url);
        QVERIFY(caller.socket().waitForConnected(5000));
        caller.socket().write(post(board, "{}", token));
        QCOMPARE(caller.next(2000).status, 200);
        // The one that had waited longest made room.
        QVERIFY(idle.front()->closedWithin(2000));
        // The newest connection survives, so room was made by dropping by age and not by clearing
        // everyone out.
        QVERIFY(idle.back()->connected());
    }

    void readsAreAnsweredWhileSignInsRun()
    {
        const QStringList users = {QStringLiteral("advisor"), QStringLiteral("tech"), QStringLiteral("tech2"), QStringLiteral("driver"),
                                   QStringLiteral("driver2"), QStringLiteral("stores"), QStringLiteral("manager"), QStringLiteral("admin")};
        // The reader and all 20 sign-in sockets connect before any clock starts, so the times
        // cover requests only.
        Client reader(_url);
        QVERIFY(reader.socket().waitForConnected(5000));
        std::vector<std::unique_ptr<Client>> signIns;
        for (int i = 0; i < 20; ++i) {
            signIns.push_back(std::make_unique<Client>(_url));
            QVERIFY(signIns.back()->socket().waitForConnected(5000));
        }
        QElapsedTimer all;
        all.start();
        for (int i = 0; i < 20; ++i) {
            // Eight accounts are shared by 20 sign-ins, so the ninth starts again with advisor.
            // The device name stays different for each.
            const QString user = users[i % users.size()];
            const QJsonObject credentials{{QStringLiteral("usr"), user + QStringLiteral("@wrenhaven.demo")},
                                          {QStringLiteral("pwd"), user + QStringLiteral("-demo")},
                                          {QStringLiteral("device_name"), QStringLiteral("Load %1").arg(i)}};
            signIns[size_t(i)]->socket().write(post("wrenhaven.mobile.login", QJsonDocument(credentials).toJson(QJsonDocument::Compact)));
            // Pushes the request out at once instead of leaving it for the next turn of the event
            // loop.
            signIns[size_t(i)]->socket().flush();
        }
        QTest::qWait(50); // the sign-ins are with the server

        QElapsedTimer timer;
        timer.start();
        reader.socket().write(post(board, "{}", _token));
        const Response read = reader.next();
        const qint64 readMs = timer.elapsed();
        QCOMPARE(read.status, 200);

        int signedIn = 0;
        for (auto &client : signIns) {
            const Response answer = client->next(60'000);
            // The condition counts as 1 or 0, so signedIn grows only for a 200 that also carries a
            // token.
            signedIn += answer.status == 200
                && !QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("message")).toObject().value(QStringLiteral("token")).toString().isEmpty();
        }
        const qint64 allMs = all.elapsed();
        qInfo("a read during 20 sign-ins: %lld ms; the 20 sign-ins took %lld ms", readMs, allMs);
        QCOMPARE(signedIn, 20);
        QVERIFY2(readMs < 100 * testSlowdown(), qPrintable(QString::number(readMs)));
        // The read came back while sign-ins were still being checked.
        QVERIFY(readMs < allMs / 2);
    }

    void madeUpAddressesDoNotQueueBeforeARealSignIn()
    {
        const auto signIn = [](Client &client, const QString &email, const QString &password) {
            const QJsonObject credentials{{QStringLiteral("usr"), email}, {QStringLiteral("pwd"), password},
                                          {QStringLiteral("device_name"), QStringLiteral("Flood test")}};
            client.socket().write(post("wrenhaven.mobile.login", QJsonDocument(credentials).toJson(QJsonDocument::Compact)));
        };
        // A failed connection is reported as status 0, which the comparison with 200 then catches.
        // QVERIFY cannot be used here, since it leaves by a plain return and this lambda returns a
        // value.
        const auto timedSignIn = [&] {
            Client real(_url);
            if (!real.socket().waitForConnected(5000))
                return std::pair<int, qint64>{0, 0};
            QElapsedTimer timer;
            timer.start();
            signIn(real, QStringLiteral("tech2@wrenhaven.demo"), QStringLiteral("tech2-demo"));
            const int status = real.next(60'000).status;
            return std::pair<int, qint64>{status, timer.elapsed()};
        };
        const auto [aloneStatus, aloneMs] = timedSignIn();
        QCOMPARE(aloneStatus, 200);

        // 400 sign-ins for addresses nobody has, ten from each of 40 peers (fewer than any
        // one peer may fail before it is slowed down).
        std::vector<std::unique_ptr<Client>> flood;
        for (int i = 0; i < 400; ++i)
            flood.push_back(std::make_unique<Client>(_url, QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i / 10))));
        for (auto &client : flood)
            QVERIFY(client->socket().waitForConnected(5000));
        for (size_t i = 0; i < flood.size(); ++i)
            signIn(*flood[i], QStringLiteral("nobody-%1@example.com").arg(i), QStringLiteral("guess"));
        QTest::qWait(50); // they are with the server

        const auto [status, floodedMs] = timedSignIn();
        qInfo("a sign-in alone: %lld ms; behind 400 for made-up addresses: %lld ms", aloneMs, floodedMs);
        QCOMPARE(status, 200);
        // Queued behind 400 password checks it would take hundreds of times as long.
        QVERIFY2(floodedMs < 2000 + 10 * aloneMs, qPrintable(QString::number(floodedMs)));

        // Every made-up address is still turned away, in words.
        for (auto &client : flood) {
            const Response answer = client->next(30'000);
            QCOMPARE(answer.status, 401);
            QVERIFY(answer.body.contains("Incorrect email or password."));
        }
    }

private:
    static int idleSeconds() { return 2 * testSlowdown(); }

    // Each read opens a connection of its own, so a 200 shows that the server still accepts
    // newcomers as well as answering. If connecting fails the status is 0, which the callers'
    // comparison with 200 catches.
    Response _read()
    {
        Client client(_url);
        if (!client.socket().waitForConnected(5000))
            return {};
        client.socket().write(post(board, "{}", _token));
        return client.next();
    }

    // Set once by initTestCase and shared by the cases after it, so no case may leave this server
    // full or signed out.
    DemoServer _demo;
    QUrl _url;
    QByteArray _token;
};

// No GUI is needed, but the QCoreApplication this main creates is: the sockets deliver their
// signals through its event loop.
QTEST_GUILESS_MAIN(ServerLimitsTest)
#include "server_limits_test.moc"
