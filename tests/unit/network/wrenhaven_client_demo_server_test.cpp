// The client against the real demo server, started as a child process on loopback.
#include "core/network/wrenhaven_client.h"
#include "support/demo_server.h"
#include "support/wait.h"

#include <QJsonArray>
#include <QTest>
#include <QUuid>

#include <memory>

namespace {

const QString login = QStringLiteral("wrenhaven.mobile.login");
const QString signOut = QStringLiteral("wrenhaven.mobile.sign_out");
const QString myRuns = QStringLiteral("wrenhaven.garage_reception.movements.my_runs");
const QString startRun = QStringLiteral("wrenhaven.garage_reception.movements.start");

// Gives an empty object when no run has the name; its status then reads as empty text, so the
// comparison in the caller fails rather than crashes.
QJsonObject runNamed(const QJsonValue &runs, const QString &name)
{
    for (const QJsonValue &run : runs.toArray()) {
        if (run[QStringLiteral("name")].toString() == name)
            return run.toObject();
    }
    return {};
}

} // namespace

class WrenhavenClientDemoServerTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests, which share this one server and what they change in it; the
    // address is read after the start has succeeded.
    void initTestCase()
    {
        QVERIFY(_demo.start({QStringLiteral("--reset")}));
        _url = _demo.url();
    }

    // The whole life of a device: sign in, read, write, be refused, sign out, and from
    // then on be turned away.
    void signInReadWriteSignOut()
    {
        WrenhavenClient client(_url, std::nullopt);

        const QJsonValue session = TestSupport::wait(client.call(
            login, {{"usr", "driver@wrenhaven.demo"}, {"pwd", "driver-demo"}, {"device_name", "Client test tablet"}}));
        const QString token = session[QStringLiteral("token")].toString();
        QVERIFY(!token.isEmpty());
        QCOMPARE(session[QStringLiteral("full_name")].toString(), "Dan Okafor");
        // From here on the calls carry the device's token; the login above had to go without one.
        client.setToken(token);

        const QJsonValue runs = TestSupport::wait(client.call(myRuns));
        QVERIFY(!runs.toArray().isEmpty());
        // Keeps the last scheduled run of the list; with none the check below ends the test,
        // because there is nothing to start.
        QString scheduled;
        for (const QJsonValue &run : runs.toArray()) {
            if (run[QStringLiteral("status")].toString() == QLatin1String("Scheduled"))
                scheduled = run[QStringLiteral("name")].toString();
        }
        QVERIFY(!scheduled.isEmpty());

        const QJsonObject write{{"movement", scheduled}, {"idempotency_key", QUuid::createUuid().toString(QUuid::WithoutBraces)}};
        TestSupport::wait(client.call(startRun, write));
        // The list is read again, so the new status comes from the server's data and not from the
        // answer to the write.
        QCOMPARE(runNamed(TestSupport::wait(client.call(myRuns)), scheduled)[QStringLiteral("status")].toString(), "On the Way");

        // The same start under a new key breaks a rule: the server's own words come back.
        try {
            // A new key makes this a new request and not a repeat of the first one, so the run's
            // state has to decide.
            TestSupport::wait(client.call(startRun, {{"movement", scheduled}, {"idempotency_key", QUuid::createUuid().toString()}}));
            QFAIL("a second start was accepted");
        } catch (const ApiRefused &e) {
            QCOMPARE(e.status(), 417);
            QCOMPARE(e.message(), "This run cannot be started: it is On the Way.");
        }

        TestSupport::wait(client.call(signOut));
        try {
            // The test does not take the token from the client first; the expected sentence is
            // about a signed-out device, not a missing sign-in.
            TestSupport::wait(client.call(myRuns));
            QFAIL("a signed-out device could still read");
        } catch (const ApiUnauthenticated &e) {
            QCOMPARE(e.message(), "This device has been signed out. Sign in again.");
        }
    }

    void unknownMethodIsRefusedWithTheServersExplanation()
    {
        // No sign-in comes first: an unknown name is answered with 404 even to a client without a
        // token.
        WrenhavenClient client(_url, std::nullopt);
        try {
            TestSupport::wait(client.call(QStringLiteral("wrenhaven.no_such.method")));
            QFAIL("an unknown method was accepted");
        } catch (const ApiRefused &e) {
            QCOMPARE(e.status(), 404);
            QCOMPARE(e.message(), "There is no method \"wrenhaven.no_such.method\".");
        }
    }

private:
    DemoServer _demo;
    QString _url;
};

QTEST_GUILESS_MAIN(WrenhavenClientDemoServerTest)
#include "wrenhaven_client_demo_server_test.moc"
