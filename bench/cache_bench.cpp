// The read cache with a large answer, on real SQLCipher files:
// - a cached read (ReadCache::get, answer parsed) of a 2,000-item answer of about 1 MB,
//   against a bare QJsonDocument::fromJson of the same bytes;
// - a put of that answer as the engine makes it (the answer's text in hand), against
//   the put as it was before: the value written out as text, fully synced, on a
//   connection that copies its log into the file at the commit crossing 1,000 pages.
//
//   cache_bench [runs]   runs per measurement (default 15)
#include "core/json_text.h"
#include "data/db/local_db.h"
#include "data/db/timestamps.h"
#include "data/db/read_cache.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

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

    // Warm both files and the page cache once on every path.
    cache.putText(myRuns, bytes);
    putAsBefore(myRuns, answer);
    (void)cache.get(myRuns);

    // What the engine adds on the way in: cutting the answer's text out of the body.
    const QByteArray envelope = "{\"message\":" + bytes + "}";
    std::vector<double> scans;
    for (int i = 0; i < runs; ++i)
        scans.push_back(timeMs([&] { sink = sink + JsonText::memberText(envelope, "message")->size(); }));

    std::vector<double> bare, cached, baselinePut, put, putValue, ratiosGet, ratiosPut;
    for (int i = 0; i < runs; ++i) {
        const double b = timeMs([&] { sink = sink + QJsonDocument::fromJson(bytes).object().size(); });
        const double c = timeMs([&] { sink = sink + cache.get(myRuns)->body.toObject().size(); });
        bare.push_back(b);
        cached.push_back(c);
        ratiosGet.push_back(c / b);

        // A screen loads now and then, not back to back: the background copy of the
        // log gets the moment it would have between two loads.
        QThread::msleep(100);
        const double p0 = timeMs([&] { putAsBefore(myRuns, answer); });
        QThread::msleep(100);
        const double p = timeMs([&] { cache.putText(myRuns, bytes); });
        QThread::msleep(100);
        const double pv = timeMs([&] { cache.put(myRuns, answer); });
        baselinePut.push_back(p0);
        put.push_back(p);
        putValue.push_back(pv);
        ratiosPut.push_back(p / p0);
    }

    const Figures rg = summarise(ratiosGet), rp = summarise(ratiosPut);
    std::printf("cached read of the answer\n");
    print("QJsonDocument::fromJson (baseline)", summarise(bare));
    print("ReadCache::get", summarise(cached));
    std::printf("  ratio per run: min %.2fx  median %.2fx  max %.2fx (target <= 2x)\n", rg.min, rg.median, rg.max);
    std::printf("put of the answer\n");
    print("put as before (baseline)", summarise(baselinePut));
    print("ReadCache::putText, the text in hand", summarise(put));
    print("ReadCache::put, value written out once", summarise(putValue));
    print("its text cut out of the answer's body", summarise(scans));
    std::printf("  putText ratio per run: min %.2fx  median %.2fx  max %.2fx (target: under 16 ms)\n", rp.min, rp.median, rp.max);
    return sink < 0;
}
