// Start-up: the program against a bare Qt Quick Controls (Material) window with one
// label, each started as a process of its own, alternately, on Xvfb (xcb) and offscreen.
//
//   scripts/headless-session build/bench/startup_bench [RUNS]    (10 pairs a platform)
//
// Time to first frame: the driver reads CLOCK_MONOTONIC just before it starts a process;
// the process connects to its window's frameSwapped and prints CLOCK_MONOTONIC at the
// first one. The program's figure is taken at its first frame (the window in its opening
// state) and again at the first frame that shows the sign-in screen; the bare window
// has one. The program runs exactly as main() does (the same calls as bootstrap()),
// with the Secret Service of the session and a database made by an uncounted first run.
//
// Memory: 2 s after the first frame that shows the sign-in screen (the bare window: its
// first frame), Pss and Rss from /proc/self/smaps_rollup.
#include "app/bootstrap.h"
#include "core/config/env.h"
#include "core/runtime/guard.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <optional>

namespace {

qint64 monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void print(const char *name, qint64 value)
{
    std::printf("%s %lld\n", name, static_cast<long long>(value));
    std::fflush(stdout);
}

// Pss and Rss in kB of this process.
void printMemory()
{
    QFile file(QStringLiteral("/proc/self/smaps_rollup"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const auto parts = line.simplified().split(' ');
        if (parts.size() >= 2 && (parts[0] == "Pss:" || parts[0] == "Rss:"))
            print(parts[0] == "Pss:" ? "pss-kb" : "rss-kb", parts[1].toLongLong());
    }
}

// Prints the first frame, and calls `whenShown` on the GUI thread after each frame until
// it answers true; then measures the memory after 2 s and quits.
void watchFrames(QQuickWindow *window, std::function<bool()> whenShown, const char *shownName)
{
    auto first = std::make_shared<std::atomic<bool>>(true);
    auto done = std::make_shared<bool>(false);
    // frameSwapped may come from the render thread: stamp it there, judge it here.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [=] {
        const qint64 at = monotonicNs();
        if (first->exchange(false))
            print("first-frame-ns", at);
        QMetaObject::invokeMethod(window, [=] {
            if (*done || !whenShown())
                return;
            *done = true;
            print(shownName, at);
            QTimer::singleShot(2000, window, [] {
                printMemory();
                QCoreApplication::quit();
            });
        }, Qt::QueuedConnection);
    }, Qt::DirectConnection);
}

int runProgram(int argc, char *argv[])
{
    // As bootstrap() does, with the first window watched.
    QGuiApplication app(argc, argv);
    configureApplication();
    Env::setCurrent(Env::prod);
    Startup startup;
    Guard::run(startup.start());
    auto *window = qobject_cast<QQuickWindow *>(startup.engine()->rootObjects().value(0));
    if (!window)
        return 2;
    watchFrames(window, [&startup] {
        if (startup.state() == Startup::State::failed) {
            std::printf("failed %s\n", qPrintable(startup.failureText()));
            QCoreApplication::exit(3);
            return false;
        }
        auto *root = startup.engine()->rootObjects().value(0);
        return root && root->findChild<QQuickItem *>(QStringLiteral("loginScreen"));
    }, "sign-in-frame-ns");
    return app.exec();
}

int runBare(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(
        import QtQuick
        import QtQuick.Controls
        ApplicationWindow {
            visible: true; width: 1100; height: 760
            Label { anchors.centerIn: parent; text: "Wrenhaven" }
        })");
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 2;
    watchFrames(window, [] { return true; }, "sign-in-frame-ns");
    return app.exec();
}

struct Run
{
    double firstMs = 0;
    double shownMs = 0;
    qint64 pssKb = 0;
    qint64 rssKb = 0;
};

std::optional<Run> runChild(const QString &mode, const QString &platform)
{
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qint64 started = monotonicNs();
    child.start(QCoreApplication::applicationFilePath(), {mode});
    if (!child.waitForFinished(60'000) || child.exitCode() != 0) {
        std::fprintf(stderr, "%s on %s: exit %d %s\n", qPrintable(mode), qPrintable(platform), child.exitCode(),
                     child.readAllStandardOutput().constData());
        return std::nullopt;
    }
    Run run;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const auto parts = line.split(' ');
        if (parts.size() != 2)
            continue;
        const qint64 value = parts[1].toLongLong();
        if (parts[0] == "first-frame-ns")
            run.firstMs = (value - started) / 1e6;
        else if (parts[0] == "sign-in-frame-ns")
            run.shownMs = (value - started) / 1e6;
        else if (parts[0] == "pss-kb")
            run.pssKb = value;
        else if (parts[0] == "rss-kb")
            run.rssKb = value;
    }
    return run;
}

QString spread(QList<double> values, int decimals)
{
    std::sort(values.begin(), values.end());
    const int n = int(values.size());
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return QStringLiteral("%1 / %2 / %3")
        .arg(values.first(), 0, 'f', decimals)
        .arg(median, 0, 'f', decimals)
        .arg(values.last(), 0, 'f', decimals);
}

int drive(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10;
    // The first start makes the key and the database; every later one opens them.
    if (!runChild(QStringLiteral("--program"), QStringLiteral("offscreen")))
        return 1;
    for (const QString &platform : {QStringLiteral("xcb"), QStringLiteral("offscreen")}) {
        QList<double> firstRatio, shownRatio, pssRatio, rssRatio, programFirst, bareFirst, programShown;
        QList<double> programPss, barePss, programRss, bareRss;
        for (int i = 0; i < runs; ++i) {
            // Alternate which goes first, so neither always meets the warmer caches.
            std::optional<Run> program, bare;
            if (i % 2) {
                bare = runChild(QStringLiteral("--bare"), platform);
                program = runChild(QStringLiteral("--program"), platform);
            } else {
                program = runChild(QStringLiteral("--program"), platform);
                bare = runChild(QStringLiteral("--bare"), platform);
            }
            if (!program || !bare)
                return 1;
            programFirst << program->firstMs;
            programShown << program->shownMs;
            bareFirst << bare->firstMs;
            firstRatio << program->firstMs / bare->firstMs;
            shownRatio << program->shownMs / bare->firstMs;
            programPss << program->pssKb / 1024.0;
            barePss << bare->pssKb / 1024.0;
            programRss << program->rssKb / 1024.0;
            bareRss << bare->rssKb / 1024.0;
            pssRatio << double(program->pssKb) / bare->pssKb;
            rssRatio << double(program->rssKb) / bare->rssKb;
        }
        std::printf("%s, %d pairs (min / median / max)\n", qPrintable(platform), runs);
        std::printf("  first frame, program        %s ms\n", qPrintable(spread(programFirst, 0)));
        std::printf("  first frame, bare window    %s ms\n", qPrintable(spread(bareFirst, 0)));
        std::printf("  ratio, first frame          %s x\n", qPrintable(spread(firstRatio, 2)));
        std::printf("  sign-in screen drawn        %s ms\n", qPrintable(spread(programShown, 0)));
        std::printf("  ratio, sign-in / bare first %s x\n", qPrintable(spread(shownRatio, 2)));
        std::printf("  Pss program / bare          %s MiB / %s MiB, ratio %s x\n", qPrintable(spread(programPss, 1)),
                    qPrintable(spread(barePss, 1)), qPrintable(spread(pssRatio, 2)));
        std::printf("  Rss program / bare          %s MiB / %s MiB, ratio %s x\n", qPrintable(spread(programRss, 1)),
                    qPrintable(spread(bareRss, 1)), qPrintable(spread(rssRatio, 2)));
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "--program")
        return runProgram(argc, argv);
    if (mode == "--bare")
        return runBare(argc, argv);
    return drive(argc, argv);
}
