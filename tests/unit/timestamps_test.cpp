/*
 * Checks that stored local times, which carry no offset, still read back when the zone's clock
 * changes make them missing or ambiguous. The process is switched to London time before the first
 * test and put back after the last, so the expected UTC values hold whatever zone the machine
 * uses. Table rows feed Timestamps::parse directly, and the last test takes one such time through
 * a real database and the outbox.
 */
#include "data/db/local_db.h"
#include "data/db/timestamps.h"
#include "data/sync/outbox.h"

#include <QTemporaryDir>
#include <QTest>

#include <ctime>

// Stored local times read back after the clocks or the zone changed under them.
class TimestampsTest : public QObject
{
    Q_OBJECT

    QByteArray _zoneBefore;

    // The variable has to be set first: tzset() reads TZ when called, and the C library's local
    // time conversions follow what it read.
    static void useZone(const QByteArray &zone)
    {
        qputenv("TZ", zone);
        tzset();
    }

private slots:
    void initTestCase()
    {
        _zoneBefore = qgetenv("TZ");
        useZone("Europe/London");
    }

    void cleanupTestCase() { useZone(_zoneBefore); }

    void parse_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("utc");

        QTest::newRow("winter") << "2024-01-15T09:30:00.250" << "2024-01-15T09:30:00.250Z";
        // London is an hour ahead of UTC in July, so 14:05:09 local is 13:05:09Z.
        QTest::newRow("summer") << "2024-07-01T14:05:09.000" << "2024-07-01T13:05:09.000Z";
        // 01:00 to 02:00 on 31 March 2024 never happened in London.
        QTest::newRow("in the spring gap") << "2024-03-31T01:30:00.000" << "2024-03-31T01:30:00.000Z";
        // The skipped hour is read with the winter offset of zero, so the digits stay the same in
        // UTC; 01:00 is itself already skipped.
        QTest::newRow("gap's first millisecond") << "2024-03-31T01:00:00.000" << "2024-03-31T01:00:00.000Z";
        // 01:00 to 02:00 on 27 October 2024 happened twice; either reading will do.
        QTest::newRow("in the autumn overlap") << "2024-10-27T01:30:00.000" << "";
    }

    void parse()
    {
#ifdef Q_OS_WIN
        QSKIP("the zone comes from TZ here; Windows takes it from its own settings, which a test cannot change");
#endif
        QFETCH(QString, stored);
        QFETCH(QString, utc);

        const QDateTime read = Timestamps::parse(stored);

        QVERIFY(read.isValid());
        // An empty utc marks the ambiguous row. Its two readings, 00:30Z and 01:30Z, differ by a
        // whole hour, so the minute is 30 in both.
        if (utc.isEmpty())
            QCOMPARE(read.time().minute(), 30);
        else
            QCOMPARE(read.toUTC().toString(Qt::ISODateWithMs), utc);
    }

    void garbageIsStillRefused_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty") << "";
        QTest::newRow("words") << "yesterday";
        QTest::newRow("time alone") << "10:15:00.000";
        QTest::newRow("no such day") << "2024-02-30T10:00:00.000";
    }

    void garbageIsStillRefused()
    {
        QFETCH(QString, stored);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Timestamps::parse(stored));
    }

    // A write queued in an hour that the clocks then skipped must not stop the queue.
    void outboxListsAWriteQueuedInTheGap()
    {
#ifdef Q_OS_WIN
        QSKIP("the zone comes from TZ here; Windows takes it from its own settings, which a test cannot change");
#endif
        // Locals are destroyed in reverse order, so the outbox goes before the database and the
        // database before its folder.
        QTemporaryDir dir;
        auto db = LocalDb::openAt(dir.filePath(QStringLiteral("gap.db")), LocalDb::newKey());
        Outbox outbox(*db);
        const QString early = outbox.enqueue({{QStringLiteral("n"), 1}}, QStringLiteral("On the way · AB12 CDE"), QStringLiteral("m.start"));
        const QString late = outbox.enqueue({{QStringLiteral("n"), 2}}, QStringLiteral("Delivered · AB12 CDE"), QStringLiteral("m.complete"));
        // Only the first row is moved into the gap; the second keeps the time enqueue gave it.
        db->db().execute(QStringLiteral("UPDATE outbox SET created_at = '2024-03-31T01:30:00.000' WHERE id = ?;"), {early});

        const QList<OutboxOp> pending = outbox.pending();

        QCOMPARE(pending.size(), 2);
        QCOMPARE(pending.at(0).id, early);
        QCOMPARE(pending.at(1).id, late);
        QCOMPARE(pending.at(0).createdAt.toUTC(), QDateTime(QDate(2024, 3, 31), QTime(1, 30), Qt::UTC));
    }
};

QTEST_GUILESS_MAIN(TimestampsTest)
#include "timestamps_test.moc"
