// The arrival queue and the workshop board with 2,000 records: each screen (AsyncList
// with its real tiles) against a bare view of the same records with plain text
// delegates (a ListView for the queue, a GridView of the same cells for the board), in
// the same window and run. How time to draw and frame times are taken: draw_bench.h.
//
//   reception_bench arrival|board [RUNS] [ROWS]   (12 runs of 2000 records)
//
// The board's reload by itself (the answer served from a thread of its own, so that
// sending it costs the UI thread nothing):
//
//   reception_bench reload [ROUNDS] [ROWS]     (12 rounds of 2000 jobs)
//       the UI thread's time for one reload against a bare grid drawing the same answer,
//       for an answer that is the same, one with a fiftieth of the jobs changed, and one
//       where the oldest job has left and a new one come as well; then frames while the
//       board scrolls and reloads against frames while it only scrolls; then each step
//       of a reload alone.
//   reception_bench memory [RELOADS] [ROWS] [PAUSE_MS]   (1000 reloads of 2000 jobs)
//       Pss and Rss every 100 reloads, each answer changed from the one before; with
//       PAUSE_MS the event loop runs for PAUSE_MS to twice that between two reloads
//       (1000: a board on a wall reloading every one to two seconds).
//   reception_bench prefetch [ROUNDS] [ROWS]   (12 rounds, 2000 records a list)
//       a Branch Manager signs in (four lists): time to the first screen's list drawn
//       with the background readings against the same with every other answer held
//       back until that list is drawn.
//
// Run it under scripts/headless-session.
#include "draw_bench.h"
#include "ui_environment.h"

#include "app/services.h"
#include "app/shell_controller.h"
#include "core/network/wrenhaven_client.h"
#include "data/db/read_cache.h"
#include "data/sync/sync_engine.h"
#include "process_memory.h"
#include "shared/widgets/list_parse.h"
#include "shared/widgets/record_list_model.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QRandomGenerator>

using namespace DrawBench;

namespace {

bool board = false;

// Visits or jobs with every field the tiles read, and the variety they draw. Jobs
// `first` to `first + rows - 1`; at `generation` g every fiftieth job shows the status g
// places further on, so each generation changes a fiftieth of them.
QByteArray recordsAnswer(int rows, int first = 0, int generation = 0)
{
    const QStringList statuses{QStringLiteral("In Progress"), QStringLiteral("Awaiting Approval"), QStringLiteral("Ready"),
                               QStringLiteral("Awaiting Parts"), QStringLiteral("Queued")};
    const QDateTime now = QDateTime::currentDateTime();
    QJsonArray list;
    for (int n = 0; n < rows; ++n) {
        const int i = first + n;
        const QString plate = QStringLiteral("WH%1 KXR").arg(i % 100, 2, 10, QLatin1Char('0'));
        if (board)
            list.append(QJsonObject{
                {QStringLiteral("name"), QStringLiteral("JOB-%1").arg(i, 5, 10, QLatin1Char('0'))},
                {QStringLiteral("plate_number"), plate},
                {QStringLiteral("customer"), QStringLiteral("Customer number %1 of the garage").arg(i)},
                {QStringLiteral("vehicle_model"), QStringLiteral("Ford Transit Custom 2.0 EcoBlue")},
                {QStringLiteral("status"), statuses.at((i + (i % 50 == 0 ? generation : 0)) % statuses.size())},
                {QStringLiteral("bay"), i % 7 ? QJsonValue(i % 12 + 1) : QJsonValue()},
                {QStringLiteral("lead_technician"), i % 5 ? QJsonValue(QStringLiteral("Priya Natarajan")) : QJsonValue()},
                {QStringLiteral("is_comeback"), 0},
            });
        else
            list.append(QJsonObject{
                {QStringLiteral("name"), QStringLiteral("VIS-%1").arg(i, 5, 10, QLatin1Char('0'))},
                {QStringLiteral("queue_position"), i + 1},
                {QStringLiteral("plate_number"), plate},
                {QStringLiteral("customer"), QStringLiteral("Customer number %1 of the garage").arg(i)},
                {QStringLiteral("vehicle_model"), QStringLiteral("Ford Transit Custom 2.0 EcoBlue")},
                {QStringLiteral("status"), QStringLiteral("Waiting")},
                {QStringLiteral("arrived_at"), now.addSecs(-60 * (i % 150)).toString(Qt::ISODate)},
                {QStringLiteral("source"), i % 3 ? QJsonValue(QStringLiteral("Walk-in")) : QJsonValue()},
            });
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("message"), list}}).toJson(QJsonDocument::Compact);
}

// How a reload's answer differs from the one before it.
enum class Change { same, statuses, shifted };
const char *changeName(Change change)
{
    switch (change) {
    case Change::same: return "the same answer";
    case Change::statuses: return "40 statuses changed";
    case Change::shifted: return "40 changed, oldest gone, one new";
    }
    return "";
}

// The answer of generation g under that change (generation 0 is where every kind starts).
QByteArray boardAnswer(int rows, Change change, int generation)
{
    switch (change) {
    case Change::same: return recordsAnswer(rows);
    case Change::statuses: return recordsAnswer(rows, 0, generation);
    case Change::shifted: return recordsAnswer(rows, generation, generation);
    }
    return {};
}

const char *bareGridQml = R"(
import QtQuick
Rectangle {
    property alias model: list.model
    property alias list: list
    color: "white"
    GridView {
        id: list
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.topMargin: 12
        clip: true
        cellWidth: width / 2
        cellHeight: 160
        delegate: Item {
            required property var modelData
            width: GridView.view.cellWidth
            height: GridView.view.cellHeight
            Text { x: 14; y: 14; text: modelData.plate_number; font.pixelSize: 20; font.weight: Font.Bold }
            Text { x: 14; y: 44; text: modelData.customer; font.pixelSize: 12; color: "#41474D" }
            Text { x: 14; y: 110; text: modelData.status; font.pixelSize: 14; font.weight: Font.DemiBold }
        }
    }
}
)";


// ---- The board's reload by itself -------------------------------------------------

const QString boardMethod = QStringLiteral("wrenhaven.api.job_board");
// Between the bench's own reloads the board's timer waits this long, so that no reload
// but the bench's happens.
constexpr int quiet = 3'600'000;

// Starts a reload the way the board's timer does (the timer fires, the list reloads
// itself), then puts the timer back to quiet.
void reloadByItself(AsyncListController *controller)
{
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(controller, &AsyncListController::readingChanged, controller, [controller, connection] {
        if (controller->reading()) {
            controller->setReloadEvery(quiet);
            QObject::disconnect(*connection);
        }
    });
    controller->setReloadEvery(1);
}

// The event loop until `done` is set by a handler, or 20 s.
bool runUntil(QEventLoop &loop, const bool &done)
{
    QTimer::singleShot(20'000, &loop, &QEventLoop::quit);
    if (!done)
        loop.exec();
    return done;
}

struct Cost
{
    double wall = 0, cpu = 0; // ms; cpu: the UI thread's processor time
    // The list's own part: from the answer's last byte in (the network manager's
    // `finished`; the answer is then read on a pool thread and kept on the device by
    // the database's) to the list's `changed` with the new rows.
    double listWall = 0, listCpu = 0;
};

SyncEngine *engineOf(AsyncListController *controller)
{
    return &controller->services()->sync();
}

// One reload by itself: from the timer's start to the first frame after the read ended
// (a frame is asked for then, as the bare view's new model asks for one).
bool timedReload(QQuickWindow *window, AsyncListController *controller, Cost &cost)
{
    QEventLoop loop;
    QObject context;
    bool done = false;
    double endWall = -1, endCpu = -1;
    QObject::connect(controller, &AsyncListController::readingChanged, &context, [&] {
        if (controller->reading())
            return;
        QObject::connect(window, &QQuickWindow::frameSwapped, &context, [&] {
            if (done)
                return;
            endWall = nowMs();
            endCpu = threadCpuMs();
            done = true;
            loop.quit();
        });
        window->update();
    });
    double answerInWall = -1, answerInCpu = -1, changedWall = -1, changedCpu = -1;
    QObject::connect(engineOf(controller)->client().findChild<QNetworkAccessManager *>(), &QNetworkAccessManager::finished, &context, [&] {
        answerInWall = nowMs();
        answerInCpu = threadCpuMs();
    });
    QObject::connect(controller, &AsyncListController::changed, &context, [&] {
        changedWall = nowMs();
        changedCpu = threadCpuMs();
    });
    const double wall0 = nowMs(), cpu0 = threadCpuMs();
    reloadByItself(controller);
    if (!runUntil(loop, done))
        return false;
    cost = {endWall - wall0, endCpu - cpu0, changedWall - answerInWall, changedCpu - answerInCpu};
    return controller->errorKind() == AsyncListController::ErrorKind::None && !controller->stale();
}

// The same answer fetched bare and drawn into the bare view: one QNetworkAccessManager
// call, fromJson, toVariantList, the view's model replaced, its frame.
bool bareReload(QQuickWindow *window, const AnswerServer &server, QNetworkAccessManager &network, QQuickItem *bare, Cost &cost)
{
    QEventLoop loop;
    QObject context;
    bool done = false;
    double endWall = -1, endCpu = -1;
    const double wall0 = nowMs(), cpu0 = threadCpuMs();
    QNetworkRequest request(QUrl(server.url() + QStringLiteral("/api/method/") + boardMethod));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = network.post(request, QByteArray("{}"));
    QObject::connect(reply, &QNetworkReply::finished, &context, [&] {
        const QVariantList rows = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("message")).toArray().toVariantList();
        reply->deleteLater();
        bare->setProperty("model", rows);
        QObject::connect(window, &QQuickWindow::frameSwapped, &context, [&] {
            if (done)
                return;
            endWall = nowMs();
            endCpu = threadCpuMs();
            done = true;
            loop.quit();
        });
        window->update();
    });
    if (!runUntil(loop, done))
        return false;
    cost = {endWall - wall0, endCpu - cpu0};
    return true;
}

// The bare grid over the board's place, showing these rows; the board's own tiles are
// left out of its frames meanwhile (opacity 0: not drawn at all).
std::unique_ptr<QQuickItem> makeBare(QQuickWindow *window, QQuickItem *grid, const QByteArray &answer)
{
    QQmlComponent component(qmlEngine(grid));
    component.setData(bareGridQml, QUrl::fromLocalFile(QStringLiteral("/bench/BareGrid.qml")));
    std::unique_ptr<QQuickItem> bare(qobject_cast<QQuickItem *>(component.create()));
    if (!bare) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return nullptr;
    }
    bare->setParentItem(window->contentItem());
    bare->setPosition(grid->parentItem()->mapToScene({}));
    bare->setSize(grid->parentItem()->size());
    bare->setZ(1000);
    bare->setProperty("model", QJsonDocument::fromJson(answer).object().value(QStringLiteral("message")).toArray().toVariantList());
    grid->parentItem()->setOpacity(0);
    nextFrame(window);
    nextFrame(window);
    return bare;
}

void dropBare(QQuickWindow *window, QQuickItem *grid, std::unique_ptr<QQuickItem> bare)
{
    bare.reset();
    grid->parentItem()->setOpacity(1);
    nextFrame(window);
}

struct OpenBoard
{
    AsyncListController *controller = nullptr;
    QQuickItem *grid = nullptr;
};

// A Storeman signed in: the board is the first screen and the only list, so the one
// background reading after sign-in is the board's own. Waits until that is done too.
bool openBoard(AppHarness &app, AnswerServer &server, OpenBoard &open)
{
    if (!startSignedIn(app, {server.url(), QStringLiteral("sam@garage.test"), QStringLiteral("Sam Stores"),
                             {QStringLiteral("Storeman")}}))
        return false;
    if (!waitFor([&] { return visibleNamed(app, QStringLiteral("recordGrid")) != nullptr; }))
        return false;
    QQuickItem *page = visibleNamed(app, QStringLiteral("boardScreen"));
    open.controller = page ? qobject_cast<AsyncListController *>(page->property("controller").value<QObject *>()) : nullptr;
    open.grid = visibleNamed(app, QStringLiteral("recordGrid"));
    if (!open.controller || !open.grid)
        return false;
    open.controller->setReloadEvery(quiet);
    // The first load, then past the background reading 1.5 s after the shell appeared
    // (which passes over the board, just read).
    const auto loaded = [&] { return server.requests >= 1 && !open.controller->reading() && open.grid->property("count").toInt() > 0; };
    if (!waitFor(loaded))
        return false;
    QTest::qWait(ShellController::prefetchDelay + 1000);
    if (!waitFor(loaded))
        return false;
    nextFrame(app.window());
    return true;
}

void printCosts(const char *what, const QList<Cost> &costs, bool listPart = false)
{
    QList<double> wall, cpu, listWall, listCpu;
    for (const Cost &cost : costs) {
        wall.append(cost.wall);
        cpu.append(cost.cpu);
        listWall.append(cost.listWall);
        listCpu.append(cost.listCpu);
    }
    char line[96];
    std::snprintf(line, sizeof line, "%s, UI thread cpu", what);
    printSpread(line, cpu, "ms");
    std::snprintf(line, sizeof line, "%s, wall", what);
    printSpread(line, wall, "ms");
    if (!listPart)
        return;
    printSpread("  the list's part (answer in -> rows in), cpu", listCpu, "ms");
    printSpread("  the list's part, wall", listWall, "ms");
}

// A frame of a scroll: the time from the frame before to this one's swap, and its own
// part of that (moving the view plus UpdateRequest -> frameSwapped).
struct Step
{
    double gap = 0, own = 0;
    bool reloading = false;
};

// The grid moved 40 px a frame from its top, `steps` frames; with `trigger` >= 0 the
// board reloads by itself after that frame. A step counts as reloading from the trigger
// to the first frame after the read ended.
QList<Step> scrollSteps(QQuickItem *grid, QQuickWindow *window, AsyncListController *controller, int trigger,
                        int steps = 100, qreal step = 40)
{
    QList<Step> frames;
    grid->setProperty("contentY", 0);
    nextFrame(window);
    double previous = nextFrame(window).second;
    bool active = false, ended = false;
    QObject context;
    QObject::connect(controller, &AsyncListController::readingChanged, &context, [&] {
        if (!controller->reading() && active)
            ended = true;
    });
    for (int i = 1; i <= steps; ++i) {
        const bool wasActive = active;
        const double before = nowMs();
        grid->setProperty("contentY", i * step);
        const double moved = nowMs();
        const auto [started, swapped] = nextFrame(window);
        // A read that ended during this step: this frame is the first to show its rows.
        frames.append({swapped - previous, (moved - before) + (swapped - started), wasActive || active});
        previous = swapped;
        if (ended)
            active = false;
        if (i == trigger) {
            reloadByItself(controller);
            active = true;
            ended = false;
        }
    }
    return frames;
}

int reloadBench(int rounds, int rows)
{
    ServerThread server(boardAnswer(rows, Change::same, 0));
    AppHarness app;
    OpenBoard open;
    if (!openBoard(app, *server, open)) {
        std::fprintf(stderr, "the board did not open\n");
        return 1;
    }
    QQuickWindow *window = app.window();
    QNetworkAccessManager network;
    std::printf("reception_bench reload: board of %d jobs, answer %.0f KiB, %d rounds, window 900x1000, render loop basic,\n"
                "answer served from a thread of its own\n",
                rows, server->size() / 1024.0, rounds);

    // One reload standing still, against the bare grid drawing the same answer.
    for (const Change change : {Change::same, Change::statuses, Change::shifted}) {
        int generation = 0;
        server->setBody(boardAnswer(rows, change, generation));
        Cost unused;
        // Unmeasured: the board shows generation 0 of this kind; the bare grid warms up.
        if (!timedReload(window, open.controller, unused)) {
            std::fprintf(stderr, "a reload failed\n");
            return 1;
        }
        {
            auto bare = makeBare(window, open.grid, server->body());
            if (!bare || !bareReload(window, *server, network, bare.get(), unused))
                return 1;
            dropBare(window, open.grid, std::move(bare));
        }
        QList<Cost> mine, bare;
        QList<double> cpuRatio, wallRatio;
        for (int round = 0; round < rounds; ++round) {
            const QByteArray before = boardAnswer(rows, change, generation);
            server->setBody(boardAnswer(rows, change, ++generation));
            Cost screenCost, bareCost;
            const auto screenSide = [&] { return timedReload(window, open.controller, screenCost); };
            const auto bareSide = [&] {
                auto view = makeBare(window, open.grid, before);
                const bool ok = view && bareReload(window, *server, network, view.get(), bareCost);
                if (view)
                    dropBare(window, open.grid, std::move(view));
                return ok;
            };
            QTest::qWait(50);
            const bool ok = round % 2 ? (bareSide() && screenSide()) : (screenSide() && bareSide());
            if (!ok) {
                std::fprintf(stderr, "round %d failed\n", round + 1);
                return 1;
            }
            if (open.grid->property("count").toInt() != rows) {
                std::fprintf(stderr, "the board shows %d jobs\n", open.grid->property("count").toInt());
                return 1;
            }
            mine.append(screenCost);
            bare.append(bareCost);
            cpuRatio.append(screenCost.cpu / bareCost.cpu);
            wallRatio.append(screenCost.wall / bareCost.wall);
        }
        std::printf("one reload, %s (board / bare grid, per round; target <= 1.5x):\n", changeName(change));
        printSpread("UI thread cpu, ratio", cpuRatio, "x");
        printSpread("wall, ratio", wallRatio, "x");
        printCosts("board", mine, true);
        printCosts("bare", bare);
        std::fflush(stdout);
    }

    // Scrolling while the board reloads by itself, against scrolling alone.
    const int trigger = 10;
    const Change change = Change::shifted;
    int generation = 0;
    server->setBody(boardAnswer(rows, change, generation));
    Cost unused;
    if (!timedReload(window, open.controller, unused))
        return 1;
    QList<double> reloadMaxGap, aloneMaxGap, reloadOver, aloneOver, reloadMaxBetween, aloneMaxBetween, windowFrames,
        reloadMaxOwn, aloneMaxOwn;
    int attributable = 0;
    scrollSteps(open.grid, window, open.controller, -1); // warm-up
    for (int round = 0; round < rounds; ++round) {
        server->setBody(boardAnswer(rows, change, ++generation));
        QList<Step> withReload, alone;
        QTest::qWait(50);
        if (round % 2) {
            alone = scrollSteps(open.grid, window, open.controller, -1);
            withReload = scrollSteps(open.grid, window, open.controller, trigger);
        } else {
            withReload = scrollSteps(open.grid, window, open.controller, trigger);
            alone = scrollSteps(open.grid, window, open.controller, -1);
        }
        if (!waitFor([&] { return !open.controller->reading(); })) {
            std::fprintf(stderr, "round %d: the reload did not end\n", round + 1);
            return 1;
        }
        double rGap = 0, aGap = 0, rBetween = 0, aBetween = 0, rOwn = 0, aOwn = 0;
        int rOver = 0, aOver = 0, frames = 0;
        for (qsizetype i = 0; i < withReload.size(); ++i) {
            if (!withReload.at(i).reloading)
                continue;
            ++frames;
            const Step &r = withReload.at(i), &a = alone.at(i);
            rGap = std::max(rGap, r.gap);
            aGap = std::max(aGap, a.gap);
            rOwn = std::max(rOwn, r.own);
            aOwn = std::max(aOwn, a.own);
            rBetween = std::max(rBetween, r.gap - r.own);
            aBetween = std::max(aBetween, a.gap - a.own);
            rOver += r.gap > 16;
            aOver += a.gap > 16;
        }
        // Over 16 ms, and longer than any frame of the scroll alone over the same steps.
        for (qsizetype i = 0; i < withReload.size(); ++i)
            attributable += withReload.at(i).reloading && withReload.at(i).gap > 16 && withReload.at(i).gap > aGap;
        std::printf("round %2d: %d frames while reloading; longest %.1f ms (alone %.1f), over 16 ms: %d (alone %d), "
                    "longest between frames %.1f (alone %.1f), longest frame's own part %.1f (alone %.1f)\n",
                    round + 1, frames, rGap, aGap, rOver, aOver, rBetween, aBetween, rOwn, aOwn);
        reloadMaxGap.append(rGap);
        aloneMaxGap.append(aGap);
        reloadOver.append(rOver);
        aloneOver.append(aOver);
        reloadMaxBetween.append(rBetween);
        aloneMaxBetween.append(aBetween);
        reloadMaxOwn.append(rOwn);
        aloneMaxOwn.append(aOwn);
        windowFrames.append(frames);
    }
    std::printf("scrolling 40 px a frame while the board reloads by itself (%s), against scrolling alone,\n"
                "over the same frames; swap to swap:\n", changeName(change));
    printSpread("frames from the reload's start to its rows drawn", windowFrames, "");
    printSpread("longest frame, reloading", reloadMaxGap, "ms");
    printSpread("longest frame, alone", aloneMaxGap, "ms");
    printSpread("frames over 16 ms, reloading", reloadOver, "");
    printSpread("frames over 16 ms, alone", aloneOver, "");
    printSpread("longest wait between frames, reloading", reloadMaxBetween, "ms");
    printSpread("longest wait between frames, alone", aloneMaxBetween, "ms");
    printSpread("longest frame's own time, reloading", reloadMaxOwn, "ms");
    printSpread("longest frame's own time, alone", aloneMaxOwn, "ms");
    std::printf("  frames over 16 ms and longer than any of the scroll alone: %d in %d rounds\n", attributable, rounds);

    // Each step of a reload, alone, five times (the median).
    const auto medianOf = [](const std::function<void()> &prepare, const std::function<void()> &step) {
        QList<double> times;
        for (int i = 0; i < 5; ++i) {
            prepare();
            const double start = nowMs();
            step();
            times.append(nowMs() - start);
        }
        return percentile(times, 0.5);
    };
    const QByteArray body = boardAnswer(rows, Change::same, 0);
    const QJsonValue message = QJsonDocument::fromJson(body).object().value(QStringLiteral("message"));
    const QByteArray messageText = QJsonDocument(message.toArray()).toJson(QJsonDocument::Compact);
    ReadCache cache(app.services().db());
    std::printf("steps of a reload of this answer, alone (median of 5):\n");
    std::printf("  %-52s %7.2f ms\n", "fromJson of the answer", medianOf([] {}, [&] { (void)QJsonDocument::fromJson(body); }));
    std::printf("  %-52s %7.2f ms\n", "ReadCache::putText of the answer",
                medianOf([] {}, [&] { cache.putText(QStringLiteral("bench.answer"), messageText); }));
    std::printf("  %-52s %7.2f ms\n", "ListParse::boardJobs", medianOf([] {}, [&] { (void)ListParse::boardJobs(message); }));
    std::printf("  %-52s %7.2f ms\n", "bare toArray().toVariantList()",
                medianOf([] {}, [&] { (void)message.toArray().toVariantList(); }));
    std::printf("  %-52s %7.2f ms\n", "ListParse::objectsFor (what the list keeps)",
                medianOf([] {}, [&] { (void)ListParse::objectsFor(ListParse::Kind::board, message); }));
    for (const Change kind : {Change::same, Change::statuses, Change::shifted}) {
        const auto objects = [&](int generation) {
            return ListParse::objectsFor(ListParse::Kind::board,
                                         QJsonDocument::fromJson(boardAnswer(rows, kind, generation)).object().value(QStringLiteral("message")));
        };
        const QList<QJsonObject> from = objects(1), to = objects(2);
        RecordListModel model;
        char what[96];
        std::snprintf(what, sizeof what, "RecordListModel::setRecords, no view: %s", changeName(kind));
        std::printf("  %-52s %7.2f ms\n", what, medianOf([&] { model.setRecords(from); }, [&] { model.setRecords(to); }));
    }
    return 0;
}

int memoryBench(int reloads, int rows, int pauseMs)
{
    ServerThread server(boardAnswer(rows, Change::shifted, 0));
    AppHarness app;
    OpenBoard open;
    if (!openBoard(app, *server, open)) {
        std::fprintf(stderr, "the board did not open\n");
        return 1;
    }
    std::printf("reception_bench memory: board of %d jobs, answer %.0f KiB, %d reloads by itself, each answer with\n"
                "40 statuses changed, the oldest job gone and a new one\n",
                rows, server->size() / 1024.0, reloads);
    // Pss_Anon: the process's own heap and stacks, which other processes mapping the same
    // libraries (a shared machine) do not move as they move Pss.
    std::printf("%8s %10s %10s %10s %10s\n", "reloads", "Pss KiB", "Pss_Anon", "Rss KiB", "ms each");
    std::printf("%8d %10ld %10ld %10ld\n", 0, ProcessMemory::pssKiB(), ProcessMemory::rollupKiB("Pss_Anon:"),
                ProcessMemory::residentKiB());
    long pssAt100 = -1, pss = -1, anonAt100 = -1, anon = -1;
    QList<double> walls;
    for (int reload = 1; reload <= reloads; ++reload) {
        server->setBody(boardAnswer(rows, Change::shifted, reload));
        Cost cost;
        if (!timedReload(app.window(), open.controller, cost)) {
            std::fprintf(stderr, "reload %d failed\n", reload);
            return 1;
        }
        walls.append(cost.wall);
        if (pauseMs > 0) {
            QEventLoop idle;
            QTimer::singleShot(pauseMs + QRandomGenerator::global()->bounded(pauseMs + 1), &idle, &QEventLoop::quit);
            idle.exec();
        }
        if (reload % 100 == 0 || reload == reloads) {
            // What deleteLater left is gone before memory is read.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            pss = ProcessMemory::pssKiB();
            anon = ProcessMemory::rollupKiB("Pss_Anon:");
            if (reload == 100) {
                pssAt100 = pss;
                anonAt100 = anon;
            }
            std::printf("%8d %10ld %10ld %10ld %10.1f\n", reload, pss, anon, ProcessMemory::residentKiB(),
                        percentile(walls, 0.5));
            std::fflush(stdout);
            walls.clear();
        }
    }
    if (open.grid->property("count").toInt() != rows)
        std::printf("the board shows %d jobs, not %d\n", open.grid->property("count").toInt(), rows);
    if (pssAt100 >= 0)
        std::printf("growth from the 100th to the %dth reload: Pss %.2f MiB, Pss_Anon %.2f MiB (target < 1 MiB)\n",
                    reloads, (pss - pssAt100) / 1024.0, (anon - anonAt100) / 1024.0);
    return 0;
}

int prefetchBench(int rounds, int rows)
{
    // Four lists of that many records each: the queue (the first screen), the board, the
    // runs and the technician's jobs.
    board = false;
    const QByteArray visits = recordsAnswer(rows);
    board = true;
    const QByteArray jobs = recordsAnswer(rows);
    const QJsonArray jobList = QJsonDocument::fromJson(jobs).object().value(QStringLiteral("message")).toArray();
    const QByteArray myJobs = QJsonDocument(QJsonObject{{QStringLiteral("message"), QJsonObject{{QStringLiteral("jobs"), jobList}}}})
                                  .toJson(QJsonDocument::Compact);
    ServerThread server(jobs);
    server->setBody(QStringLiteral("wrenhaven.garage_reception.arrival.queue"), visits);
    server->setBody(QStringLiteral("wrenhaven.garage_core.technician.my_jobs"), myJobs);

    const AppHarness::Stored manager{server->url(), QStringLiteral("morgan@garage.test"), QStringLiteral("Morgan Lee"),
                                     {QStringLiteral("Branch Manager")}};
    AppHarness app;
    if (!startSignedIn(app, manager))
        return 1;
    Services &services = app.services();
    int saved = 0;
    QObject::connect(&services.sync(), &SyncEngine::saved, [&] { ++saved; });
    // The first screen's list and the three other lists read in the background (the
    // first screen's own is not asked twice).
    if (!waitFor([&] { return saved >= 4; }, 30'000)) {
        std::fprintf(stderr, "the first sign-in's readings did not end\n");
        return 1;
    }
    std::printf("reception_bench prefetch: a Branch Manager signs in, four lists of %d records (queue %.0f KiB, others\n"
                "%.0f KiB), %d rounds alternating; held: every answer after the list's own held back until it is drawn\n",
                rows, visits.size() / 1024.0, jobs.size() / 1024.0, rounds);

    QList<double> freeTimes, heldTimes, ratios, prefetchStarts;
    for (int round = 0; round < 2 * rounds + 2; ++round) {
        // Two unmeasured rounds first, one of each.
        const bool held = (round % 4 == 1 || round % 4 == 2);
        // Signing out as the settings screen does, without the server's part.
        TestSupport::wait(services.store().clearSession());
        services.sync().client().setToken(std::nullopt);
        services.invalidateSession();
        if (!waitFor([&] { return !services.signedIn() && app.pageName().isEmpty(); }) && services.signedIn()) {
            std::fprintf(stderr, "signing out did not end\n");
            return 1;
        }
        QTest::qWait(300);
        nextFrame(app.window());
        server->holdAfter(held ? 1 : -1);
        const int requestsBefore = int(server->requestTimes().size());
        saved = 0;
        // Signing in as the sign-in screen does once the server has answered.
        TestSupport::wait(services.store().setToken(QStringLiteral("bench-token")));
        TestSupport::wait(services.store().setSession(*manager.user, *manager.fullName, manager.roles, QStringLiteral("bench-device")));
        services.sync().client().setToken(QStringLiteral("bench-token"));
        QEventLoop loop;
        QObject context;
        bool drawn = false;
        double drawnAt = -1;
        const double start = nowMs();
        services.signInCompleted();
        AsyncListController *controller = nullptr;
        while (!controller && nowMs() - start < 10'000) {
            if (QQuickItem *page = visibleNamed(app, QStringLiteral("arrivalScreen")))
                controller = qobject_cast<AsyncListController *>(page->property("controller").value<QObject *>());
            if (!controller)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        if (!controller || controller->hasResult()) {
            std::fprintf(stderr, "round %d: the first screen was not found in time\n", round + 1);
            return 1;
        }
        bool watching = false;
        QObject::connect(controller, &AsyncListController::changed, &context, [&] {
            if (!controller->hasResult() || watching)
                return;
            watching = true;
            QObject::connect(app.window(), &QQuickWindow::frameSwapped, &context, [&] {
                if (drawn)
                    return;
                drawnAt = nowMs();
                drawn = true;
                loop.quit();
            });
        });
        if (!runUntil(loop, drawn)) {
            std::fprintf(stderr, "round %d: the list was not drawn (error %d: %s; reading %d, result %d, requests %d)\n",
                         round + 1, int(controller->errorKind()), qPrintable(controller->errorMessage()),
                         int(controller->reading()), int(controller->hasResult()),
                         int(server->requestTimes().size()) - requestsBefore);
            return 1;
        }
        server->release();
        if (!waitFor([&] { return saved >= 4; }, 30'000)) {
            std::fprintf(stderr, "round %d: the background readings did not end\n", round + 1);
            return 1;
        }
        const QList<double> times = server->requestTimes().mid(requestsBefore);
        const double listTime = drawnAt - start;
        const double prefetchAt = times.size() > 1 ? times.at(1) - start : -1;
        std::printf("round %2d (%s): list drawn after %.1f ms; the first background reading asked at %.1f ms\n", round + 1,
                    held ? "held" : "free", listTime, prefetchAt);
        if (round < 2)
            continue;
        (held ? heldTimes : freeTimes).append(listTime);
        if (!held)
            prefetchStarts.append(prefetchAt);
        if (round % 2)
            ratios.append(freeTimes.last() / heldTimes.last());
    }
    std::printf("after a sign-in, the first screen's list drawn (target: with background readings <= 1.1x without):\n");
    printSpread("ratio with / without, per pair", ratios, "x");
    printSpread("with the background readings", freeTimes, "ms");
    printSpread("every other answer held back", heldTimes, "ms");
    printSpread("first background reading asked, after sign-in", prefetchStarts, "ms");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    setUpRendering();
    QGuiApplication application(argc, argv);
    const QByteArray mode = argc > 1 ? argv[1] : "";
    if (mode == "reload" || mode == "memory" || mode == "prefetch") {
        board = true;
        const int count = argc > 2 ? std::max(1, atoi(argv[2])) : mode == "memory" ? 1000 : 12;
        const int rows = argc > 3 ? std::max(1, atoi(argv[3])) : 2000;
        QTemporaryDir data;
        useOwnDataFolders(data);
        if (mode == "reload")
            return reloadBench(count, rows);
        if (mode == "memory")
            return memoryBench(count, rows, argc > 4 ? std::max(0, atoi(argv[4])) : 0);
        return prefetchBench(count, rows);
    }
    if (mode != "arrival" && mode != "board") {
        std::fprintf(stderr, "usage: reception_bench arrival|board [RUNS] [ROWS]\n"
                             "       reception_bench reload|prefetch [ROUNDS] [ROWS]\n"
                             "       reception_bench memory [RELOADS] [ROWS] [PAUSE_MS]\n");
        return 2;
    }
    board = mode == "board";
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 12;
    const int rows = argc > 3 ? std::max(1, atoi(argv[3])) : 2000;

    QTemporaryDir data;
    useOwnDataFolders(data);
    AnswerServer server(recordsAnswer(rows));
    const Screen screen = board ? Screen{QStringLiteral("Board"), QStringLiteral("boardScreen"), QStringLiteral("recordGrid"),
                                         QStringLiteral("wrenhaven.api.job_board"), bareGridQml}
                                : Screen{QStringLiteral("Arrival"), QStringLiteral("arrivalScreen"), QStringLiteral("recordList"),
                                         QStringLiteral("wrenhaven.garage_reception.arrival.queue"), bareListQml("customer")};
    AppHarness app;
    if (!startSignedIn(app, {server.url(), QStringLiteral("amelia@garage.test"), QStringLiteral("Amelia Hart"),
                             {QStringLiteral("Service Advisor")}}))
        return 1;
    goTo(app, screen.destination);
    if (!waitFor([&] { return visibleNamed(app, screen.viewName) != nullptr; })) {
        std::fprintf(stderr, "the list did not show\n");
        return 1;
    }
    std::printf("reception_bench %s: %d records, answer %.0f KiB, %d runs, window 900x1000, render loop basic\n",
                argv[1], rows, server.size() / 1024.0, runs);

    return compare(app, server, screen, runs, board ? "board / bare view" : "arrival queue / bare view") ? 0 : 1;
}
