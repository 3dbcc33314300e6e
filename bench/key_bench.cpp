// What unlocking the database costs a connection: the random key used as the cipher's
// key (raw) against the same key used as a passphrase (64,000 rounds of key derivation),
// as files were unlocked before. Each connection is opened, unlocked, reads the schema
// and is closed; the two forms alternate, a ratio per pair. Then the whole open of the
// database (three connections) in the raw form.
//
//   key_bench [R]   R pairs (40)
#include "data/db/local_db.h"
#include "data/db/sqlite.h"
#include "spread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

struct Cost
{
    double wallMs;
    double cpuMs;
};

Cost connect(const QString &path, const QString &unlock)
{
    QElapsedTimer wall;
    const qint64 cpu = threadCpuNs();
    wall.start();
    {
        auto connection = SqliteConnection::open(path);
        connection->exec(unlock);
        (void)connection->query(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
    }
    return {double(wall.nsecsElapsed()) / 1e6, double(threadCpuNs() - cpu) / 1e6};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : 40;
    QTemporaryDir dir;
    const QString key = LocalDb::newKey();
    const QString raw = dir.filePath(QStringLiteral("raw.db"));
    const QString passphrase = dir.filePath(QStringLiteral("passphrase.db"));
    LocalDb::openAt(raw, key).reset();
    {
        auto connection = SqliteConnection::open(raw);
        connection->exec(QStringLiteral("PRAGMA key = \"x'%1'\";").arg(key));
        connection->exec(QStringLiteral("ATTACH DATABASE '%1' AS old KEY '%2';").arg(passphrase, key));
        (void)connection->query(QStringLiteral("SELECT sqlcipher_export('old');"));
        connection->exec(QStringLiteral("DETACH DATABASE old;"));
    }
    const QString rawKey = QStringLiteral("PRAGMA key = \"x'%1'\";").arg(key);
    const QString passphraseKey = QStringLiteral("PRAGMA key = '%1';").arg(key);

    std::printf("%d pairs of connections, unlocked raw and as a passphrase; load average %.2f\n", pairs, loadAverage());
    QList<double> rawWall, rawCpu, oldWall, oldCpu, ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        Cost first{}, second{};
        // Which goes first alternates, so neither always meets a warmer cache.
        if (pair % 2 == 0) {
            first = connect(raw, rawKey);
            second = connect(passphrase, passphraseKey);
        } else {
            second = connect(passphrase, passphraseKey);
            first = connect(raw, rawKey);
        }
        rawWall.append(first.wallMs);
        rawCpu.append(first.cpuMs);
        oldWall.append(second.wallMs);
        oldCpu.append(second.cpuMs);
        ratios.append(first.cpuMs / second.cpuMs);
    }
    std::printf("  raw key          %s ms wall, %s ms processor (min / median / max)\n", qPrintable(spread(rawWall, 2)),
                qPrintable(spread(rawCpu, 2)));
    std::printf("  key as passphrase %s ms wall, %s ms processor (the way before, baseline)\n", qPrintable(spread(oldWall, 2)),
                qPrintable(spread(oldCpu, 2)));
    std::printf("  ratio raw / passphrase, processor per pair: %s\n", qPrintable(spread(ratios, 3)));

    QList<double> opens;
    for (int i = 0; i < std::max(5, pairs / 4); ++i) {
        QElapsedTimer wall;
        wall.start();
        LocalDb::openAt(raw, key).reset();
        opens.append(double(wall.nsecsElapsed()) / 1e6);
    }
    std::printf("  LocalDb::openAt on a raw-form file (probe, main and background connections, schema check): %s ms wall\n",
                qPrintable(spread(opens, 1)));
    std::printf("load average %.2f at the end\n", loadAverage());
    return 0;
}
