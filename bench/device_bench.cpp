// The settings screen's outbox listing with many writes waiting: what one redraw after
// an engine change costs (take the counts, read the lines that show) against reading
// every waiting write, as a full listing does, and a deep page against OFFSET. Then,
// with 100,000 waiting and a tenth of them refused, the UI thread's share of: the first
// count (taken while the file opens), the floor cards' lines and the refused dialog's
// list (read on the background connection), and a deep page reached with nothing read
// near it (also read there), each against doing it on the UI thread as before.
#include "data/db/local_db.h"
#include "process_memory.h"
#include "data/db/sqlite.h"
#include "data/sync/outbox.h"
#include "features/settings/outbox_rows.h"
#include "core/network/wrenhaven_client.h"
#include "data/db/read_cache.h"
#include "data/sync/connectivity_monitor.h"
#include "data/sync/sync_engine.h"
#include "features/floor/pending_writes.h"
#include "shared/widgets/refused_writes.h"

#include <QFile>
#include <QTimer>
#include <ctime>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Figures
{
    double min, median, max;
};

Figures measure(int rounds, const std::function<void()> &step)
{
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        step();
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2], ms.back()};
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Processor time of this thread and wall time of one step, in ms.
std::pair<double, double> timed(const std::function<void()> &step)
{
    QElapsedTimer wall;
    wall.start();
    const double cpu = threadCpuMs();
    step();
    return {threadCpuMs() - cpu, wall.nsecsElapsed() / 1e6};
}

// Runs the event loop until `done`, ticking every millisecond; gives the most processor
// time this thread spent between two ticks, and the wall time until done.
std::pair<double, double> busiestStep(const std::function<bool()> &done)
{
    QElapsedTimer wall;
    wall.start();
    double last = threadCpuMs(), worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = threadCpuMs();
        worst = std::max(worst, now - last);
        last = now;
    });
    tick.start();
    while (!done() && wall.elapsed() < 300'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    tick.stop();
    worst = std::max(worst, threadCpuMs() - last);
    return {worst, wall.nsecsElapsed() / 1e6};
}

void longQueue(const QString &path)
{
    const int size = 100'000;
    const QString key = LocalDb::newKey();
    {
        auto db = LocalDb::openAt(path, key);
        Outbox outbox(*db);
        db->db().execute(QStringLiteral("BEGIN;"));
        for (int i = 0; i < size; ++i)
            outbox.enqueue({{QStringLiteral("movement"), QStringLiteral("MOV-%1").arg(i % 5000)}, {QStringLiteral("note"), QStringLiteral("Checked")}},
                           QStringLiteral("On the way · AB%1 CDE").arg(i % 5000), QStringLiteral("wrenhaven.mobile.movement.start"));
        db->db().execute(QStringLiteral("UPDATE outbox SET state = 'failed', error = 'This run is already delivered.' WHERE seq % 10 = 0;"));
        db->db().execute(QStringLiteral("COMMIT;"));
    }

    // 1. The counts: taken while the file opens, so the first read costs nothing.
    std::unique_ptr<LocalDb> db;
    const auto open = timed([&] { db = LocalDb::openAt(path, key); });
    Outbox outbox(*db);
    const auto first = timed([&] { (void)outbox.pendingCount(); (void)outbox.failedCount(); });
    const auto scan = timed([&] {
        (void)db->db().query(QStringLiteral("SELECT COUNT(*) FROM outbox WHERE state = 'pending'"));
        (void)db->db().query(QStringLiteral("SELECT COUNT(*) FROM outbox WHERE state = 'failed'"));
    });
    std::printf("long queue (%d, %d refused): open with the counts %.1f ms processor / %.1f ms wall; first count after it"
                " %.4f ms processor; baseline, the first count as a scan on the UI thread %.1f ms processor / %.1f ms wall\n",
                outbox.pendingCount(), outbox.failedCount(), open.first, open.second, first.first, scan.first, scan.second);

    // 2. The floor cards' lines and the refused dialog's list.
    ReadCache cache(*db);
    WrenhavenClient client(QStringLiteral("http://127.0.0.1:9"), std::nullopt);
    SyncEngine engine(cache, client, outbox, nullptr);
    engine.discardFailed(QStringList()); // the engine takes its counts, as its start does
    // Wait for the background connection's key, derived on its first statement.
    bool warm = false;
    db->inBackground([&](SqliteConnection &c) { (void)c.query(QStringLiteral("SELECT 1")); QMetaObject::invokeMethod(qApp, [&] { warm = true; }); });
    (void)busiestStep([&] { return warm; });

    PendingWrites writes;
    writes.setIdKey(QStringLiteral("movement"));
    writes.setShortLabels(true);
    bool arrived = false;
    QObject::connect(&writes, &PendingWrites::linesChanged, [&] { arrived = true; });
    ProcessMemory::resetPeak();
    long before = ProcessMemory::residentKiB();
    const auto change = timed([&] { writes.setEngine(&engine); });
    const auto lines = busiestStep([&] { return arrived; });
    const long linesPeak = ProcessMemory::peakKiB() - before;
    // An engine change with the same lines: read again, nothing told.
    const auto again = timed([&] { engine.discardFailed(QStringList()); });
    bool readAgain = false;
    db->inBackground([&](SqliteConnection &) { QMetaObject::invokeMethod(qApp, [&] { readAgain = true; }); });
    const auto unchanged = busiestStep([&] { return readAgain; });
    ProcessMemory::resetPeak();
    before = ProcessMemory::residentKiB();
    QVariantMap baselineLines;
    const auto oldLines = timed([&] { baselineLines = outboxLines(engine.pendingOps(), engine.failedOps(), QStringLiteral("movement"), true); });
    const long oldPeak = ProcessMemory::peakKiB() - before;
    std::printf("floor lines (%lld cards): UI thread, the change %.2f ms processor, busiest step until the lines were in %.2f ms"
                " processor, in after %.0f ms wall, +%.1f MiB at the peak; an unchanged reading's busiest step %.2f ms"
                " (change %.2f ms); baseline on the UI thread %.0f ms processor / %.0f ms wall, +%.1f MiB; same lines: %s\n",
                qlonglong(writes.lines().size()), change.first, lines.first, lines.second, linesPeak / 1024.0, unchanged.first,
                again.first, oldLines.first, oldLines.second, oldPeak / 1024.0, baselineLines == writes.lines() ? "yes" : "NO");

    std::vector<RefusedTiles::Tile> tiles;
    bool listed = false;
    const auto ask = timed([&] {
        outbox.inBackground([&](SqliteConnection &c) {
            std::vector<RefusedTiles::Tile> read;
            Outbox::eachEntry(c, Outbox::Scope{}, Outbox::State::failed, [&](const OutboxOp &op) { read.push_back({op.id, op.label, queuedAtText(op.createdAt), op.error}); });
            QMetaObject::invokeMethod(qApp, [&, read = std::move(read)]() mutable { tiles = std::move(read); listed = true; });
        });
    });
    const auto list = busiestStep([&] { return listed; });
    std::unique_ptr<RefusedTiles> model;
    const auto modelMade = timed([&] { model = std::make_unique<RefusedTiles>(std::move(tiles)); });
    const auto firstRows = timed([&] { for (int row = 0; row < 20; ++row) (void)model->index(row).data(Qt::UserRole); });
    const auto oldList = timed([&] {
        QVariantList maps;
        for (const OutboxOp &op : engine.failedOps())
            maps.append(refusedTile(op));
    });
    std::printf("refused dialog (%d): UI thread, asking %.2f ms, busiest step while read %.2f ms, in after %.0f ms wall, the model"
                " %.3f ms, its first 20 tiles %.2f ms (processor); baseline, read and made on the UI thread %.0f ms processor / %.0f ms wall\n",
                model->rowCount(), ask.first, list.first, list.second, modelMade.first, firstRows.first, oldList.first, oldList.second);

    // 3. A deep page with nothing read near it.
    OutboxRows rows;
    rows.setOutbox(&outbox);
    const int middle = outbox.pendingCount() / 2;
    bool pageIn = false;
    QObject::connect(&rows, &QAbstractItemModel::dataChanged, [&] { pageIn = true; });
    const auto deep = timed([&] {
        for (int row = middle; row < middle + 40; ++row)
            (void)rows.index(row).data(OutboxRows::TextRole);
    });
    const auto deepIn = busiestStep([&] { return pageIn; });
    const auto oldDeep = timed([&] {
        const auto from = outbox.seqAfter(Outbox::State::pending, std::numeric_limits<qint64>::min(), middle - 1);
        (void)outbox.listFrom(Outbox::State::pending, *from, OutboxRows::pageSize);
    });
    std::printf("deep settings page: UI thread, the redraw %.2f ms processor / %.2f ms wall, busiest step until the page was in"
                " %.2f ms, in after %.0f ms wall (%s); baseline, stepped to on the UI thread %.1f ms processor / %.1f ms wall\n",
                deep.first, deep.second, deepIn.first, deepIn.second,
                qPrintable(rows.index(middle).data(OutboxRows::TextRole).toString()), oldDeep.first, oldDeep.second);
    std::printf("summary long-queue first-count-ms %.4f scan-ms %.1f lines-busiest-ms %.2f lines-baseline-ms %.0f"
                " refused-busiest-ms %.2f refused-baseline-ms %.0f deep-ms %.2f deep-busiest-ms %.2f deep-baseline-ms %.1f\n",
                first.first, scan.first, lines.first, oldLines.first, list.first, oldList.first, deep.first, deepIn.first, oldDeep.first);
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir dir;
    for (const int size : {10'000, 100'000}) {
        auto db = LocalDb::openAt(dir.filePath(QStringLiteral("device%1.db").arg(size)), LocalDb::newKey());
        Outbox outbox(*db);
        db->db().execute(QStringLiteral("BEGIN;"));
        for (int i = 0; i < size; ++i)
            outbox.enqueue({{QStringLiteral("job_card"), QStringLiteral("JOB-%1").arg(i)}, {QStringLiteral("note"), QStringLiteral("Checked")}},
                           QStringLiteral("Note · JOB-%1").arg(i), QStringLiteral("wrenhaven.garage_core.technician.add_note"));
        db->db().execute(QStringLiteral("COMMIT;"));

        OutboxRows rows;
        rows.setOutbox(&outbox);
        const int rounds = size >= 100'000 ? 10 : 15;
        // Reading 100,000 whole takes seconds: three rounds of it are enough for a baseline.
        const Figures full = measure(size >= 100'000 ? 3 : rounds, [&] { (void)outbox.pending(); });
        // A redraw: the counts, then the rows a tall window shows.
        const Figures redraw = measure(rounds, [&] {
            rows.reload();
            for (int row = 0; row < 40; ++row)
                (void)rows.index(row).data(OutboxRows::TextRole);
        });
        // Scrolled far down: a page from the middle of the queue, with nothing read near it.
        const Figures deep = measure(rounds, [&] {
            rows.reload();
            for (int row = size / 2; row < size / 2 + 40; ++row)
                (void)rows.index(row).data(OutboxRows::TextRole);
        });
        // Scrolling on from there: each next page is found from the one before it.
        int next = size / 2 + 40;
        const Figures scrolling = measure(rounds, [&] {
            for (const int end = next + OutboxRows::pageSize; next < end; ++next)
                (void)rows.index(next).data(OutboxRows::TextRole);
        });
        // The former way to a deep page: OFFSET over whole rows.
        const Figures offset = measure(rounds, [&] {
            (void)db->db().query(QStringLiteral("SELECT * FROM outbox WHERE state = ? ORDER BY seq ASC LIMIT ? OFFSET ?;"),
                                 {QStringLiteral("pending"), OutboxRows::pageSize, size / 2});
        });
        // What the engine pays for its counts after every change, against counting the table.
        const Figures counts = measure(rounds, [&] { (void)outbox.pendingCount(); (void)outbox.failedCount(); });
        const Figures counting = measure(rounds, [&] {
            (void)db->db().query(QStringLiteral("SELECT COUNT(*) FROM outbox WHERE state = 'pending'"));
            (void)db->db().query(QStringLiteral("SELECT COUNT(*) FROM outbox WHERE state = 'failed'"));
        });
        std::printf("%d waiting: the two counts  %.4f / %.4f / %.4f ms; counting the table %.2f / %.2f / %.2f ms\n", size,
                    counts.min, counts.median, counts.max, counting.min, counting.median, counting.max);
        std::printf("%d waiting: full listing %.1f / %.1f / %.1f ms (min/median/max)\n", size, full.min, full.median, full.max);
        std::printf("%d waiting: redraw, top      %.2f / %.2f / %.2f ms  = %.4f of the full listing\n", size, redraw.min,
                    redraw.median, redraw.max, redraw.median / full.median);
        std::printf("%d waiting: redraw, middle   %.2f / %.2f / %.2f ms  = %.4f of the full listing, %.3f of OFFSET (%.2f / %.2f / %.2f ms)\n",
                    size, deep.min, deep.median, deep.max, deep.median / full.median, deep.median / offset.median, offset.min,
                    offset.median, offset.max);
        std::printf("%d waiting: next page down   %.2f / %.2f / %.2f ms\n", size, scrolling.min, scrolling.median, scrolling.max);
        std::printf("summary %d deep-ms %.2f deep-max-ms %.2f offset-ms %.2f next-page-ms %.2f\n", size, deep.median, deep.max,
                    offset.median, scrolling.median);
    }
    longQueue(dir.filePath(QStringLiteral("long.db")));
    return 0;
}
