#include "data/db/local_db.h"
#include "data/db/sqlite.h"
#include "data/sync/outbox.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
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

    // The driver's word that it is about to open the database.
    static bool openingSaid(QProcess &driver)
    {
        QDeadlineTimer deadline(30'000);
        while (!driver.canReadLine() && !deadline.hasExpired() && driver.state() == QProcess::Running)
            driver.waitForReadyRead(20);
        return driver.readLine().trimmed() == "opening";
    }

    // Whether the key decrypts the file in this form, read-only and touching nothing. A
    // file whose log was being copied into it when the kill came reads as damaged
    // without its log, but only once its pages decrypt.
    bool opensAs(const QString &path, LocalDb::KeyForm form)
    {
        QUrl url = QUrl::fromLocalFile(path);
        url.setQuery(QStringLiteral("mode=ro&immutable=1"));
        try {
            auto connection = SqliteConnection::open(url.toString(QUrl::FullyEncoded), SqliteConnection::readOnly | SqliteConnection::uri);
            connection->exec(form == LocalDb::KeyForm::raw ? QStringLiteral("PRAGMA key = \"x'%1'\";").arg(key)
                                                          : QStringLiteral("PRAGMA key = '%1';").arg(key));
            (void)connection->query(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
            return true;
        } catch (const SqliteError &error) {
            constexpr int corrupt = 11;
            return (error.code() & 0xff) == corrupt && QFileInfo(path + QStringLiteral("-wal")).size() > 0;
        }
    }

    static void copyFiles(const QString &from, const QString &to)
    {
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-rekeyed"),
                                      QStringLiteral("-rekeyed-journal")}) {
            QFile::remove(to + suffix);
            if (QFileInfo::exists(from + suffix))
                QVERIFY(QFile::copy(from + suffix, to + suffix));
        }
    }

private slots:
    // A file of the old key form (the key as a passphrase) is moved to the raw form on its
    // first open. Killed at moments spread over that open, again and again from the old
    // file: whatever is left opens with the key, with every write in it once.
    void killedMidKeyMigrationLosesNothing()
    {
        const QString made = dir.filePath(QStringLiteral("made.db"));
        const QString old = dir.filePath(QStringLiteral("old.db"));
        const int writes = 20'000;
        QStringList ids;
        {
            auto db = LocalDb::openAt(made, key);
            Outbox outbox(*db);
            db->db().exec(QStringLiteral("BEGIN;"));
            for (int n = 0; n < writes; ++n)
                ids.append(outbox.enqueue({{QStringLiteral("job_card"), QStringLiteral("JOB-0001")},
                                           {QStringLiteral("note"), QStringLiteral("note %1 of a long day").arg(n)}},
                                          QStringLiteral("Note"), QStringLiteral("wrenhaven.garage_core.technician.add_note")));
            db->db().exec(QStringLiteral("COMMIT;"));
        }
        {
            // The same data as a file from before: the key used as a passphrase.
            auto connection = SqliteConnection::open(made);
            connection->exec(QStringLiteral("PRAGMA key = \"x'%1'\";").arg(key));
            connection->exec(QStringLiteral("ATTACH DATABASE '%1' AS old KEY '%2';").arg(old, key));
            (void)connection->query(QStringLiteral("SELECT sqlcipher_export('old');"));
            connection->exec(QStringLiteral("PRAGMA old.user_version = %1; PRAGMA old.journal_mode = WAL; DETACH DATABASE old;")
                                 .arg(LocalDb::schemaVersion));
        }
        // As a program killed before left it: the latest changes still in the log.
        const QString pristine = dir.filePath(QStringLiteral("pristine.db"));
        const QString changed = QStringLiteral("Note, changed in the log");
        {
            auto writer = SqliteConnection::open(old);
            writer->exec(QStringLiteral("PRAGMA key = '%1'; PRAGMA wal_autocheckpoint = 0;").arg(key));
            writer->execute(QStringLiteral("UPDATE outbox SET label = ?;"), {changed});
            copyFiles(old, pristine);
        }
        QVERIFY(QFileInfo(pristine + QStringLiteral("-wal")).size() > 0);
        QVERIFY(opensAs(pristine, LocalDb::KeyForm::passphrase));
        QVERIFY(!opensAs(pristine, LocalDb::KeyForm::raw));

        const QString work = dir.filePath(QStringLiteral("work.db"));
        const QString check = dir.filePath(QStringLiteral("check.db"));
        // How long a whole first open takes, migration included.
        copyFiles(pristine, work);
        auto first = driver({QStringLiteral("open"), work}, {key});
        QVERIFY(openingSaid(*first));
        QElapsedTimer whole;
        whole.start();
        QVERIFY(first->waitForFinished(60'000));
        QCOMPARE(first->exitCode(), 0);
        const qint64 span = whole.elapsed();
        QCOMPARE(QString::fromUtf8(first->readAllStandardOutput()).trimmed().toInt(), writes);
        QVERIFY(opensAs(work, LocalDb::KeyForm::raw));
        qInfo("a first open with the migration: %lld ms", span);

        const int kills = 24;
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        qInfo("kill points from seed %u", seed);
        int oldForm = 0, copying = 0, newForm = 0;
        for (int kill = 0; kill < kills; ++kill) {
            copyFiles(pristine, work);
            auto opening = driver({QStringLiteral("open"), work}, {key});
            // Counted from the open itself: a kill while the process is still starting
            // meets nothing of the migration (and under Wine can leave the console of
            // a half-made process behind, holding the test's output open).
            QVERIFY(openingSaid(*opening));
            // Spread evenly over the whole open and past it (the opens here run slower
            // than the first, the disk still busy with the copies), each at a random
            // point of its share.
            QTest::qWait(int(span * 2 * (kill + random.generateDouble()) / kills));
            // The last ones may land after a quick open has ended by itself.
            if (opening->state() == QProcess::Running) {
                opening->kill();
                QVERIFY(opening->waitForFinished(5'000));
            } else {
                QCOMPARE(opening->exitCode(), 0);
            }
            if (QFileInfo::exists(work + QStringLiteral("-rekeyed")))
                ++copying;
            if (opensAs(work, LocalDb::KeyForm::raw))
                ++newForm;
            else if (opensAs(work, LocalDb::KeyForm::passphrase))
                ++oldForm;
            else
                QFAIL(qPrintable(QStringLiteral("kill %1 left a file the key does not open").arg(kill)));

            // What was left opens as the program opens it, with every write, once.
            copyFiles(work, check);
            auto db = LocalDb::openAt(check, key);
            Outbox outbox(*db);
            QStringList left;
            for (const OutboxOp &op : outbox.pending()) {
                left.append(op.id);
                QCOMPARE(op.label, changed);
            }
            QCOMPARE(left, ids);
            db.reset();
            QVERIFY(opensAs(check, LocalDb::KeyForm::raw));
            QVERIFY(!QFileInfo::exists(check + QStringLiteral("-rekeyed")));
        }
        qInfo("%d kills: %d left the old form (%d of them with a copy under way), %d the new", kills, oldForm, copying, newForm);
        // The kills met the copy itself, not only the moments around it.
        QVERIFY(copying > 0);
    }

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
