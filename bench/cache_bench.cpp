// The read cache with a large answer, on a real SQLCipher file:
// - a cached read (ReadCache::get, answer parsed) of a 2,000-item answer of about 1 MB,
//   against a bare QJsonDocument::fromJson of the same bytes;
// - a put of that answer, against the same row written the way every other statement
//   on the connection is (a parameterised INSERT OR REPLACE of its text, fully synced).
//
//   cache_bench [runs]   runs per measurement (default 15)
#include "data/db/local_db.h"
#include "data/db/read_cache.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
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

double timeMs(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

void print(const char *what, const Figures &f)
{
    std::printf("  %-44s min %7.2f  median %7.2f  max %7.2f ms\n", what, f.min, f.median, f.max);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = std::max(10, argc > 1 ? atoi(argv[1]) : 15);
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/cache-bench-XXXXXX"));
    auto db = LocalDb::openAt(dir.filePath(QStringLiteral("bench.db")), LocalDb::newKey());
    ReadCache cache(*db);

    const QJsonObject answer = bigAnswer(2000);
    const QByteArray bytes = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    const QString text = QString::fromUtf8(bytes);
    std::printf("answer: 2000 items, %.2f MB of JSON; %d runs each, alternating with the baseline\n",
                bytes.size() / 1e6, runs);

    // Warm the file and the page cache once on both paths.
    cache.put(myRuns, answer);
    (void)cache.get(myRuns);

    std::vector<double> bare, cached, baselinePut, put, ratiosGet, ratiosPut;
    volatile qsizetype sink = 0;
    for (int i = 0; i < runs; ++i) {
        const double b = timeMs([&] { sink = sink + QJsonDocument::fromJson(bytes).object().size(); });
        const double c = timeMs([&] { sink = sink + cache.get(myRuns)->body.toObject().size(); });
        bare.push_back(b);
        cached.push_back(c);
        ratiosGet.push_back(c / b);

        const double p0 = timeMs([&] {
            db->db().execute(QStringLiteral("INSERT OR REPLACE INTO cache (key, body, fetched_at) VALUES (?, ?, ?);"),
                             {QStringLiteral("baseline"), text, QStringLiteral("2026-12-15T10:00:00.000")});
        });
        const double p = timeMs([&] { cache.put(myRuns, answer); });
        baselinePut.push_back(p0);
        put.push_back(p);
        ratiosPut.push_back(p / p0);
    }

    const Figures rg = summarise(ratiosGet), rp = summarise(ratiosPut);
    std::printf("cached read of the answer\n");
    print("QJsonDocument::fromJson (baseline)", summarise(bare));
    print("ReadCache::get", summarise(cached));
    std::printf("  ratio per run: min %.2fx  median %.2fx  max %.2fx (target <= 2x)\n", rg.min, rg.median, rg.max);
    std::printf("put of the answer\n");
    print("INSERT OR REPLACE of its text, synced (baseline)", summarise(baselinePut));
    print("ReadCache::put", summarise(put));
    std::printf("  ratio per run: min %.2fx  median %.2fx  max %.2fx (target: put under 16 ms)\n", rp.min, rp.median, rp.max);
    return sink < 0;
}
