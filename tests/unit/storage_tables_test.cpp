#include "core/json_text.h"
#include "data/db/local_db.h"
#include "data/db/read_cache.h"
#include "data/sync/outbox.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

// The outbox and the read cache on a real SQLCipher file.
class StorageTablesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString key = LocalDb::newKey();
    std::unique_ptr<LocalDb> db;
    int fileNumber = 0;

    [[nodiscard]] QStringList ids(const QList<OutboxOp> &ops) const
    {
        QStringList result;
        for (const auto &op : ops)
            result.append(op.args.value(QStringLiteral("name")).toString());
        return result;
    }

    QString enqueue(Outbox &outbox, const QString &name)
    {
        return outbox.enqueue({{QStringLiteral("name"), name}}, QStringLiteral("Note · ") + name, QStringLiteral("m.write"));
    }

    qint64 seqOf(const QString &id)
    {
        return db->db().query(QStringLiteral("SELECT seq FROM outbox WHERE id = ?"), {id}).first().value(QStringLiteral("seq")).toLongLong();
    }

private slots:
    void init() { db = LocalDb::openAt(dir.filePath(QStringLiteral("t%1.db").arg(++fileNumber)), key); }
    void cleanup() { db.reset(); }

    void enqueueWritesAFullPendingRow()
    {
        Outbox outbox(*db);
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
        const QJsonObject args{{QStringLiteral("job"), QStringLiteral("JOB-1")}, {QStringLiteral("n"), 3},
                               {QStringLiteral("list"), QJsonArray{1, QStringLiteral("x")}}};
        const QString id = outbox.enqueue(args, QStringLiteral("Note · AB12 CDE"), QStringLiteral("wrenhaven.garage_core.technician.add_note"));

        static const QRegularExpression uuid4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QVERIFY2(uuid4.match(id).hasMatch(), qPrintable(id));
        const auto row = db->db().query(QStringLiteral("SELECT * FROM outbox")).first();
        QCOMPARE(row.value(QStringLiteral("state")).toString(), QStringLiteral("pending"));
        QVERIFY(row.value(QStringLiteral("error")).isNull());
        QCOMPARE(row.value(QStringLiteral("attempts")).toInt(), 0);
        QCOMPARE(row.value(QStringLiteral("seq")).toInt(), 1);
        static const QRegularExpression isoLocal(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"));
        QVERIFY2(isoLocal.match(row.value(QStringLiteral("created_at")).toString()).hasMatch(),
                 qPrintable(row.value(QStringLiteral("created_at")).toString()));

        const OutboxOp op = outbox.pending().first();
        QCOMPARE(op.id, id);
        QCOMPARE(op.method, QStringLiteral("wrenhaven.garage_core.technician.add_note"));
        QCOMPARE(op.args, args);
        QCOMPARE(op.label, QStringLiteral("Note · AB12 CDE"));
        QVERIFY(op.createdAt >= before && op.createdAt <= QDateTime::currentDateTime());
        QCOMPARE(op.error, std::nullopt);
    }

    void orderSurvivesRefusalAndRetry()
    {
        Outbox outbox(*db);
        const QString a = enqueue(outbox, "A");
        const QString b = enqueue(outbox, "B");
        outbox.park(a, QStringLiteral("first refusal"));
        const QString c = enqueue(outbox, "C");
        QCOMPARE(seqOf(a), 1);
        QCOMPARE(seqOf(b), 2);
        QCOMPARE(seqOf(c), 3);
        QCOMPARE(ids(outbox.pending()), (QStringList{"B", "C"}));
        QCOMPARE(outbox.failed().first().error, QStringLiteral("first refusal"));

        outbox.retryAllFailed();
        QCOMPARE(ids(outbox.pending()), (QStringList{"A", "B", "C"}));
        QCOMPARE(outbox.pending().first().error, std::nullopt);

        // Refused again: the count grows, the message is the latest.
        outbox.park(a, QStringLiteral("second refusal"));
        QCOMPARE(db->db().query(QStringLiteral("SELECT attempts FROM outbox WHERE id = ?"), {a}).first().value(0).toInt(), 2);
        QCOMPARE(outbox.failed().first().error, QStringLiteral("second refusal"));
        QCOMPARE(outbox.pendingCount(), outbox.pending().size());
        QCOMPARE(outbox.failedCount(), outbox.failed().size());

        outbox.discardAllFailed();
        QCOMPARE(ids(outbox.pending()), (QStringList{"B", "C"}));
        QCOMPARE(outbox.failedCount(), 0);
        outbox.retryAllFailed();
        QCOMPARE(outbox.pendingCount(), 2);
    }

    void unknownIdsChangeNothingAndEqualWritesStayDistinct()
    {
        Outbox outbox(*db);
        const QString a = enqueue(outbox, "same");
        const QString b = enqueue(outbox, "same");
        QVERIFY(a != b);
        outbox.done(QStringLiteral("not-there"));
        outbox.park(QStringLiteral("not-there"), QStringLiteral("x"));
        QCOMPARE(outbox.pendingCount(), 2);
        outbox.done(b);
        // Deleting relaxes durability for that one statement only.
        QCOMPARE(db->db().query(QStringLiteral("PRAGMA synchronous")).first().value(0).toInt(), 2);
        // The highest number is free again once its entry is gone; order is unaffected.
        const QString c = enqueue(outbox, "after");
        QCOMPARE(seqOf(c), 2);
        QCOMPARE(ids(outbox.pending()), (QStringList{"same", "after"}));
    }

    // A drain reads the next few entries in one go: only the owner's pending ones in the
    // range, in send order, with what sending needs.
    void severalAreReadForSendingAsOneIs()
    {
        Outbox outbox(*db);
        const QString a = enqueue(outbox, "A");
        const QString refused = enqueue(outbox, "refused");
        const QString b = enqueue(outbox, "B");
        outbox.park(refused, QStringLiteral("No."));
        outbox.setOwner(OutboxOwner{QStringLiteral("u1"), QStringLiteral("Tom"), QStringLiteral("http://127.0.0.1:8000")});
        const QString c = enqueue(outbox, "C");
        outbox.setOwner(OutboxOwner{QStringLiteral("u2"), QStringLiteral("Ann"), QStringLiteral("http://127.0.0.1:8000")});
        const QString others = enqueue(outbox, "another person's");
        const QString d = enqueue(outbox, "D");
        outbox.setOwner(OutboxOwner{QStringLiteral("u1"), QStringLiteral("Tom"), QStringLiteral("http://127.0.0.1:8000")});

        const auto read = outbox.sendableBetween(seqOf(a), seqOf(d));
        QStringList seen;
        for (const auto &[seq, op] : read) {
            QCOMPARE(seq, seqOf(op.id));
            QCOMPARE(op.method, QStringLiteral("m.write"));
            QCOMPARE(op.args, outbox.sendableAt(seq)->args);
            seen.append(op.id);
        }
        QCOMPARE(seen, (QStringList{a, b, c}));
        QCOMPARE(outbox.sendableBetween(seqOf(b), seqOf(b)).size(), size_t(1));
        QVERIFY(outbox.sendableBetween(seqOf(d) + 1, seqOf(d) + 10).empty());
        Q_UNUSED(others);
    }

    // The counts are kept in step rather than counted: after every kind of change they
    // must still equal the table, including the changes that find their entry in the
    // other state or not at all.
    void countsFollowEveryChange()
    {
        Outbox outbox(*db);
        const auto tableCount = [this](const char *state) {
            return db->db()
                .query(QStringLiteral("SELECT COUNT(*) FROM outbox WHERE state = ?"), {QString::fromLatin1(state)})
                .first()
                .value(0)
                .toInt();
        };
        const auto agree = [&](const char *step) {
            const QByteArray where = QByteArray("after ") + step;
            QVERIFY2(outbox.pendingCount() == tableCount("pending"), where.constData());
            QVERIFY2(outbox.failedCount() == tableCount("failed"), where.constData());
        };

        // Queued before the counts were first taken: that first count sees them.
        const QString a = enqueue(outbox, "A");
        const QString b = enqueue(outbox, "B");
        agree("enqueue");
        QCOMPARE(outbox.pendingCount(), 2);
        QStringList more;
        for (const char *name : {"C", "D", "E", "F"})
            more.append(enqueue(outbox, QString::fromLatin1(name)));
        agree("enqueue after counting");

        outbox.park(a, QStringLiteral("No."));
        agree("park");
        outbox.park(a, QStringLiteral("Still no.")); // refused again while parked
        agree("park of a parked entry");
        QCOMPARE(db->db().query(QStringLiteral("SELECT attempts FROM outbox WHERE id = ?"), {a}).first().value(0).toInt(), 2);
        QCOMPARE(outbox.failed().first().error, QStringLiteral("Still no."));
        outbox.park(QStringLiteral("not-there"), QStringLiteral("x"));
        agree("park of an unknown id");

        outbox.park(more[0], QStringLiteral("No."));
        outbox.done(more[0]); // accepted after a pass had parked it
        agree("done of a parked entry");
        outbox.done(b);
        outbox.done(b);
        outbox.done(QStringLiteral("not-there"));
        agree("done");

        outbox.park(more[1], QStringLiteral("No."));
        outbox.park(more[2], QStringLiteral("No."));
        outbox.retryAllFailed();
        agree("retry");
        QCOMPARE(outbox.failedCount(), 0);
        outbox.retryAllFailed();
        agree("retry with nothing refused");

        outbox.park(more[1], QStringLiteral("No."));
        outbox.park(more[2], QStringLiteral("No."));
        outbox.park(more[3], QStringLiteral("No."));
        outbox.discardFailed({more[1], more[0], a}); // more[0] is gone, a is pending
        agree("discarding some refused");
        QCOMPARE(outbox.failedCount(), 2);
        outbox.discardAllFailed();
        agree("discarding all refused");

        // Several taken off in one commit: a pending one, a refused one, one gone already.
        const QString g = enqueue(outbox, "G");
        const QString h = enqueue(outbox, "H");
        outbox.park(h, QStringLiteral("No."));
        outbox.done(QStringList{g, h, b});
        agree("done of several");
        QVERIFY(!ids(outbox.pending()).contains(QStringLiteral("G")));
        QCOMPARE(db->db().query(QStringLiteral("PRAGMA synchronous")).first().value(0).toInt(), 2);
        // All of them or none: one that cannot go keeps the others in the queue too.
        const QString i = enqueue(outbox, "I");
        const QString j = enqueue(outbox, "J");
        db->db().exec(QStringLiteral("CREATE TRIGGER kept BEFORE DELETE ON outbox WHEN OLD.id = '%1'"
                                     " BEGIN SELECT RAISE(ABORT, 'kept'); END;").arg(j));
        QVERIFY_THROWS_EXCEPTION(SqliteError, outbox.done(QStringList{i, j}));
        agree("done of several, one refused");
        QVERIFY(ids(outbox.pending()).contains(QStringLiteral("I")));
        QCOMPARE(db->db().query(QStringLiteral("PRAGMA synchronous")).first().value(0).toInt(), 2);
        db->db().exec(QStringLiteral("DROP TRIGGER kept;"));
        outbox.done(QStringList{i, j});
        agree("done of several after all");

        // A write the database refuses to store changes nothing.
        std::unique_ptr<LocalDb> other = LocalDb::openAt(dir.filePath(QStringLiteral("t%1.db").arg(fileNumber)), key);
        other->db().exec(QStringLiteral("BEGIN IMMEDIATE;"));
        QVERIFY_THROWS_EXCEPTION(SqliteError, enqueue(outbox, "locked out"));
        other->db().exec(QStringLiteral("ROLLBACK;"));
        agree("a refused enqueue");
        QCOMPARE(Outbox(*db).pendingCount(), outbox.pendingCount());
    }

    // A long queue's counts cost a pass over the index: they are taken while the file
    // is opened, and serve the first read unless a row changed since.
    void countsTakenAtOpenServeTheFirstRead()
    {
        const QString path = dir.filePath(QStringLiteral("t%1.db").arg(fileNumber));
        {
            Outbox outbox(*db);
            for (const char *name : {"A", "B", "C", "D"})
                enqueue(outbox, name);
            outbox.park(outbox.pending().last().id, QStringLiteral("No."));
        }
        db = LocalDb::openAt(path, key);
        // With the table out of reach, only what the open counted can answer.
        db->db().exec(QStringLiteral("ALTER TABLE outbox RENAME TO outbox_away;"));
        {
            Outbox outbox(*db);
            QCOMPARE(outbox.pendingCount(), 3);
            QCOMPARE(outbox.failedCount(), 1);
        }
        db->db().exec(QStringLiteral("ALTER TABLE outbox_away RENAME TO outbox;"));

        // A row changed on this connection, or on another, and they are counted afresh.
        db->db().execute(QStringLiteral("DELETE FROM outbox WHERE state = 'failed';"));
        QCOMPARE(Outbox(*db).failedCount(), 0);
        db = LocalDb::openAt(path, key);
        LocalDb::openAt(path, key)->db().execute(QStringLiteral("DELETE FROM outbox WHERE label = 'Note · A';"));
        QCOMPARE(Outbox(*db).pendingCount(), 2);
    }

    void malformedRowFailsTheListing()
    {
        Outbox outbox(*db);
        enqueue(outbox, "A");
        db->db().execute(QStringLiteral("UPDATE outbox SET args = '[1]'"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)outbox.pending());
    }

    void cacheKeepsTheLastAnswerOfEachKey()
    {
        ReadCache cache(*db);
        QCOMPARE(cache.get(QStringLiteral("m.list")), std::nullopt);

        cache.put(QStringLiteral("m.list"), QJsonArray{1, 2});
        QTest::qWait(5);
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
        cache.put(QStringLiteral("m.list"), QJsonArray{QJsonObject{{QStringLiteral("plate"), QStringLiteral("AB12 CDE")}}});
        const auto hit = cache.get(QStringLiteral("m.list"));
        QVERIFY(hit);
        QCOMPARE(hit->body, QJsonValue(QJsonArray{QJsonObject{{QStringLiteral("plate"), QStringLiteral("AB12 CDE")}}}));
        QVERIFY(hit->fetchedAt >= before);
        QCOMPARE(db->db().query(QStringLiteral("SELECT COUNT(*) FROM cache")).first().value(0).toInt(), 1);

        // Null is an answer too, not a miss.
        cache.put(QStringLiteral("m.null"), QJsonValue::Null);
        QCOMPARE(db->db().query(QStringLiteral("SELECT body FROM cache WHERE key = 'm.null'")).first().value(0).toString(),
                 QStringLiteral("null"));
        const auto nullHit = cache.get(QStringLiteral("m.null"));
        QVERIFY(nullHit && nullHit->body.isNull());

        // And it survives a restart.
        const QString path = dir.filePath(QStringLiteral("t%1.db").arg(fileNumber));
        db = LocalDb::openAt(path, key);
        QVERIFY(ReadCache(*db).get(QStringLiteral("m.list")));
    }

    // The same answer again renews its time; a changed answer, or a row gone from under
    // the cache, is kept as it is.
    void theSameAnswerAgainRenewsItsTime()
    {
        ReadCache cache(*db);
        const QString board = QStringLiteral("m.board");
        const QJsonArray first{QJsonObject{{QStringLiteral("name"), QStringLiteral("JOB-1")}}};
        cache.put(board, first);
        QTest::qWait(5);
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
        cache.put(board, first);
        QVERIFY(cache.get(board)->fetchedAt >= before);
        QCOMPARE(cache.get(board)->body, QJsonValue(first));

        const QJsonArray changed{QJsonObject{{QStringLiteral("name"), QStringLiteral("JOB-2")}}};
        cache.put(board, changed);
        QCOMPARE(cache.get(board)->body, QJsonValue(changed));

        db->db().execute(QStringLiteral("DELETE FROM cache"));
        cache.put(board, changed);
        QCOMPARE(cache.get(board)->body, QJsonValue(changed));
        cache.clear();
        cache.put(board, changed);
        QCOMPARE(cache.get(board)->body, QJsonValue(changed));
    }

    // An answer handed to the background connection is seen at once, lands in the file,
    // and says so; whatever is written or forgotten after it, while it waits, wins.
    void anAnswerKeptInTheBackground()
    {
        ReadCache cache(*db);
        const QString runs = QStringLiteral("m.runs");
        const auto inFile = [&]() -> std::optional<QByteArray> {
            const auto rows = db->db().query(QStringLiteral("SELECT body FROM cache WHERE key = ?"), {runs});
            return rows.isEmpty() ? std::nullopt : std::optional(rows.first().value(0).toByteArray());
        };
        // Holds the background thread, so that what follows finds the write still waiting.
        QSemaphore gate;
        const auto holdBackground = [&] { db->inBackground([&gate](SqliteConnection &) { gate.acquire(); }); };
        QObject receiver;
        int kept = 0;
        const auto keep = [&](const QByteArray &json) { cache.putTextSoon(runs, json, &receiver, [&kept] { ++kept; }); };

        holdBackground();
        keep("[1]");
        QCOMPARE(cache.get(runs)->body, QJsonValue(QJsonArray{1}));
        QVERIFY(cache.fetchedAt(runs).has_value());
        QVERIFY(!inFile());
        gate.release();
        db->waitForBackground();
        QCOMPARE(inFile(), QByteArray("[1]"));
        QTRY_COMPARE(kept, 1);

        // Forgotten while it waits (a sign-out): it never reaches the file.
        holdBackground();
        keep("[2]");
        cache.clear();
        QVERIFY(!cache.get(runs));
        gate.release();
        db->waitForBackground();
        QVERIFY(!inFile());
        QVERIFY(!cache.get(runs));

        // Two waiting, then one written at once: the last word stays.
        holdBackground();
        keep("[3]");
        keep("[4]");
        QCOMPARE(cache.get(runs)->body, QJsonValue(QJsonArray{4}));
        cache.putText(runs, "[5]");
        QCOMPARE(cache.get(runs)->body, QJsonValue(QJsonArray{5}));
        gate.release();
        db->waitForBackground();
        QCOMPARE(inFile(), QByteArray("[5]"));
        QCOMPARE(cache.get(runs)->body, QJsonValue(QJsonArray{5}));
        QTest::qWait(20);
        QCOMPARE(kept, 1);
    }

    // A large answer is kept compressed, so that reading it decrypts far fewer pages, and
    // comes back exactly whichever way it was kept; one kept as text before still reads.
    void largeAnswersAreKeptCompressed()
    {
        const QJsonArray answer = largeAnswer();
        const QByteArray text = JsonText::writeUtf8(answer);
        QVERIFY(text.size() > 64 * 1024);
        {
            ReadCache cache(*db);
            cache.put(QStringLiteral("m.value"), answer);
            cache.putText(QStringLiteral("m.text"), text);
            QObject receiver;
            bool kept = false;
            cache.putTextSoon(QStringLiteral("m.soon"), text, &receiver, [&kept] { kept = true; });
            db->waitForBackground();
            QTRY_VERIFY(kept);
            // As every answer was kept before.
            db->db().execute(QStringLiteral("INSERT INTO cache (key, body, fetched_at) VALUES ('m.old', ?, '2026-12-01T08:00:00.000')"), {text});
        }
        const auto storedAs = [&](const QString &key) {
            return db->db().query(QStringLiteral("SELECT typeof(body), length(CAST(body AS BLOB)) FROM cache WHERE key = ?"), {key}).first();
        };
        for (const char *key : {"m.value", "m.text", "m.soon"}) {
            QCOMPARE(storedAs(QLatin1String(key)).value(0).toString(), QStringLiteral("blob"));
            QVERIFY2(storedAs(QLatin1String(key)).value(1).toLongLong() < text.size() / 5, key);
        }
        QCOMPARE(storedAs(QStringLiteral("m.old")).value(0).toString(), QStringLiteral("text"));

        db = LocalDb::openAt(dir.filePath(QStringLiteral("t%1.db").arg(fileNumber)), key);
        ReadCache cache(*db);
        for (const char *key : {"m.value", "m.text", "m.soon", "m.old"}) {
            const std::optional<CachedRead> hit = cache.get(QLatin1String(key));
            QVERIFY2(hit, key);
            QVERIFY2(hit->body == QJsonValue(answer), key);
            QVERIFY(hit->fetchedAt.isValid());
        }
    }

    void aDamagedCompressedAnswerIsNotSaved_data()
    {
        QTest::addColumn<int>("cut");
        QTest::addColumn<int>("flipAt");
        QTest::addColumn<quint32>("statedLength");
        // cut: bytes kept (0 = all); flipAt: a byte changed (-1 = none); statedLength: the
        // length in the first four bytes replaced (0 = kept).
        QTest::newRow("cut in half") << -2 << -1 << 0u;
        QTest::newRow("a byte of the stream changed") << 0 << -2 << 0u;
        QTest::newRow("the last byte changed") << 0 << -3 << 0u;
        QTest::newRow("its length alone") << 4 << -1 << 0u;
        QTest::newRow("nothing") << -4 << -1 << 0u;
        QTest::newRow("a length no stream of this size can make") << 0 << -1 << 0xfffffff0u;
        QTest::newRow("a length under the threshold") << 0 << -1 << 100u;
    }
    // Read as not saved, not as a failure: the server gives the answer again.
    void aDamagedCompressedAnswerIsNotSaved()
    {
        QFETCH(int, cut);
        QFETCH(int, flipAt);
        QFETCH(quint32, statedLength);
        ReadCache cache(*db);
        const QString runs = QStringLiteral("m.runs");
        cache.put(runs, largeAnswer());
        QByteArray stored;
        db->db().readFirstRow(QStringLiteral("SELECT body FROM cache WHERE key = ?"), {runs},
                              [&stored](const SqliteRowView &row) { stored = row.text(0).toByteArray(); });
        QVERIFY(stored.size() > 100);
        if (cut == -2)
            stored.truncate(stored.size() / 2);
        else if (cut == -4)
            stored.clear();
        else if (cut > 0)
            stored.truncate(cut);
        if (flipAt != -1) {
            const qsizetype at = flipAt == -2 ? stored.size() / 2 : stored.size() - 1;
            stored[at] = char(stored.at(at) ^ 0x5a);
        }
        if (statedLength) {
            for (int i = 0; i < 4; ++i)
                stored[i] = char(statedLength >> (24 - 8 * i));
        }
        db->db().execute(QStringLiteral("UPDATE cache SET body = CAST(? AS BLOB) WHERE key = ?"), {stored, runs});

        std::optional<CachedRead> hit;
        try {
            hit = cache.get(runs);
        } catch (const std::exception &error) {
            QFAIL(error.what());
        }
        QCOMPARE(hit, std::nullopt);
        // The next answer is kept as if none had been.
        cache.put(runs, QJsonArray{1});
        QCOMPARE(cache.get(runs)->body, QJsonValue(QJsonArray{1}));
    }

private:
    // A driver's runs, some 100 KB of JSON with text that must come back byte for byte.
    static QJsonArray largeAnswer()
    {
        QJsonArray runs;
        for (int i = 0; i < 400; ++i) {
            runs.append(QJsonObject{
                {QStringLiteral("name"), QStringLiteral("MOV-%1").arg(i, 5, 10, QLatin1Char('0'))},
                {QStringLiteral("customer"), QStringLiteral("Zoë Ó'Brien — Café \"Ünïcode\" №%1").arg(i)},
                {QStringLiteral("notes"), QStringLiteral("Ring twice.\nSide gate code %1\t🚗").arg(1000 + i)},
                {QStringLiteral("mileage"), 42000.5 + i},
                {QStringLiteral("paid"), i % 3 == 0},
                {QStringLiteral("visit"), i % 7 ? QJsonValue(QStringLiteral("VIS-%1").arg(i)) : QJsonValue()},
            });
        }
        return runs;
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    StorageTablesTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "storage_tables_test.moc"
