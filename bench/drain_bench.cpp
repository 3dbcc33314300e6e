// Draining the outbox against the demo server, compared with the same calls made
// directly through the client in the same run; and the peak memory of a long drain.
//
//   drain_bench [N] [M] [S] [R]   N writes each way for the rate comparison (1000), in
//   R paired rounds (10); M queued for memory and step times (100000), drained for S
//   seconds (5) before the server stops
#include "core/network/wrenhaven_client.h"
#include "process_memory.h"
#include "data/db/local_db.h"
#include "data/db/read_cache.h"
#include "data/sync/connectivity_monitor.h"
#include "data/sync/outbox.h"
#include "data/sync/sync_engine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <vector>

#include <cstdio>
#include <ctime>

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
    return {ProcessMemory::peakKiB(), ProcessMemory::residentKiB()};
}

void fill(LocalDb &db, Outbox &outbox, const QString &tag, int count)
{
    db.db().exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < count; ++i)
        outbox.enqueue(note(tag, i), QStringLiteral("Note · MA70 TRS"), addNote);
    db.db().exec(QStringLiteral("COMMIT"));
}

qint64 processCpuNow()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

qint64 threadCpuNow()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Times every event the loop hands out on this thread (one step of the loop each), so
// the busiest step can be named: its receiver's class and the event's type.
class TimedApp : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;

    struct Step
    {
        qint64 cpu = 0;
        QString what;
    };
    bool timing = false;
    std::vector<Step> worst; // the five busiest, busiest first

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!timing || _depth > 0 || QThread::currentThread() != thread())
            return QCoreApplication::notify(receiver, event);
        ++_depth;
        const int type = event->type();
        const QString what = QStringLiteral("%1 \"%2\", event %3")
                                 .arg(QString::fromLatin1(receiver->metaObject()->className()), receiver->objectName())
                                 .arg(type);
        const qint64 start = threadCpuNow();
        bool handled = false;
        try {
            handled = QCoreApplication::notify(receiver, event);
        } catch (...) {
            --_depth;
            throw;
        }
        --_depth;
        const qint64 spent = threadCpuNow() - start;
        if (worst.size() < 5 || spent > worst.back().cpu) {
            worst.push_back({spent, what});
            std::sort(worst.begin(), worst.end(), [](const Step &a, const Step &b) { return a.cpu > b.cpu; });
            if (worst.size() > 5)
                worst.pop_back();
        }
        return handled;
    }

private:
    int _depth = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    TimedApp app(argc, argv);
    const int writes = argc > 1 ? atoi(argv[1]) : 1000;
    const int memoryWrites = argc > 2 ? atoi(argv[2]) : 100000;
    const int rounds = argc > 4 ? std::max(1, atoi(argv[4])) : 10;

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

    // Paired rounds: in each, N writes made directly and N drained, in alternating blocks
    // (which side goes first alternates too) so the server's growing tables and the
    // machine's other work weigh on both sides alike. A ratio per round.
    // Blocks of 50: on a shared machine the load moves within seconds, and short blocks
    // keep both sides under the same load.
    const int perBlock = std::min(50, writes);
    const int blocks = writes / perBlock;
    std::vector<double> roundRatios, directRates, drainRates, directCpuPerWrite, drainCpuPerWrite;
    for (int round = 0; round < rounds; ++round) {
        qint64 directNanos = 0, drainNanos = 0;
        qint64 directCpu = 0, drainCpu = 0;
        for (int block = 0; block < blocks; ++block) {
            const auto direct = [&] {
                QElapsedTimer timer;
                const qint64 cpu = processCpuNow();
                timer.start();
                for (int i = 0; i < perBlock; ++i) {
                    QJsonObject args = note(QStringLiteral("direct"), block * perBlock + i);
                    args.insert(QStringLiteral("idempotency_key"), Outbox::newId());
                    TestSupport::wait(client.call(addNote, args));
                }
                directNanos += timer.nsecsElapsed();
                directCpu += processCpuNow() - cpu;
            };
            const auto drained = [&] {
                fill(*db, outbox, QStringLiteral("drained"), perBlock);
                QElapsedTimer timer;
                const qint64 cpu = processCpuNow();
                timer.start();
                TestSupport::wait(engine.drain());
                drainNanos += timer.nsecsElapsed();
                drainCpu += processCpuNow() - cpu;
            };
            if ((round + block) % 2 == 0) {
                direct();
                drained();
            } else {
                drained();
                direct();
            }
            if (outbox.pendingCount() != 0) {
                std::fprintf(stderr, "drain left %d pending\n", outbox.pendingCount());
                return 1;
            }
        }
        const double directRate = perBlock * blocks / (directNanos / 1e9);
        const double drainRate = perBlock * blocks / (drainNanos / 1e9);
        directRates.push_back(directRate);
        drainRates.push_back(drainRate);
        roundRatios.push_back(drainRate / directRate);
        directCpuPerWrite.push_back(directCpu / 1e3 / (perBlock * blocks));
        drainCpuPerWrite.push_back(drainCpu / 1e3 / (perBlock * blocks));
        std::printf("  round %2d: direct %7.1f writes/s, drain %7.1f writes/s, ratio %.3f; processor per write: direct %.0f us,"
                    " drain %.0f us (this process, all threads)\n",
                    round + 1, directRate, drainRate, drainRate / directRate, directCpuPerWrite.back(), drainCpuPerWrite.back());
        std::fflush(stdout);
    }
    const auto spread = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
        return std::array<double, 3>{values.front(), median, values.back()};
    };
    const auto ratio = spread(roundRatios), directSpread = spread(directRates), drainSpread = spread(drainRates);
    std::printf("%d rounds of %d writes each way against the demo server on loopback (min / median / max)\n", rounds,
                perBlock * blocks);
    std::printf("  direct WrenhavenClient calls   %7.1f / %7.1f / %7.1f writes/s   (baseline)\n", directSpread[0],
                directSpread[1], directSpread[2]);
    std::printf("  SyncEngine::drain              %7.1f / %7.1f / %7.1f writes/s\n", drainSpread[0], drainSpread[1],
                drainSpread[2]);
    std::printf("  ratio per round                %.3f / %.3f / %.3f (target >= 0.95 at the median)\n", ratio[0], ratio[1],
                ratio[2]);
    const auto directCpuSpread = spread(directCpuPerWrite), drainCpuSpread = spread(drainCpuPerWrite);
    std::printf("  processor per write, this process: direct %.0f / %.0f / %.0f us, drain %.0f / %.0f / %.0f us\n",
                directCpuSpread[0], directCpuSpread[1], directCpuSpread[2], drainCpuSpread[0], drainCpuSpread[1],
                drainCpuSpread[2]);

    // A long queue: the pass takes the numbers of every pending entry and reads each
    // entry at its turn. It runs for a few seconds, then the server goes away and the
    // pass ends offline, as it would on a real device; the resident memory it added at
    // its peak, and the longest the event loop waited meanwhile, are what count. The
    // baseline, after it: every pending entry read whole, as a pass used to hold them.
    const int drainSeconds = argc > 3 ? atoi(argv[3]) : 5;
    fill(*db, outbox, QStringLiteral("memory"), memoryWrites);
    const int queuedBefore = outbox.pendingCount();
    const auto [peakBefore, rssBefore] = residentKiB();
    ProcessMemory::resetPeak();

    // The event loop's longest wait between two ticks of a 1 ms timer while the pass runs.
    // Also the processor time this thread spent between two ticks: on a loaded machine
    // a gap's wall time is mostly time spent waiting for a core.
    QElapsedTimer tick;
    qint64 worstGap = 0;
    std::vector<qint64> gaps;
    const auto threadCpuNs = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    };
    const auto monotonicNs = [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    };
    qint64 cpuAtTick = threadCpuNs(), worstCpuGap = 0;
    // When the busiest step ran (monotonic clock, as `perf record -k mono` stamps its
    // samples), to find out what it was.
    qint64 monoAtTick = monotonicNs(), worstFrom = 0, worstTo = 0;
    QTimer monitor;
    monitor.setTimerType(Qt::PreciseTimer);
    monitor.setInterval(1);
    QObject::connect(&monitor, &QTimer::timeout, [&] {
        const qint64 gap = tick.nsecsElapsed();
        tick.restart();
        gaps.push_back(gap);
        worstGap = std::max(worstGap, gap);
        const qint64 cpu = threadCpuNs();
        const qint64 mono = monotonicNs();
        if (cpu - cpuAtTick > worstCpuGap) {
            worstCpuGap = cpu - cpuAtTick;
            worstFrom = monoAtTick;
            worstTo = mono;
        }
        cpuAtTick = cpu;
        monoAtTick = mono;
    });
    QTimer::singleShot(drainSeconds * 1000, [&] {
        monitor.stop(); // stopping the server waits for its process
        server.stop();
    });
    QElapsedTimer timer;
    timer.start();
    tick.start();
    cpuAtTick = threadCpuNs();
    monoAtTick = monotonicNs();
    monitor.start();
    app.timing = true;
    TestSupport::wait(engine.drain());
    app.timing = false;
    monitor.stop();
    const double drainTime = timer.nsecsElapsed() / 1e9;
    const auto [peakDrain, rssDrain] = residentKiB();
    const int sent = queuedBefore - outbox.pendingCount();
    std::sort(gaps.begin(), gaps.end());
    const double p99 = gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100] / 1e6;

    ProcessMemory::resetPeak();
    timer.restart();
    const qsizetype listed = outbox.pending().size();
    const double listingTime = timer.nsecsElapsed() / 1e9;
    const auto [peakListing, rssListing] = residentKiB();

    std::printf("a pass over %d queued writes: %d sent in %.1f s, then the server stopped\n", queuedBefore, sent, drainTime);
    std::printf("  peak while draining:                      +%ld KiB (%.1f MiB; target < 20 MiB)\n", peakDrain - rssBefore,
                (peakDrain - rssBefore) / 1024.0);
    std::printf("  event loop: longest wait %.1f ms, 99th percentile %.1f ms, over %zu ticks; most processor time between"
                " two ticks %.1f ms (target <= 16 ms)\n",
                worstGap / 1e6, p99, gaps.size(), worstCpuGap / 1e6);
    std::printf("  that step ran from %.6f to %.6f s on the monotonic clock\n", worstFrom / 1e9, worstTo / 1e9);
    for (const TimedApp::Step &step : app.worst)
        std::printf("  a busy step of the loop: %.2f ms processor in %s\n", step.cpu / 1e6, qPrintable(step.what));
    std::printf("  baseline, the %lld pending writes read whole: +%ld KiB (%.1f MiB) in %.2f s\n", qlonglong(listed),
                peakListing - rssDrain, (peakListing - rssDrain) / 1024.0, listingTime);
    std::printf("summary drain-ratio-median %.3f drain-peak-MiB %.1f longest-wait-ms %.1f most-cpu-between-ticks-ms %.1f\n",
                ratio[1], (peakDrain - rssBefore) / 1024.0, worstGap / 1e6, worstCpuGap / 1e6);
    (void)peakBefore;
    return sent > 0 ? 0 : 1;
}
