// The arrival queue and the workshop board with 2,000 records: each screen (AsyncList
// with its real tiles) against a bare view of the same records with plain text
// delegates (a ListView for the queue, a GridView of the same cells for the board), in
// the same window and run. The method is that of list_bench: see there.
//
//   reception_bench arrival|board [RUNS] [ROWS]   (12 runs of 2000 records)
//
// Run it under scripts/headless-session.
#include "app/services.h"
#include "app_harness.h"
#include "core/storage/secure_store.h"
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

bool board = false;

// Visits or jobs with every field the tiles read, and the variety they draw.
QByteArray recordsAnswer(int rows)
{
    const QStringList statuses{QStringLiteral("In Progress"), QStringLiteral("Awaiting Approval"), QStringLiteral("Ready"),
                               QStringLiteral("Awaiting Parts"), QStringLiteral("Queued")};
    const QDateTime now = QDateTime::currentDateTime();
    QJsonArray list;
    for (int i = 0; i < rows; ++i) {
        const QString plate = QStringLiteral("WH%1 KXR").arg(i % 100, 2, 10, QLatin1Char('0'));
        if (board)
            list.append(QJsonObject{
                {QStringLiteral("name"), QStringLiteral("JOB-%1").arg(i, 5, 10, QLatin1Char('0'))},
                {QStringLiteral("plate_number"), plate},
                {QStringLiteral("customer"), QStringLiteral("Customer number %1 of the garage").arg(i)},
                {QStringLiteral("vehicle_model"), QStringLiteral("Ford Transit Custom 2.0 EcoBlue")},
                {QStringLiteral("status"), statuses.at(i % statuses.size())},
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
            Text { x: 16; y: 36; text: modelData.customer; font.pixelSize: 14; color: "#41474D" }
        }
    }
}
)";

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

QString screenName() { return board ? QStringLiteral("boardScreen") : QStringLiteral("arrivalScreen"); }
QString viewName() { return board ? QStringLiteral("recordGrid") : QStringLiteral("recordList"); }
QString destination() { return board ? QStringLiteral("Board") : QStringLiteral("Arrival"); }

// The screen made anew (away and back), its first load timed, then scrolled.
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
    goTo(app, destination());
    QQuickItem *screen = visibleNamed(app, screenName());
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
    QQuickItem *list = visibleNamed(app, viewName());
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
    QQuickItem *place = visibleNamed(app, viewName());
    if (!place)
        return false;
    QQmlEngine *engine = qmlEngine(place);
    QQmlComponent component(engine);
    component.setData(board ? bareGridQml : bareListQml, QUrl::fromLocalFile(QStringLiteral("/bench/BareList.qml")));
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
    const QString method = board ? QStringLiteral("wrenhaven.api.job_board") : QStringLiteral("wrenhaven.garage_reception.arrival.queue");
    QNetworkRequest request(QUrl(server.url() + QStringLiteral("/api/method/") + method));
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
    if (argc < 2 || (qstrcmp(argv[1], "arrival") != 0 && qstrcmp(argv[1], "board") != 0)) {
        std::fprintf(stderr, "usage: reception_bench arrival|board [RUNS] [ROWS]\n");
        return 2;
    }
    board = qstrcmp(argv[1], "board") == 0;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 12;
    const int rows = argc > 3 ? std::max(1, atoi(argv[3])) : 2000;
    clock_.start();

    QTemporaryDir data;
    useOwnDataFolders(data);
    AnswerServer server(recordsAnswer(rows));
    AppHarness::store({server.url(), QStringLiteral("amelia@garage.test"), QStringLiteral("Amelia Hart"),
                       {QStringLiteral("Service Advisor")}});
    {
        auto store = TestSupport::wait(SecureStore::open());
        TestSupport::wait(store->setToken(QStringLiteral("bench-token")));
    }
    AppHarness app;
    if (!app.start({900, 1000})) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    goTo(app, destination());
    if (!waitFor([&] { return visibleNamed(app, viewName()) != nullptr; })) {
        std::fprintf(stderr, "the list did not show\n");
        return 1;
    }
    std::printf("reception_bench %s: %d records, answer %.0f KiB, %d runs, window 900x1000, render loop basic\n",
                argv[1], rows, server.size() / 1024.0, runs);

    QNetworkAccessManager network;
    // One of each first, unmeasured: QML types, glyph caches and connections warm up.
    Run warm;
    if (!screenRun(app, server, warm) || !bareRun(app, server, network, warm)) {
        std::fprintf(stderr, "warm-up failed\n");
        return 1;
    }

    QList<double> drawRatio, medianRatio, p95Ratio, screenDraw, bareDraw, screenResult, bareResult, screenMedian,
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
    std::printf("%s / bare view, per run (target <= 1.5x):\n", board ? "board" : "arrival queue");
    printSpread("time to draw", drawRatio, "x");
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

    return 0;
}
