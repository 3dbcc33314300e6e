// A small program on the core library for the crash-safety test: it queues writes while
// the server cannot be reached, or drains them, and can be killed at any moment.
//
//   outbox_crash_driver queue DB N        stdin: the database key
//   outbox_crash_driver drain DB URL      stdin: the database key, then the device token
//   outbox_crash_driver open DB           stdin: the database key
//
// "queue" prints the queued ids in order. "drain" exits 0 once the outbox is empty.
// "open" says "opening" as it starts to open the database as the program does (moving it
// to the current key form), then prints how many writes wait in it.
#include "core/network/wrenhaven_client.h"
#include "data/db/local_db.h"
#include "data/db/read_cache.h"
#include "data/sync/outbox.h"
#include "data/sync/connectivity_monitor.h"
#include "data/sync/sync_engine.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTextStream>

#include <cstdio>

#include "support/wait.h"

namespace {

int queue(SyncEngine &engine, Outbox &outbox, int count)
{
    for (int i = 0; i < count; ++i) {
        const QJsonObject args{{QStringLiteral("job_card"), QStringLiteral("JOB-0001")},
                               {QStringLiteral("note"), QStringLiteral("crash note %1").arg(i)}};
        const WriteOutcome outcome = TestSupport::wait(engine.write(QStringLiteral("wrenhaven.garage_core.technician.add_note"), args, QStringLiteral("Note")));
        if (outcome.kind != WriteOutcome::Kind::queued)
            return 3;
    }
    for (const OutboxOp &op : outbox.pending())
        std::printf("%s\n", qPrintable(op.id));
    return 0;
}

int drain(SyncEngine &engine)
{
    while (engine.pendingCountForWarning() > 0) {
        TestSupport::wait(engine.drain());
        if (engine.signedOut())
            return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool opening = args.size() == 3 && args[1] == u"open";
    if (!opening && (args.size() != 4 || (args[1] != u"queue" && args[1] != u"drain"))) {
        std::fprintf(stderr, "usage: outbox_crash_driver queue DB N | drain DB URL | open DB\n");
        return 64;
    }
    QTextStream in(stdin);
    const QString key = in.readLine();
    if (opening) {
        std::printf("opening\n");
        std::fflush(stdout);
    }
    auto db = LocalDb::openAt(args[2], key);
    Outbox outbox(*db);
    if (opening) {
        std::printf("%d\n", outbox.pendingCount());
        return 0;
    }
    ReadCache cache(*db);

    if (args[1] == u"queue") {
        // A loopback port where nothing listens stands for the unreachable server.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        WrenhavenClient client(QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()), std::nullopt);
        probe.close();
        SyncEngine engine(cache, client, outbox, nullptr);
        return queue(engine, outbox, args[3].toInt());
    }
    WrenhavenClient client(args[3], in.readLine());
    SyncEngine engine(cache, client, outbox, nullptr);
    return drain(engine);
}
