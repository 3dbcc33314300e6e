// The read cache with a large answer, on real SQLCipher files:
// - a cached read (ReadCache::get, answer parsed) of a 2,000-item answer of about 1 MB,
//   against a bare QJsonDocument::fromJson of the same bytes;
// - a put of that answer as the engine makes it (the answer's text in hand), against
//   the put as it was before: the value written out as text, fully synced, on a
//   connection that copies its log into the file at the commit crossing 1,000 pages;
//   and the put taken apart (the compression, the pages it writes to the log);
// - the cold read of the answer kept compressed, against the same answer kept as text
//   (as every answer was before compression) in the same file.
//
//   cache_bench [runs]   runs per measurement (default 15)
#include "core/json_text.h"
#include "data/db/local_db.h"
#include "data/db/timestamps.h"
#include "data/db/read_cache.h"
#include "data/db/sqlite.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const QString myRuns = QStringLiteral("wrenhaven.garage_reception.movements.my_runs");

// Runs like the ones a driver's list shows, 2,000 of them: about 1 MB of JSON.
QJsonObject bigAnswer(int items)
{
    QJsonArray runs;
    for (int i = 0; i < items; ++i) {
        runs.append(QJsonObject{
            {QStringLiteral("name"), QStringLiteral("MOV-%1").arg(i, 5, 10, QLatin1Char('0'))},
            {QStringLiteral("direction"), i % 2 ? QStringLiteral("Delivery") : QStringLiteral("Collection")},
            {QStringLiteral("status"), QStringLiteral("Scheduled")},
            {QStringLiteral("plate"), QStringLiteral("MA%1 TRS").arg(i % 100, 2, 10, QLatin1Char('0'))},
            {QStringLiteral("customer"), QStringLiteral("Customer number %1 of the garage").arg(i)},
            {QStringLiteral("address"), QStringLiteral("%1 Long Street, Flat %2, Wrenhaven, WR%3 4AB").arg(i).arg(i % 40).arg(i % 9)},
            {QStringLiteral("phone"), QStringLiteral("+44 7700 9%1").arg(i, 5, 10, QLatin1Char('0'))},
            {QStringLiteral("scheduled_at"), QStringLiteral("2026-12-15 %1:%2:00").arg(8 + i % 10).arg(i % 60, 2, 10, QLatin1Char('0'))},
            {QStringLiteral("visit"), QStringLiteral("VIS-%1").arg(i, 5, 10, QLatin1Char('0'))},
            {QStringLiteral("notes"), QStringLiteral("Keys with reception; ring twice. Café parking ok — ünïcode too.")},
            {QStringLiteral("vehicle"), QStringLiteral("Estate, dark blue, roof bars; customer asks for a call 30 minutes before arrival, side gate code %1").arg(1000 + i)},
            {QStringLiteral("mileage"), 42000 + i},
            {QStringLiteral("paid"), i % 3 == 0},
        });
    }
    return {{QStringLiteral("runs"), runs}};
}

struct Figures
{
    double min, median, max;
};

Figures summarise(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const size_t n = ms.size();
    const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    return {ms.front(), median, ms.back()};
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Wall time, and the processor time of this thread alone: the machine is shared, and
// the second figure does not grow when other work takes the processor away. It leaves
// out time spent waiting for the disk, which only the fully synced baseline does.
struct Timing
{
    std::vector<double> wall, cpu;
};

double timeMs(const std::function<void()> &work, Timing *timing = nullptr)
{
    const double cpuStart = threadCpuMs();
    QElapsedTimer timer;
    timer.start();
    work();
    const double wall = double(timer.nsecsElapsed()) / 1e6;
    if (timing) {
        timing->wall.push_back(wall);
        timing->cpu.push_back(threadCpuMs() - cpuStart);
    }
    return wall;
}

void print(const char *what, const Figures &f)
{
    std::printf("  %-44s min %7.2f  median %7.2f  max %7.2f ms\n", what, f.min, f.median, f.max);
}

void print(const char *what, const Timing &t)
{
    const Figures wall = summarise(t.wall), cpu = summarise(t.cpu);
    std::printf("  %-40s wall min %6.2f med %6.2f max %6.2f | cpu min %6.2f med %6.2f max %6.2f ms\n", what,
                wall.min, wall.median, wall.max, cpu.min, cpu.median, cpu.max);
}

std::vector<double> ratios(const std::vector<double> &a, const std::vector<double> &b)
{
    std::vector<double> r;
    for (size_t i = 0; i < a.size(); ++i)
        r.push_back(a[i] / b[i]);
    return r;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = std::max(10, argc > 1 ? atoi(argv[1]) : 15);
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/cache-bench-XXXXXX"));
    const QString key = LocalDb::newKey();
    auto db = LocalDb::openAt(dir.filePath(QStringLiteral("bench.db")), key);
    ReadCache cache(*db);
    // The baseline's own file, with the log copied at commit as every connection did.
    auto before = LocalDb::openAt(dir.filePath(QStringLiteral("before.db")), key);
    before->db().exec(QStringLiteral("PRAGMA wal_autocheckpoint = 1000;"));
    const auto putAsBefore = [&](const QString &k, const QJsonValue &value) {
        before->db().execute(QStringLiteral("INSERT OR REPLACE INTO cache (key, body, fetched_at) VALUES (?, ?, ?);"),
                             {k, JsonText::write(value), Timestamps::now()});
    };

    volatile qsizetype sink = 0;
    const QJsonObject answer = bigAnswer(2000);
    const QByteArray bytes = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    std::printf("answer: 2000 items, %.2f MB of JSON; %d runs each, alternating with the baseline\n",
                bytes.size() / 1e6, runs);

    // Warm both files once on every path.
    cache.putText(myRuns, bytes);
    putAsBefore(myRuns, answer);
    (void)cache.get(myRuns);

    // What the engine adds on the way in: cutting the answer's text out of the body.
    const QByteArray envelope = "{\"message\":" + bytes + "}";
    std::vector<double> scans;
    for (int i = 0; i < runs; ++i)
        scans.push_back(timeMs([&] { sink = sink + JsonText::memberText(envelope, "message")->size(); }));

    const auto printRatio = [](const char *what, const std::vector<double> &r, const char *target) {
        const Figures f = summarise(r);
        std::printf("  %-40s min %.2fx  median %.2fx  max %.2fx  %s\n", what, f.min, f.median, f.max, target);
    };

    // Puts, alternating with the baseline. A screen loads now and then, not back to
    // back: the background copy of the log gets the moment it would have between loads.
    Timing baselinePut, put, putValue;
    for (int i = 0; i < runs; ++i) {
        QThread::msleep(100);
        timeMs([&] { putAsBefore(myRuns, answer); }, &baselinePut);
        QThread::msleep(100);
        timeMs([&] { cache.put(myRuns, answer); }, &putValue);
        QThread::msleep(100);
        timeMs([&] { cache.putText(myRuns, bytes); }, &put);
    }
    std::printf("put of the answer\n");
    print("put as before (baseline)", baselinePut);
    print("ReadCache::putText, the text in hand", put);
    print("ReadCache::put, value written out once", putValue);
    std::printf("  %-40s min %6.2f median %6.2f max %6.2f ms\n", "its text cut out of the answer's body",
                summarise(scans).min, summarise(scans).median, summarise(scans).max);
    printRatio("putText / before, wall, per run", ratios(put.wall, baselinePut.wall), "(target: putText under 16 ms)");

    // The put taken apart: the compression alone, and what one put adds to the log (its
    // frames of one page each); the log is emptied first so that it holds this put alone.
    Timing compress;
    QByteArray stored;
    for (int i = 0; i < runs; ++i)
        timeMs([&] { stored = qCompress(bytes, ReadCache::compressionLevel); }, &compress);
    const QString log = dir.filePath(QStringLiteral("bench.db-wal"));
    db->waitForBackground();
    db->db().exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
    cache.putText(myRuns, bytes);
    const qint64 logBytes = QFileInfo(log).size();
    std::printf("the put taken apart\n");
    print("qCompress, as the cache does", compress);
    std::printf("  answer kept as %lld bytes (%.1f%% of its text); one put wrote %lld pages to the log\n",
                (long long)stored.size(), 100.0 * double(stored.size()) / double(bytes.size()),
                (long long)((logBytes - 32) / (1024 + 24)));

    // Reads come later, when the server cannot be reached: the page cache may still
    // hold the answer, or, after a restart, nothing.
    QThread::msleep(300);
    Timing bare, cached, bareCold, cold;
    for (int i = 0; i < runs; ++i) {
        timeMs([&] { sink = sink + QJsonDocument::fromJson(bytes).object().size(); }, &bare);
        timeMs([&] { sink = sink + cache.get(myRuns)->body.toObject().size(); }, &cached);
    }
    for (int i = 0; i < runs; ++i) {
        auto reopened = LocalDb::openAt(dir.filePath(QStringLiteral("bench.db")), key);
        (void)reopened->db().query(QStringLiteral("SELECT COUNT(*) FROM outbox;")); // the key is derived here
        ReadCache afterRestart(*reopened);
        timeMs([&] { sink = sink + QJsonDocument::fromJson(bytes).object().size(); }, &bareCold);
        timeMs([&] { sink = sink + afterRestart.get(myRuns)->body.toObject().size(); }, &cold);
    }
    std::printf("cached read of the answer\n");
    print("QJsonDocument::fromJson (baseline)", bare);
    print("ReadCache::get", cached);
    printRatio("get / fromJson, wall, per run", ratios(cached.wall, bare.wall), "(target <= 2x)");
    printRatio("get / fromJson, cpu, per run", ratios(cached.cpu, bare.cpu), "");
    std::printf("cached read right after a start (nothing in the page cache)\n");
    print("QJsonDocument::fromJson (baseline)", bareCold);
    print("ReadCache::get", cold);
    printRatio("get / fromJson, wall, per run", ratios(cold.wall, bareCold.wall), "(target <= 1.3x)");
    printRatio("get / fromJson, cpu, per run", ratios(cold.cpu, bareCold.cpu), "");

    // The same answer kept as text, as a file from before compression holds it, read
    // cold from the same file, in turns with the compressed one and the bare parse.
    const QString asText = myRuns + QStringLiteral(".as_text");
    db->db().execute(QStringLiteral("INSERT OR REPLACE INTO cache (key, body, fetched_at) VALUES (?, ?, ?);"),
                     {asText, bytes, Timestamps::now()});
    db->waitForBackground();
    db->db().exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
    Timing bareTurns, coldCompressed, coldText;
    for (int i = 0; i < runs; ++i) {
        timeMs([&] { sink = sink + QJsonDocument::fromJson(bytes).object().size(); }, &bareTurns);
        {
            auto reopened = LocalDb::openAt(dir.filePath(QStringLiteral("bench.db")), key);
            (void)reopened->db().query(QStringLiteral("SELECT COUNT(*) FROM outbox;"));
            ReadCache afterRestart(*reopened);
            timeMs([&] { sink = sink + afterRestart.get(myRuns)->body.toObject().size(); }, &coldCompressed);
        }
        {
            auto reopened = LocalDb::openAt(dir.filePath(QStringLiteral("bench.db")), key);
            (void)reopened->db().query(QStringLiteral("SELECT COUNT(*) FROM outbox;"));
            ReadCache afterRestart(*reopened);
            timeMs([&] { sink = sink + afterRestart.get(asText)->body.toObject().size(); }, &coldText);
        }
    }
    std::printf("cold read, the answer compressed against the answer kept as text (in turns)\n");
    print("QJsonDocument::fromJson (baseline)", bareTurns);
    print("ReadCache::get, compressed", coldCompressed);
    print("ReadCache::get, kept as text (before)", coldText);
    printRatio("compressed / fromJson, wall, per run", ratios(coldCompressed.wall, bareTurns.wall), "(target <= 1.3x)");
    printRatio("compressed / fromJson, cpu, per run", ratios(coldCompressed.cpu, bareTurns.cpu), "");
    printRatio("as text / fromJson, wall, per run", ratios(coldText.wall, bareTurns.wall), "");
    printRatio("as text / fromJson, cpu, per run", ratios(coldText.cpu, bareTurns.cpu), "");

    // Where a cold read's time goes. The same row on a file of the same shape without a
    // key (the same library, no cipher) tells the cipher's part; stepping to the row
    // without parsing tells the part before the parser; the first statement after the
    // open (the key derived, the schema read) and the preparation of the cache's own
    // statement are timed apart.
    auto plain = SqliteConnection::open(dir.filePath(QStringLiteral("plain.db")));
    plain->exec(QStringLiteral("PRAGMA journal_mode = WAL; CREATE TABLE cache (key TEXT PRIMARY KEY, body TEXT NOT NULL,"
                               " fetched_at TEXT NOT NULL);"));
    plain->execute(QStringLiteral("INSERT INTO cache (key, body, fetched_at) VALUES (?, ?, ?);"), {myRuns, bytes, Timestamps::now()});
    plain->exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
    const QString select = QStringLiteral("SELECT body, fetched_at FROM cache WHERE key = ?;");
    const auto stepOnly = [&](SqliteConnection &connection) {
        connection.readFirstRow(select, {myRuns}, [&](const SqliteRowView &row) { sink = sink + row.text(0).size(); });
    };
    Timing firstStatement, prepareOnly, stepCold, expandCold, stepWarm, plainStepCold, plainGetCold, bareAgain;
    for (int i = 0; i < runs; ++i) {
        {
            auto reopened = LocalDb::openAt(dir.filePath(QStringLiteral("bench.db")), key);
            timeMs([&] { (void)reopened->db().query(QStringLiteral("SELECT COUNT(*) FROM outbox;")); }, &firstStatement);
            timeMs([&] { (void)reopened->db().query(QStringLiteral("SELECT fetched_at FROM cache WHERE key = ? AND 0;"), {myRuns}); },
                   &prepareOnly);
            timeMs([&] { stepOnly(reopened->db()); }, &stepCold);
            timeMs([&] { stepOnly(reopened->db()); }, &stepWarm);
        }
        {
            auto reopened = LocalDb::openAt(dir.filePath(QStringLiteral("bench.db")), key);
            (void)reopened->db().query(QStringLiteral("SELECT COUNT(*) FROM outbox;"));
            timeMs([&] {
                reopened->db().readFirstRow(select, {myRuns}, [&](const SqliteRowView &row) {
                    const QByteArrayView body = row.text(0);
                    sink = sink + qUncompress(reinterpret_cast<const uchar *>(body.data()), body.size()).size();
                });
            }, &expandCold);
        }
        {
            auto reopened = SqliteConnection::open(dir.filePath(QStringLiteral("plain.db")));
            (void)reopened->query(QStringLiteral("SELECT COUNT(*) FROM cache;"));
            timeMs([&] { stepOnly(*reopened); }, &plainStepCold);
        }
        {
            auto reopened = SqliteConnection::open(dir.filePath(QStringLiteral("plain.db")));
            (void)reopened->query(QStringLiteral("SELECT COUNT(*) FROM cache;"));
            timeMs([&] {
                reopened->readFirstRow(select, {myRuns}, [&](const SqliteRowView &row) {
                    const QByteArrayView body = row.text(0);
                    sink = sink + JsonText::readUtf8(QByteArray::fromRawData(body.data(), body.size())).toObject().size();
                });
            }, &plainGetCold);
        }
        timeMs([&] { sink = sink + QJsonDocument::fromJson(bytes).object().size(); }, &bareAgain);
    }
    std::printf("a cold read taken apart (encrypted file unless said)\n");
    print("first statement after the open", firstStatement);
    print("the cache's statement prepared", prepareOnly);
    print("stepped to the row, not parsed, cold", stepCold);
    print("stepped and expanded, not parsed, cold", expandCold);
    print("the same again, warm", stepWarm);
    print("no cipher, as text: stepped, cold", plainStepCold);
    print("no cipher, as text: read and parsed, cold", plainGetCold);
    print("QJsonDocument::fromJson (baseline)", bareAgain);
    printRatio("plain file get / fromJson, wall, per run", ratios(plainGetCold.wall, bareAgain.wall), "");
    return sink < 0;
}
