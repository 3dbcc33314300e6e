// The measuring shared by the list benchmarks (list_bench, reception_bench): a screen of
// the real program against a bare view of the same records, in the same window and run.
//
// The render loop is the basic one, so every frame is made on this thread and its end is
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
//
// Included by one source file per program.
#pragma once

#include "app_harness.h"
#include "core/storage/secure_store.h"
#include "shared/widgets/async_list_controller.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <QEventLoop>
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
#include <QThread>
#include <QTimer>
#include <QMutex>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstdio>
#include <functional>
#include <memory>

namespace DrawBench {

inline QElapsedTimer &clock()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer;
}

inline double nowMs() { return clock().nsecsElapsed() / 1e6; }

// The basic render loop, frames not held back by the swap interval. Before the
// application is made.
inline void setUpRendering()
{
    qputenv("QSG_RENDER_LOOP", "basic");
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
}

// Answers every request with a list and notes when the last byte went out. The answer
// can differ by method and change between requests; it can also hold back answers (see
// holdAfter) until released. Usable from another thread than its own: what it answers
// is set under a lock, and release() runs on its own thread.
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
    [[nodiscard]] qsizetype size() const { return body().size(); }
    [[nodiscard]] QByteArray body() const
    {
        QMutexLocker lock(&_mutex);
        return _body;
    }
    // What every method without an answer of its own is answered.
    void setBody(QByteArray body)
    {
        QMutexLocker lock(&_mutex);
        _body = std::move(body);
    }
    // The answer to one method ("wrenhaven.api.job_board").
    void setBody(const QString &method, QByteArray body)
    {
        QMutexLocker lock(&_mutex);
        _bodies.insert(method.toUtf8(), std::move(body));
    }
    // From now on, answers the next `count` requests and holds back the ones after them
    // until release(); -1: answers every request.
    void holdAfter(int count)
    {
        QMutexLocker lock(&_mutex);
        _answerBeforeHolding = count;
    }
    // Sends what was held back, and answers everything from now on. Thread-safe.
    void release()
    {
        QMetaObject::invokeMethod(this, [this] {
            QList<std::pair<QPointer<QTcpSocket>, QByteArray>> held;
            {
                QMutexLocker lock(&_mutex);
                _answerBeforeHolding = -1;
                held = std::exchange(_held, {});
            }
            for (const auto &[socket, reply] : held)
                if (socket)
                    _send(socket, reply);
        });
    }
    // When each request came in, from the first.
    [[nodiscard]] QList<double> requestTimes() const
    {
        QMutexLocker lock(&_mutex);
        return _requestTimes;
    }
    // Requests taken in so far, and when the last one came in.
    std::atomic<int> requests = 0;
    std::atomic<double> lastRequestAt = -1;
    std::atomic<double> sentAt = -1;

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
            // "POST /api/method/NAME HTTP/1.1"
            const QByteArray path = buffer.left(buffer.indexOf(' ', 5)).mid(5);
            const QByteArray method = path.mid(path.lastIndexOf('/') + 1);
            buffer.remove(0, headerEnd + 4 + length);
            ++requests;
            lastRequestAt = nowMs();
            {
                QMutexLocker lock(&_mutex);
                _requestTimes.append(lastRequestAt);
            }
            QByteArray reply;
            bool hold = false;
            {
                QMutexLocker lock(&_mutex);
                const QByteArray body = _bodies.value(method, _body);
                reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
                if (_answerBeforeHolding == 0) {
                    hold = true;
                    _held.append({QPointer<QTcpSocket>(socket), reply});
                } else if (_answerBeforeHolding > 0) {
                    --_answerBeforeHolding;
                }
            }
            if (!hold)
                _send(socket, reply);
        }
    }

    void _send(QTcpSocket *socket, const QByteArray &reply)
    {
        _left[socket] += reply.size();
        socket->write(reply);
    }

    QTcpServer _server;
    mutable QMutex _mutex;
    QByteArray _body;
    QHash<QByteArray, QByteArray> _bodies;
    int _answerBeforeHolding = -1;
    QList<std::pair<QPointer<QTcpSocket>, QByteArray>> _held;
    QList<double> _requestTimes;
    QHash<QTcpSocket *, QByteArray> _pending;
    QHash<QTcpSocket *, qint64> _left;
};

// An AnswerServer on a thread of its own, so that sending the answer takes nothing from
// the UI thread whose time is measured.
class ServerThread
{
public:
    explicit ServerThread(QByteArray body)
    {
        _thread.start();
        _context.moveToThread(&_thread);
        QMetaObject::invokeMethod(&_context, [&] { _server = std::make_unique<AnswerServer>(std::move(body)); },
                                  Qt::BlockingQueuedConnection);
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(&_context, [&] { _server.reset(); }, Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
    }
    AnswerServer &operator*() const { return *_server; }
    AnswerServer *operator->() const { return _server.get(); }

private:
    QThread _thread;
    QObject _context;
    std::unique_ptr<AnswerServer> _server;
};

// Processor time this thread has used, in ms: unlike wall time it does not grow while
// other processes have the cores.
inline double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Starts the program signed in as that user, in a 900x1000 window; false (said on
// stderr) when it did not start.
inline bool startSignedIn(AppHarness &app, const AppHarness::Stored &stored)
{
    AppHarness::store(stored);
    {
        auto store = TestSupport::wait(SecureStore::open());
        TestSupport::wait(store->setToken(QStringLiteral("bench-token")));
    }
    if (!app.start({900, 1000})) {
        std::fprintf(stderr, "the program did not start\n");
        return false;
    }
    return true;
}

// A bare ListView of 72 px rows with plain text delegates: the plate and the record's
// field of that name.
inline QByteArray bareListQml(const char *secondLine)
{
    return QByteArrayLiteral(R"(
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
            Text { x: 16; y: 36; text: modelData.SECOND; font.pixelSize: 14; color: "#41474D" }
        }
    }
}
)").replace("SECOND", secondLine);
}

// The screen under test and its bare counterpart.
struct Screen
{
    QString destination; // the navigation entry's label
    QString screenName;  // the screen's object name
    QString viewName;    // its ListView / GridView's object name
    QString method;      // what the bare fetch asks the server for
    QByteArray bareQml;  // a Rectangle with a `model` and a `list` (the view)
};

struct Run
{
    double draw = 0;     // answer sent -> list drawn
    double toResult = 0; // answer sent -> rows in the model
    double median = 0, p95 = 0;
};

inline double percentile(QList<double> values, double p)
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
inline std::pair<double, double> nextFrame(QQuickWindow *window)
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
inline QList<double> scroll(QQuickItem *list, QQuickWindow *window, int steps = 150, qreal step = 40)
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

inline QQuickItem *visibleNamed(const AppHarness &app, const QString &name)
{
    for (QQuickItem *item : AppHarness::findAll(app.window()->contentItem(), name))
        if (AppHarness::shown(item))
            return item;
    return nullptr;
}

inline void goTo(const AppHarness &app, const QString &label)
{
    for (QQuickItem *entry : AppHarness::findAll(app.window()->contentItem(), QStringLiteral("navigationEntry")))
        if (AppHarness::shown(entry) && entry->property("text").toString() == label)
            return app.click(entry);
}

inline bool waitFor(const std::function<bool()> &done, int ms = 10'000)
{
    return QTest::qWaitFor(done, ms);
}

// The screen made anew (away and back), its first load timed, then scrolled.
inline bool screenRun(AppHarness &app, AnswerServer &server, const Screen &screen, Run &run)
{
    goTo(app, QStringLiteral("Settings"));
    if (!waitFor([&] { return app.pageName() == QLatin1String("settingsScreen"); }))
        return false;
    QTest::qWait(100);
    server.sentAt = -1;
    double resultAt = -1, drawnAt = -1;
    QQuickWindow *window = app.window();
    QObject context;
    goTo(app, screen.destination);
    QQuickItem *page = visibleNamed(app, screen.screenName);
    auto *controller = page ? qobject_cast<AsyncListController *>(page->property("controller").value<QObject *>()) : nullptr;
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
    QQuickItem *list = visibleNamed(app, screen.viewName);
    if (!list || list->property("count").toInt() == 0)
        return false;
    const QList<double> frames = scroll(list, window);
    run.median = percentile(frames, 0.5);
    run.p95 = percentile(frames, 0.95);
    return true;
}

// The bare view over the same place, fed by a bare fetch of the same answer.
inline bool bareRun(AppHarness &app, AnswerServer &server, QNetworkAccessManager &network, const Screen &screen, Run &run)
{
    QQuickItem *place = visibleNamed(app, screen.viewName);
    if (!place)
        return false;
    QQmlEngine *engine = qmlEngine(place);
    QQmlComponent component(engine);
    component.setData(screen.bareQml, QUrl::fromLocalFile(QStringLiteral("/bench/BareList.qml")));
    std::unique_ptr<QQuickItem> bare(qobject_cast<QQuickItem *>(component.create()));
    if (!bare) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return false;
    }
    QQuickWindow *window = app.window();
    bare->setParentItem(window->contentItem());
    bare->setPosition(place->mapToScene({}));
    bare->setSize(place->size());
    bare->setZ(1000);
    nextFrame(window);

    server.sentAt = -1;
    double drawnAt = -1, resultAt = -1;
    QObject context;
    QNetworkRequest request(QUrl(server.url() + QStringLiteral("/api/method/") + screen.method));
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

inline void printSpread(const char *what, QList<double> values, const char *unit)
{
    std::sort(values.begin(), values.end());
    std::printf("  %-44s min %7.2f  median %7.2f  max %7.2f %s\n", what, values.first(), percentile(values, 0.5),
                values.last(), unit);
}

// One warm-up of each, then RUNS of each, alternating which goes first; prints every
// run, then the ratios screen / bare per run and the absolute figures. False when a run
// failed (said on stderr).
inline bool compare(AppHarness &app, AnswerServer &server, const Screen &screen, int runs, const char *title)
{
    QNetworkAccessManager network;
    // Unmeasured: QML types, glyph caches and connections warm up.
    Run warm;
    if (!screenRun(app, server, screen, warm) || !bareRun(app, server, network, screen, warm)) {
        std::fprintf(stderr, "warm-up failed\n");
        return false;
    }

    QList<double> drawRatio, listRatio, medianRatio, p95Ratio, screenDraw, bareDraw, screenResult, bareResult, screenMedian,
        bareMedian, screenP95, bareP95;
    for (int i = 0; i < runs; ++i) {
        Run mine, bare;
        // Alternating which goes first, so neither always follows the other.
        const bool ok = i % 2 ? (bareRun(app, server, network, screen, bare) && screenRun(app, server, screen, mine))
                              : (screenRun(app, server, screen, mine) && bareRun(app, server, network, screen, bare));
        if (!ok) {
            std::fprintf(stderr, "run %d failed\n", i + 1);
            return false;
        }
        std::printf("run %2d: draw %.1f / %.1f ms (rows in model %.1f / %.1f), frame median %.2f / %.2f, p95 %.2f / %.2f ms\n",
                    i + 1, mine.draw, bare.draw, mine.toResult, bare.toResult, mine.median, bare.median, mine.p95,
                    bare.p95);
        drawRatio.append(mine.draw / bare.draw);
        listRatio.append((mine.draw - mine.toResult) / (bare.draw - bare.toResult));
        medianRatio.append(mine.median / bare.median);
        p95Ratio.append(mine.p95 / bare.p95);
        screenDraw.append(mine.draw);
        bareDraw.append(bare.draw);
        screenResult.append(mine.toResult);
        bareResult.append(bare.toResult);
        screenMedian.append(mine.median);
        bareMedian.append(bare.median);
        screenP95.append(mine.p95);
        bareP95.append(bare.p95);
    }
    std::printf("%s, per run (target <= 1.5x):\n", title);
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
    return true;
}

} // namespace DrawBench
