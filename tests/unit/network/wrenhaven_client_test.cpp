/*
 * Drives WrenhavenClient against peers on loopback and checks how calls end: with a value, or as
 * offline, refused or unauthenticated. A test gives ScriptedServer raw bytes and timings, makes a
 * call, and lets outcomeOf() or settleInto() turn the result or exception into an Outcome that
 * table rows can state. FloodServer takes its place where an answer is too big to prepare as a
 * script, and a QSslServer where TLS matters. The peers other than FloodServer share the test's
 * thread, so they move only while the test runs its event loop; blocking that thread would stall
 * both sides.
 */
#include "core/network/wrenhaven_client.h"
#include "scripted_server.h"
#include "support/slowdown.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <functional>
#include <memory>

using namespace std::chrono_literals;

// QtTest keeps table cells through Qt's meta-type system, which has to know the type before
// transport_data() names it. The macro has to stand at global scope, hence outside the namespace
// below.
Q_DECLARE_METATYPE(ScriptedServer::Script)

namespace {

// How a call ended, in a form a table row can name.
struct Outcome
{
    QString kind; // value, offline, refused, unauthenticated
    QJsonValue value;
    QString message;
    // Filled for refused alone. An offline failure can have a status too, which settle() drops;
    // retryAfterGoesWithNotAnswering() catches the exception itself to see it.
    std::optional<int> status;
};

// Awaits the call and turns the three expected failures into an Outcome, so a test compares fields
// instead of catching. The task comes by value and lives in this coroutine's frame, which keeps it
// alive while the call is suspended. An exception of another type passes through to whoever waits.
QCoro::Task<Outcome> settle(QCoro::Task<QJsonValue> task)
{
    try {
        // (g++ 12 miscompiles a co_await inside a braced initialiser.)
        const QJsonValue value = co_await std::move(task);
        co_return Outcome{QStringLiteral("value"), value, {}, {}};
    } catch (const ApiUnauthenticated &e) {
        co_return Outcome{QStringLiteral("unauthenticated"), {}, e.message(), {}};
    } catch (const ApiOffline &e) {
        co_return Outcome{QStringLiteral("offline"), {}, e.message(), {}};
    } catch (const ApiRefused &e) {
        co_return Outcome{QStringLiteral("refused"), {}, e.message(), e.status()};
    }
}

Outcome outcomeOf(QCoro::Task<QJsonValue> task)
{
    return TestSupport::wait(settle(std::move(task)));
}

// For a call that might never end: the test can poll instead of blocking.
QCoro::Task<> settleInto(QCoro::Task<QJsonValue> task, std::optional<Outcome> *outcome)
{
    // The pointer is written after a suspension, so the optional must outlive the task; callers
    // declare it before the task, and it is then destroyed after it. An empty optional means the
    // call is still open.
    Outcome settled = co_await settle(std::move(task));
    outcome->emplace(std::move(settled));
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Builds the server's success envelope: the text ok becomes {"message":"ok"}. The same shape
// serves as one entry of _server_messages in doubleEncoded().
QByteArray messageBody(const QJsonValue &message)
{
    return json({{QStringLiteral("message"), message}});
}

// "_server_messages" as the server writes it: a JSON array of JSON texts of objects.
QString doubleEncoded(const QString &message)
{
    // For the text Hi the inner text is {"message":"Hi"}, and the result is an array holding that
    // text as a string: ["{\"message\":\"Hi\"}"]. json() encodes it once more when it puts it in a
    // body.
    const QString inner = QString::fromUtf8(messageBody(message));
    return QString::fromUtf8(QJsonDocument(QJsonArray{inner}).toJson(QJsonDocument::Compact));
}

QString jsonText(const QJsonValue &value)
{
    // A QJsonDocument takes an array or an object at the top, so a bare value is wrapped: 7 gives
    // [7] and null gives [null]. Rows use it to build _server_messages, and envelope() to compare
    // values of different types as readable text.
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

// A port that nothing listens on.
quint16 closedPort()
{
    QTcpServer probe;
    // Port 0 makes the system choose a free port. The number is read before probe is destroyed on
    // return, and that destruction closes the port again.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QCoro::Task<QJsonValue> noteWhenDone(QCoro::Task<QJsonValue> task, QStringList *order, QString name)
{
    // A failed call throws here, so its name is not noted. name is taken by value because the
    // coroutine goes on after the caller's temporary is gone; order is a pointer and must outlive
    // the task.
    QJsonValue value = co_await std::move(task);
    order->append(name);
    co_return value;
}

const QString longText = QString(1000, QLatin1Char('x'));
// These sentences are compared word for word, so a change of wording in the client has to be made
// here as well.
const QString notTheServer = QStringLiteral("The network answered instead of the server. A Wi-Fi sign-in page may be waiting.");
const QString unreadable = QStringLiteral("The server sent an answer that cannot be read. Try again; if it keeps happening, tell whoever runs the server.");
const QString cannotUnpack = QStringLiteral("The server's answer arrived damaged and could not be unpacked. Try again; if it keeps happening, tell whoever runs the server.");
const QString headTooLarge = QStringLiteral("The server's answer could not be read: its header is too large.");
const QString tooLarge = QStringLiteral("The server's answer was too large for this device to take in. Tell whoever runs the server.");

// The process's resident memory now and at its highest, in KiB. Writing 5 to clear_refs
// starts the highest mark again from now.
qint64 memoryKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The field name includes its colon, as in "VmRSS:". A line such as "VmRSS:   5120 kB" loses
    // the name, is simplified to "5120 kB", and its first word gives 5120. A missing file or field
    // gives -1.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).simplified().split(' ').first().toLongLong();
    return -1;
}

bool restartPeakMemory()
{
#ifdef Q_OS_LINUX
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
#else
    return false;
#endif
}

// A peer that sends one huge answer as fast as the client takes it (never more than 1 MiB
// waiting in its own buffer), and counts what the client's side accepted. It runs on a
// thread of its own, so that it keeps sending while the client's thread is busy.
class FloodServer : public QObject
{
public:
    // piece(i) is the i-th piece of the body; total is the body's length.
    FloodServer(QByteArray head, std::function<QByteArray(qint64 offset)> piece, qint64 total)
        : _head(std::move(head)), _piece(std::move(piece)), _total(total)
    {
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = _server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                _request += socket->readAll();
                // The call's body is {} because it has no arguments, so this text marks a complete
                // request. A call with arguments would get no answer.
                if (!_started && _request.contains("\r\n\r\n{}")) {
                    _started = true;
                    socket->write(_head);
                    _pump(socket);
                }
            });
            // The socket reports here what it has passed on to the system, which frees room under
            // the 1 MiB mark; this signal is what keeps _pump() going after its first round.
            connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket](qint64 written) {
                _written += written;
                _pump(socket);
            });
        });
    }

    bool listen() { return _server.listen(QHostAddress::LocalHost, 0); }
    [[nodiscard]] QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }
    // Body and head bytes the client's side has taken.
    [[nodiscard]] qint64 written() const { return _written; }

    // The peer on its own thread; nullptr when it cannot listen.
    struct Running
    {
        QThread thread;
        QObject home;
        FloodServer *server = nullptr;

        ~Running()
        {
            // The server and its sockets belong to the other thread and must be deleted there. The
            // blocking call needs that thread's event loop, so it comes before quit(); wait() then
            // makes sure that the thread has ended before its object goes. Deleting a null server
            // does nothing.
            QMetaObject::invokeMethod(&home, [this] { delete server; }, Qt::BlockingQueuedConnection);
            thread.quit();
            thread.wait();
        }
    };
    static std::unique_ptr<Running> start(QByteArray head, std::function<QByteArray(qint64)> piece, qint64 total)
    {
        auto running = std::make_unique<Running>();
        running->home.moveToThread(&running->thread);
        running->thread.start();
        // The call runs on the new thread because home lives there, so the server made in it
        // belongs to that thread too. Blocking keeps the references in the lambda valid, and
        // server is set, or left null, before the caller looks at it.
        QMetaObject::invokeMethod(
            &running->home,
            [&] {
                auto *server = new FloodServer(std::move(head), std::move(piece), total);
                if (server->listen())
                    running->server = server;
                else
                    delete server;
            },
            Qt::BlockingQueuedConnection);
        return running;
    }

private:
    void _pump(QTcpSocket *socket)
    {
        // Tops the backlog up until 1 MiB waits. The size is tested before the write, so the last
        // piece may carry it past the mark. _piece has to return at least one byte before _total
        // is reached, or the loop would not end.
        while (_offset < _total && socket->bytesToWrite() < 1024 * 1024 && socket->state() == QAbstractSocket::ConnectedState) {
            const QByteArray piece = _piece(_offset);
            socket->write(piece);
            _offset += piece.size();
        }
        // The close marks the end of a body sent without a length. It waits for an empty backlog;
        // until then a later bytesWritten brings control back here.
        if (_offset >= _total && socket->bytesToWrite() == 0)
            socket->disconnectFromHost();
    }

    QTcpServer _server;
    QByteArray _head;
    std::function<QByteArray(qint64)> _piece;
    qint64 _total;
    qint64 _offset = 0;
    // Counted on the peer's thread and read by the test through written() while sending may still
    // go on, hence atomic. The other counters stay on the peer's thread.
    std::atomic<qint64> _written = 0;
    QByteArray _request;
    bool _started = false;
};
// A smiley (two UTF-16 units) straddling the 300-unit cut.
const QString pairAtCut = QString(299, QLatin1Char('a')) + QStringLiteral("\U0001F600") + QString(50, QLatin1Char('b'));

} // namespace

class WrenhavenClientTest : public QObject
{
    Q_OBJECT

private slots:
    void envelope_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("refusedStatus"); // -1: none

        const auto serverMessages = [](const QString &text) {
            return json({{QStringLiteral("_server_messages"), text}});
        };
        const QJsonArray list{QJsonObject{{QStringLiteral("name"), QStringLiteral("V-1")}}, QStringLiteral("two"), 3};

        QTest::newRow("200 empty body") << 200 << QByteArray() << "value" << QJsonValue(QJsonValue::Null) << QString() << -1;
        QTest::newRow("200 blank body") << 200 << QByteArray(" \r\n") << "value" << QJsonValue(QJsonValue::Null) << QString() << -1;
        QTest::newRow("200 without message") << 200 << json({{QStringLiteral("data"), QJsonArray{1}}}) << "value" << QJsonValue(QJsonValue::Null) << QString() << -1;
        // Whatever answers 2xx with something other than an object is not the server.
        QTest::newRow("200 Wi-Fi sign-in page")
            << 200 << QByteArray("<html><body><form>Accept the terms to browse</form></body></html>") << "offline" << QJsonValue()
            << notTheServer << -1;
        // A JSON answer that is not the envelope comes from the server itself, not the network.
        QTest::newRow("200 array") << 200 << QByteArray("[1,2]") << "offline" << QJsonValue() << unreadable << -1;
        // A body that begins like JSON counts as the server's own, even when it cannot be parsed,
        // so the user is not sent to look for a sign-in page.
        QTest::newRow("200 unparsable") << 200 << QByteArray("{oops") << "offline" << QJsonValue() << unreadable << -1;
        QTest::newRow("200 list message") << 200 << messageBody(list) << "value" << QJsonValue(list) << QString() << -1;
        // The 2xx status settles it: _server_messages, which would explain a failure, is left out
        // of the result here.
        QTest::newRow("201 status alone decides")
            << 201 << json({{QStringLiteral("message"), QStringLiteral("created")}, {QStringLiteral("_server_messages"), doubleEncoded(QStringLiteral("ignored"))}})
            << "value"
            << QJsonValue(QStringLiteral("created")) << QString() << -1;
        QTest::newRow("401 without body") << 401 << QByteArray() << "unauthenticated" << QJsonValue() << "This device has been signed out." << -1;
        QTest::newRow("401 with server messages")
            << 401 << serverMessages(doubleEncoded(QStringLiteral("Token revoked"))) << "unauthenticated" << QJsonValue()
            << "Token revoked" << -1;
        // A 502 or 503 says nothing about the request itself, so it ends as offline and not as
        // refused.
        QTest::newRow("503 without body") << 503 << QByteArray() << "offline" << QJsonValue() << "The server is not answering yet" << -1;
        // The part up to the first colon and blank is dropped: "Gateway: upstream down" leaves
        // "upstream down".
        QTest::newRow("502 with exception") << 502 << json({{QStringLiteral("exception"), QStringLiteral("Gateway: upstream down")}}) << "offline"
                                            << QJsonValue() << "upstream down" << -1;
        // A web page in place of the answer: a web server or proxy spoke; its status says what.
        QTest::newRow("404 HTML page") << 404 << QByteArray("<html><body><h1>Not Found</h1></body></html>") << "refused" << QJsonValue()
                                       << "The server does not offer this here (404): the server address may point to the wrong "
                                          "place, or the server needs an update. Check the address; if it is right, tell whoever "
                                          "runs the server." << 404;
        // The line break before the markup matters: envelope() looks at the first character, finds
        // no opening bracket, and sends this page as application/json. The page still has to be
        // recognised, so the content type alone cannot be the test.
        QTest::newRow("500 HTML page") << 500 << QByteArray("\n<!DOCTYPE html><title>Internal Server Error</title>") << "refused" << QJsonValue()
                                       << "The server ran into an error (500) and could not answer. Try again later; if it keeps "
                                          "happening, tell whoever runs the server." << 500;
        QTest::newRow("403 HTML page") << 403 << QByteArray("<html>Forbidden</html>") << "refused" << QJsonValue()
                                       << "The server answered with an error page (403) instead of an answer. Check the server "
                                          "address; if it is right, tell whoever runs the server." << 403;
        // In a failure the message member is not read; the text comes from _server_messages or
        // exception, and with neither a default names the status.
        QTest::newRow("400 message member is no explanation") << 400 << messageBody(QStringLiteral("not shown")) << "refused" << QJsonValue()
                                                              << "The server refused this (400)" << 400;
        // envelope() adds the header Location: /elsewhere to a 3xx answer. That address is
        // relative, so it resolves against the server's own, and the sentence names 127.0.0.1.
        QTest::newRow("302 is not followed")
            << 302 << QByteArray() << "refused" << QJsonValue() << "The server answered from another address (127.0.0.1). Check the server address." << 302;
        QTest::newRow("417 double-encoded bold") << 417 << serverMessages(doubleEncoded(QStringLiteral("<b>Run already started</b>"))) << "refused" << QJsonValue() << "Run already started" << 417;
        // The text is not valid JSON, so it is shown as it stands after the clean-up: tags become
        // blanks, blanks and line breaks collapse, and the stray bracket stays, which gives "Plate
        // unknown [".
        QTest::newRow("invalid server messages")
            << 417 << serverMessages(QStringLiteral("<p>Plate\n\n  <b>unknown</b></p> [")) << "refused" << QJsonValue() << "Plate unknown [" << 417;
        // The array is valid but its first item is not JSON in turn, so the whole source text is
        // used, quotes and brackets included. The closing tag turns into the blank before the last
        // quote.
        QTest::newRow("first item not JSON text")
            << 417 << serverMessages(QStringLiteral("[\"plain <i>words</i>\"]")) << "refused" << QJsonValue() << "[\"plain words \"]" << 417;
        QTest::newRow("empty array falls to exception")
            << 409 << json({{QStringLiteral("_server_messages"), QStringLiteral("[]")}, {QStringLiteral("exception"), QStringLiteral("Conflict")}})
            << "refused" << QJsonValue() << "Conflict" << 409;
        // The cut is made at the first separator and no later: the class name goes, and the colon
        // inside "Note: too long" stays.
        QTest::newRow("exception with two separators")
            << 500 << json({{QStringLiteral("exception"), QStringLiteral("frappe.exceptions.ValidationError: Note: too long")}}) << "refused"
            << QJsonValue() << "Note: too long" << 500;
        // 300 units are kept and the ellipsis is added after them, so the result has 301.
        QTest::newRow("1000-character explanation")
            << 422 << json({{QStringLiteral("exception"), longText}}) << "refused" << QJsonValue() << longText.left(300) + QChar(0x2026) << 422;
        // 299 letters come before the smiley, whose two units would be the 300th and 301st.
        // Keeping 300 would leave half a character, so the cut moves back to 299.
        QTest::newRow("surrogate pair at the cut")
            << 422 << json({{QStringLiteral("exception"), pairAtCut}}) << "refused" << QJsonValue() << pairAtCut.left(299) + QChar(0x2026) << 422;
        // A source with nothing readable gives way to the next, and in the end to the default.
        QTest::newRow("entry without message falls to exception")
            << 417
            << json({{QStringLiteral("_server_messages"), jsonText(QString::fromUtf8(json({{QStringLiteral("title"), QStringLiteral("x")}})))},
                     {QStringLiteral("exception"), QStringLiteral("RunError: Run already started")}})
            << "refused" << QJsonValue() << "Run already started" << 417;
        QTest::newRow("entry with null message and nothing else")
            << 417 << serverMessages(jsonText(QString::fromUtf8(messageBody(QJsonValue::Null)))) << "refused" << QJsonValue()
            << "The server refused this (417)" << 417;
        // The tags turn into blanks and nothing is left, so whether a source is usable is decided
        // after the clean-up and not before.
        QTest::newRow("markup only falls to exception")
            << 409 << json({{QStringLiteral("_server_messages"), doubleEncoded(QStringLiteral("<br><hr/>"))}, {QStringLiteral("exception"), QStringLiteral("Conflict")}})
            << "refused" << QJsonValue() << "Conflict" << 409;
        QTest::newRow("empty exception text gives the default")
            << 401 << json({{QStringLiteral("exception"), QStringLiteral("AuthError:  <p> </p>")}}) << "unauthenticated" << QJsonValue()
            << "This device has been signed out." << -1;
        // An explanation that is not text says nothing a person can read.
        QTest::newRow("object explanation gives the default")
            << 417 << serverMessages(jsonText(QString::fromUtf8(messageBody(QJsonObject{{QStringLiteral("code"), 7}})))) << "refused"
            << QJsonValue() << "The server refused this (417)" << 417;
        QTest::newRow("list explanation gives the default")
            << 417 << serverMessages(jsonText(QString::fromUtf8(messageBody(QJsonArray{1, 2})))) << "refused" << QJsonValue()
            << "The server refused this (417)" << 417;
        QTest::newRow("list as the first entry gives the default")
            << 409 << serverMessages(QStringLiteral("[[1,2]]")) << "refused" << QJsonValue() << "The server refused this (409)" << 409;
        QTest::newRow("object explanation falls to exception")
            << 417
            << json({{QStringLiteral("_server_messages"), QStringLiteral("[{\"message\":{\"code\":7}}]")},
                     {QStringLiteral("exception"), QStringLiteral("RunError: Run already started")}})
            << "refused" << QJsonValue() << "Run already started" << 417;
        QTest::newRow("blank text gives the default")
            << 503 << serverMessages(doubleEncoded(QStringLiteral(" \n\t"))) << "offline" << QJsonValue() << "The server is not answering yet" << -1;
    }

    void envelope()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, kind);
        QFETCH(QJsonValue, value);
        QFETCH(QString, message);
        QFETCH(int, refusedStatus);

        ScriptedServer server;
        QVERIFY(server.listen());
        const QByteArray location = status / 100 == 3 ? QByteArray("Location: /elsewhere\r\n") : QByteArray();
        // Pages of markup come as HTML, as a Wi-Fi sign-in page or a proxy sends them.
        const QByteArray type = body.startsWith('<') ? "text/html; charset=utf-8" : "application/json";
        server.setScript({{ScriptedServer::response(status, body, type, location)}});
        WrenhavenClient client(server.url(), QStringLiteral("tok"));

        const Outcome outcome = outcomeOf(client.call(QStringLiteral("wrenhaven.api.job_board")));

        QCOMPARE(outcome.kind, kind);
        QCOMPARE(outcome.message, message);
        QCOMPARE(jsonText(outcome.value), jsonText(value));
        QCOMPARE(outcome.status.value_or(-1), refusedStatus);
        // One request means that a redirect was not followed and that a failure was not tried
        // again by the client.
        QCOMPARE(server.requests().size(), 1);
    }

    // Rows for retryAfter(), read against a clock fixed at 07:30:00 GMT: 07:31:00 gives 60
    // seconds. A date that has passed gives 0, since the wait is over, whereas a negative number
    // is not valid and gives no advice.
    void retryAfter_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("seconds"); // -1: no advice

        QTest::newRow("seconds") << QByteArray("120") << 120;
        QTest::newRow("blanks around") << QByteArray(" 7 ") << 7;
        QTest::newRow("zero") << QByteArray("0") << 0;
        QTest::newRow("HTTP date, a minute on") << QByteArray("Fri, 18 Dec 2026 07:31:00 GMT") << 60;
        QTest::newRow("HTTP date, past") << QByteArray("Fri, 18 Dec 2026 07:00:00 GMT") << 0;
        QTest::newRow("asctime date") << QByteArray("Fri Dec 18 07:30:30 2026") << 30;
        QTest::newRow("empty") << QByteArray("") << -1;
        QTest::newRow("negative") << QByteArray("-5") << -1;
        QTest::newRow("words") << QByteArray("soon") << -1;
        QTest::newRow("fraction") << QByteArray("1.5") << -1;
        // A number too large to hold is dropped as no advice and not cut down to the largest wait.
        QTest::newRow("too many digits") << QByteArray("99999999999999999999999") << -1;
    }

    void retryAfter()
    {
        QFETCH(QByteArray, header);
        QFETCH(int, seconds);
        const QDateTime now(QDate(2026, 12, 18), QTime(7, 30), Qt::UTC);
        const std::optional<std::chrono::seconds> wait = WrenhavenClient::retryAfterOf(header, now);
        QCOMPARE(wait ? int(wait->count()) : -1, seconds);
    }

    // The header reaches the failure of a status that says the server is not answering.
    void retryAfterGoesWithNotAnswering_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("seconds");
        QTest::newRow("503") << 503 << 30;
        QTest::newRow("504") << 504 << 30;
    }

    void retryAfterGoesWithNotAnswering()
    {
        QFETCH(int, status);
        QFETCH(int, seconds);
        ScriptedServer server;
        QVERIFY(server.listen());
        server.setScript({{ScriptedServer::response(status, QByteArray(), "application/json", "Retry-After: 30\r\n")}});
        WrenhavenClient client(server.url(), QStringLiteral("tok"));
        // The exception is caught here and not through outcomeOf(), which would drop the status
        // and the wait of an offline failure.
        try {
            (void)TestSupport::wait(client.call(QStringLiteral("wrenhaven.api.job_board")));
            QFAIL("the call did not fail");
        } catch (const ApiOffline &offline) {
            QCOMPARE(offline.status(), status);
            QCOMPARE(offline.retryAfter().value_or(std::chrono::seconds(-1)).count(), seconds);
        }
    }

    // Rows for stripHtml(), where lengths count UTF-16 units. The last row repeats a four-unit tag
    // 2100 times, 8400 units in all, so "late words" begins past the first 8192 and the markup
    // before it leaves nothing.
    void stripHtml_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        // 298 letters and the two units of the smiley make exactly 300, so the pair ends at the
        // cut and may stay.
        const QString pairWhole = QString(298, QLatin1Char('a')) + QStringLiteral("\U0001F600");
        QTest::newRow("tags become blanks") << "a<br>b<b>c</b>" << "a b c";
        QTest::newRow("empty or unclosed brackets stay") << "a <> b < c" << "a <> b < c";
        // The first tag is "<<b>", since a second opening bracket does not start the tag anew; the
        // other one has a line break inside and is still one tag.
        QTest::newRow("a tag runs to the first closing bracket") << "x<<b>y</p\n>z" << "x y z";
        QTest::newRow("white space collapses, ends trimmed") << " \t a\u00A0\u00A0b\r\n\n c  " << "a b c";
        QTest::newRow("exactly 300 stays") << QString(300, QLatin1Char('y')) << QString(300, QLatin1Char('y'));
        QTest::newRow("301 is cut") << QString(301, QLatin1Char('y')) << QString(300, QLatin1Char('y')) + QChar(0x2026);
        QTest::newRow("pair ending at 300 stays whole") << pairWhole + QStringLiteral("zz") << pairWhole + QChar(0x2026);
        QTest::newRow("pair across 300 is dropped") << pairAtCut << pairAtCut.left(299) + QChar(0x2026);
        QTest::newRow("control characters go") << QStringLiteral("Bay\u0007 3\u0000 is\u001B[31m busy\u0085") << "Bay 3 is[31m busy";
        // Such characters can make a text appear in another order than it is stored, so that
        // fdp.exe would look like exe.pdf; they go without leaving a blank.
        QTest::newRow("direction overrides go")
            << QStringLiteral("Invoice \u202Efdp.exe\u202C and \u2066isolated\u2069 \u200Fmark\u061C") << "Invoice fdp.exe and isolated mark";
        // Half a character (a "\ud800" escape) must not stop the rest of the clean-up.
        QTest::newRow("lone surrogates go, markup still goes")
            << QStringLiteral("\xD800<b>Bay</b>\n\t3 \xDE00is busy") << "Bay 3 is busy";
        // A huge error page is cut before its markup is looked at.
        QTest::newRow("only the first 8 KB are read") << QStringLiteral("<br>").repeated(2100) + QStringLiteral("late words") << QString();
    }

    void stripHtml()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(WrenhavenClient::_stripHtml(text), expected);
    }

    // An explanation inside a large answer is read on a worker thread, which retires
    // later; nothing it did there may keep the program from ending (on Windows it once
    // hung at exit). The answer is read in a copy of this test, which has to end.
    void readingALargeRefusalOffTheUiThreadLetsTheProgramEnd()
    {
        // The same function plays both parts: the variable is set for the child alone, which makes
        // the call and returns, while the parent starts the child and watches it end.
        if (qEnvironmentVariableIsSet("WRENHAVEN_LARGE_REFUSAL_CHILD")) {
            ScriptedServer server;
            QVERIFY(server.listen());
            // 60 characters 2048 times make 120 KiB, all in exc, which adds size but no words to
            // the expected message.
            const QString traceback = QStringLiteral("Traceback (most recent call last):\n  File \"run.py\", line 12\n").repeated(2048);
            server.setScript({{ScriptedServer::response(
                417, json({{QStringLiteral("exception"), QStringLiteral("RunError: <b>Run already started</b>")},
                           {QStringLiteral("exc"), traceback}}))}});
            WrenhavenClient client(server.url(), QStringLiteral("tok"));
            const Outcome outcome = outcomeOf(client.call(QStringLiteral("wrenhaven.api.job_board")));
            QCOMPARE(outcome.kind, QStringLiteral("refused"));
            QCOMPARE(outcome.message, QStringLiteral("Run already started"));
            // Every worker thread ends now, as it would once idle.
            QThreadPool::globalInstance()->waitForDone();
            // Without this return the child would start a child of its own. After it the process
            // goes through its normal exit, which is what the parent waits for.
            return;
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WRENHAVEN_LARGE_REFUSAL_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(QTest::currentTestFunction())});
        QVERIFY(child.waitForStarted());
        // A child that hangs is killed after 60 s so that its output can still be read and shown
        // by the checks below.
        const bool ended = child.waitForFinished(60000);
        if (!ended)
            child.kill();
        const QByteArray output = child.readAll();
        QVERIFY2(ended, output.constData());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        // QtTest counts initTestCase and cleanupTestCase as well, so one test function makes three
        // passes. The text shows that the child really ran the test, which an exit code of 0 alone
        // would not.
        QVERIFY2(output.contains("Totals: 3 passed, 0 failed"), output.constData());
    }

    void headers_data()
    {
        QTest::addColumn<QVariant>("initial"); // null: no token
        QTest::addColumn<QVariant>("setTo");   // invalid: setter not called; null: setToken(none)
        QTest::addColumn<QByteArray>("authorization");

        // A variant holding nullptr is valid, whereas QVariant() is not. That tells "call setToken
        // with no token" from "do not call setToken", which the setTo column needs.
        const QVariant none = QVariant::fromValue(nullptr);
        QTest::newRow("token") << QVariant(QStringLiteral("d3v1ce")) << QVariant() << QByteArray("Wrenhaven d3v1ce");
        QTest::newRow("no token") << none << QVariant() << QByteArray();
        QTest::newRow("empty token") << QVariant(QString()) << QVariant() << QByteArray();
        QTest::newRow("set later") << none << QVariant(QStringLiteral("n3w")) << QByteArray("Wrenhaven n3w");
        QTest::newRow("cleared with none") << QVariant(QStringLiteral("old")) << none << QByteArray();
        QTest::newRow("cleared with empty text") << QVariant(QStringLiteral("old")) << QVariant(QString()) << QByteArray();
    }

    void headers()
    {
        QFETCH(QVariant, initial);
        QFETCH(QVariant, setTo);
        QFETCH(QByteArray, authorization);
        const auto token = [](const QVariant &v) { return v.typeId() == QMetaType::QString ? std::optional(v.toString()) : std::nullopt; };

        ScriptedServer server;
        QVERIFY(server.listen());
        server.setScript(ScriptedServer::answer(200, messageBody(QStringLiteral("ok"))));
        WrenhavenClient client(server.url(), token(initial));
        if (setTo.isValid())
            client.setToken(token(setTo));

        QCOMPARE(outcomeOf(client.call(QStringLiteral("wrenhaven.api.job_board"))).value, QJsonValue(QStringLiteral("ok")));

        QCOMPARE(server.requests().size(), 1);
        const ScriptedServer::Request &request = server.requests().first();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.path, "/api/method/wrenhaven.api.job_board");
        QCOMPARE(request.headers.value("content-type"), "application/json");
        QCOMPARE(request.headers.value("accept"), "application/json");
        QCOMPARE(request.headers.contains("authorization"), !authorization.isEmpty());
        QCOMPARE(request.headers.value("authorization"), authorization);
        // A call without arguments still sends an empty object. FloodServer relies on this to know
        // when the request is complete.
        QCOMPARE(request.body, "{}");
    }

    void argumentsTravelAsUtf8Json()
    {
        ScriptedServer server;
        QVERIFY(server.listen());
        server.setScript(ScriptedServer::answer(200, messageBody(QJsonValue::Null)));
        WrenhavenClient client(server.url(), std::nullopt);
        const QJsonObject args{{QStringLiteral("note"), QStringLiteral("Bremsbeläge geprüft ✓")},
                               {QStringLiteral("minutes"), 45},
                               {QStringLiteral("parts"), QJsonArray{QStringLiteral("pad"), QStringLiteral("disc")}}};

        QCOMPARE(outcomeOf(client.call(QStringLiteral("wrenhaven.garage_core.technician.add_note"), args)).kind, "value");

        const QByteArray body = server.requests().value(0).body;
        QVERIFY(body.contains(QStringLiteral("Bremsbeläge geprüft ✓").toUtf8()));
        QCOMPARE(QJsonDocument::fromJson(body).object(), args);
    }

    void baseUrlSetterRedirectsLaterCalls()
    {
        ScriptedServer server;
        QVERIFY(server.listen());
        server.setScript(ScriptedServer::answer(200, messageBody(QStringLiteral("here"))));
        WrenhavenClient client(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()), std::nullopt);

        client.setBaseUrl(server.url());

        QCOMPARE(client.baseUrl(), server.url());
        QCOMPARE(outcomeOf(client.call(QStringLiteral("wrenhaven.mobile.login"))).value, QJsonValue(QStringLiteral("here")));
        QCOMPARE(server.requests().value(0).path, "/api/method/wrenhaven.mobile.login");
    }

    // Two calls in flight: each gets its own answer whatever the order, and a token
    // change touches only the request started after it.
    void concurrentCallsKeepTheirOwnHeadersAndAnswers()
    {
        ScriptedServer server;
        QVERIFY(server.listen());
        // The 400 ms delay lets the fast answer overtake although the slow call starts first.
        server.setScript(QStringLiteral("slow"), {{ScriptedServer::response(200, messageBody(QStringLiteral("slow")))}, 400});
        server.setScript(QStringLiteral("fast"), ScriptedServer::answer(200, messageBody(QStringLiteral("fast"))));
        WrenhavenClient client(server.url(), QStringLiteral("first"));
        QStringList order;

        QCoro::Task<QJsonValue> slow = noteWhenDone(client.call(QStringLiteral("slow")), &order, QStringLiteral("slow"));
        // A QCoro task starts running at once and not when it is awaited, so the slow call began
        // with the old token, and this change must not reach it.
        client.setToken(QStringLiteral("second"));
        QCoro::Task<QJsonValue> fast = noteWhenDone(client.call(QStringLiteral("fast")), &order, QStringLiteral("fast"));

        QCOMPARE(TestSupport::wait(std::move(fast)), QJsonValue(QStringLiteral("fast")));
        QCOMPARE(TestSupport::wait(std::move(slow)), QJsonValue(QStringLiteral("slow")));
        QCOMPARE(order, (QStringList{QStringLiteral("fast"), QStringLiteral("slow")}));

        QHash<QByteArray, QByteArray> authorizationByPath;
        for (const auto &request : server.requests())
            authorizationByPath.insert(request.path, request.headers.value("authorization"));
        QCOMPARE(authorizationByPath.value("/api/method/slow"), "Wrenhaven first");
        QCOMPARE(authorizationByPath.value("/api/method/fast"), "Wrenhaven second");
    }

    void transport_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<ScriptedServer::Script>("script");
        QTest::addColumn<int>("connectMs");
        QTest::addColumn<int>("receiveMs");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");

        const QByteArray answer = ScriptedServer::response(200, messageBody(QStringLiteral("late")));
        const QByteArray trickled = ScriptedServer::response(200, messageBody(QStringLiteral("trickled in slowly, piece by piece")));
        const ScriptedServer::Script silent{{}, 0, 0, false};
        // The head at once, then the body in pieces 100 ms apart: about 900 ms in all,
        // never 600 ms without progress. (Qt reports nothing while a head is still
        // arriving, so only body bytes can show progress.)
        const qsizetype bodyStart = trickled.indexOf("\r\n\r\n") + 4;
        ScriptedServer::Script trickle{{trickled.left(bodyStart)}, 0, 100, true};
        // The body has 48 bytes, which makes ten pieces, the last of 3 bytes. They go out 100 to
        // 1000 ms after the request, longer in total than the 600 ms limit that the pieces have to
        // restart.
        for (qsizetype at = bodyStart; at < trickled.size(); at += 5)
            trickle.chunks.append(trickled.mid(at, 5));
        // Content-Length still announces 18 bytes and 13 of them are sent, so the client can tell
        // that the body is incomplete.
        const QByteArray cutShort = answer.left(answer.size() - 5);

        QTest::newRow("connection refused") << "http" << false << silent << 10000 << 10000 << "offline" << "No connection";
        QTest::newRow("closed without answer") << "http" << true << ScriptedServer::Script{} << 10000 << 10000 << "offline" << "No connection";
        QTest::newRow("no answer: receive timeout") << "http" << true << silent << 10000 << 300 << "offline" << "No connection";
        QTest::newRow("closed mid-body") << "http" << true << ScriptedServer::Script{{cutShort}} << 10000 << 10000 << "offline" << "No connection";
        QTest::newRow("stalls mid-body: receive timeout")
            << "http" << true << ScriptedServer::Script{{cutShort}, 0, 0, false} << 10000 << 300 << "offline" << "No connection";
        // The TCP connection succeeds, but this peer speaks no TLS and leaves the handshake open.
        // Only the 300 ms connect limit is short, so it has to cover the handshake as well.
        QTest::newRow("handshake unanswered: connect timeout") << "https" << true << silent << 300 << 10000 << "offline" << "No connection";
        // The answer comes after 800 ms, well past the 300 ms connect limit, which must therefore
        // stop counting once the connection stands.
        QTest::newRow("slow answer outlasts connect timeout")
            << "http" << true << ScriptedServer::Script{{answer}, 800} << 300 << 10000 << "value" << QString();
        QTest::newRow("trickle resets receive timeout") << "http" << true << trickle << 10000 << 600 << "value" << QString();
    }

    void transport()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, listening);
        QFETCH(ScriptedServer::Script, script);
        QFETCH(int, connectMs);
        QFETCH(int, receiveMs);
        QFETCH(QString, kind);
        QFETCH(QString, message);

        ScriptedServer server;
        QVERIFY(server.listen());
        server.setScript(script);
        const QString url = listening ? server.url(scheme) : QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        const WrenhavenClient::Limits limits{std::chrono::milliseconds(connectMs), 10s, std::chrono::milliseconds(receiveMs)};
        WrenhavenClient client(url, std::nullopt, limits);

        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = outcomeOf(client.call(QStringLiteral("wrenhaven.api.job_board")));

        QCOMPARE(outcome.kind, kind);
        QCOMPARE(outcome.message, message);
        if (kind == QLatin1String("value"))
            QVERIFY(outcome.value.isString());
        // Every row that waits is decided by a short timer or a short script, never
        // by the 10 s ones.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    // Qt says only "Decompression failed: " for a body it cannot unpack. (A body that
    // unpacks to far more than it could have held is too large, not damaged: see
    // hugeAnswerIsStoppedAtTheCap.)
    void compressedAnswerThatCannotBeUnpacked_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QByteArray>("body");

        // qCompress gives a zlib stream after four bytes of length; Qt reads either header.
        QTest::newRow("not gzip at all") << QByteArray("gzip") << QByteArray("0123456789");
        QByteArray damaged = qCompress(messageBody(longText)).mid(4);
        // Four bytes in the middle are overwritten and the length is kept: the stream starts well
        // and breaks on the way, unlike the first row, which fails at its header.
        damaged.replace(damaged.size() / 2, 4, "\xff\xff\xff\xff");
        QTest::newRow("damaged on the way") << QByteArray("deflate") << damaged;
    }

    void compressedAnswerThatCannotBeUnpacked()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, body);

        ScriptedServer server;
        QVERIFY(server.listen());
        // response() counts the packed bytes for Content-Length, as HTTP requires, so the transfer
        // itself is complete and only the unpacking fails.
        server.setScript({{ScriptedServer::response(200, body, "application/json", "Content-Encoding: " + encoding + "\r\n")}});
        WrenhavenClient client(server.url(), std::nullopt);

        const Outcome outcome = outcomeOf(client.call(QStringLiteral("x")));

        QCOMPARE(outcome.kind, "offline");
        QCOMPARE(outcome.message, cannotUnpack);
    }

    void redirectNamesTheOtherAddress_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QString>("message");

        QTest::newRow("to another host") << 301 << QByteArray("https://garage.example.com/api/method/x")
                                         << "The server answered from another address (garage.example.com). Check the server address.";
        QTest::newRow("to another path here") << 307 << QByteArray("/login?next=x")
                                              << "The server answered from another address (127.0.0.1). Check the server address.";
        QTest::newRow("pointing nowhere") << 302 << QByteArray()
                                          << "The server sent this request elsewhere (302) without saying where. Check the server "
                                             "address; if it is right, tell whoever runs the server.";
    }

    void redirectNamesTheOtherAddress()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, location);
        QFETCH(QString, message);

        ScriptedServer server;
        QVERIFY(server.listen());
        const QByteArray header = location.isEmpty() ? QByteArray() : "Location: " + location + "\r\n";
        // The page of markup must not win: for a 3xx status the sentence about the address is
        // expected and not the one about an error page.
        server.setScript({{ScriptedServer::response(status, "<html><body>Moved</body></html>", "text/html", header)}});
        WrenhavenClient client(server.url(), QStringLiteral("tok"));

        const Outcome outcome = outcomeOf(client.call(QStringLiteral("wrenhaven.api.job_board")));

        QCOMPARE(outcome.kind, "refused");
        QCOMPARE(outcome.status.value_or(-1), status);
        QCOMPARE(outcome.message, message);
        QCOMPARE(server.requests().size(), 1);
    }

    // Qt 6.4 hands over an interim answer as if it were the last one, and drops the real
    // answer behind it. The write may have been carried out: it must stay queued (and go
    // again with its key), never be parked as refused.
    void interimAnswerIsNotAFinalOne_data()
    {
        QTest::addColumn<QByteArray>("interim");
        QTest::addColumn<int>("gapMs");

        QTest::newRow("103 Early Hints") << QByteArray("HTTP/1.1 103 Early Hints\r\nLink: </app.css>; rel=preload\r\n\r\n") << 0;
        // With a gap the real answer arrives on its own, when the call may already have ended;
        // with 0 it follows the interim one at once.
        QTest::newRow("103 Early Hints, the answer later") << QByteArray("HTTP/1.1 103 Early Hints\r\nLink: </app.css>; rel=preload\r\n\r\n") << 100;
        QTest::newRow("102 Processing") << QByteArray("HTTP/1.1 102 Processing\r\n\r\n") << 0;
    }

    void interimAnswerIsNotAFinalOne()
    {
        QFETCH(QByteArray, interim);
        QFETCH(int, gapMs);

        ScriptedServer server;
        QVERIFY(server.listen());
        // Built by hand because response() would add Connection: close. Here the connection stays
        // open, as the script's false also asks, so an answer left in it could reach a later call
        // if the client reused it.
        const QByteArray accepted = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(messageBody(QStringLiteral("accepted")).size()) + "\r\n\r\n" + messageBody(QStringLiteral("accepted"));
        server.setScript(QStringLiteral("wrenhaven.garage_core.technician.add_note"), {{interim, accepted}, 0, gapMs, false});
        server.setScript(QStringLiteral("wrenhaven.api.job_board"), ScriptedServer::answer(200, messageBody(QStringLiteral("board"))));
        WrenhavenClient client(server.url(), QStringLiteral("tok"));

        const Outcome write = outcomeOf(client.call(QStringLiteral("wrenhaven.garage_core.technician.add_note"),
                                                    {{QStringLiteral("idempotency_key"), QStringLiteral("k-1")}}));
        // Skips the nine characters of "HTTP/1.1 " and takes the three digits: 103 or 102.
        const int interimStatus = interim.mid(9, 3).toInt();
        QCOMPARE(write.kind, "offline");
        QCOMPARE(write.message, QStringLiteral("The server has not finished answering (%1). Try again in a moment.").arg(interimStatus));

        // The answer left behind never reaches the next call.
        QTest::qWait(gapMs + 50);
        const Outcome next = outcomeOf(client.call(QStringLiteral("wrenhaven.api.job_board")));
        QCOMPARE(next.kind, "value");
        QCOMPARE(next.value, QJsonValue(QStringLiteral("board")));
    }

    // Qt reads a head whole before it says a word, one byte at a time; a head it cannot
    // parse it hands over empty and then waits for a body that may never end.
    void answerWithHugeHeadFailsAtOnce_data()
    {
        QTest::addColumn<QByteArray>("fields");

        QTest::newRow("one field of 70 KiB") << "X-Padding: " + QByteArray(70 * 1024, 'p') + "\r\n";
        QTest::newRow("one field of 300 KiB") << "X-Padding: " + QByteArray(300 * 1024, 'p') + "\r\n";
        // Each field here is small, about 314 bytes, but 300 of them come to some 92 KiB, so the
        // head is too large as a whole and not through one long field.
        QByteArray many;
        for (int i = 0; i < 300; ++i)
            many += "X-Field-" + QByteArray::number(i) + ": " + QByteArray(300, 'f') + "\r\n";
        QTest::newRow("300 fields") << many;
    }

    void answerWithHugeHeadFailsAtOnce()
    {
        QFETCH(QByteArray, fields);

        ScriptedServer server;
        QVERIFY(server.listen());
        const QByteArray body = messageBody(QStringLiteral("hidden"));
        // The connection stays open, as a server that still has things to send keeps it.
        server.setScript(QStringLiteral("huge"), {{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + fields + "Content-Length: "
                                                   + QByteArray::number(body.size()) + "\r\n\r\n" + body},
                                                  0, 0, false});
        server.setScript(QStringLiteral("behind"), ScriptedServer::answer(200, messageBody(QStringLiteral("behind"))));
        // The limits are long on purpose: a call that ends quickly was then stopped because of its
        // head and not by a timer.
        WrenhavenClient client(server.url(), std::nullopt, {10s, 60s, 60s});

        std::optional<Outcome> huge;
        std::optional<Outcome> behind;
        QCoro::Task<> first = settleInto(client.call(QStringLiteral("huge")), &huge);
        QCoro::Task<> second = settleInto(client.call(QStringLiteral("behind")), &behind);

        // Far sooner than the 60 s the receive limit would take.
        QElapsedTimer clock;
        clock.start();
        // Slow machines get more time, but the wait stays below 60 s: a slowdown of 1 gives 20 s,
        // and 3 would give 60 s and is held at 50 s, so the receive limit cannot be what ended the
        // calls.
        QTRY_VERIFY_WITH_TIMEOUT(huge.has_value() && behind.has_value(), std::min(20'000 * testSlowdown(), 50'000));
        qInfo("%s: both calls ended after %lld ms", QTest::currentDataTag(), clock.elapsed());
        QCOMPARE(huge->kind, "offline");
        QCOMPARE(huge->message, headTooLarge);
        QCOMPARE(behind->kind, "value");
        QCOMPARE(behind->value, QJsonValue(QStringLiteral("behind")));
    }

    // Any other broken answer is described in Qt's own words.
    void unclassifiedFailureCarriesQtDescription()
    {
        try {
            // _fromTransport() returns an exception to be thrown and not a message, so it is
            // rethrown here to look at its type and text. No server is needed.
            std::rethrow_exception(WrenhavenClient::_fromTransport({QNetworkReply::ProtocolFailure, QStringLiteral("Invalid chunk size")}));
        } catch (const ApiOffline &failure) {
            QCOMPARE(failure.message(), "Invalid chunk size");
            return;
        }
        QFAIL("not offline");
    }

    // A peer that keeps a call alive with a byte now and then cannot hold it (and the
    // queue behind it) longer than the three limits together.
    void trickleCannotOutlastTheWholeCall()
    {
        ScriptedServer server;
        QVERIFY(server.listen());
        const QByteArray full = ScriptedServer::response(200, messageBody(QString(100, QLatin1Char('z'))));
        const qsizetype bodyStart = full.indexOf("\r\n\r\n") + 4;
        ScriptedServer::Script trickle{{full.left(bodyStart)}, 0, 50, true};
        // The body's 114 bytes go out singly, 50 ms apart, so the last leaves 5.7 s after the
        // request. Each one restarts the 300 ms receive limit, which alone would let the call run
        // to its end.
        for (qsizetype at = bodyStart; at < full.size(); ++at)
            trickle.chunks.append(full.mid(at, 1));
        server.setScript(trickle); // about 6 s in all, never silent for 300 ms
        WrenhavenClient client(server.url(), std::nullopt, {300ms, 300ms, 300ms});

        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = outcomeOf(client.call(QStringLiteral("wrenhaven.api.job_board")));

        QCOMPARE(outcome.kind, "offline");
        QCOMPARE(outcome.message, "No connection");
        // The three limits make 900 ms. The bound of 4 s leaves room for a slow machine and is
        // still below the 5.7 s the whole script takes.
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    }

    void answerTooLargeIsStoppedAsItArrives_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<QString>("kind");

        const QByteArray big = messageBody(QString(200 * 1024, QLatin1Char('b')));
        const QByteArray fits = messageBody(QString(30 * 1024, QLatin1Char('f')));
        // No Content-Length: the body ends with the connection, so the client cannot refuse by the
        // announced size and has to count what arrives.
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
        QTest::newRow("length announced") << ScriptedServer::response(200, big) << 5 << "offline";
        // Qt hands over what arrives quickly in one piece, and the rest as it comes.
        QTest::newRow("no length, all at once") << head + big << 0 << "offline";
        QTest::newRow("no length, piece by piece") << head + big << 50 << "offline";
        // Size comes before status: an error answer that is too large ends as offline with the
        // sentence about its size, not as refused with part of its text.
        QTest::newRow("error text") << ScriptedServer::response(500, json({{QStringLiteral("exception"), QString(200 * 1024, 'e')}})) << 5
                                    << "offline";
        QTest::newRow("under the limit") << ScriptedServer::response(200, fits) << 5 << "value";
    }

    void answerTooLargeIsStoppedAsItArrives()
    {
        QFETCH(QByteArray, raw);
        QFETCH(int, gapMs);
        QFETCH(QString, kind);

        ScriptedServer server;
        QVERIFY(server.listen());
        ScriptedServer::Script script{{}, 0, gapMs, true};
        // Cuts the raw answer, head included, into pieces of 16 KiB. An answer of 200 KiB makes 13
        // of them, which at a gap of 50 ms takes 600 ms.
        for (qsizetype at = 0; at < raw.size(); at += 16 * 1024)
            script.chunks.append(raw.mid(at, 16 * 1024));
        server.setScript(script);
        WrenhavenClient::Limits limits;
        limits.maxAnswerBytes = 64 * 1024;
        WrenhavenClient client(server.url(), std::nullopt, limits);

        const Outcome outcome = outcomeOf(client.call(QStringLiteral("wrenhaven.api.job_board")));

        QCOMPARE(outcome.kind, kind);
        if (kind == u"offline")
            QCOMPARE(outcome.message, tooLarge);
        else
            QCOMPARE(outcome.value.toString().size(), 30 * 1024);
    }

    // However large the answer, the client holds no more than about the cap (32 MiB) of
    // it: it takes the bytes as they arrive, counts them once unpacked, and Qt's network
    // thread reads only a little ahead of it, also while this thread is busy elsewhere.
    // Shown by how little of the answer the peer could hand over, and by the process's
    // peak memory.
    void hugeAnswerIsStoppedAtTheCap_data()
    {
        QTest::addColumn<QByteArray>("framing"); // "close", "chunked" or "deflate"
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("busyMs"); // this thread does other work for so long meanwhile

        const qint64 mib = 1024 * 1024;
        QTest::newRow("200 MiB, no length") << QByteArray("close") << 200 * mib << 0;
        QTest::newRow("1 GiB, no length") << QByteArray("close") << 1024 * mib << 0;
        QTest::newRow("200 MiB, chunked") << QByteArray("chunked") << 200 * mib << 0;
        QTest::newRow("200 MiB once unpacked") << QByteArray("deflate") << 200 * mib << 0;
        // A thousand to one and more: Qt's own check would call it damaged.
        QTest::newRow("200 MiB of one byte once unpacked") << QByteArray("bomb") << 200 * mib << 0;
        QTest::newRow("1 GiB, no length, busy") << QByteArray("close") << 1024 * mib << 1500;
        QTest::newRow("1 GiB, chunked, busy") << QByteArray("chunked") << 1024 * mib << 1500;
    }

    void hugeAnswerIsStoppedAtTheCap()
    {
        QFETCH(QByteArray, framing);
        QFETCH(qint64, total);
        QFETCH(int, busyMs);

        // JSON text that packs about ten to one: Qt's own check stops only answers that
        // unpack to more than forty times their size.
        QByteArray line;
        // The changing hexadecimal part keeps the entries from being alike, so that zlib cannot
        // pack them as tightly as one repeated byte. The loop stops with the entry that reaches 64
        // KiB, so line consists of whole entries and may be slightly longer than that.
        for (int i = 0; line.size() < 64 * 1024; ++i)
            line += "\"" + QByteArray(40, 'x') + QByteArray::number(i * 7919 % 1000003, 16) + "\",";
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        QByteArray piece = line;
        QByteArray packed;
        if (framing == "chunked") {
            head += "Transfer-Encoding: chunked\r\n\r\n";
            // One HTTP chunk: the size in hexadecimal, a line break, the data and another line
            // break. The frame is built once and sent again and again.
            piece = QByteArray::number(line.size(), 16) + "\r\n" + line + "\r\n";
        } else if (framing == "deflate") {
            head += "Content-Encoding: deflate\r\nConnection: close\r\n\r\n";
            packed = qCompress(QByteArray("[") + line.repeated(int(total / line.size())), 1).mid(4); // zlib stream
        } else if (framing == "bomb") {
            head += "Content-Encoding: deflate\r\nConnection: close\r\n\r\n";
            packed = qCompress(QByteArray(total, ' '), 9).mid(4);
        } else {
            head += "Connection: close\r\n\r\n";
        }
        // Whole pieces only: the division drops the remainder, and the multiplication counts the
        // frame of a chunk too. For packed data the packed size is what travels.
        const qint64 wireTotal = packed.isEmpty() ? total / line.size() * piece.size() : packed.size();
        // Runs on the peer's thread with references to packed and piece. That works because both
        // are declared before peer, so they outlive it, and neither changes once the peer has
        // started.
        std::function<QByteArray(qint64)> pieceAt = [&](qint64 offset) {
            return packed.isEmpty() ? piece : packed.mid(offset, 64 * 1024);
        };
        const std::unique_ptr<FloodServer::Running> peer = FloodServer::start(head, pieceAt, wireTotal);
        QVERIFY(peer->server);
        WrenhavenClient client(peer->server->url(), std::nullopt);

        // Memory freed while the answer was made goes back first, or the answer could
        // fill it unseen.
#ifdef __GLIBC__
        malloc_trim(0);
#endif
        // Linux alone can start the peak over; elsewhere the bytes taken in are the measure.
        const bool measured = restartPeakMemory();
        // Taken after the restart, so that the highest mark read later and this figure describe
        // the same stretch of time.
        const qint64 before = memoryKiB("VmRSS:");
        // The timer fires while the call waits, and msleep then holds this thread for busyMs.
        // Meanwhile the client's code here takes nothing, and what Qt's network thread reads ahead
        // shows up in written and in the peak.
        if (busyMs > 0)
            QTimer::singleShot(50, this, [busyMs] { QThread::msleep(busyMs); });
        const Outcome outcome = outcomeOf(client.call(QStringLiteral("wrenhaven.api.job_board")));
        const qint64 growthKiB = memoryKiB("VmHWM:") - before;

        const qint64 written = peer->server->written();
        qInfo("%s: peak memory grew by %lld KiB; the peer handed over %lld KiB of %lld KiB", QTest::currentDataTag(), growthKiB,
              written / 1024, wireTotal / 1024);
        QCOMPARE(outcome.kind, "offline");
        QCOMPARE(outcome.message, tooLarge);
        const qint64 cap = WrenhavenClient::Limits{}.maxAnswerBytes;
        // This holds for bodies sent as they are. A packed answer can be far smaller than the cap
        // on the wire, so the bytes handed over say little about how much was unpacked.
        if (packed.isEmpty())
            QVERIFY2(written < 2 * cap, qPrintable(QString::number(written)));
#if !defined(__SANITIZE_ADDRESS__) // there, freed memory is held back in quarantine
        // The peer's own buffers count too: it runs in this process.
        if (measured)
            QVERIFY2(growthKiB * 1024 < 2 * cap, qPrintable(QString::number(growthKiB)));
#endif
    }

    void selfSignedCertificateIsRefusedWithoutStatus()
    {
#ifdef SELF_SIGNED_CERT
        if (underWine())
            QSKIP("Wine's Schannel cannot serve TLS (its server side fails the handshake): the refusal needs a real Windows");
        // RSA, which Schannel takes for a server's key more readily than EC.
        const QSsl::KeyAlgorithm algorithm = QSsl::Rsa;
        const QString keyPath = QStringLiteral(SELF_SIGNED_KEY);
        const QString certificatePath = QStringLiteral(SELF_SIGNED_CERT);
#else
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString keyPath = dir.filePath("key.pem");
        const QString certificatePath = dir.filePath("cert.pem");
        const QSsl::KeyAlgorithm algorithm = QSsl::Ec;
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", keyPath, "-out", certificatePath});
        QVERIFY(openssl.waitForFinished(30000));
        QCOMPARE(openssl.exitCode(), 0);
#endif

        QFile keyFile(keyPath);
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        // The key is read as the algorithm it was made with; a mismatch gives a null key, which
        // the check below catches before the server starts.
        const QSslKey key(&keyFile, algorithm);
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificatePath);
        QVERIFY(!key.isNull());
        QCOMPARE(certificates.size(), 1);

        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificates.first());
        configuration.setPrivateKey(key);
        QSslServer server;
        server.setSslConfiguration(configuration);
        int handshakesStarted = 0;
        // Counted so that the test can tell a refused certificate from a connection that never got
        // as far as TLS.
        connect(&server, &QSslServer::startedEncryptionHandshake, this, [&] { ++handshakesStarted; });
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));

        WrenhavenClient client(QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort()), QStringLiteral("secret"));
        const Outcome outcome = outcomeOf(client.call(QStringLiteral("wrenhaven.api.job_board")));

        QVERIFY(handshakesStarted > 0);
        QCOMPARE(outcome.kind, "refused");
        QCOMPARE(outcome.message, "The server certificate was not accepted");
        // The call broke off before an HTTP answer existed, so this refusal has no status, unlike
        // the refusals in envelope_data().
        QVERIFY(!outcome.status.has_value());
    }

    void destroyingTheClientCancelsCallsInFlight()
    {
        ScriptedServer server;
        QVERIFY(server.listen());
        server.setScript({{}, 0, 0, false});
        auto client = std::make_unique<WrenhavenClient>(server.url(), std::nullopt);

        std::optional<Outcome> outcome;
        QCoro::Task<> pending = settleInto(client->call(QStringLiteral("wrenhaven.api.job_board")), &outcome);
        // Waits until the request has arrived; destroying the client sooner could test a call that
        // had not yet been sent.
        QTRY_COMPARE(server.requests().size(), 1);
        client.reset();

        // The coroutine has to be resumed and finished although its client is gone. A task left
        // suspended would leave outcome empty and fail here after 2 s.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 2000);
        QCOMPARE(outcome->kind, "offline");
        QCOMPARE(outcome->message, "Cancelled");
    }
};

// Gives the tests a QCoreApplication: the sockets and timers need its event loop, and
// applicationFilePath() needs it to find this program, but no display is wanted.
QTEST_GUILESS_MAIN(WrenhavenClientTest)
#include "wrenhaven_client_test.moc"
