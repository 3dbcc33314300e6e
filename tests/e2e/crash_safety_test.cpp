#include "data/db/local_db.h"
#include "data/sync/outbox.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "support/demo_server.h"

// The outbox under real kills: a driver process drains against a slow server and is
// killed with SIGKILL mid-drain again and again. Nothing may be lost or applied twice.
class CrashSafetyTest : public QObject
{
    Q_OBJECT

    DemoServer server;
    QTemporaryDir dir;
    QString key = LocalDb::newKey();

    std::unique_ptr<QProcess> driver(const QStringList &args, const QStringList &input)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(CRASH_DRIVER), args);
        process->waitForStarted();
        process->write((input.join(u'\n') + u'\n').toUtf8());
        process->closeWriteChannel();
        return process;
    }

private slots:
    void killedMidDrainLosesNothingAndRepeatsNothing()
    {
        QVERIFY(server.start());
        const QString token = server.signIn(QStringLiteral("tech@wrenhaven.demo"));
        QVERIFY(!token.isEmpty());
        const QString database = dir.filePath(QStringLiteral("crash.db"));
        const int writes = 24;

        auto queue = driver({QStringLiteral("queue"), database, QString::number(writes)}, {key});
        QVERIFY(queue->waitForFinished(30'000));
        QCOMPARE(queue->exitCode(), 0);
        // One key a line (Windows ends its lines with "\r\n").
        const QStringList ids = QString::fromUtf8(queue->readAllStandardOutput())
                                    .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        QCOMPARE(ids.size(), writes);

        // Every write is slow, so each kill lands inside a drain.
        server.script({{QStringLiteral("method"), QStringLiteral("wrenhaven.garage_core.technician.add_note")},
                       {QStringLiteral("delay_ms"), 120},
                       {QStringLiteral("times"), 1000}});
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        qInfo("kill points from seed %u", seed);
        for (int kill = 0; kill < 6; ++kill) {
            auto drain = driver({QStringLiteral("drain"), database, server.url()}, {key, token});
            QTest::qWait(int(random.bounded(150, 700)));
            QCOMPARE(drain->state(), QProcess::Running);
            drain->kill();
            QVERIFY(drain->waitForFinished(5'000));
        }
        auto last = driver({QStringLiteral("drain"), database, server.url()}, {key, token});
        QVERIFY(last->waitForFinished(60'000));
        QCOMPARE(last->exitCode(), 0);

        // The server acted exactly once per key, in queue order; repeats only answered.
        QStringList acted;
        int repeats = 0;
        for (const QJsonValue &entry : server.writes()) {
            const QString outcome = entry[QStringLiteral("outcome")].toString();
            QVERIFY2(ids.contains(entry[QStringLiteral("idempotency_key")].toString()), "a key the outbox never made");
            if (outcome == u"acted") {
                acted.append(entry[QStringLiteral("idempotency_key")].toString());
            } else {
                QCOMPARE(outcome, QStringLiteral("repeat"));
                ++repeats;
            }
        }
        QCOMPARE(acted, ids);
        qInfo("%d repeats answered without acting", repeats);

        auto db = LocalDb::openAt(database, key);
        Outbox outbox(*db);
        QCOMPARE(outbox.pendingCount(), 0);
        QCOMPARE(outbox.failedCount(), 0);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    CrashSafetyTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "crash_safety_test.moc"
