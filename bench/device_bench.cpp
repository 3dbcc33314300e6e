// The settings screen's outbox listing with many writes waiting: what one redraw after
// an engine change costs (take the counts, read the lines that show) against reading
// every waiting write, as a full listing does, and a deep page against OFFSET.
#include "data/db/local_db.h"
#include "data/db/sqlite.h"
#include "data/sync/outbox.h"
#include "features/settings/outbox_rows.h"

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

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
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
    return 0;
}
