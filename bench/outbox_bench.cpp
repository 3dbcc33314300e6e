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
#include <ctime>
#include <functional>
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

// Enqueue against the bare insert, in interleaved rounds so drift in the disk's speed
// hits both sides alike; the ratio quoted is the median of the rounds' ratios.
struct Rates
{
    double bareMicros, enqueueMicros, medianRatio, worstEnqueueMs;
};

Rates enqueueAgainstBare(LocalDb &db, Outbox &outbox, int writes, qint64 &serial)
{
    qint64 bareNanos = 0, enqueueNanos = 0, worst = 0;
    const int rounds = 10;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const qint64 bareBefore = bareNanos, enqueueBefore = enqueueNanos;
        for (int i = 0; i < writes / rounds; ++i, ++serial) {
            db.db().execute(QStringLiteral("INSERT INTO bare (id, method, args, label, state, created_at, seq)"
                                           " VALUES (?, ?, ?, ?, 'pending', ?, ?)"),
                            {Outbox::newId(), QStringLiteral("wrenhaven.garage_core.technician.clock"),
                             QStringLiteral("{\"job\":\"JOB-1\"}"), QStringLiteral("Start · AB12 CDE"),
                             QStringLiteral("2026-12-15T10:00:00.000"), serial});
        }
        bareNanos += timer.nsecsElapsed();
        for (int i = 0; i < writes / rounds; ++i) {
            timer.restart();
            outbox.enqueue(sampleArgs(i), QStringLiteral("Start · AB12 CDE"), QStringLiteral("wrenhaven.garage_core.technician.clock"));
            const qint64 one = timer.nsecsElapsed();
            enqueueNanos += one;
            worst = std::max(worst, one);
        }
        ratios.push_back(double(enqueueNanos - enqueueBefore) / double(bareNanos - bareBefore));
    }
    std::sort(ratios.begin(), ratios.end());
    const int measured = (writes / rounds) * rounds;
    return {perWriteMicros(bareNanos, measured), perWriteMicros(enqueueNanos, measured),
            (ratios[rounds / 2 - 1] + ratios[rounds / 2]) / 2, worst / 1e6};
}

// Fills a table of the outbox's shape in one statement, a tenth of the rows refused.
void fillRows(LocalDb &db, const QString &table, int rows, qint64 firstSeq)
{
    // Put together by hand: the statement's own printf markers would confuse arg().
    const QString first = QString::number(firstSeq);
    db.db().exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ") + QString::number(rows)
                 + QStringLiteral(") INSERT INTO ") + table
                 + QStringLiteral(" (id, method, args, label, state, error, attempts, created_at, seq)"
                                  " SELECT printf('%08d-0000-4000-8000-%012d', i, ")
                 + first
                 + QStringLiteral("), 'wrenhaven.garage_core.technician.add_note',"
                                  " '{\"job_card\":\"JOB-0001\",\"note\":\"n\"}', 'Note · AB12 CDE',"
                                  " CASE WHEN i % 10 = 0 THEN 'failed' ELSE 'pending' END, NULL, 0, '2026-12-15T10:00:00.000', ")
                 + first + QStringLiteral(" + i FROM n"));
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The processor time this thread spent in the step: on a loaded machine the wall time
// of a short step is mostly time spent waiting for a core.
double cpuMs = 0;

double msOf(const std::function<void()> &step)
{
    QElapsedTimer timer;
    const double cpuBefore = threadCpuMs();
    timer.start();
    step();
    cpuMs = threadCpuMs() - cpuBefore;
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/outbox-bench-XXXXXX"));
    const QString key = LocalDb::newKey();
    const int writes = argc > 1 ? atoi(argv[1]) : 500;
    const int queued = argc > 2 ? atoi(argv[2]) : 100'000;

    auto db = LocalDb::openAt(dir.filePath(QStringLiteral("bench.db")), key);
    // The baseline table has the outbox's shape and index, so the comparison shows what
    // enqueue itself adds (id, numbering, JSON) rather than the cost of the index.
    db->db().exec(QStringLiteral("CREATE TABLE bare (id TEXT PRIMARY KEY, method TEXT NOT NULL, args TEXT NOT NULL,"
                                 " label TEXT NOT NULL, state TEXT NOT NULL, error TEXT, attempts INTEGER NOT NULL DEFAULT 0,"
                                 " created_at TEXT NOT NULL, seq INTEGER NOT NULL);"
                                 "CREATE INDEX bare_state ON bare (state, seq);"));
    Outbox outbox(*db);

    qint64 serial = 1;
    const Rates empty = enqueueAgainstBare(*db, outbox, writes, serial);
    const double floor = fsyncFloorMicros(dir.filePath(QStringLiteral("fsync.bin")), (writes / 10) * 10);
    const QString sync = db->db().query(QStringLiteral("PRAGMA synchronous")).first().value(0).toString();

    std::printf("durable writes (%d each, PRAGMA synchronous=%s, WAL)\n", (writes / 10) * 10, qPrintable(sync));
    std::printf("  bare INSERT + commit   %9.1f us/write   (baseline)\n", empty.bareMicros);
    std::printf("  Outbox::enqueue        %9.1f us/write   ratio %.2fx overall, median of rounds %.2fx (target <= 1.30x)\n",
                empty.enqueueMicros, empty.enqueueMicros / empty.bareMicros, empty.medianRatio);
    std::printf("  write + fsync floor    %9.1f us/write   (same disk)\n", floor);

    // The same with both tables holding `queued` rows already (a tenth of them refused).
    db->db().exec(QStringLiteral("DELETE FROM outbox; DELETE FROM bare;"));
    fillRows(*db, QStringLiteral("outbox"), queued, 0);
    fillRows(*db, QStringLiteral("bare"), queued, serial);
    serial += queued + 1;
    Outbox full(*db);
    const double firstCountMs = msOf([&] { (void)full.pendingCount(); });
    const double firstCountCpu = cpuMs;
    const Rates loaded = enqueueAgainstBare(*db, full, writes, serial);
    std::printf("with %d rows queued\n", queued);
    std::printf("  bare INSERT + commit   %9.1f us/write   (baseline)\n", loaded.bareMicros);
    std::printf("  Outbox::enqueue        %9.1f us/write   ratio %.2fx overall, median of rounds %.2fx (target <= 1.30x);"
                " slowest %.2f ms\n",
                loaded.enqueueMicros, loaded.enqueueMicros / loaded.bareMicros, loaded.medianRatio, loaded.worstEnqueueMs);

    // The counts: the one scan when they are first taken, then what every refresh pays.
    std::vector<double> refresh;
    for (int i = 0; i < 20; ++i)
        refresh.push_back(msOf([&] { (void)full.pendingCount(); (void)full.failedCount(); }));
    std::sort(refresh.begin(), refresh.end());
    const double scanMs = msOf([&] {
        (void)db->db().query(QStringLiteral("SELECT COUNT(*) FROM outbox WHERE state = 'pending'"));
        (void)db->db().query(QStringLiteral("SELECT COUNT(*) FROM outbox WHERE state = 'failed'"));
    });
    const double scanCpu = cpuMs;
    std::printf("  counts: first taken in %.2f ms (cpu %.2f; one scan at start), then %.4f ms max per refresh;"
                " two COUNT(*) queries now %.2f ms (cpu %.2f)\n", firstCountMs, firstCountCpu, refresh.back(), scanMs, scanCpu);
    if (full.pendingCount() != db->db().query(QStringLiteral("SELECT COUNT(*) FROM outbox WHERE state = 'pending'")).first().value(0).toInt())
        std::printf("  COUNTS DIFFER FROM THE TABLE\n");

    // A drain pass's steps: a slice of the pending numbers (what the pass holds), one
    // entry read at its turn; and, for scale, every pending number taken at once.
    std::vector<qint64> seqs;
    const qint64 last = full.lastSeq();
    double worstSlice = 0, worstSliceCpu = 0;
    for (qint64 after = 0;;) {
        std::vector<qint64> slice;
        worstSlice = std::max(worstSlice, msOf([&] { slice = full.pendingSeqs(after, last, 1024); }));
        worstSliceCpu = std::max(worstSliceCpu, cpuMs);
        seqs.insert(seqs.end(), slice.begin(), slice.end());
        if (slice.size() < 1024)
            break;
        after = slice.back();
    }
    const double allSeqsMs = msOf([&] { (void)full.pendingSeqs(0, last, queued + writes); });
    const double allSeqsCpu = cpuMs;
    double worstAt = 0, worstAtCpu = 0;
    for (int i = 0; i < 200; ++i) {
        worstAt = std::max(worstAt, msOf([&] { (void)full.pendingAt(seqs[size_t(i) * seqs.size() / 200]); }));
        worstAtCpu = std::max(worstAtCpu, cpuMs);
    }
    std::printf("  pendingSeqs(): slowest slice of 1,024 %.2f ms (cpu %.2f); all %zu at once %.2f ms (cpu %.2f);"
                " pendingAt() slowest of 200 %.3f ms (cpu %.3f)\n",
                worstSlice, worstSliceCpu, seqs.size(), allSeqsMs, allSeqsCpu, worstAt, worstAtCpu);

    // The other steps a drain or the user takes, one entry at a time, slowest of 50 each.
    double worstDone = 0, worstPark = 0, worstDoneCpu = 0, worstParkCpu = 0;
    for (int i = 0; i < 50; ++i) {
        const auto op = full.pendingAt(seqs[size_t(i) * 2]);
        const auto other = full.pendingAt(seqs[size_t(i) * 2 + 1]);
        worstDone = std::max(worstDone, msOf([&] { full.done(op->id); }));
        worstDoneCpu = std::max(worstDoneCpu, cpuMs);
        worstPark = std::max(worstPark, msOf([&] { full.park(other->id, QStringLiteral("No.")); }));
        worstParkCpu = std::max(worstParkCpu, cpuMs);
    }
    std::printf("  done() slowest %.2f ms (cpu %.2f), park() slowest %.2f ms (cpu %.2f)\n", worstDone, worstDoneCpu, worstPark,
                worstParkCpu);
    std::printf("summary enqueue-ratio-empty %.3f enqueue-ratio-%d %.3f\n", empty.medianRatio, queued, loaded.medianRatio);
    return 0;
}
