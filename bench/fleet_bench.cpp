// A fleet of tablets coming back after an outage: each its own engine and encrypted file,
// with 50 to 200 writes waiting, all draining into one demo server through a proxy that
// loses some answers (the server acted; the tablet hears a reset) and, for a while,
// answers 503 to everything. Rounds alternate between the retry schedule in use and the
// lock-step one it replaced (every wait the 20 s period, the same for every tablet).
//
//   fleet_bench [R] [T] [O] [P]   R rounds of each schedule (2), T tablets (25), an outage
//   of O seconds (40) that begins 1 s after the tablets start, P per mille of answers
//   lost (30)
//
// Printed per round: how long after the server was back each tablet had sent its last
// write (min / median / max over the tablets), the busiest second of the outage as the
// share of tablets that asked in it (each tablet's first meeting with the outage left out:
// that one is the outage's, not the schedule's), and whether every write reached the
// server exactly once.
#include "core/network/wrenhaven_client.h"
#include "data/db/local_db.h"
#include "data/db/read_cache.h"
#include "data/sync/connectivity_monitor.h"
#include "data/sync/outbox.h"
#include "data/sync/retry_schedule.h"
#include "data/sync/sync_engine.h"
#include "spread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "support/demo_server.h"
#include "support/wait.h"

using namespace std::chrono_literals;

namespace {

const QString addNote = QStringLiteral("wrenhaven.garage_core.technician.add_note");

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Stands between the tablets and the server, one port per tablet so that it knows who
// asks. Runs on a thread of its own, so that the tablets' work does not delay it.
class FaultyProxy : public QObject
{
public:
    struct Request
    {
        qint64 atMs;
        int tablet;
        bool refused; // answered 503 in place of the server
    };

    FaultyProxy(quint16 upstream, int tablets, int lossPerMille)
        : _upstream(upstream)
        , _lossPerMille(lossPerMille)
    {
        for (int i = 0; i < tablets; ++i) {
            auto *server = new QTcpServer(this);
            server->listen(QHostAddress::LocalHost);
            _ports.push_back(server->serverPort());
            connect(server, &QTcpServer::newConnection, this, [this, server, i] {
                while (QTcpSocket *socket = server->nextPendingConnection())
                    _serve(socket, i);
            });
        }
    }

    [[nodiscard]] quint16 port(int tablet) const { return _ports[size_t(tablet)]; }

    // The clock the outage and the log are counted on, and the outage in it.
    void startRound(QElapsedTimer clock, qint64 outageFromMs, qint64 outageToMs)
    {
        const QMutexLocker lock(&_mutex);
        _clock = clock;
        _outageFrom = outageFromMs;
        _outageTo = outageToMs;
        _log.clear();
        _lost = 0;
    }

    [[nodiscard]] std::vector<Request> log() const
    {
        const QMutexLocker lock(&_mutex);
        return _log;
    }
    [[nodiscard]] int lost() const
    {
        const QMutexLocker lock(&_mutex);
        return _lost;
    }

private:
    // One tablet's connection: requests are read whole (head and body), then refused or
    // passed on over a connection of its own to the server.
    void _serve(QTcpSocket *client, int tablet)
    {
        auto buffer = std::make_shared<QByteArray>();
        QPointer<QTcpSocket> upstream;
        auto dropNextAnswer = std::make_shared<bool>(false);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, this, [=, this]() mutable {
            buffer->append(client->readAll());
            for (;;) {
                const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
                if (headEnd < 0)
                    return;
                qsizetype length = 0;
                for (const QByteArray &line : buffer->left(headEnd).split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                if (buffer->size() < headEnd + 4 + length)
                    return;
                const QByteArray request = buffer->left(headEnd + 4 + length);
                buffer->remove(0, headEnd + 4 + length);
                bool refuse = false;
                {
                    const QMutexLocker lock(&_mutex);
                    const qint64 now = _clock.elapsed();
                    refuse = now >= _outageFrom && now < _outageTo;
                    _log.push_back({now, tablet, refuse});
                }
                if (refuse) {
                    client->write("HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                                  "Content-Length: 0\r\nConnection: close\r\n\r\n");
                    client->disconnectFromHost();
                    return;
                }
                if (!upstream) {
                    upstream = new QTcpSocket(client);
                    upstream->connectToHost(QHostAddress::LocalHost, _upstream);
                    connect(upstream, &QTcpSocket::readyRead, client, [=, this] {
                        const QByteArray answer = upstream->readAll();
                        if (*dropNextAnswer) {
                            // The server has acted; the tablet hears the connection reset.
                            {
                                const QMutexLocker lock(&_mutex);
                                ++_lost;
                            }
                            client->abort();
                            return;
                        }
                        client->write(answer);
                    });
                    connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
                }
                *dropNextAnswer = int(QRandomGenerator::global()->bounded(1000)) < _lossPerMille;
                upstream->write(request);
            }
        });
    }

    quint16 _upstream;
    int _lossPerMille;
    std::vector<quint16> _ports;
    mutable QMutex _mutex;
    QElapsedTimer _clock;
    qint64 _outageFrom = 0;
    qint64 _outageTo = 0;
    std::vector<Request> _log;
    int _lost = 0;
};

struct Tablet
{
    std::unique_ptr<LocalDb> db;
    std::unique_ptr<Outbox> outbox;
    std::unique_ptr<ReadCache> cache;
    std::unique_ptr<WrenhavenClient> client;
    std::unique_ptr<SyncEngine> engine;
    QStringList ids;
    qint64 drainedAtMs = -1;
};

struct Round
{
    QList<double> drainedAfter; // seconds after the server was back, per tablet
    int drainedBefore = 0; // tablets done before the outage began
    int undrained = 0;
    double busiestShare = 0; // retries only
    int busiestRequests = 0;
    double busiestShareAll = 0; // first meetings included
    QString retriesPerSecond; // tablets asking again in each second of the outage
    int writes = 0;
    int actedOnce = 0;
    int actedTwice = 0;
    int missing = 0; // never acted on, by a tablet that sent everything
    int waiting = 0; // still in the outbox of a tablet that had not sent everything by the end
    int repeats = 0;
    int lost = 0;
    bool logComplete = true;
};

Round runRound(DemoServer &server, FaultyProxy &proxy, const QStringList &tokens, bool lockStep, int outageSeconds,
               const QString &folder, int roundNumber)
{
    server.control(QStringLiteral("reset"));
    const int count = int(tokens.size());
    std::vector<Tablet> tablets(static_cast<size_t>(count));
    Round result;
    for (int i = 0; i < count; ++i) {
        Tablet &tablet = tablets[size_t(i)];
        tablet.db = LocalDb::openAt(QStringLiteral("%1/round%2-tablet%3.db").arg(folder).arg(roundNumber).arg(i), LocalDb::newKey());
        tablet.outbox = std::make_unique<Outbox>(*tablet.db);
        tablet.cache = std::make_unique<ReadCache>(*tablet.db);
        tablet.client = std::make_unique<WrenhavenClient>(QStringLiteral("http://127.0.0.1:%1").arg(proxy.port(i)), tokens[i]);
        tablet.engine = std::make_unique<SyncEngine>(*tablet.cache, *tablet.client, *tablet.outbox, nullptr);
        if (lockStep)
            tablet.engine->setRetrySchedule(RetrySchedule::lockStep(SyncEngine::retryDelay));
        const int writes = 50 + int(QRandomGenerator::global()->bounded(151));
        tablet.db->db().exec(QStringLiteral("BEGIN"));
        for (int n = 0; n < writes; ++n)
            tablet.ids.append(tablet.outbox->enqueue(
                {{QStringLiteral("job_card"), QStringLiteral("JOB-0001")}, {QStringLiteral("note"), QStringLiteral("tablet %1 note %2").arg(i).arg(n)}},
                QStringLiteral("Note"), addNote));
        tablet.db->db().exec(QStringLiteral("COMMIT"));
        result.writes += writes;
    }

    const qint64 outageFrom = 1000;
    const qint64 outageTo = outageFrom + outageSeconds * 1000;
    QElapsedTimer clock;
    clock.start();
    proxy.startRound(clock, outageFrom, outageTo);
    int remaining = count;
    for (Tablet &tablet : tablets) {
        QObject::connect(tablet.engine.get(), &SyncEngine::changed, tablet.engine.get(), [&tablet, &clock, &remaining] {
            if (tablet.drainedAtMs < 0 && tablet.engine->pendingCount() == 0) {
                tablet.drainedAtMs = clock.elapsed();
                --remaining;
            }
        });
        tablet.engine->start();
    }
    // Every tablet sent everything, or a minute past the outage.
    const qint64 deadline = outageTo + 60'000;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (remaining == 0 || clock.elapsed() > deadline)
            loop.quit();
    });
    check.start(20);
    loop.exec();

    for (const Tablet &tablet : tablets) {
        if (tablet.drainedAtMs < 0)
            ++result.undrained;
        else if (tablet.drainedAtMs < outageFrom)
            ++result.drainedBefore;
        else
            result.drainedAfter.append(double(std::max<qint64>(0, tablet.drainedAtMs - outageTo)) / 1000.0);
    }

    // The outage's seconds: which tablets asked in each.
    const auto seconds = static_cast<size_t>(outageSeconds);
    std::vector<std::set<int>> retriesBySecond(seconds), allBySecond(seconds);
    std::vector<int> requestsBySecond(seconds, 0);
    std::set<int> met;
    for (const FaultyProxy::Request &request : proxy.log()) {
        if (request.atMs < outageFrom || request.atMs >= outageTo)
            continue;
        const size_t second = size_t((request.atMs - outageFrom) / 1000);
        allBySecond[second].insert(request.tablet);
        if (met.insert(request.tablet).second)
            continue;
        retriesBySecond[second].insert(request.tablet);
        ++requestsBySecond[second];
    }
    for (size_t s = 0; s < retriesBySecond.size(); ++s) {
        if (double(retriesBySecond[s].size()) / count > result.busiestShare) {
            result.busiestShare = double(retriesBySecond[s].size()) / count;
            result.busiestRequests = requestsBySecond[s];
        }
        result.busiestShareAll = std::max(result.busiestShareAll, double(allBySecond[s].size()) / count);
        result.retriesPerSecond += QString::number(retriesBySecond[s].size()) + QLatin1Char(' ');
    }
    result.retriesPerSecond = result.retriesPerSecond.trimmed();
    result.lost = proxy.lost();

    // Exactly once: every write the server acted on once, under its own key.
    const QJsonObject log = server.control(QStringLiteral("writes"));
    result.logComplete = log.value(QStringLiteral("dropped")).toInt() == 0;
    QHash<QString, int> acted;
    for (const QJsonValue &entry : log.value(QStringLiteral("writes")).toArray()) {
        const QString outcome = entry[QStringLiteral("outcome")].toString();
        if (outcome == u"acted")
            ++acted[entry[QStringLiteral("idempotency_key")].toString()];
        else if (outcome == u"repeat")
            ++result.repeats;
    }
    for (const Tablet &tablet : tablets) {
        for (const QString &id : tablet.ids) {
            const int times = acted.value(id);
            if (times == 1)
                ++result.actedOnce;
            else if (times > 1)
                ++result.actedTwice;
            else if (tablet.drainedAtMs < 0)
                ++result.waiting;
            else
                ++result.missing;
        }
    }
    for (Tablet &tablet : tablets)
        tablet.engine->dispose();
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 2;
    const int tabletCount = argc > 2 ? std::max(1, atoi(argv[2])) : 25;
    const int outageSeconds = argc > 3 ? std::max(1, atoi(argv[3])) : 40;
    const int lossPerMille = argc > 4 ? std::clamp(atoi(argv[4]), 0, 1000) : 30;

    DemoServer server;
    if (!server.start())
        return 1;
    QStringList tokens;
    for (int i = 0; i < tabletCount; ++i)
        tokens.append(server.signIn(QStringLiteral("tech@wrenhaven.demo"), QStringLiteral("Tablet %1").arg(i + 1)));

    QThread proxyThread;
    auto *proxy = new FaultyProxy(quint16(QUrl(server.url()).port()), tabletCount, lossPerMille);
    proxy->moveToThread(&proxyThread);
    QObject::connect(&proxyThread, &QThread::finished, proxy, &QObject::deleteLater);
    proxyThread.start();

    QTemporaryDir folder;
    std::printf("%d tablets, 50-200 writes each, an outage of %d s from 1 s after they start, %d per mille of answers "
                "lost; load average %.2f at the start\n",
                tabletCount, outageSeconds, lossPerMille, loadAverage());
    std::map<bool, std::vector<Round>> results;
    for (int round = 0; round < 2 * rounds; ++round) {
        // Alternating, so both schedules meet the machine's load alike.
        const bool lockStep = (round % 2) == 1;
        const Round r = runRound(server, *proxy, tokens, lockStep, outageSeconds, folder.path(), round);
        results[lockStep].push_back(r);
        std::printf("  round %d, %-9s: drained %s s after the server was back (min / median / max of %lld tablets; %d done "
                    "before the outage, %d never); busiest second of the outage: %.0f%% of the tablets (%d requests; "
                    "%.0f%% with first meetings); %d writes: %d acted once, %d twice or more, %d missing, %d still waiting%s; %d answers lost, "
                    "%d repeats recognised; load %.2f\n",
                    round / 2 + 1, lockStep ? "lock-step" : "spread", qPrintable(spread(r.drainedAfter, 1)),
                    qsizetype(r.drainedAfter.size()), r.drainedBefore, r.undrained, r.busiestShare * 100, r.busiestRequests,
                    r.busiestShareAll * 100, r.writes, r.actedOnce, r.actedTwice, r.missing, r.waiting,
                    r.logComplete ? "" : " (the server's log lost entries)", r.lost, r.repeats, loadAverage());
        std::printf("      tablets asking again, second by second: %s\n", qPrintable(r.retriesPerSecond));
        std::fflush(stdout);
    }
    for (const bool lockStep : {false, true}) {
        QList<double> medians, maxima, shares;
        bool once = true;
        bool all = true;
        for (const Round &r : results[lockStep]) {
            QList<double> sorted = r.drainedAfter;
            std::sort(sorted.begin(), sorted.end());
            if (!sorted.isEmpty()) {
                medians.append(sorted.size() % 2 ? sorted[sorted.size() / 2] : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2);
                maxima.append(sorted.last());
            }
            shares.append(r.busiestShare * 100);
            once = once && r.missing == 0 && r.actedTwice == 0 && r.logComplete;
            all = all && r.undrained == 0;
        }
        std::printf("%-9s over %zu rounds (min / median / max): median drain %s s, slowest tablet %s s, busiest second %s%% "
                    "of the tablets; every write sent exactly once: %s; every tablet done within a minute of the return: %s\n",
                    lockStep ? "lock-step" : "spread", results[lockStep].size(), qPrintable(spread(medians, 1)),
                    qPrintable(spread(maxima, 1)), qPrintable(spread(shares, 0)), once ? "yes" : "NO", all ? "yes" : "NO");
    }
    proxyThread.quit();
    proxyThread.wait();
    return 0;
}
