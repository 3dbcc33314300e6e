#include "core/network/wrenhaven_client.h"
#include "scripted_server.h"
#include "support/wait.h"

#include <QElapsedTimer>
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

#include <memory>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(ScriptedServer::Script)

namespace {

// How a call ended, in a form a table row can name.
struct Outcome
{
    QString kind; // value, offline, refused, unauthenticated
    QJsonValue value;
    QString message;
    std::optional<int> status;
};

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
    Outcome settled = co_await settle(std::move(task));
    outcome->emplace(std::move(settled));
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray messageBody(const QJsonValue &message)
{
    return json({{QStringLiteral("message"), message}});
}

// "_server_messages" as the server writes it: a JSON array of JSON texts of objects.
QString doubleEncoded(const QString &message)
{
    const QString inner = QString::fromUtf8(messageBody(message));
    return QString::fromUtf8(QJsonDocument(QJsonArray{inner}).toJson(QJsonDocument::Compact));
}

QString jsonText(const QJsonValue &value)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

// A port that nothing listens on.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QCoro::Task<QJsonValue> noteWhenDone(QCoro::Task<QJsonValue> task, QStringList *order, QString name)
{
    QJsonValue value = co_await std::move(task);
    order->append(name);
    co_return value;
}

const QString longText = QString(1000, QLatin1Char('x'));
const QString notTheServer = QStringLiteral("The network answered instead of the server. A Wi-Fi sign-in page may be waiting.");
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
        QTest::newRow("200 array") << 200 << QByteArray("[1,2]") << "offline" << QJsonValue() << notTheServer << -1;
        QTest::newRow("200 unparsable") << 200 << QByteArray("{oops") << "offline" << QJsonValue() << notTheServer << -1;
        QTest::newRow("200 list message") << 200 << messageBody(list) << "value" << QJsonValue(list) << QString() << -1;
        QTest::newRow("201 status alone decides")
            << 201 << json({{QStringLiteral("message"), QStringLiteral("created")}, {QStringLiteral("_server_messages"), doubleEncoded(QStringLiteral("ignored"))}})
            << "value"
            << QJsonValue(QStringLiteral("created")) << QString() << -1;
        QTest::newRow("401 without body") << 401 << QByteArray() << "unauthenticated" << QJsonValue() << "This device has been signed out." << -1;
        QTest::newRow("401 with server messages")
            << 401 << serverMessages(doubleEncoded(QStringLiteral("Token revoked"))) << "unauthenticated" << QJsonValue()
            << "Token revoked" << -1;
        QTest::newRow("503 without body") << 503 << QByteArray() << "offline" << QJsonValue() << "The server is not answering yet" << -1;
        QTest::newRow("502 with exception") << 502 << json({{QStringLiteral("exception"), QStringLiteral("Gateway: upstream down")}}) << "offline"
                                            << QJsonValue() << "upstream down" << -1;
        QTest::newRow("404 HTML page") << 404 << QByteArray("<html><body><h1>Not Found</h1></body></html>") << "refused" << QJsonValue()
                                       << "The server refused this (404)" << 404;
        QTest::newRow("400 message member is no explanation") << 400 << messageBody(QStringLiteral("not shown")) << "refused" << QJsonValue()
                                                              << "The server refused this (400)" << 400;
        QTest::newRow("302 is not followed") << 302 << QByteArray() << "refused" << QJsonValue() << "The server refused this (302)" << 302;
        QTest::newRow("417 double-encoded bold") << 417 << serverMessages(doubleEncoded(QStringLiteral("<b>Run already started</b>"))) << "refused" << QJsonValue() << "Run already started" << 417;
        QTest::newRow("invalid server messages")
            << 417 << serverMessages(QStringLiteral("<p>Plate\n\n  <b>unknown</b></p> [")) << "refused" << QJsonValue() << "Plate unknown [" << 417;
        QTest::newRow("first item not JSON text")
            << 417 << serverMessages(QStringLiteral("[\"plain <i>words</i>\"]")) << "refused" << QJsonValue() << "[\"plain words \"]" << 417;
        QTest::newRow("empty array falls to exception")
            << 409 << json({{QStringLiteral("_server_messages"), QStringLiteral("[]")}, {QStringLiteral("exception"), QStringLiteral("Conflict")}})
            << "refused" << QJsonValue() << "Conflict" << 409;
        QTest::newRow("exception with two separators")
            << 500 << json({{QStringLiteral("exception"), QStringLiteral("frappe.exceptions.ValidationError: Note: too long")}}) << "refused"
            << QJsonValue() << "Note: too long" << 500;
        QTest::newRow("1000-character explanation")
            << 422 << json({{QStringLiteral("exception"), longText}}) << "refused" << QJsonValue() << longText.left(300) + QChar(0x2026) << 422;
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
        QTest::newRow("markup only falls to exception")
            << 409 << json({{QStringLiteral("_server_messages"), doubleEncoded(QStringLiteral("<br><hr/>"))}, {QStringLiteral("exception"), QStringLiteral("Conflict")}})
            << "refused" << QJsonValue() << "Conflict" << 409;
        QTest::newRow("empty exception text gives the default")
            << 401 << json({{QStringLiteral("exception"), QStringLiteral("AuthError:  <p> </p>")}}) << "unauthenticated" << QJsonValue()
            << "This device has been signed out." << -1;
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
        server.setScript({{ScriptedServer::response(status, body, "application/json", location)}});
        WrenhavenClient client(server.url(), QStringLiteral("tok"));

        const Outcome outcome = outcomeOf(client.call(QStringLiteral("wrenhaven.api.job_board")));

        QCOMPARE(outcome.kind, kind);
        QCOMPARE(outcome.message, message);
        QCOMPARE(jsonText(outcome.value), jsonText(value));
        QCOMPARE(outcome.status.value_or(-1), refusedStatus);
        QCOMPARE(server.requests().size(), 1);
    }

    void stripHtml_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        const QString pairWhole = QString(298, QLatin1Char('a')) + QStringLiteral("\U0001F600");
        QTest::newRow("tags become blanks") << "a<br>b<b>c</b>" << "a b c";
        QTest::newRow("white space collapses, ends trimmed") << " \t a\u00A0\u00A0b\r\n\n c  " << "a b c";
        QTest::newRow("exactly 300 stays") << QString(300, QLatin1Char('y')) << QString(300, QLatin1Char('y'));
        QTest::newRow("301 is cut") << QString(301, QLatin1Char('y')) << QString(300, QLatin1Char('y')) + QChar(0x2026);
        QTest::newRow("pair ending at 300 stays whole") << pairWhole + QStringLiteral("zz") << pairWhole + QChar(0x2026);
        QTest::newRow("pair across 300 is dropped") << pairAtCut << pairAtCut.left(299) + QChar(0x2026);
        QTest::newRow("control characters go") << QStringLiteral("Bay\u0007 3\u0000 is\u001B[31m busy\u0085") << "Bay 3 is[31m busy";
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

    void headers_data()
    {
        QTest::addColumn<QVariant>("initial"); // null: no token
        QTest::addColumn<QVariant>("setTo");   // invalid: setter not called; null: setToken(none)
        QTest::addColumn<QByteArray>("authorization");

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
        server.setScript(QStringLiteral("slow"), {{ScriptedServer::response(200, messageBody(QStringLiteral("slow")))}, 400});
        server.setScript(QStringLiteral("fast"), ScriptedServer::answer(200, messageBody(QStringLiteral("fast"))));
        WrenhavenClient client(server.url(), QStringLiteral("first"));
        QStringList order;

        QCoro::Task<QJsonValue> slow = noteWhenDone(client.call(QStringLiteral("slow")), &order, QStringLiteral("slow"));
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
        for (qsizetype at = bodyStart; at < trickled.size(); at += 5)
            trickle.chunks.append(trickled.mid(at, 5));
        const QByteArray cutShort = answer.left(answer.size() - 5);

        QTest::newRow("connection refused") << "http" << false << silent << 10000 << 10000 << "offline" << "No connection";
        QTest::newRow("closed without answer") << "http" << true << ScriptedServer::Script{} << 10000 << 10000 << "offline" << "No connection";
        QTest::newRow("no answer: receive timeout") << "http" << true << silent << 10000 << 300 << "offline" << "No connection";
        QTest::newRow("closed mid-body") << "http" << true << ScriptedServer::Script{{cutShort}} << 10000 << 10000 << "offline" << "No connection";
        QTest::newRow("stalls mid-body: receive timeout")
            << "http" << true << ScriptedServer::Script{{cutShort}, 0, 0, false} << 10000 << 300 << "offline" << "No connection";
        QTest::newRow("handshake unanswered: connect timeout") << "https" << true << silent << 300 << 10000 << "offline" << "No connection";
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

    // Qt's own description is the message when the answer itself is broken.
    void brokenAnswerCarriesQtDescription()
    {
        ScriptedServer server;
        QVERIFY(server.listen());
        // A body that claims gzip but is not.
        server.setScript({{ScriptedServer::response(200, "0123456789", "application/json", "Content-Encoding: gzip\r\n")}});
        const QString url = server.url() + QStringLiteral("/api/method/x");

        QNetworkAccessManager bare;
        QNetworkRequest bareRequest{QUrl(url)};
        bareRequest.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        std::unique_ptr<QNetworkReply> reply(bare.post(bareRequest, "{}"));
        QTRY_VERIFY(reply->isFinished());
        QVERIFY(reply->error() != QNetworkReply::NoError);
        const QString qtDescription = reply->errorString();
        QVERIFY(!qtDescription.isEmpty());

        WrenhavenClient client(server.url(), std::nullopt);
        const Outcome outcome = outcomeOf(client.call(QStringLiteral("x")));
        QCOMPARE(outcome.kind, "offline");
        QCOMPARE(outcome.message, qtDescription);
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
        for (qsizetype at = bodyStart; at < full.size(); ++at)
            trickle.chunks.append(full.mid(at, 1));
        server.setScript(trickle); // about 6 s in all, never silent for 300 ms
        WrenhavenClient client(server.url(), std::nullopt, {300ms, 300ms, 300ms});

        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = outcomeOf(client.call(QStringLiteral("wrenhaven.api.job_board")));

        QCOMPARE(outcome.kind, "offline");
        QCOMPARE(outcome.message, "No connection");
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    }

    void answerTooLargeIsStoppedAsItArrives_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<QString>("kind");

        const QByteArray big = messageBody(QString(200 * 1024, QLatin1Char('b')));
        const QByteArray fits = messageBody(QString(30 * 1024, QLatin1Char('f')));
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
        QTest::newRow("length announced") << ScriptedServer::response(200, big) << 5 << "offline";
        // Qt hands over what arrives quickly in one piece, and the rest as it comes.
        QTest::newRow("no length, all at once") << head + big << 0 << "offline";
        QTest::newRow("no length, piece by piece") << head + big << 50 << "offline";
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
        for (qsizetype at = 0; at < raw.size(); at += 16 * 1024)
            script.chunks.append(raw.mid(at, 16 * 1024));
        server.setScript(script);
        WrenhavenClient::Limits limits;
        limits.maxAnswerBytes = 64 * 1024;
        WrenhavenClient client(server.url(), std::nullopt, limits);

        const Outcome outcome = outcomeOf(client.call(QStringLiteral("wrenhaven.api.job_board")));

        QCOMPARE(outcome.kind, kind);
        if (kind == u"offline")
            QCOMPARE(outcome.message, "The server's answer was too large to take in");
        else
            QCOMPARE(outcome.value.toString().size(), 30 * 1024);
    }

    void selfSignedCertificateIsRefusedWithoutStatus()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir.filePath("key.pem"), "-out",
                       dir.filePath("cert.pem")});
        QVERIFY(openssl.waitForFinished(30000));
        QCOMPARE(openssl.exitCode(), 0);

        QFile keyFile(dir.filePath("key.pem"));
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        const QSslKey key(&keyFile, QSsl::Ec);
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(dir.filePath("cert.pem"));
        QVERIFY(!key.isNull());
        QCOMPARE(certificates.size(), 1);

        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificates.first());
        configuration.setPrivateKey(key);
        QSslServer server;
        server.setSslConfiguration(configuration);
        int handshakesStarted = 0;
        connect(&server, &QSslServer::startedEncryptionHandshake, this, [&] { ++handshakesStarted; });
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));

        WrenhavenClient client(QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort()), QStringLiteral("secret"));
        const Outcome outcome = outcomeOf(client.call(QStringLiteral("wrenhaven.api.job_board")));

        QVERIFY(handshakesStarted > 0);
        QCOMPARE(outcome.kind, "refused");
        QCOMPARE(outcome.message, "The server certificate was not accepted");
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
        QTRY_COMPARE(server.requests().size(), 1);
        client.reset();

        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 2000);
        QCOMPARE(outcome->kind, "offline");
        QCOMPARE(outcome->message, "Cancelled");
    }
};

QTEST_GUILESS_MAIN(WrenhavenClientTest)
#include "wrenhaven_client_test.moc"
