#include "core/network/wrenhaven_client.h"
#include "data/db/local_db.h"
#include "data/db/read_cache.h"
#include "data/sync/outbox.h"
#include "data/sync/sync_engine.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

#include "support/demo_server.h"
#include "support/slowdown.h"
#include "support/fake_connectivity.h"
#include "support/wait.h"

using namespace std::chrono_literals;

namespace {

const QString addNote = QStringLiteral("wrenhaven.garage_core.technician.add_note");
const QString startRun = QStringLiteral("wrenhaven.garage_reception.movements.start");
const QString myJobs = QStringLiteral("wrenhaven.garage_core.technician.my_jobs");
const QString technician = QStringLiteral("tech@wrenhaven.demo");

QJsonObject note(const QString &text, const QString &job = QStringLiteral("JOB-0001"))
{
    return {{QStringLiteral("job_card"), job}, {QStringLiteral("note"), text}};
}

QVariantList asList(const QJsonValue &answer)
{
    return answer.toObject().value(QStringLiteral("jobs")).toArray().toVariantList();
}

// A loopback address where nothing listens.
QString deadUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
}

// Writes over part of the first page of a table in a closed file, as a failing disk or
// a torn copy would. True when the damage is in place.
bool damageTable(const QString &path, const QString &key, const QString &table)
{
    int pageSize = 0;
    qint64 root = 0;
    {
        auto db = LocalDb::openAt(path, key);
        pageSize = db->db().query(QStringLiteral("PRAGMA page_size;")).first().value(0).toInt();
        root = db->db().query(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = '%1';").arg(table)).first().value(0).toLongLong();
    } // closed: the log is copied into the file
    QFile file(path);
    return root > 0 && file.open(QIODevice::ReadWrite) && file.seek((root - 1) * pageSize + 200)
        && file.write(QByteArray(64, '\x5a')) == 64;
}

} // namespace

// The engine against the real demo server, its scripted faults and its write log.
class SyncEngineTest : public QObject
{
    Q_OBJECT

    DemoServer server;
    QString token;
    QTemporaryDir dir;
    int fileNumber = 0;
    QString key = LocalDb::newKey();

    std::unique_ptr<LocalDb> db;
    std::unique_ptr<Outbox> outbox;
    std::unique_ptr<ReadCache> cache;
    std::unique_ptr<WrenhavenClient> client;
    FakeConnectivity *connectivity = nullptr;
    std::unique_ptr<SyncEngine> engine;

    // Queues writes while the server cannot be reached; returns their ids in order.
    QStringList queueOffline(const QList<std::pair<QString, QJsonObject>> &writes)
    {
        const QString live = client->baseUrl();
        client->setBaseUrl(deadUrl());
        QStringList ids;
        for (const auto &[method, args] : writes) {
            const WriteOutcome outcome = TestSupport::wait(engine->write(method, args, QStringLiteral("Note")));
            if (outcome.kind != WriteOutcome::Kind::queued)
                qFatal("a write was sent while the server was unreachable");
            ids.append(outbox->pending().last().id);
        }
        client->setBaseUrl(live);
        return ids;
    }

    // Who the server credited with each write it acted on, with the note, in arrival order.
    QStringList creditedNotes()
    {
        QStringList credited;
        for (const QJsonValue &entry : server.writes())
            if (entry[QStringLiteral("outcome")].toString() == u"acted")
                credited.append(entry[QStringLiteral("user")].toString() + QLatin1Char(':')
                                + entry[QStringLiteral("args")][QStringLiteral("note")].toString());
        return credited;
    }

    // The device signs in as this person on this server: their token, their writes.
    void signInAs(const QString &email, const QString &name, const QString &serverUrl)
    {
        client->setToken(server.signIn(email));
        engine->setOwner(OutboxOwner{email, name, serverUrl});
        engine->signedIn();
    }

    // What the server did, key by key, in arrival order.
    QList<std::pair<QString, QString>> serverLog()
    {
        QList<std::pair<QString, QString>> log;
        for (const QJsonValue &entry : server.writes())
            log.append({entry[QStringLiteral("idempotency_key")].toString(), entry[QStringLiteral("outcome")].toString()});
        return log;
    }

    QStringList actedKeys()
    {
        QStringList keys;
        for (const auto &[key, outcome] : serverLog())
            if (outcome == u"acted")
                keys.append(key);
        return keys;
    }

    static QStringList idsOf(const QList<OutboxOp> &ops)
    {
        QStringList ids;
        for (const auto &op : ops)
            ids.append(op.id);
        return ids;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(server.start());
        token = server.signIn(technician);
        QVERIFY(!token.isEmpty());
    }

    void init()
    {
        server.clear();
        if (signedOutLastTime) {
            token = server.signIn(technician);
            signedOutLastTime = false;
        }
        db = LocalDb::openAt(dir.filePath(QStringLiteral("engine%1.db").arg(++fileNumber)), key);
        outbox = std::make_unique<Outbox>(*db);
        cache = std::make_unique<ReadCache>(*db);
        client = std::make_unique<WrenhavenClient>(server.url(), token);
        auto fake = std::make_unique<FakeConnectivity>();
        connectivity = fake.get();
        // A long retry: tests look at whether it is armed, not at it firing.
        engine = std::make_unique<SyncEngine>(*cache, *client, *outbox, std::move(fake), 60s);
    }

    void cleanup()
    {
        engine.reset();
        client.reset();
        cache.reset();
        outbox.reset();
        db.reset();
    }

    void firstWriteWithServerDownIsQueuedAndGoesOffline()
    {
        client->setBaseUrl(deadUrl());
        engine->start(); // an empty outbox: the first pass ends at once
        QVERIFY(engine->online());

        const WriteOutcome outcome = TestSupport::wait(engine->write(addNote, note("queued"), QStringLiteral("Note · MA70 TRS")));
        QCOMPARE(outcome.kind, WriteOutcome::Kind::queued);
        QVERIFY(!engine->online());
        QCOMPARE(engine->pendingCount(), 1);
        // "Sent automatically" must come true even if the network never changes.
        QVERIFY(engine->retryArmed());

        // Offline now: the next one is queued without trying.
        client->setBaseUrl(server.url());
        QCOMPARE(TestSupport::wait(engine->write(addNote, note("second"), QStringLiteral("Note"))).kind, WriteOutcome::Kind::queued);
        QCOMPARE(engine->pendingCount(), 2);
        QVERIFY(serverLog().isEmpty());
    }

    void writeSentAtOnceCarriesItsKeyAndAnswer()
    {
        const WriteOutcome outcome = TestSupport::wait(engine->write(addNote, note("sent at once"), QStringLiteral("Note")));
        QCOMPARE(outcome.kind, WriteOutcome::Kind::sent);
        QCOMPARE(outcome.answer[QStringLiteral("note")].toString(), QStringLiteral("sent at once"));
        QCOMPARE(engine->pendingCount(), 0);
        QCOMPARE(serverLog().size(), 1);
        QCOMPARE(serverLog().first().second, QStringLiteral("acted"));
        QCOMPARE(serverLog().first().first.size(), 36);
    }

    void reconnectingDrainsInOrderEachWithItsOwnKey()
    {
        engine->start();
        const QStringList ids = queueOffline({{addNote, note("A")}, {addNote, note("B")}, {addNote, note("C")}});
        QSignalSpy changes(engine.get(), &SyncEngine::changed);
        connectivity->send({QStringLiteral("wifi")});
        QTRY_COMPARE(engine->pendingCount(), 0);
        QCOMPARE(actedKeys(), ids);
        QVERIFY(engine->online());
        QVERIFY(!engine->retryArmed());
        QVERIFY(!changes.isEmpty());
    }

    void refusedWriteIsParkedAndHoldsNothingBack()
    {
        const QStringList ids = queueOffline({{addNote, note("A")}, {addNote, note("B", QStringLiteral("JOB-9999"))}, {addNote, note("C")}});
        TestSupport::wait(engine->drain());
        QCOMPARE(actedKeys(), (QStringList{ids[0], ids[2]}));
        QCOMPARE(engine->pendingCount(), 0);
        QCOMPARE(engine->failedCount(), 1);
        const OutboxOp parked = engine->failedOps().first();
        QCOMPARE(parked.id, ids[1]);
        QVERIFY2(parked.error && parked.error->contains(QStringLiteral("JOB-9999")), qPrintable(parked.error.value_or("<none>")));
        QVERIFY(!engine->retryArmed());

        // Sent again on request: still refused, still parked, counted twice.
        engine->retryFailed();
        QTRY_COMPARE(serverLog().size(), 4);
        QTRY_COMPARE(engine->failedCount(), 1);
        QCOMPARE(db->db().query(QStringLiteral("SELECT attempts FROM outbox")).first().value(0).toInt(), 2);
        engine->discardFailed();
        QCOMPARE(engine->failedCount(), 0);
        QVERIFY(outbox->failed().isEmpty());
    }

    void offlineMidPassKeepsTheRestInOrderAndArmsRetry()
    {
        const QStringList ids = queueOffline({{addNote, note("A")}, {startRun, {{QStringLiteral("movement"), QStringLiteral("x")}}}, {addNote, note("C")}});
        engine->clearSignedOut();
        server.script({{QStringLiteral("method"), startRun}, {QStringLiteral("status"), 503}});
        TestSupport::wait(engine->drain());
        QCOMPARE(actedKeys(), QStringList{ids[0]});
        QCOMPARE(idsOf(engine->pendingOps()), (QStringList{ids[1], ids[2]}));
        QCOMPARE(engine->pendingCount(), 2);
        QVERIFY(!engine->online());
        QVERIFY(engine->retryArmed());
    }

    void retryTimerSendsWhatAPassLeft()
    {
        SyncEngine quick(*cache, *client, *outbox, nullptr, 150ms);
        outbox->enqueue(note("left behind"), QStringLiteral("Note"), addNote);
        server.script({{QStringLiteral("method"), addNote}, {QStringLiteral("status"), 503}});
        TestSupport::wait(quick.drain());
        QVERIFY(!quick.online());
        QVERIFY(quick.retryArmed());
        // The next pass runs by itself, online or not, and ends with nothing to retry.
        QTRY_COMPARE_WITH_TIMEOUT(outbox->pendingCount(), 0, 5000);
        QTRY_VERIFY(!quick.retryArmed());
        QCOMPARE(actedKeys().size(), 1);
    }

    // Each fault in a row waits longer; the server answering, or the device's connections
    // changing, starts afresh. Drawn at the bottom of every band (period 60 s: the first
    // broken band is 1.5-3 s, the ceiling 36 s, its band 30-36 s).
    void retryWaitsGrowAndStartAfreshOnAnAnswerOrAConnection()
    {
        engine->setRetrySchedule(RetrySchedule(60s, [] { return 0.0; }));
        engine->start(); // an empty outbox: the first pass ends at once
        const QString live = client->baseUrl();
        client->setBaseUrl(deadUrl());
        QCOMPARE(TestSupport::wait(engine->write(addNote, note("A"), QStringLiteral("Note"))).kind, WriteOutcome::Kind::queued);
        QCOMPARE(engine->retryWait(), 1500ms);
        TestSupport::wait(engine->drain());
        QCOMPARE(engine->retryWait(), 3s);
        TestSupport::wait(engine->drain());
        QCOMPARE(engine->retryWait(), 6s);

        // A read answers: the drain it starts meets a 503, the first fault of a new run.
        client->setBaseUrl(live);
        server.script({{QStringLiteral("method"), addNote}, {QStringLiteral("status"), 503}});
        (void)TestSupport::wait(engine->read(myJobs, asList));
        QTRY_COMPARE(serverLog().size(), 1);
        QTRY_VERIFY(engine->retryArmed() && !engine->online());
        QCOMPARE(engine->retryWait(), 3s);
        QCOMPARE(outbox->pendingCount(), 1);

        client->setBaseUrl(deadUrl());
        TestSupport::wait(engine->drain());
        QCOMPARE(engine->retryWait(), 30s);
        // Back on a network: the drain it starts meets its fault as the first again.
        connectivity->send({QStringLiteral("wifi")});
        QTRY_COMPARE(engine->retryWait(), 1500ms);
        QVERIFY(engine->retryArmed());
    }

    // A 503 that says when to come back is not asked again sooner.
    void retryAfterOfTheServerIsHonoured()
    {
        engine->setRetrySchedule(RetrySchedule(60s, [] { return 0.0; }));
        (void)queueOffline({{addNote, note("A")}});
        server.script({{QStringLiteral("method"), addNote}, {QStringLiteral("status"), 503}, {QStringLiteral("retry_after"), 30}});
        TestSupport::wait(engine->drain());
        QVERIFY(engine->retryArmed());
        QCOMPARE(engine->retryWait(), 30s);
        QCOMPARE(outbox->pendingCount(), 1);
    }

    void revokedTokenInAPassKeepsEverything()
    {
        const QStringList ids = queueOffline({{addNote, note("A")}, {addNote, note("B")}});
        server.revoke(technician);
        signedOutLastTime = true;
        TestSupport::wait(engine->drain());
        QVERIFY(engine->signedOut());
        QCOMPARE(idsOf(engine->pendingOps()), ids);
        QVERIFY(engine->retryArmed());
        QVERIFY(actedKeys().isEmpty());

        engine->clearSignedOut();
        QVERIFY(!engine->signedOut());
    }

    // Kept rather than dropped: what the user did goes out after the next sign-in.
    void revokedTokenOnAnImmediateWriteKeepsTheWrite()
    {
        server.revoke(technician);
        signedOutLastTime = true;
        QVERIFY_THROWS_EXCEPTION(ApiUnauthenticated, TestSupport::wait(engine->write(addNote, note("keep me"), QStringLiteral("Note"))));
        QVERIFY(engine->signedOut());
        QCOMPARE(engine->pendingCount(), 1);
        QCOMPARE(outbox->pending().first().args[QStringLiteral("note")].toString(), QStringLiteral("keep me"));

        // Signing in again sends it, with no restart or change of network.
        client->setToken(server.signIn(technician));
        engine->signedIn();
        QVERIFY(!engine->signedOut());
        QTRY_COMPARE(engine->pendingCount(), 0);
        QCOMPARE(actedKeys().size(), 1);
    }

    void refusedImmediateWriteFailsAndIsParked()
    {
        try {
            (void)TestSupport::wait(engine->write(addNote, note("x", QStringLiteral("JOB-9999")), QStringLiteral("Note")));
            QFAIL("the refusal did not reach the caller");
        } catch (const ApiRefused &refusal) {
            QCOMPARE(refusal.status(), 417);
            QCOMPARE(engine->failedOps().first().error, refusal.message());
        }
        QCOMPARE(engine->failedCount(), 1);
        QCOMPARE(engine->pendingCount(), 0);
    }

    void concurrentDrainsSendEachEntryOnce()
    {
        const QStringList ids = queueOffline({{addNote, note("A")}, {addNote, note("B")}, {addNote, note("C")}});
        server.script({{QStringLiteral("method"), addNote}, {QStringLiteral("delay_ms"), 100}, {QStringLiteral("times"), 3}});
        QCoro::Task<> first = engine->drain();
        TestSupport::wait(engine->drain()); // returns at once: a pass is running
        QCOMPARE(engine->pendingCount(), 3);
        TestSupport::wait(std::move(first));
        QCOMPARE(serverLog().size(), 3);
        QCOMPARE(actedKeys(), ids);
    }

    // A pass sends what was pending when it began, in order. A refused write retried
    // meanwhile waits for the next pass, even though its place is ahead of the rest and
    // beyond what the pass had read of the queue so far.
    void aPassSendsOnlyWhatItTook()
    {
        QStringList ids;
        db->db().exec(QStringLiteral("BEGIN;"));
        for (int n = 0; n < 1100; ++n)
            ids.append(outbox->enqueue(note(QStringLiteral("N%1").arg(n)), QStringLiteral("Note"), addNote));
        db->db().exec(QStringLiteral("COMMIT;"));
        const QString retried = ids.takeAt(1050);
        outbox->park(retried, QStringLiteral("Refused earlier."));
        server.script({{QStringLiteral("method"), addNote}, {QStringLiteral("delay_ms"), 200}, {QStringLiteral("times"), 1}});
        QCoro::Task<> pass = engine->drain();
        engine->retryFailed(); // while the pass waits for its first answer
        TestSupport::wait(std::move(pass));
        QCOMPARE(actedKeys(), ids);
        QCOMPARE(idsOf(engine->pendingOps()), QStringList{retried});
        QCOMPARE(engine->pendingCount(), 1);
        QVERIFY(engine->retryArmed());
    }

    // A pass reads the next entry while the request before it travels. A change to the
    // queue meanwhile is seen all the same: here another person signs in on the tablet,
    // and the entry read ahead, no longer the signed-in person's, stays on the device.
    void theEntryReadAheadIsReadAgainWhenTheQueueChanges()
    {
        const QString tech2 = QStringLiteral("tech2@wrenhaven.demo");
        const QString priya = server.signIn(tech2);
        engine->setOwner(OutboxOwner{technician, QStringLiteral("Tom Becker"), server.url()});
        queueOffline({{addNote, note("tom 1")}, {addNote, note("tom 2")}});
        server.script({{QStringLiteral("method"), addNote}, {QStringLiteral("delay_ms"), 1000}, {QStringLiteral("times"), 1}});
        QCoro::Task<> pass = engine->drain();
        // "tom 1" is on its way and "tom 2" has been read while it travels.
        QTest::qWait(50);
        QCOMPARE(serverLog().size(), 0);
        client->setToken(priya);
        engine->setOwner(OutboxOwner{tech2, QStringLiteral("Priya Natarajan"), server.url()});
        TestSupport::wait(std::move(pass));
        QCOMPARE(creditedNotes(), QStringList{technician + QStringLiteral(":tom 1")});
        QCOMPARE(outbox->heldCount(), 1);
        QCOMPARE(engine->pendingCount(), 0);
    }

    // The next request goes before the accepted write ahead of it leaves the queue. When
    // that write cannot leave (a file that cannot be changed), the next one has been sent
    // already: it stays queued too, and both go again, as repeats, when asked for. Here
    // the failure comes while the next answer is slow, and nothing goes after that answer.
    void theWriteBehindOneThatCannotLeaveTheQueueIsKeptForARepeat()
    {
        const QStringList ids = queueOffline({{addNote, note("A")}, {addNote, note("B")}, {addNote, note("C")}});
        server.script({{QStringLiteral("method"), addNote}, {QStringLiteral("times"), 1}});
        server.script({{QStringLiteral("method"), addNote}, {QStringLiteral("delay_ms"), 600}, {QStringLiteral("times"), 1}});
        db->db().exec(QStringLiteral("CREATE TRIGGER kept BEFORE DELETE ON outbox BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END;"));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(
            "^Wrenhaven: a write the server accepted could not be taken off the queue \\(.*readonly database\\); sending stops")));
        QVERIFY_THROWS_EXCEPTION(SqliteError, TestSupport::wait(engine->drain()));
        QCOMPARE(actedKeys(), ids.mid(0, 2));
        QCOMPARE(idsOf(outbox->pending()), ids);
        QVERIFY(engine->sendingStopped());

        db->db().exec(QStringLiteral("DROP TRIGGER kept;"));
        TestSupport::wait(engine->drain());
        QCOMPARE(outbox->pendingCount(), 0);
        QCOMPARE(actedKeys(), ids);
        const auto log = serverLog();
        QCOMPARE(log.size(), 5);
        QCOMPARE(log[2], std::make_pair(ids[0], QStringLiteral("repeat")));
        QCOMPARE(log[3], std::make_pair(ids[1], QStringLiteral("repeat")));
    }

    // Accepted writes leave the queue a few at a time; a write that joins the drain gets
    // a pass of its own, which must not find the ones the first pass had accepted.
    void aWriteThatJoinsADrainSendsNothingTwice()
    {
        const QStringList ids = queueOffline({{addNote, note("A")}, {addNote, note("B")}, {addNote, note("C")},
                                              {addNote, note("D")}, {addNote, note("E")}, {addNote, note("F")}});
        server.script({{QStringLiteral("method"), addNote}, {QStringLiteral("delay_ms"), 60}, {QStringLiteral("times"), 100}});
        QCoro::Task<> pass = engine->drain();
        std::optional<QCoro::Task<WriteOutcome>> joined;
        int pendingWhenJoined = 0;
        QTimer::singleShot(150, [&] {
            pendingWhenJoined = outbox->pendingCount();
            joined.emplace(engine->write(addNote, note("joined"), QStringLiteral("Note")));
        });
        TestSupport::wait(std::move(pass));
        QTRY_VERIFY(joined.has_value());
        QCOMPARE(TestSupport::wait(std::move(*joined)).kind, WriteOutcome::Kind::sent);
        QVERIFY2(pendingWhenJoined > 0, "the write came after the drain");
        QCOMPARE(actedKeys().mid(0, ids.size()), ids);
        const auto log = serverLog();
        QCOMPARE(log.size(), ids.size() + 1);
        for (const auto &[key, outcome] : log)
            QCOMPARE(outcome, QStringLiteral("acted"));
        QCOMPARE(engine->pendingCountForWarning(), 0);
        QCOMPARE(engine->pendingCount(), 0);
    }

    // Accepted writes leave the queue a few at a time, but never wait for a slow answer:
    // while it is out, the ones accepted before it are off the queue already.
    void acceptedWritesLeaveTheQueueWhileAnAnswerIsSlow()
    {
        queueOffline({{addNote, note("A")}, {addNote, note("B")}, {addNote, note("C")}});
        server.script({{QStringLiteral("method"), addNote}, {QStringLiteral("times"), 1}});
        server.script({{QStringLiteral("method"), addNote}, {QStringLiteral("delay_ms"), 4000}, {QStringLiteral("times"), 1}});
        QCoro::Task<> pass = engine->drain();
        QTRY_COMPARE_WITH_TIMEOUT(outbox->pendingCount(), 2, 2500);
        QCOMPARE(engine->pendingCount(), 2);
        TestSupport::wait(std::move(pass));
        QCOMPARE(engine->pendingCount(), 0);
        QCOMPARE(actedKeys().size(), 3);
    }

    void writeInFlightDuringAPassActsOnce()
    {
        server.script({{QStringLiteral("method"), addNote}, {QStringLiteral("delay_ms"), 300}, {QStringLiteral("times"), 2}});
        QCoro::Task<WriteOutcome> write = engine->write(addNote, note("in flight"), QStringLiteral("Note"));
        QCoro::Task<> pass = engine->drain(); // picks up the same entry, same key
        TestSupport::wait(std::move(pass));
        QCOMPARE(TestSupport::wait(std::move(write)).kind, WriteOutcome::Kind::sent);
        const auto log = serverLog();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0].first, log[1].first);
        QCOMPARE(actedKeys().size(), 1);
        QCOMPARE(engine->pendingCountForWarning(), 0);
    }

    // The first screen's list asked for while its window is being made: the first read
    // of it takes that answer while it is fresh, once; otherwise it asks the server itself.
    void anEarlyAnswerServesTheFirstReadWhileFresh_data()
    {
        QTest::addColumn<int>("delayMs");   // the early answer's delay at the server
        QTest::addColumn<int>("keptForMs"); // how long it may wait to be taken
        QTest::addColumn<int>("askAfterMs"); // when the read comes
        QTest::addColumn<bool>("clearFirst"); // the cache emptied for the next person in between
        QTest::addColumn<bool>("taken");
        const int slow = testSlowdown();
        QTest::newRow("asked while the answer is on its way") << 300 * slow << 5000 << 0 << false << true;
        QTest::newRow("asked soon after it came") << 0 << 5000 * slow << 100 << false << true;
        QTest::newRow("asked once it went stale") << 0 << 200 << 1500 * slow << false << false;
        QTest::newRow("the cache emptied in between") << 0 << 5000 << 0 << true << false;
    }
    void anEarlyAnswerServesTheFirstReadWhileFresh()
    {
        QFETCH(int, delayMs);
        QFETCH(int, keptForMs);
        QFETCH(int, askAfterMs);
        QFETCH(bool, clearFirst);
        QFETCH(bool, taken);
        const QJsonArray earlyJobs{QJsonObject{{QStringLiteral("name"), QStringLiteral("JOB-EARLY")}}};
        server.script({{QStringLiteral("method"), myJobs},
                       {QStringLiteral("body"), QJsonObject{{QStringLiteral("message"), QJsonObject{{QStringLiteral("jobs"), earlyJobs}}}}},
                       {QStringLiteral("delay_ms"), delayMs},
                       {QStringLiteral("times"), 1}});
        engine->readEarly(myJobs, std::chrono::milliseconds(keptForMs));
        if (askAfterMs > 0)
            QTest::qWait(askAfterMs);
        if (clearFirst)
            cache->clear();
        const CachedResult first = TestSupport::wait(engine->read(myJobs, asList));
        QVERIFY(!first.stale);
        QCOMPARE(first.items == earlyJobs.toVariantList(), taken);
        // Taken once at most: the next read asks the server again.
        const CachedResult next = TestSupport::wait(engine->read(myJobs, asList));
        QVERIFY(!next.stale);
        QVERIFY(!next.items.isEmpty());
        QVERIFY(next.items != earlyJobs.toVariantList());
    }

    void readFallsBackToTheCacheOnlyWhenOffline()
    {
        // Never read before: offline is the answer.
        client->setBaseUrl(deadUrl());
        QVERIFY_THROWS_EXCEPTION(ApiOffline, TestSupport::wait(engine->read(myJobs, asList)));
        QVERIFY(!engine->online());

        client->setBaseUrl(server.url());
        const CachedResult live = TestSupport::wait(engine->read(myJobs, asList));
        QVERIFY(!live.stale);
        QVERIFY(!live.items.isEmpty());
        QVERIFY(engine->online());

        client->setBaseUrl(deadUrl());
        const CachedResult stale = TestSupport::wait(engine->read(myJobs, asList));
        QVERIFY(stale.stale);
        QCOMPARE(stale.items, live.items);
        QVERIFY(stale.fetchedAt <= QDateTime::currentDateTime() && stale.fetchedAt >= live.fetchedAt.addSecs(-2));

        // A refusal is the server's word: the cache is not consulted.
        client->setBaseUrl(server.url());
        server.script({{QStringLiteral("method"), myJobs}, {QStringLiteral("status"), 417}});
        QVERIFY_THROWS_EXCEPTION(ApiRefused, TestSupport::wait(engine->read(myJobs, asList)));
    }

    // A shared tablet: the technician's list is still on its way when the next person
    // signs in and the cache is emptied for them. The late answer is not theirs to keep.
    void anAnswerAskedForBeforeTheCacheWasEmptiedIsNotKept()
    {
        server.script({{QStringLiteral("method"), myJobs}, {QStringLiteral("delay_ms"), 500 * testSlowdown()}});
        QCoro::Task<CachedResult> read = engine->read(myJobs, asList);
        cache->clear();
        QVERIFY(!TestSupport::wait(std::move(read)).stale);
        db->waitForBackground();
        QVERIFY(!cache->get(myJobs));

        // Asked for after the clear: kept as ever.
        QVERIFY(!TestSupport::wait(engine->read(myJobs, asList)).stale);
        db->waitForBackground();
        QVERIFY(cache->get(myJobs));
    }

    // One page of the cache damaged on disk: the live answer is still the answer, and
    // offline the failure says what it is instead of pretending nothing was saved.
    void aDamagedCachePageNeverHidesTheLiveAnswer()
    {
        const QString path = dir.filePath(QStringLiteral("damaged.db"));
        ReadCache(*LocalDb::openAt(path, key)).put(myJobs, QJsonArray{1, 2, 3});
        QVERIFY(damageTable(path, key, QStringLiteral("cache")));

        auto damaged = LocalDb::openAt(path, key);
        Outbox damagedOutbox(*damaged);
        ReadCache damagedCache(*damaged);
        SyncEngine reader(damagedCache, *client, damagedOutbox, nullptr, 60s);
        // Said by the database's own thread, and matched there: as plain text, since on
        // Windows a regular expression used by a thread that then ends faults at its end.
        QTest::ignoreMessage(QtDebugMsg, "Wrenhaven: the answer of wrenhaven.garage_core.technician.my_jobs could not be saved on "
                                         "this device (database disk image is malformed).");
        const CachedResult live = TestSupport::wait(reader.read(myJobs, asList));
        QVERIFY(!live.stale);
        QVERIFY(!live.items.isEmpty());
        damaged->waitForBackground();

        client->setBaseUrl(deadUrl());
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(
            "^Wrenhaven: the saved answer of wrenhaven.garage_core.technician.my_jobs could not be read \\(.+\\)\\.$")));
        QVERIFY_THROWS_EXCEPTION(SqliteError, TestSupport::wait(reader.read(myJobs, asList)));
    }

    void connectivityNotificationsDriveOnlineAndDrains_data()
    {
        QTest::addColumn<QList<QStringList>>("notifications");
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("pendingAfter");
        QTest::newRow("empty list is no connection") << QList<QStringList>{{}} << false << 1;
        QTest::newRow("none is no connection") << QList<QStringList>{{"none"}} << false << 1;
        QTest::newRow("a repeat of online starts nothing") << QList<QStringList>{{"ethernet"}} << true << 1;
        QTest::newRow("back from none drains") << QList<QStringList>{{"none"}, {"none", "wifi"}} << true << 0;
    }
    void connectivityNotificationsDriveOnlineAndDrains()
    {
        QFETCH(QList<QStringList>, notifications);
        QFETCH(bool, online);
        QFETCH(int, pendingAfter);
        engine->start();
        QTRY_VERIFY(connectivity->subscribed);
        // Queue one write behind the engine's back so only a drain can send it.
        outbox->enqueue(note("waiting"), QStringLiteral("Note"), addNote);
        QSignalSpy changes(engine.get(), &SyncEngine::changed);
        for (const QStringList &kinds : notifications)
            connectivity->send(kinds);
        QCOMPARE(changes.size(), notifications.size());
        QCOMPARE(engine->online(), online);
        QTRY_COMPARE(outbox->pendingCount(), pendingAfter);
        QTest::qWait(100);
        QCOMPARE(outbox->pendingCount(), pendingAfter);
    }

    void unavailableConnectivityIsLoggedAndTheEngineRuns()
    {
        connectivity->subscribeFails = true;
        QTest::ignoreMessage(QtDebugMsg, "Wrenhaven: connectivity is unavailable (no backend); falling back to what each request reports.");
        engine->start();
        QCOMPARE(TestSupport::wait(engine->write(addNote, note("still works"), QStringLiteral("Note"))).kind, WriteOutcome::Kind::sent);
    }

    void failingDatabaseSurfacesAndDeletesNothing()
    {
        const QStringList ids = queueOffline({{addNote, note("A")}});
        // Another connection holds the write lock: every change of ours fails.
        auto locker = LocalDb::openAt(dir.filePath(QStringLiteral("engine%1.db").arg(fileNumber)), key);
        locker->db().exec(QStringLiteral("BEGIN EXCLUSIVE"));

        QVERIFY_THROWS_EXCEPTION(SqliteError, TestSupport::wait(engine->write(addNote, note("B"), QStringLiteral("Note"))));
        // The server acts on A, but the entry cannot be deleted: the pass fails and A stays.
        QVERIFY_THROWS_EXCEPTION(SqliteError, TestSupport::wait(engine->drain()));
        QCOMPARE(actedKeys(), ids);

        locker->db().exec(QStringLiteral("COMMIT"));
        QCOMPARE(idsOf(outbox->pending()), ids);
        // Sent again with the same key: the server recognises the repeat.
        TestSupport::wait(engine->drain());
        QCOMPARE(outbox->pendingCount(), 0);
        QCOMPARE(serverLog().last(), std::make_pair(ids[0], QStringLiteral("repeat")));
        QCOMPARE(actedKeys(), ids);
    }

    // The file lets the engine read but not delete (as a read-only restore does): the
    // server accepts the write, its entry stays, and nothing may send it round and round.
    void anAcceptedWriteThatCannotLeaveTheQueueStopsSending()
    {
        SyncEngine quick(*cache, *client, *outbox, nullptr, 100ms);
        const QStringList ids = queueOffline({{addNote, note("A")}});
        db->db().exec(QStringLiteral("CREATE TRIGGER kept BEFORE DELETE ON outbox BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END;"));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(
            "^Wrenhaven: a write the server accepted could not be taken off the queue \\(.*readonly database\\); sending stops")));
        QVERIFY_THROWS_EXCEPTION(SqliteError, TestSupport::wait(quick.drain()));
        QCOMPARE(actedKeys(), ids);
        QVERIFY(quick.sendingStopped());
        QVERIFY(!quick.retryArmed());

        // Neither the timer, nor the server answering a read, nor a new write sends it again.
        QVERIFY(!TestSupport::wait(quick.read(myJobs, asList)).stale);
        QCOMPARE(TestSupport::wait(quick.write(addNote, note("B"), QStringLiteral("Note"))).kind, WriteOutcome::Kind::queued);
        QTest::qWait(600);
        QCOMPARE(serverLog().size(), 1);
        QCOMPARE(quick.pendingCount(), 2);

        // Asked for, once the file can change again: both go, the first as a repeat.
        db->db().exec(QStringLiteral("DROP TRIGGER kept;"));
        TestSupport::wait(quick.drain());
        QVERIFY(!quick.sendingStopped());
        QCOMPARE(quick.pendingCount(), 0);
        QCOMPARE(serverLog().size(), 3);
        QCOMPARE(serverLog().at(1), std::make_pair(ids[0], QStringLiteral("repeat")));
    }

    // A full disk when an accepted write must leave the queue: named as such, sending
    // paused, and the queue goes on by itself once there is room again.
    void aFullDiskIsNamedAndTheQueueGoesOnOnceThereIsRoom()
    {
        SyncEngine quick(*cache, *client, *outbox, nullptr, 150ms);
        const QStringList ids = queueOffline({{addNote, note("A")}, {addNote, note("B")}});
        // Every delete needs room the file is not allowed to take.
        db->db().exec(QStringLiteral("CREATE TABLE ballast (b BLOB);"
                                     "CREATE TRIGGER room BEFORE DELETE ON outbox BEGIN INSERT INTO ballast VALUES (zeroblob(65536)); END;"));
        const qint64 pages = db->db().query(QStringLiteral("PRAGMA page_count;")).first().value(0).toLongLong();
        db->db().exec(QStringLiteral("PRAGMA max_page_count = %1;").arg(pages));
        QVERIFY_THROWS_EXCEPTION(SqliteError, TestSupport::wait(quick.drain()));
        QCOMPARE(quick.queueFault(), SyncEngine::QueueFault::diskFull);
        QVERIFY(quick.sendingStopped());
        QCOMPARE(actedKeys().first(), ids[0]);

        // Room again: nobody presses anything.
        db->db().exec(QStringLiteral("PRAGMA max_page_count = 1073741823;"));
        QTRY_COMPARE_WITH_TIMEOUT(quick.pendingCount(), 0, 5000);
        QCOMPARE(quick.queueFault(), SyncEngine::QueueFault::none);
        QVERIFY(!quick.sendingStopped());
        QCOMPARE(actedKeys(), ids);
    }

    // A damaged page in the table of waiting writes: the pass that meets it names it,
    // rather than failing unseen every 20 seconds.
    void aDamagedPageOfWaitingWritesIsNamed()
    {
        const QString path = dir.filePath(QStringLiteral("damaged-outbox.db"));
        {
            auto made = LocalDb::openAt(path, key);
            Outbox(*made).enqueue(note("kept"), QStringLiteral("Note"), addNote);
        }
        QVERIFY(damageTable(path, key, QStringLiteral("outbox")));

        auto damaged = LocalDb::openAt(path, key);
        Outbox damagedOutbox(*damaged);
        ReadCache damagedCache(*damaged);
        SyncEngine sender(damagedCache, *client, damagedOutbox, nullptr, 100ms);
        sender.start();
        QTRY_COMPARE(sender.queueFault(), SyncEngine::QueueFault::damaged);
        QVERIFY(sender.sendingStopped());
        QVERIFY(!sender.retryArmed());
        QCOMPARE(sender.pendingCount(), 1);
        QVERIFY(actedKeys().isEmpty());
    }

    // Damaged data in the table of waiting writes stops sending with its cause named,
    // rather than a pass that fails unseen every 20 seconds.
    void damagedWaitingWritesAreNamed()
    {
        SyncEngine quick(*cache, *client, *outbox, nullptr, 100ms);
        queueOffline({{addNote, note("A")}});
        db->db().exec(QStringLiteral("UPDATE outbox SET args = '[1]';"));
        QSignalSpy changes(&quick, &SyncEngine::changed);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, TestSupport::wait(quick.drain()));
        QCOMPARE(quick.queueFault(), SyncEngine::QueueFault::damaged);
        QVERIFY(quick.sendingStopped());
        QVERIFY(!quick.retryArmed());
        QVERIFY(!changes.isEmpty());
    }

    void queuedWriteIsSentByTheRetryAlone()
    {
        SyncEngine quick(*cache, *client, *outbox, nullptr, 150ms);
        const QString live = client->baseUrl();
        client->setBaseUrl(deadUrl());
        QCOMPARE(TestSupport::wait(quick.write(addNote, note("later"), QStringLiteral("Note"))).kind, WriteOutcome::Kind::queued);
        QVERIFY(quick.retryArmed());
        // The server comes back; the network never changes and nobody reads.
        client->setBaseUrl(live);
        QTRY_COMPARE_WITH_TIMEOUT(actedKeys().size(), 1, 5000);
        QTRY_COMPARE(quick.pendingCount(), 0);
        QVERIFY(!quick.retryArmed());
    }

    void findingTheServerAgainSendsWhatWaits()
    {
        const QStringList ids = queueOffline({{addNote, note("A")}, {addNote, note("B")}});
        QVERIFY(!engine->online());
        // A read reaches the server: nothing else happens to the network, and the
        // retry is a minute away.
        QVERIFY(!TestSupport::wait(engine->read(myJobs, asList)).stale);
        QVERIFY(engine->online());
        QTRY_COMPARE(engine->pendingCount(), 0);
        QCOMPARE(actedKeys(), ids);
    }

    // Whatever the server itself answers, it is there; what stands in for it (a proxy's
    // 503, a sign-in page) and a connection that fails say nothing of the kind.
    void anyAnswerOfTheServersOwnIsOnline_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<bool>("online");
        const auto answer = [](int status) { return QJsonObject{{QStringLiteral("status"), status}}; };
        const QJsonObject portal{{QStringLiteral("status"), 200}, {QStringLiteral("text"), QStringLiteral("<html>Sign in to the Wi-Fi</html>")}};
        QTest::newRow("read refused 417") << "read" << answer(417) << true;
        QTest::newRow("read refused 403") << "read" << answer(403) << true;
        QTest::newRow("read refused, HTML 404 page") << "read" << QJsonObject{{QStringLiteral("status"), 404}, {QStringLiteral("text"), QStringLiteral("<h1>Not found</h1>")}} << true;
        QTest::newRow("read unauthenticated") << "read" << answer(401) << true;
        // A write made offline waits for a pass; what the pass meets decides.
        QTest::newRow("pass refused 417") << "drain" << answer(417) << true;
        QTest::newRow("pass refused 403") << "drain" << answer(403) << true;
        QTest::newRow("pass unauthenticated") << "drain" << answer(401) << true;
        QTest::newRow("read through a proxy's 503") << "read" << answer(503) << false;
        QTest::newRow("pass through a proxy's 502") << "drain" << answer(502) << false;
        QTest::newRow("read answered by a sign-in page") << "read" << portal << false;
        QTest::newRow("connection closed") << "read" << QJsonObject{{QStringLiteral("close"), true}, {QStringLiteral("times"), 3}} << false;
    }
    void anyAnswerOfTheServersOwnIsOnline()
    {
        QFETCH(QString, operation);
        QFETCH(QJsonObject, script);
        QFETCH(bool, online);
        if (operation == u"drain") {
            queueOffline({{addNote, note("waiting")}});
        } else {
            client->setBaseUrl(deadUrl());
            QVERIFY_THROWS_EXCEPTION(ApiOffline, TestSupport::wait(engine->read(myJobs, asList)));
            client->setBaseUrl(server.url());
        }
        QVERIFY(!engine->online());
        script.insert(QStringLiteral("method"), operation == u"read" ? myJobs : addNote);
        server.script(script);

        QSignalSpy changes(engine.get(), &SyncEngine::changed);
        try {
            if (operation == u"read")
                (void)TestSupport::wait(engine->read(myJobs, asList));
            else
                TestSupport::wait(engine->drain());
        } catch (const ApiError &) {
        }
        QCOMPARE(engine->online(), online);
        if (online)
            QVERIFY(!changes.isEmpty());
    }

    // "On the way" queued, then "Collected": the second must not reach the server
    // first, or the server refuses it and the run ends in the wrong state.
    void aNewWriteGoesBehindOlderOnes_data()
    {
        QTest::addColumn<bool>("passRunning");
        QTest::addColumn<int>("olderStatus"); // what the server answers the older write, 0: itself
        QTest::addColumn<int>("odometer");
        QTest::addColumn<QString>("outcome");

        QTest::newRow("older waiting, no pass") << false << 0 << 61200 << "sent";
        QTest::newRow("older in a running pass") << true << 0 << 61200 << "sent";
        QTest::newRow("refused at its own turn") << false << 0 << -5 << "refused";
        QTest::newRow("pass stops before it") << true << 503 << 61200 << "queued";
    }
    void aNewWriteGoesBehindOlderOnes()
    {
        QFETCH(bool, passRunning);
        QFETCH(int, olderStatus);
        QFETCH(int, odometer);
        QFETCH(QString, outcome);
        const QString startRun = QStringLiteral("wrenhaven.garage_reception.movements.start");
        const QString completeRun = QStringLiteral("wrenhaven.garage_reception.movements.complete");
        const QString run = QStringLiteral("MOV-0001"); // a scheduled pickup
        server.control(QStringLiteral("reset"));
        client->setToken(server.signIn(QStringLiteral("driver@wrenhaven.demo")));

        // Left by an earlier run of the program, or queued while the server was away.
        const QString older = outbox->enqueue({{QStringLiteral("movement"), run}}, QStringLiteral("On the way · HT12 OPS"), startRun);
        QJsonObject script{{QStringLiteral("method"), startRun}, {QStringLiteral("delay_ms"), 300}};
        if (olderStatus)
            script.insert(QStringLiteral("status"), olderStatus);
        server.script(script);
        std::optional<QCoro::Task<>> pass;
        if (passRunning)
            pass.emplace(engine->drain());
        QVERIFY(engine->online());

        const QJsonObject completion{{QStringLiteral("movement"), run},
                                     {QStringLiteral("data"), QJsonObject{{QStringLiteral("odometer_km"), odometer}}}};
        QString got;
        QJsonValue answer;
        try {
            const WriteOutcome result = TestSupport::wait(engine->write(completeRun, completion, QStringLiteral("Collected · HT12 OPS")));
            got = result.kind == WriteOutcome::Kind::sent ? QStringLiteral("sent") : QStringLiteral("queued");
            answer = result.answer;
        } catch (const ApiRefused &refusal) {
            got = QStringLiteral("refused");
            QCOMPARE(engine->failedOps().first().error, refusal.message());
        }
        if (pass)
            TestSupport::wait(std::move(*pass));
        QCOMPARE(got, outcome);

        const QJsonArray writes = server.writes();
        QVERIFY(!writes.isEmpty());
        QCOMPARE(writes.first()[QStringLiteral("idempotency_key")].toString(), older);
        if (outcome == u"queued") {
            QCOMPARE(writes.size(), 1);
            QCOMPARE(engine->pendingOps().size(), 2);
            QCOMPARE(engine->pendingOps().first().id, older);
            return;
        }
        QCOMPARE(writes.size(), 2);
        QCOMPARE(writes[1][QStringLiteral("method")].toString(), completeRun);
        QCOMPARE(writes[0][QStringLiteral("outcome")].toString(), QStringLiteral("acted"));
        if (outcome == u"sent") {
            QCOMPARE(writes[1][QStringLiteral("outcome")].toString(), QStringLiteral("acted"));
            QCOMPARE(answer[QStringLiteral("status")].toString(), QStringLiteral("Collected"));
        }
        QCOMPARE(engine->pendingCountForWarning(), 0);
    }

    // A sign-in replaced the token while a request with the old one was out: its 401
    // says nothing about the new session.
    void lateUnauthorisedForAReplacedTokenIsNotASignOut_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("read") << "read";
        QTest::newRow("write") << "write";
        QTest::newRow("drain") << "drain";
    }
    void lateUnauthorisedForAReplacedTokenIsNotASignOut()
    {
        QFETCH(QString, operation);
        if (operation == u"drain")
            outbox->enqueue(note("kept"), QStringLiteral("Note"), addNote);
        server.revoke(technician); // the client's token is now the old one
        signedOutLastTime = true;
        // Long enough for the sign-in below to finish while the old request is out.
        server.script({{QStringLiteral("method"), operation == u"read" ? myJobs : addNote},
                       {QStringLiteral("delay_ms"), 1000 * testSlowdown()}});

        bool sent = false;
        try {
            if (operation == u"read") {
                QCoro::Task<CachedResult> read = engine->read(myJobs, asList);
                client->setToken(server.signIn(technician));
                sent = !TestSupport::wait(std::move(read)).stale;
            } else if (operation == u"write") {
                QCoro::Task<WriteOutcome> write = engine->write(addNote, note("new session"), QStringLiteral("Note"));
                client->setToken(server.signIn(technician));
                sent = TestSupport::wait(std::move(write)).kind == WriteOutcome::Kind::sent;
            } else {
                QCoro::Task<> pass = engine->drain();
                client->setToken(server.signIn(technician));
                TestSupport::wait(std::move(pass));
                sent = actedKeys().size() == 1;
            }
        } catch (const ApiError &failure) {
            QFAIL(qPrintable(failure.message()));
        }
        QVERIFY(!engine->signedOut());
        QVERIFY(sent);
        QCOMPARE(outbox->pendingCount(), 0);

        // A 401 for the token in use still signs the device out.
        server.revoke(technician);
        QVERIFY_THROWS_EXCEPTION(ApiUnauthenticated, TestSupport::wait(engine->read(myJobs, asList)));
        QVERIFY(engine->signedOut());
    }

    // A shared tablet: the technician's writes wait while a colleague is signed in, are
    // never sent with the colleague's token, and go first, as the technician's, when the
    // technician is back.
    void writesGoOnlyWithTheirOwnersToken()
    {
        const QString tech2 = QStringLiteral("tech2@wrenhaven.demo");
        engine->setOwner(OutboxOwner{technician, QStringLiteral("Tom Becker"), server.url()});
        engine->start();
        queueOffline({{addNote, note("tom 1")}, {addNote, note("tom 2")}});
        QCOMPARE(engine->pendingCount(), 2);

        signInAs(tech2, QStringLiteral("Priya Natarajan"), server.url());
        QCOMPARE(engine->pendingCount(), 0);
        QCOMPARE(engine->pendingCountForWarning(), 0);
        QCOMPARE(outbox->heldCount(), 2);
        (void)TestSupport::wait(engine->write(addNote, note("priya", QStringLiteral("JOB-0003")), QStringLiteral("Note")));
        TestSupport::wait(engine->drain());
        QCOMPARE(engine->pendingCount(), 0);
        QCOMPARE(creditedNotes(), QStringList{tech2 + QStringLiteral(":priya")});
        const QList<Outbox::HeldGroup> held = outbox->held(10);
        QCOMPARE(held.size(), 1);
        QCOMPARE(held.first().owner->name, QStringLiteral("Tom Becker"));
        QVERIFY(held.first().sameServer);
        QCOMPARE(held.first().count, 2);

        signInAs(technician, QStringLiteral("Tom Becker"), server.url());
        QTRY_COMPARE(engine->pendingCount(), 0);
        QCOMPARE(creditedNotes(), (QStringList{tech2 + QStringLiteral(":priya"), technician + QStringLiteral(":tom 1"),
                                               technician + QStringLiteral(":tom 2")}));
        QCOMPARE(outbox->heldCount(), 0);
    }

    // A colleague may take over the writes of someone who will not be back: they then go
    // as the colleague's, in their places. One held write can be dropped on its own.
    void heldWritesCanBeTakenOverOrDroppedOneByOne()
    {
        const QString tech2 = QStringLiteral("tech2@wrenhaven.demo");
        engine->setOwner(OutboxOwner{tech2, QStringLiteral("Priya Natarajan"), server.url()});
        const QStringList ids = queueOffline({{addNote, note("a", QStringLiteral("JOB-0003"))},
                                              {addNote, note("b", QStringLiteral("JOB-0003"))},
                                              {addNote, note("c", QStringLiteral("JOB-0003"))}});
        signInAs(technician, QStringLiteral("Tom Becker"), server.url());
        QVERIFY(engine->discardHeld(ids[1]));
        QVERIFY(!engine->discardHeld(ids[1]));
        QCOMPARE(outbox->heldCount(), 2);
        QVERIFY(serverLog().isEmpty());

        engine->adoptHeld(tech2);
        QTRY_COMPARE(serverLog().size(), 2);
        QTRY_COMPARE(engine->pendingCount(), 0);
        QCOMPARE(creditedNotes(), (QStringList{technician + QStringLiteral(":a"), technician + QStringLiteral(":c")}));
        QCOMPARE(outbox->heldCount(), 0);
        QVERIFY(outbox->anyDiscarded());
    }

    // The same person on another server: the writes made for the first server are never
    // sent to the second, and cannot be taken over there.
    void writesForAnotherServerNeverGoThere()
    {
        const QString first = QStringLiteral("https://garage-one.example");
        engine->setOwner(OutboxOwner{technician, QStringLiteral("Tom Becker"), first});
        queueOffline({{addNote, note("for the first server")}});
        signInAs(technician, QStringLiteral("Tom Becker"), server.url());
        engine->adoptHeld(technician);
        (void)TestSupport::wait(engine->write(addNote, note("here"), QStringLiteral("Note")));
        TestSupport::wait(engine->drain());
        QCOMPARE(engine->pendingCount(), 0);
        QCOMPARE(creditedNotes(), QStringList{technician + QStringLiteral(":here")});
        const QList<Outbox::HeldGroup> held = outbox->held(10);
        QCOMPARE(held.size(), 1);
        QVERIFY(!held.first().sameServer);
        QCOMPARE(held.first().owner->server, first);
    }

    // Each refused write is sent again on its own and the caller learns what became of it;
    // the other refused write is not touched.
    void sendAgainActsOnItsOwnRowAndTellsTheOutcome()
    {
        const QStringList ids = queueOffline({{addNote, note("x", QStringLiteral("JOB-9999"))}, {addNote, note("y", QStringLiteral("JOB-9998"))}});
        TestSupport::wait(engine->drain());
        QCOMPARE(engine->failedCount(), 2);

        const RetryOutcome again = TestSupport::wait(engine->sendAgain({ids[0]}));
        QCOMPARE(again.refused, 1);
        QCOMPARE(again.sent + again.waiting, 0);
        QVERIFY2(again.refusal.contains(QStringLiteral("JOB-9999")), qPrintable(again.refusal));
        QCOMPARE(serverLog().size(), 3);
        QCOMPARE(serverLog().last().first, ids[0]);
        const auto attempts = db->db().query(QStringLiteral("SELECT id, attempts FROM outbox ORDER BY seq"));
        QCOMPARE(attempts[0].value(1).toInt(), 2);
        QCOMPARE(attempts[1].value(1).toInt(), 1);

        // Accepted this time: sent, and gone from the refused.
        server.script({{QStringLiteral("method"), addNote}, {QStringLiteral("status"), 200}, {QStringLiteral("body"), QJsonObject{}}});
        const RetryOutcome sent = TestSupport::wait(engine->sendAgain({ids[1]}));
        QCOMPARE(sent.sent, 1);
        QCOMPARE(idsOf(engine->failedOps()), QStringList{ids[0]});

        engine->discardFailed(QStringList{ids[0]});
        QCOMPARE(engine->failedCount(), 0);
        QCOMPARE(TestSupport::wait(engine->sendAgain({ids[0]})).sent, 0);
    }

    // A file made before writes had owners: its writes are sent by whoever signs in next.
    void writesFromBeforeOwnersGoWithTheNextSignIn()
    {
        const QString file = dir.filePath(QStringLiteral("before-owners.db"));
        {
            auto old = LocalDb::openAt(file, key);
            old->db().exec(QStringLiteral(
                "DROP INDEX outbox_owner; DROP TABLE outbox; DROP TABLE discarded;"
                "CREATE TABLE outbox (id TEXT PRIMARY KEY, method TEXT NOT NULL, args TEXT NOT NULL, label TEXT NOT NULL,"
                " state TEXT NOT NULL, error TEXT, attempts INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, seq INTEGER NOT NULL);"
                "CREATE INDEX outbox_state ON outbox (state, seq);"
                "PRAGMA user_version = 1;"));
            old->db().execute(QStringLiteral("INSERT INTO outbox VALUES ('5b0c6f0e-8d7a-4f43-9a52-3f7f9e2f0a11', ?, ?, 'Note',"
                                             " 'pending', NULL, 0, '2026-12-15T17:02:11.000', 1);"),
                              {addNote, QStringLiteral("{\"job_card\":\"JOB-0001\",\"note\":\"from yesterday\"}")});
        }
        engine.reset();
        outbox.reset();
        cache.reset();
        db = LocalDb::openAt(file, key);
        QCOMPARE(db->db().query(QStringLiteral("PRAGMA user_version")).first().value(0).toInt(), 2);
        outbox = std::make_unique<Outbox>(*db);
        cache = std::make_unique<ReadCache>(*db);
        QVERIFY(!outbox->pending().first().owner);
        engine = std::make_unique<SyncEngine>(*cache, *client, *outbox, nullptr, 60s);
        engine->setOwner(OutboxOwner{technician, QStringLiteral("Tom Becker"), server.url()});
        engine->start();
        QTRY_COMPARE(engine->pendingCount(), 0);
        QCOMPARE(creditedNotes(), QStringList{technician + QStringLiteral(":from yesterday")});
        QCOMPARE(serverLog().first().first, QStringLiteral("5b0c6f0e-8d7a-4f43-9a52-3f7f9e2f0a11"));
    }

    // While a pass sends, the counts fall with each write accepted or refused, and the
    // pass tells that writes went.
    void countsFallAsThePassGoes()
    {
        queueOffline({{addNote, note("A")}, {addNote, note("B", QStringLiteral("JOB-9999"))}, {addNote, note("C")}});
        QList<std::pair<int, int>> seen;
        connect(engine.get(), &SyncEngine::changed, this,
                [&] { seen.append({engine->pendingCount(), engine->failedCount()}); });
        QSignalSpy sent(engine.get(), &SyncEngine::writesSent);
        TestSupport::wait(engine->drain());
        QVERIFY2(seen.contains(std::pair(2, 0)) && seen.contains(std::pair(1, 1)) && seen.contains(std::pair(0, 1)),
                 qPrintable(QString::number(seen.size())));
        QCOMPARE(sent.size(), 1);

        // A pass that sent nothing says nothing.
        TestSupport::wait(engine->drain());
        QCOMPARE(sent.size(), 1);
    }

    // Every list of the user is read and kept for offline use, one at a time; one the
    // server refuses (the board, for a technician) is passed over.
    void prefetchKeepsACopyOfEachList()
    {
        const QString board = QStringLiteral("wrenhaven.api.job_board");
        const QString runs = QStringLiteral("wrenhaven.garage_reception.movements.my_runs");
        QVERIFY(!engine->savedAt(myJobs));
        TestSupport::wait(engine->prefetch({board, myJobs, runs}));
        QVERIFY(!engine->savedAt(board));
        QVERIFY(engine->savedAt(myJobs));
        QVERIFY(qAbs(engine->savedAt(myJobs)->secsTo(QDateTime::currentDateTime())) < 60);
        // Offline, the copy is what a screen shows.
        client->setBaseUrl(deadUrl());
        QVERIFY(TestSupport::wait(engine->read(myJobs, asList)).stale);
    }

    // The list on show has just read its own answer: the prefetch does not ask the
    // server for it again (a second read of a large list, and an answer that could land
    // after the screen's newer one), unless that copy is old or was emptied away.
    void prefetchPassesOverAListJustAnswered_data()
    {
        QTest::addColumn<int>("freshForMs");
        QTest::addColumn<bool>("clearFirst");
        QTest::addColumn<bool>("askedAgain");
        QTest::newRow("just answered") << 60'000 << false << false;
        QTest::newRow("answered a while ago") << 1 << false << true;
        QTest::newRow("the cache emptied since") << 60'000 << true << true;
    }
    void prefetchPassesOverAListJustAnswered()
    {
        QFETCH(int, freshForMs);
        QFETCH(bool, clearFirst);
        QFETCH(bool, askedAgain);
        QVERIFY(!TestSupport::wait(engine->read(myJobs, asList)).stale);
        QTest::qWait(5);
        if (clearFirst)
            cache->clear();
        // A refusal waiting for the next read of the list tells whether it was asked.
        server.script({{QStringLiteral("method"), myJobs}, {QStringLiteral("status"), 417}, {QStringLiteral("times"), 1}});
        TestSupport::wait(engine->prefetch({myJobs}, std::chrono::milliseconds(freshForMs)));
        bool refused = false;
        try {
            (void)TestSupport::wait(engine->read(myJobs, asList));
        } catch (const ApiRefused &) {
            refused = true;
        }
        QCOMPARE(refused, !askedAgain);
    }

    void cleanupTestCase() { server.stop(); }

private:
    bool signedOutLastTime = false;
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SyncEngineTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "sync_engine_test.moc"
