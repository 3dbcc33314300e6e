// A 2,000-row list: the driver's screen (AsyncList with its placeholder rows) against a
// bare ListView of the same rows with plain text delegates, in the same window and run.
//
//   list_bench [RUNS] [ROWS]   (12 runs of 2000 rows)
//
// Last, what an icon costs: 300 of them made and drawn, the font glyph against the
// former Shape-and-layer drawing.
//
// Run it under scripts/headless-session (Xvfb, a Secret Service for start-up). The
// render loop is the basic one, so every frame is made on this thread and its end is
// the window's frameSwapped.
//
// Time to draw: from the moment an in-process server has handed the last byte of the
// answer to the kernel, to the first frameSwapped after the list has its rows. The
// screen's figure includes the sync engine's read (the answer stored in the read cache,
// then parsed); the bare list's fetch is one QNetworkAccessManager call, fromJson and
// toVariantList. Both ask the same server for the same bytes.
//
// Frame time while scrolling: the list is moved 40 px at a time from its top, one frame
// a step; a frame's time is the time setting contentY took (the list makes the rows
// that come into view) plus the frame's own, from the window's UpdateRequest to its
// frameSwapped (polish, sync, render, swap), leaving out the wait for the platform's
// update timer. 150 steps a run; median and 95th percentile per run.
#include "app/services.h"
#include "app_harness.h"
#include "core/storage/secure_store.h"
#include "data/db/read_cache.h"
#include "shared/widgets/list_parse.h"
#include "shared/widgets/async_list_controller.h"
#include "support/wait.h"
#include "ui_environment.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSurfaceFormat>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

QElapsedTimer clock_;
double nowMs() { return clock_.nsecsElapsed() / 1e6; }

QByteArray runsAnswer(int rows)
{
    QJsonArray list;
    for (int i = 0; i < rows; ++i) {
        list.append(QJsonObject{
            {QStringLiteral("name"), QStringLiteral("MOV-2024-%1").arg(i, 5, 10, QLatin1Char('0'))},
            {QStringLiteral("plate_number"), QStringLiteral("WH%1 KXR").arg(i % 100, 2, 10, QLatin1Char('0'))},
            {QStringLiteral("movement_type"), i % 2 ? QStringLiteral("Delivery") : QStringLiteral("Collection")},
            {QStringLiteral("status"), QStringLiteral("Scheduled")},
            {QStringLiteral("customer_name"), QStringLiteral("Customer number %1 of the garage").arg(i)},
            {QStringLiteral("customer"), QStringLiteral("CUST-%1").arg(i)},
            {QStringLiteral("address"), QStringLiteral("%1 Harbour Road, Unit %2, Wrenhaven Industrial Estate, WH%3 4QT").arg(i).arg(i % 40).arg(i % 9)},
            {QStringLiteral("scheduled_from"), QStringLiteral("2024-05-14 08:30:00")},
            {QStringLiteral("scheduled_to"), QStringLiteral("2024-05-14 10:30:00")},
            {QStringLiteral("vehicle_model"), QStringLiteral("Ford Transit Custom 2.0 EcoBlue")},
            {QStringLiteral("notes"), QStringLiteral("Keys with reception. Call the customer twenty minutes before arriving; gate code 4471.")},
        });
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("message"), list}}).toJson(QJsonDocument::Compact);
}

// Answers every request with the same list and notes when the last byte went out.
class AnswerServer : public QObject
{
public:
    explicit AnswerServer(QByteArray body)
        : _body(std::move(body))
    {
        _server.listen(QHostAddress::LocalHost, 0);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
                connect(socket, &QTcpSocket::bytesWritten, this, [this, socket](qint64 n) {
                    qint64 &left = _left[socket];
                    left -= n;
                    if (left == 0)
                        sentAt = nowMs();
                });
            }
        });
    }

    [[nodiscard]] QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }
    [[nodiscard]] qsizetype size() const { return _body.size(); }
    [[nodiscard]] const QByteArray &body() const { return _body; }
    double sentAt = -1;

private:
    void _read(QTcpSocket *socket)
    {
        QByteArray &buffer = _pending[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            const QByteArray head = buffer.left(headerEnd).toLower();
            const qsizetype at = head.indexOf("content-length:");
            const qsizetype length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\n', at) - at - 15).trimmed().toLongLong();
            if (buffer.size() < headerEnd + 4 + length)
                return;
            buffer.remove(0, headerEnd + 4 + length);
            const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                     + QByteArray::number(_body.size()) + "\r\n\r\n" + _body;
            _left[socket] += reply.size();
            socket->write(reply);
        }
    }

    QTcpServer _server;
    QByteArray _body;
    QHash<QTcpSocket *, QByteArray> _pending;
    QHash<QTcpSocket *, qint64> _left;
};

const char *bareListQml = R"(
import QtQuick
Rectangle {
    property alias model: list.model
    property alias list: list
    color: "white"
    ListView {
        id: list
        anchors.fill: parent
        clip: true
        delegate: Item {
            required property var modelData
            width: ListView.view.width
            height: 72
            Text { x: 16; y: 12; text: modelData.plate_number; font.pixelSize: 16; font.weight: Font.DemiBold }
            Text { x: 16; y: 36; text: modelData.customer_name; font.pixelSize: 14; color: "#41474D" }
        }
    }
}
)";

// The icon as it was drawn before the icon font: Shape paths through a multisampled
// layer per icon (the lorry's path), against today's GarageIcon, 300 of each.
const char *iconsQml = R"(
import QtQuick
import QtQuick.Shapes
import Wrenhaven
Grid {
    property bool glyphs: true
    columns: 20
    Repeater {
        model: 300
        Loader { sourceComponent: glyphs ? glyph : shape }
    }
    Component { id: glyph; GarageIcon { name: "lorry"; size: 24; color: "#41474D" } }
    Component {
        id: shape
        Item {
            width: 24; height: 24
            Item {
                anchors.fill: parent
                layer.enabled: true
                layer.samples: 4
                layer.smooth: true
                Shape {
                    width: 24; height: 24
                    ShapePath {
                        strokeColor: "#41474D"; strokeWidth: 1.8; fillColor: "transparent"
                        capStyle: ShapePath.RoundCap; joinStyle: ShapePath.RoundJoin
                        PathSvg { path: "M5 17.5H3.5a.5 .5 0 0 1-.5-.5V6.5a.5 .5 0 0 1 .5-.5H14v11.5 M9 17.5h6.5 M14 9.5h4.2l2.8 3.8v3.7a.5 .5 0 0 1-.5 .5h-1 M5 17.5a2 2 0 1 0 4 0a2 2 0 1 0-4 0z M15.5 17.5a2 2 0 1 0 4 0a2 2 0 1 0-4 0z" }
                    }
                }
            }
        }
    }
}
)";

// Makes 300 icons of one kind over the window and times it to their first frame.
double iconsDrawn(QQuickWindow *window, QQmlEngine *engine, bool glyphs)
{
    QQmlComponent component(engine);
    component.setData(iconsQml, QUrl::fromLocalFile(QStringLiteral("/bench/Icons.qml")));
    const double start = nowMs();
    std::unique_ptr<QQuickItem> icons(qobject_cast<QQuickItem *>(component.createWithInitialProperties({{QStringLiteral("glyphs"), glyphs}})));
    if (!icons) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return -1;
    }
    icons->setParentItem(window->contentItem());
    icons->setZ(1000);
    double swapped = -1;
    QObject context;
    QObject::connect(window, &QQuickWindow::frameSwapped, &context, [&] {
        if (swapped < 0)
            swapped = nowMs();
    });
    window->update();
    QTest::qWaitFor([&] { return swapped >= 0; }, 10'000);
    icons.reset();
    QTest::qWait(50);
    return swapped - start;
}

struct Run
{
    double draw = 0;     // answer sent -> list drawn
    double toResult = 0; // answer sent -> rows in the model
    double median = 0, p95 = 0;
};

double percentile(QList<double> values, double p)
{
    std::sort(values.begin(), values.end());
    if (values.isEmpty())
        return 0;
    const qsizetype index = std::min<qsizetype>(values.size() - 1, qsizetype(p * (values.size() - 1) + 0.5));
    return values.at(index);
}

// Notes when the window starts making a frame: the basic render loop makes it while
// handling the window's UpdateRequest, so what comes before (waiting for the platform's
// update timer) is not the frame's cost.
class FrameStart : public QObject
{
public:
    double at = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            at = nowMs();
        return false;
    }
};

// Waits for the window's next frame; when it started (UpdateRequest) and was swapped.
std::pair<double, double> nextFrame(QQuickWindow *window)
{
    FrameStart start;
    window->installEventFilter(&start);
    QEventLoop loop;
    double swapped = -1;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        swapped = nowMs();
        loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    window->update();
    loop.exec();
    QObject::disconnect(connection);
    window->removeEventFilter(&start);
    return {start.at, swapped};
}

// Moves the list down step by step, a frame each. A frame's time is what setting
// contentY took (the list makes the rows coming into view there) plus the frame itself,
// from its UpdateRequest to its frameSwapped (polish, sync, render, swap).
QList<double> scroll(QQuickItem *list, QQuickWindow *window, int steps = 150, qreal step = 40)
{
    QList<double> frames;
    list->setProperty("contentY", 0);
    nextFrame(window);
    for (int i = 1; i <= steps; ++i) {
        const double before = nowMs();
        list->setProperty("contentY", i * step);
        const double moved = nowMs();
        const auto [started, swapped] = nextFrame(window);
        frames.append((moved - before) + (swapped - started));
    }
    return frames;
}

QQuickItem *visibleNamed(const AppHarness &app, const QString &name)
{
    for (QQuickItem *item : AppHarness::findAll(app.window()->contentItem(), name))
        if (AppHarness::shown(item))
            return item;
    return nullptr;
}

void goTo(const AppHarness &app, const QString &label)
{
    for (QQuickItem *entry : AppHarness::findAll(app.window()->contentItem(), QStringLiteral("navigationEntry")))
        if (AppHarness::shown(entry) && entry->property("text").toString() == label)
            return app.click(entry);
}

bool waitFor(const std::function<bool()> &done, int ms = 10'000)
{
    return QTest::qWaitFor(done, ms);
}

// The driver's screen made anew (away and back), its first load timed, then scrolled.
bool screenRun(AppHarness &app, AnswerServer &server, Run &run)
{
    goTo(app, QStringLiteral("Settings"));
    if (!waitFor([&] { return app.pageName() == QLatin1String("settingsScreen"); }))
        return false;
    QTest::qWait(100);
    server.sentAt = -1;
    double resultAt = -1, drawnAt = -1;
    QQuickWindow *window = app.window();
    QObject context;
    goTo(app, QStringLiteral("My runs"));
    QQuickItem *screen = visibleNamed(app, QStringLiteral("driverScreen"));
    auto *controller = screen ? qobject_cast<AsyncListController *>(screen->property("controller").value<QObject *>()) : nullptr;
    if (!controller)
        return false;
    QObject::connect(controller, &AsyncListController::changed, &context, [&] {
        if (resultAt < 0 && controller->hasResult()) {
            resultAt = nowMs();
            QObject::connect(window, &QQuickWindow::frameSwapped, &context, [&] {
                if (drawnAt < 0)
                    drawnAt = nowMs();
            });
        }
    });
    if (!waitFor([&] { return drawnAt >= 0; }))
        return false;
    run.draw = drawnAt - server.sentAt;
    run.toResult = resultAt - server.sentAt;
    QQuickItem *list = visibleNamed(app, QStringLiteral("recordList"));
    if (!list || list->property("count").toInt() == 0)
        return false;
    const QList<double> frames = scroll(list, window);
    run.median = percentile(frames, 0.5);
    run.p95 = percentile(frames, 0.95);
    return true;
}

// The bare list over the same place, fed by a bare fetch of the same answer.
bool bareRun(AppHarness &app, AnswerServer &server, QNetworkAccessManager &network, Run &run)
{
    QQuickItem *place = visibleNamed(app, QStringLiteral("recordList"));
    if (!place)
        return false;
    QQmlEngine *engine = qmlEngine(place);
    QQmlComponent component(engine);
    component.setData(bareListQml, QUrl::fromLocalFile(QStringLiteral("/bench/BareList.qml")));
    std::unique_ptr<QQuickItem> bare(qobject_cast<QQuickItem *>(component.create()));
    if (!bare) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return false;
    }
    QQuickWindow *window = app.window();
    bare->setParentItem(window->contentItem());
    const QPointF at = place->mapToScene({});
    bare->setPosition(at);
    bare->setSize(place->size());
    bare->setZ(1000);
    nextFrame(window);

    server.sentAt = -1;
    double drawnAt = -1, resultAt = -1;
    QObject context;
    QNetworkRequest request(QUrl(server.url() + QStringLiteral("/api/method/wrenhaven.garage_reception.movements.my_runs")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = network.post(request, QByteArray("{}"));
    QObject::connect(reply, &QNetworkReply::finished, &context, [&] {
        const QVariantList rows = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("message")).toArray().toVariantList();
        reply->deleteLater();
        bare->setProperty("model", rows);
        resultAt = nowMs();
        QObject::connect(window, &QQuickWindow::frameSwapped, &context, [&] {
            if (drawnAt < 0)
                drawnAt = nowMs();
        });
        window->update();
    });
    if (!waitFor([&] { return drawnAt >= 0; }))
        return false;
    run.draw = drawnAt - server.sentAt;
    run.toResult = resultAt - server.sentAt;
    QQuickItem *list = bare->property("list").value<QQuickItem *>();
    const QList<double> frames = scroll(list, window);
    run.median = percentile(frames, 0.5);
    run.p95 = percentile(frames, 0.95);
    bare.reset();
    nextFrame(window);
    return true;
}

void printSpread(const char *what, QList<double> values, const char *unit)
{
    std::sort(values.begin(), values.end());
    std::printf("  %-44s min %7.2f  median %7.2f  max %7.2f %s\n", what, values.first(), percentile(values, 0.5),
                values.last(), unit);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QSG_RENDER_LOOP", "basic");
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    QGuiApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 12;
    const int rows = argc > 2 ? std::max(1, atoi(argv[2])) : 2000;
    clock_.start();

    QTemporaryDir data;
    useOwnDataFolders(data);
    AnswerServer server(runsAnswer(rows));
    AppHarness::store({server.url(), QStringLiteral("driver@garage.test"), QStringLiteral("Dan Driver"), {QStringLiteral("Driver")}});
    {
        auto store = TestSupport::wait(SecureStore::open());
        TestSupport::wait(store->setToken(QStringLiteral("bench-token")));
    }
    AppHarness app;
    if (!app.start({900, 1000})) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    if (!waitFor([&] { return visibleNamed(app, QStringLiteral("recordList")) != nullptr; })) {
        std::fprintf(stderr, "the list did not show\n");
        return 1;
    }
    std::printf("list_bench: %d rows, answer %.0f KiB, %d runs, window 900x1000, render loop basic\n", rows,
                server.size() / 1024.0, runs);

    QNetworkAccessManager network;
    // One of each first, unmeasured: QML types, glyph caches and connections warm up.
    Run warm;
    if (!screenRun(app, server, warm) || !bareRun(app, server, network, warm)) {
        std::fprintf(stderr, "warm-up failed\n");
        return 1;
    }

    QList<double> drawRatio, listRatio, medianRatio, p95Ratio, screenDraw, bareDraw, screenResult, bareResult, screenMedian,
        bareMedian, screenP95, bareP95;
    for (int i = 0; i < runs; ++i) {
        Run screen, bare;
        // Alternating which goes first, so neither always follows the other.
        const bool ok = i % 2 ? (bareRun(app, server, network, bare) && screenRun(app, server, screen))
                              : (screenRun(app, server, screen) && bareRun(app, server, network, bare));
        if (!ok) {
            std::fprintf(stderr, "run %d failed\n", i + 1);
            return 1;
        }
        std::printf("run %2d: draw %.1f / %.1f ms (rows in model %.1f / %.1f), frame median %.2f / %.2f, p95 %.2f / %.2f ms\n",
                    i + 1, screen.draw, bare.draw, screen.toResult, bare.toResult, screen.median, bare.median,
                    screen.p95, bare.p95);
        drawRatio.append(screen.draw / bare.draw);
        listRatio.append((screen.draw - screen.toResult) / (bare.draw - bare.toResult));
        medianRatio.append(screen.median / bare.median);
        p95Ratio.append(screen.p95 / bare.p95);
        screenDraw.append(screen.draw);
        bareDraw.append(bare.draw);
        screenResult.append(screen.toResult);
        bareResult.append(bare.toResult);
        screenMedian.append(screen.median);
        bareMedian.append(bare.median);
        screenP95.append(screen.p95);
        bareP95.append(bare.p95);
    }
    std::printf("AsyncList / bare ListView, per run (target <= 1.5x):\n");
    printSpread("time to draw", drawRatio, "x");
    printSpread("  its last part: rows in the model -> drawn", listRatio, "x");
    printSpread("median frame time while scrolling", medianRatio, "x");
    printSpread("95th percentile frame time while scrolling", p95Ratio, "x");
    std::printf("absolute:\n");
    printSpread("AsyncList: answer sent -> drawn", screenDraw, "ms");
    printSpread("  of which answer sent -> rows in the model", screenResult, "ms");
    printSpread("bare: answer sent -> drawn", bareDraw, "ms");
    printSpread("  of which answer sent -> rows in the model", bareResult, "ms");
    printSpread("AsyncList: median frame", screenMedian, "ms");
    printSpread("bare: median frame", bareMedian, "ms");
    printSpread("AsyncList: p95 frame", screenP95, "ms");
    printSpread("bare: p95 frame", bareP95, "ms");

    // Where the screen's extra time before its rows goes: the steps of a read on the
    // same answer, each alone, five times.
    const auto medianOf = [](const std::function<void()> &step) {
        QList<double> times;
        for (int i = 0; i < 5; ++i) {
            const double start = nowMs();
            step();
            times.append(nowMs() - start);
        }
        return percentile(times, 0.5);
    };
    const QJsonValue message = QJsonDocument::fromJson(server.body()).object().value(QStringLiteral("message"));
    ReadCache cache(app.services().db());
    std::printf("steps of a read of this answer, alone (median of 5):\n");
    std::printf("  %-44s %7.2f ms\n", "fromJson of the answer",
                medianOf([&] { (void)QJsonDocument::fromJson(server.body()); }));
    // As the engine stores it: the answer's own text, as the client hands it over.
    const QByteArray messageText = QJsonDocument(message.toArray()).toJson(QJsonDocument::Compact);
    std::printf("  %-44s %7.2f ms\n", "ReadCache::putText of the answer",
                medianOf([&] { cache.putText(QStringLiteral("bench.answer"), messageText); }));
    std::printf("  %-44s %7.2f ms\n", "ListParse::driverRuns (records as maps)",
                medianOf([&] { (void)ListParse::driverRuns(message); }));
    std::printf("  %-44s %7.2f ms\n", "bare toArray().toVariantList()",
                medianOf([&] { (void)message.toArray().toVariantList(); }));

    // What an icon costs: 300 made and drawn, glyph against the former shape, alternating.
    QQmlEngine *engine = qmlEngine(visibleNamed(app, QStringLiteral("recordList")));
    QList<double> glyphTimes, shapeTimes;
    iconsDrawn(app.window(), engine, true);
    iconsDrawn(app.window(), engine, false);
    for (int i = 0; i < 7; ++i) {
        glyphTimes.append(iconsDrawn(app.window(), engine, true));
        shapeTimes.append(iconsDrawn(app.window(), engine, false));
    }
    std::printf("300 icons made and drawn (7 times each):\n");
    printSpread("font glyph (GarageIcon)", glyphTimes, "ms");
    printSpread("Shape paths in a multisampled layer", shapeTimes, "ms");
    return 0;
}
