// Draining the outbox against the demo server, compared with the same calls made
// directly through the client in the same run; and the peak memory of a long drain.
//
//   drain_bench [N] [M]   N writes for the rate comparison (1000), M for memory (10000)
#include "core/network/wrenhaven_client.h"
#include "data/db/local_db.h"
#include "data/db/read_cache.h"
#include "data/sync/connectivity_monitor.h"
#include "data/sync/outbox.h"
#include "data/sync/sync_engine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include "support/demo_server.h"
#include "support/wait.h"

namespace {

const QString addNote = QStringLiteral("wrenhaven.garage_core.technician.add_note");

QJsonObject note(const QString &tag, int i)
{
    return {{QStringLiteral("job_card"), QStringLiteral("JOB-0001")}, {QStringLiteral("note"), QStringLiteral("%1 %2").arg(tag).arg(i)}};
}

// Peak and current resident memory of this process, in KiB.
std::pair<long, long> residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    long peak = -1, now = -1;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                peak = line.mid(6).trimmed().split(' ').first().toLong();
            else if (line.startsWith("VmRSS:"))
                now = line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return {peak, now};
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void fill(LocalDb &db, Outbox &outbox, const QString &tag, int count)
{
    db.db().exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < count; ++i)
        outbox.enqueue(note(tag, i), QStringLiteral("Note · MA70 TRS"), addNote);
    db.db().exec(QStringLiteral("COMMIT"));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int writes = argc > 1 ? atoi(argv[1]) : 1000;
    const int memoryWrites = argc > 2 ? atoi(argv[2]) : 10000;

    DemoServer server;
    if (!server.start())
        return 1;
    const QString token = server.signIn(QStringLiteral("tech@wrenhaven.demo"));
    QTemporaryDir dir;
    auto db = LocalDb::openAt(dir.filePath(QStringLiteral("drain.db")), LocalDb::newKey());
    Outbox outbox(*db);
    ReadCache cache(*db);
    WrenhavenClient client(server.url(), token);
    SyncEngine engine(cache, client, outbox, nullptr);

    // Alternate blocks so the server's growing tables weigh on both sides alike.
    const int blocks = 4;
    const int perBlock = writes / blocks;
    qint64 directNanos = 0, drainNanos = 0;
    for (int block = 0; block < blocks; ++block) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < perBlock; ++i) {
            QJsonObject args = note(QStringLiteral("direct"), block * perBlock + i);
            args.insert(QStringLiteral("idempotency_key"), Outbox::newId());
            TestSupport::wait(client.call(addNote, args));
        }
        directNanos += timer.nsecsElapsed();

        fill(*db, outbox, QStringLiteral("drained"), perBlock);
        timer.restart();
        TestSupport::wait(engine.drain());
        drainNanos += timer.nsecsElapsed();
        if (outbox.pendingCount() != 0) {
            std::fprintf(stderr, "drain left %d pending\n", outbox.pendingCount());
            return 1;
        }
    }
    const int measured = perBlock * blocks;
    const double directRate = measured / (directNanos / 1e9);
    const double drainRate = measured / (drainNanos / 1e9);
    std::printf("%d writes against the demo server on loopback\n", measured);
    std::printf("  direct WrenhavenClient calls   %7.1f writes/s   (baseline)\n", directRate);
    std::printf("  SyncEngine::drain              %7.1f writes/s   ratio %.2fx (target >= 0.80x)\n", drainRate, drainRate / directRate);

    // Memory: the pass holds the one pending list it took; nothing else grows with it.
    fill(*db, outbox, QStringLiteral("memory"), memoryWrites);
    const auto [peakBefore, rssBefore] = residentKiB();
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    const qsizetype listed = outbox.pending().size();
    const auto [peakListing, rssListing] = residentKiB();
    resetPeak();
    TestSupport::wait(engine.drain());
    const auto [peakDrain, rssAfter] = residentKiB();
    std::printf("drain of %lld writes in %.1f s\n", qlonglong(listed), timer.nsecsElapsed() / 1e9);
    std::printf("  resident before %ld KiB, after %ld KiB\n", rssBefore, rssAfter);
    std::printf("  peak while only listing the pending writes: +%ld KiB\n", peakListing - rssBefore);
    std::printf("  peak while draining them:                    +%ld KiB\n", peakDrain - rssBefore);
    (void)peakBefore;
    (void)rssListing;
    return outbox.pendingCount() == 0 ? 0 : 1;
}
