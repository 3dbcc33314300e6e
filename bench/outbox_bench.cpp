// Outbox figures on a real SQLCipher file: durable enqueue against a bare
// parameterised INSERT with its own commit on the same connection, the fsync floor of
// the disk, and the listing and counting queries at size.
#include "data/db/local_db.h"
#include "data/sync/outbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace {

QJsonObject sampleArgs(int i)
{
    return {{QStringLiteral("job"), QStringLiteral("JOB-%1").arg(i)},
            {QStringLiteral("operation"), QStringLiteral("OP-%1").arg(i % 7)},
            {QStringLiteral("action"), QStringLiteral("start")}};
}

double perWriteMicros(qint64 nanos, int n)
{
    return double(nanos) / n / 1000.0;
}

// The physical floor: one small write and one fsync per entry on the same disk.
double fsyncFloorMicros(const QString &path, int n)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    QElapsedTimer timer;
    timer.start();
    const char block[128] = {};
    for (int i = 0; i < n; ++i) {
        if (::write(fd, block, sizeof block) != sizeof block || ::fsync(fd) != 0)
            return -1;
    }
    const qint64 elapsed = timer.nsecsElapsed();
    ::close(fd);
    return perWriteMicros(elapsed, n);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/outbox-bench-XXXXXX"));
    const QString key = LocalDb::newKey();
    const int writes = argc > 1 ? atoi(argv[1]) : 500;

    auto db = LocalDb::openAt(dir.filePath(QStringLiteral("bench.db")), key);
    // The baseline table has the outbox's shape and index, so the comparison shows what
    // enqueue itself adds (id, numbering, JSON) rather than the cost of the index.
    db->db().exec(QStringLiteral("CREATE TABLE bare (id TEXT PRIMARY KEY, method TEXT NOT NULL, args TEXT NOT NULL,"
                                 " label TEXT NOT NULL, state TEXT NOT NULL, error TEXT, attempts INTEGER NOT NULL DEFAULT 0,"
                                 " created_at TEXT NOT NULL, seq INTEGER NOT NULL);"
                                 "CREATE INDEX bare_state ON bare (state, seq);"));
    Outbox outbox(*db);

    // Interleave rounds so drift in the disk's speed hits both sides alike; the ratio
    // quoted is the median of the rounds' ratios.
    qint64 bareNanos = 0, enqueueNanos = 0;
    const int rounds = 10;
    std::vector<double> ratios;
    int serial = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const qint64 bareBefore = bareNanos, enqueueBefore = enqueueNanos;
        for (int i = 0; i < writes / rounds; ++i, ++serial) {
            db->db().execute(QStringLiteral("INSERT INTO bare (id, method, args, label, state, created_at, seq)"
                                            " VALUES (?, ?, ?, ?, 'pending', ?, ?)"),
                             {Outbox::newId(), QStringLiteral("wrenhaven.garage_core.technician.clock"),
                              QStringLiteral("{\"job\":\"JOB-1\"}"), QStringLiteral("Start · AB12 CDE"),
                              QStringLiteral("2026-12-15T10:00:00.000"), serial});
        }
        bareNanos += timer.nsecsElapsed();
        timer.restart();
        for (int i = 0; i < writes / rounds; ++i)
            outbox.enqueue(sampleArgs(i), QStringLiteral("Start · AB12 CDE"), QStringLiteral("wrenhaven.garage_core.technician.clock"));
        enqueueNanos += timer.nsecsElapsed();
        ratios.push_back(double(enqueueNanos - enqueueBefore) / double(bareNanos - bareBefore));
    }
    std::sort(ratios.begin(), ratios.end());
    const double medianRatio = (ratios[rounds / 2 - 1] + ratios[rounds / 2]) / 2;
    const int measured = (writes / rounds) * rounds;
    const double bare = perWriteMicros(bareNanos, measured);
    const double enqueue = perWriteMicros(enqueueNanos, measured);
    const double floor = fsyncFloorMicros(dir.filePath(QStringLiteral("fsync.bin")), measured);
    const QString sync = db->db().query(QStringLiteral("PRAGMA synchronous")).first().value(0).toString();

    std::printf("durable writes (%d each, PRAGMA synchronous=%s, WAL)\n", measured, qPrintable(sync));
    std::printf("  bare INSERT + commit   %9.1f us/write   (baseline)\n", bare);
    std::printf("  Outbox::enqueue        %9.1f us/write   ratio %.2fx overall, median of rounds %.2fx (target <= 1.30x)\n",
                enqueue, enqueue / bare, medianRatio);
    std::printf("  write + fsync floor    %9.1f us/write   (same disk)\n", floor);

    // Listing and counting at size: 10,000 pending for the listing, 100,000 rows for
    // the counts (a tenth of them refused).
    // Filled in one statement: enqueue's MAX(seq) scans the table, so filling 100,000
    // rows one enqueue at a time would measure that instead.
    db->db().exec(QStringLiteral("DELETE FROM outbox"));
    db->db().exec(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)"
        " INSERT INTO outbox (id, method, args, label, state, error, attempts, created_at, seq)"
        " SELECT printf('%08d-0000-4000-8000-000000000000', i), 'wrenhaven.garage_core.technician.add_note',"
        " '{\"job_card\":\"JOB-0001\",\"note\":\"n\"}', 'Note · AB12 CDE',"
        " CASE WHEN i % 10 = 0 THEN 'failed' ELSE 'pending' END, NULL, 0, '2026-12-15T10:00:00.000', i FROM n"));

    // What one enqueue costs with 100,000 rows already queued (its MAX(seq) scans them).
    QElapsedTimer fullTimer;
    fullTimer.start();
    const int fullWrites = 20;
    for (int i = 0; i < fullWrites; ++i)
        outbox.enqueue(sampleArgs(i), QStringLiteral("Note"), QStringLiteral("wrenhaven.garage_core.technician.add_note"));
    std::printf("enqueue with 100,000 rows queued: %.1f us/write\n", perWriteMicros(fullTimer.nsecsElapsed(), fullWrites));

    QElapsedTimer timer;
    timer.start();
    const int pendingRows = outbox.pendingCount();
    const int failedRows = outbox.failedCount();
    const double countsMs = timer.nsecsElapsed() / 1e6;
    std::printf("counts over 100,000 rows: pending %d, failed %d in %.2f ms (both queries)\n", pendingRows, failedRows, countsMs);
    for (const auto &row : db->db().query(QStringLiteral("EXPLAIN QUERY PLAN SELECT COUNT(*) AS n FROM outbox WHERE state = ?"), {QStringLiteral("pending")}))
        std::printf("  plan: %s\n", qPrintable(row.value(QStringLiteral("detail")).toString()));

    db->db().exec(QStringLiteral("DELETE FROM outbox WHERE seq > 10000; UPDATE outbox SET state = 'pending'"));
    timer.restart();
    const auto ops = outbox.pending();
    std::printf("pending() with %lld rows: %.1f ms\n", qlonglong(ops.size()), timer.nsecsElapsed() / 1e6);
    for (const auto &row : db->db().query(QStringLiteral("EXPLAIN QUERY PLAN SELECT * FROM outbox WHERE state = 'pending' ORDER BY seq ASC")))
        std::printf("  plan: %s\n", qPrintable(row.value(QStringLiteral("detail")).toString()));
    return 0;
}
