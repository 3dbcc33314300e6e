#include "core/storage/secure_store.h"
#include "data/db/local_db.h"
#include "data/sync/outbox.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include "support/demo_server.h"
#include "support/driven_program.h"
#include "support/wait.h"

namespace {

const QString driverEmail = QStringLiteral("driver@wrenhaven.demo");

QString tabbed(std::initializer_list<QString> words)
{
    return QStringList(words).join(QLatin1Char('\t'));
}

} // namespace

// The real program, signed in as a driver, makes its reports while the garage's
// server is stopped; once the server is back it is killed with SIGKILL again and again
// while it sends them. Every report must reach the server exactly once, in the order
// made, and leave nothing behind in the outbox.
class ProgramKillTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    DemoServer _server;

    // Presses a card's button and, for a dialog, types the answer and accepts it; the
    // report is made when the outbox holds one more write.
    static bool report(DrivenProgram &program, int made, const QString &button, const QString &plate, const QString &typed = {})
    {
        // A brief message may lie over the button for a few seconds.
        if (!program.await(tabbed({QStringLiteral("click"), button, plate}), QStringLiteral("ok")))
            return false;
        if (!typed.isEmpty()) {
            // Typed once the field has the focus: the dialog gives it at the end of its
            // opening transition, later on a busy machine.
            const QString field = typed.front().isDigit() ? QStringLiteral("askDialogLine") : QStringLiteral("askDialogArea");
            if (!program.await(tabbed({QStringLiteral("focused"), field}), QStringLiteral("yes")))
                return false;
            if (program.ask(tabbed({QStringLiteral("type"), typed})) != u"ok"
                || !program.await(tabbed({QStringLiteral("click"), QStringLiteral("askDialogAccept")}), QStringLiteral("ok"))
                || !program.await(tabbed({QStringLiteral("find"), QStringLiteral("askDialogAccept")}), QStringLiteral("no")))
                return false;
        }
        return program.await(QStringLiteral("pending"), QStringLiteral("%1 0").arg(made));
    }

private slots:
    void initTestCase()
    {
        qputenv("XDG_DATA_HOME", _dir.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", _dir.filePath(QStringLiteral("config")).toUtf8());
        QVERIFY(_server.start());
    }

    void killedWhileSendingLosesNothingAndRepeatsNothing()
    {
        // Only the server's address is known beforehand, as a garage's IT would set it.
        {
            auto store = TestSupport::wait(SecureStore::open());
            TestSupport::wait(store->clearSession());
            TestSupport::wait(store->setSiteUrl(_server.url()));
        }

        auto program = std::make_unique<DrivenProgram>();
        QVERIFY(program->await(tabbed({QStringLiteral("find"), QStringLiteral("emailField")}), QStringLiteral("yes")));
        QCOMPARE(program->ask(tabbed({QStringLiteral("size"), QStringLiteral("1000"), QStringLiteral("860")})), QStringLiteral("ok"));
        for (const auto &[field, typed] : {std::pair{QStringLiteral("emailField"), driverEmail},
                                           std::pair{QStringLiteral("passwordField"), DemoServer::passwordOf(driverEmail)}}) {
            QVERIFY(program->await(tabbed({QStringLiteral("click"), field}), QStringLiteral("ok")));
            QVERIFY(program->await(tabbed({QStringLiteral("type"), typed}), QStringLiteral("ok")));
        }
        QVERIFY(program->await(tabbed({QStringLiteral("click"), QStringLiteral("signInButton")}), QStringLiteral("ok")));
        QVERIFY(program->await(tabbed({QStringLiteral("find"), QStringLiteral("runStart"), QStringLiteral("RV14 NMT")}),
                               QStringLiteral("yes")));

        // The server goes away; the driver goes on working.
        _server.stop();
        QVERIFY(report(*program, 1, QStringLiteral("runStart"), QStringLiteral("RV14 NMT")));
        QVERIFY(report(*program, 2, QStringLiteral("runStart"), QStringLiteral("HT12 OPS")));
        QVERIFY(report(*program, 3, QStringLiteral("runComplete"), QStringLiteral("EK15 RTY"), QStringLiteral("61000")));
        QVERIFY(report(*program, 4, QStringLiteral("runComplete"), QStringLiteral("LD65 UYT"), QStringLiteral("1200")));
        QVERIFY(report(*program, 5, QStringLiteral("runFail"), QStringLiteral("HT12 OPS"), QStringLiteral("Car blocked in")));
        QVERIFY(report(*program, 6, QStringLiteral("runFail"), QStringLiteral("RV14 NMT"), QStringLiteral("Customer cancelled")));
        QVERIFY(program->await(tabbed({QStringLiteral("find"), QStringLiteral("outboxLine"), QStringLiteral("HT12 OPS")}),
                               QStringLiteral("yes")));
        program.reset();

        // Back, but slow to answer each report, so that kills land between sending one
        // and hearing back about it.
        QVERIFY(_server.restart());
        const int answerMs = 400;
        for (const char *method : {"start", "complete", "fail"})
            _server.script({{QStringLiteral("method"), QStringLiteral("wrenhaven.garage_reception.movements.") + QLatin1String(method)},
                            {QStringLiteral("delay_ms"), answerMs},
                            {QStringLiteral("times"), 1000}});

        const quint32 seed = qEnvironmentVariableIsSet("WRENHAVEN_KILL_SEED")
                                 ? qgetenv("WRENHAVEN_KILL_SEED").toUInt()
                                 : QRandomGenerator::global()->generate();
        qInfo("kill moments from seed %u (set WRENHAVEN_KILL_SEED to repeat them)", seed);
        QRandomGenerator random(seed);
        int kills = 0;
        int pendingAtKill = 6;
        while (kills < 10) {
            DrivenProgram life;
            QVERIFY(life.awaitUp());
            // With few left, kill sooner, so that every kill still finds work under way.
            QTest::qWait(int(random.bounded(0, pendingAtKill > 3 ? 2 * answerMs : answerMs / 3)));
            const QString before = life.ask(QStringLiteral("pending"));
            life.kill();
            ++kills;
            pendingAtKill = before.section(QLatin1Char(' '), 0, 0).toInt();
            qInfo("kill %d: %s waiting", kills, qPrintable(before.section(QLatin1Char(' '), 0, 0)));
            QVERIFY2(pendingAtKill > 0, "the queue was empty before the tenth kill");
        }

        // A last run, left alone, sends the rest.
        {
            DrivenProgram last;
            QVERIFY(last.await(QStringLiteral("pending"), QStringLiteral("0 0"), 20'000));
        }

        // Each report acted on once, in the order made; a kill between sending and
        // hearing back only makes the server answer the same key again.
        QStringList acted;
        QStringList keys;
        int repeats = 0;
        for (const QJsonValue &entry : _server.writes()) {
            const QString key = entry[QStringLiteral("idempotency_key")].toString();
            const QString outcome = entry[QStringLiteral("outcome")].toString();
            if (outcome == u"repeat") {
                QVERIFY2(keys.contains(key), "a repeat of a key never acted on");
                ++repeats;
                continue;
            }
            QCOMPARE(outcome, QStringLiteral("acted"));
            QVERIFY2(!keys.contains(key), "a key acted on twice");
            keys.append(key);
            acted.append(entry[QStringLiteral("method")].toString().section(QLatin1Char('.'), -1) + QLatin1Char(' ')
                         + QString::fromUtf8(QJsonDocument(entry[QStringLiteral("args")].toObject()).toJson(QJsonDocument::Compact)));
        }
        qInfo("%d kills, %d repeats answered without acting", kills, repeats);
        QCOMPARE(acted, (QStringList{
                            QStringLiteral(R"(start {"movement":"MOV-0004"})"),
                            QStringLiteral(R"(start {"movement":"MOV-0001"})"),
                            QStringLiteral(R"(complete {"data":{"odometer_km":61000},"movement":"MOV-0002"})"),
                            QStringLiteral(R"(complete {"data":{"odometer_km":1200},"movement":"MOV-0003"})"),
                            QStringLiteral(R"(fail {"movement":"MOV-0001","reason":"Car blocked in"})"),
                            QStringLiteral(R"(fail {"movement":"MOV-0004","reason":"Customer cancelled"})"),
                        }));

        // The program's own database, opened with its key: nothing left in it.
        auto store = TestSupport::wait(SecureStore::open());
        const std::optional<QString> key = TestSupport::wait(store->dbKey());
        QVERIFY(key);
        auto db = LocalDb::open(*key);
        Outbox outbox(*db);
        QCOMPARE(outbox.pendingCount(), 0);
        QCOMPARE(outbox.failedCount(), 0);
    }

    void cleanupTestCase() { _server.stop(); }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Wrenhaven"));
    QCoreApplication::setApplicationName(QStringLiteral("Wrenhaven"));
    ProgramKillTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "program_kill_test.moc"
