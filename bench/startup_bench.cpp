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
// first frame), Pss and Rss from /proc/self/smaps_rollup. Then the same again signed in:
// the advisor signs in once against the demo server, and every later start opens on the
// shell with the arrival queue, measured 2 s after its first frame with the screen made.
//
// For finding where the memory goes: STARTUP_BENCH_SMAPS=prefix writes every mapping to
// prefix.{sign-in,shell,bare}.{xcb,offscreen} at that moment; STARTUP_BENCH_HARD_EXIT=1 ends the process right after, with all still
// allocated, for a heap profiler (heaptrack) to list as leaked.
#include "app/bootstrap.h"
#include "core/config/env.h"
#include "core/runtime/guard.h"
#include "spread.h"
#include "support/demo_server.h"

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
#include <cstdlib>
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
void printMemory(const QString &label)
{
    // For finding where the memory goes: every mapping, to a file named by the caller.
    const QString prefix = qEnvironmentVariable("STARTUP_BENCH_SMAPS");
    if (!prefix.isEmpty()) {
        const QString dump = prefix + QLatin1Char('.') + label + QLatin1Char('.') + QGuiApplication::platformName();
        QFile smaps(QStringLiteral("/proc/self/smaps"));
        QFile out(dump);
        if (smaps.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly))
            out.write(smaps.readAll());
    }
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
void watchFrames(QQuickWindow *window, std::function<QString()> whenShown, const char *shownName)
{
    auto first = std::make_shared<std::atomic<bool>>(true);
    auto done = std::make_shared<bool>(false);
    // frameSwapped may come from the render thread: stamp it there, judge it here.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [=] {
        const qint64 at = monotonicNs();
        if (first->exchange(false))
            print("first-frame-ns", at);
        QMetaObject::invokeMethod(window, [=] {
            if (*done)
                return;
            const QString shown = whenShown();
            if (shown.isEmpty())
                return;
            *done = true;
            print(shownName, at);
            QTimer::singleShot(2000, window, [shown] {
                printMemory(shown);
                // Ends with everything still allocated, for a heap profiler to list.
                if (qEnvironmentVariableIsSet("STARTUP_BENCH_HARD_EXIT")) {
                    std::fflush(stdout);
                    std::_Exit(0);
                }
                QCoreApplication::quit();
            });
        }, Qt::QueuedConnection);
    }, Qt::DirectConnection);
}

// What the program's window shows: its sign-in screen, or the shell with its first
// screen made (a device that stays signed in opens there).
enum class Face { none, signIn, shell };

Face faceOf(Startup &startup)
{
    auto *root = startup.engine()->rootObjects().value(0);
    if (!root)
        return Face::none;
    if (root->findChild<QQuickItem *>(QStringLiteral("loginScreen")))
        return Face::signIn;
    auto *page = root->findChild<QQuickItem *>(QStringLiteral("destinationPage"));
    return page && page->property("item").value<QObject *>() ? Face::shell : Face::none;
}

// Runs as bootstrap() does, with the first window watched. With `signInTo`, signs the
// advisor in at that server once the sign-in screen shows, and ends when the shell does.
int runProgram(int argc, char *argv[], const QString &signInTo = {})
{
    QGuiApplication app(argc, argv);
    configureApplication();
    Env::setCurrent(Env::prod);
    Startup startup;
    Guard::run(startup.start());
    auto *window = qobject_cast<QQuickWindow *>(startup.engine()->rootObjects().value(0));
    if (!window)
        return 2;
    if (!signInTo.isEmpty()) {
        auto *poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, &app, [&startup, signInTo, submitted = false]() mutable {
            const Face face = startup.state() == Startup::State::running ? faceOf(startup) : Face::none;
            if (face == Face::signIn && !submitted) {
                auto *controller = startup.engine()->rootObjects().value(0)->findChild<QObject *>(QStringLiteral("loginController"));
                submitted = controller && QMetaObject::invokeMethod(
                    controller, "submit", Q_ARG(QString, QStringLiteral("advisor@wrenhaven.demo")),
                    Q_ARG(QString, QStringLiteral("advisor-demo")), Q_ARG(QString, QStringLiteral("Bench tablet")),
                    Q_ARG(QString, signInTo));
            } else if (face == Face::shell) {
                QCoreApplication::quit();
            }
        });
        poll->start(50);
        return app.exec();
    }
    watchFrames(window, [&startup] {
        if (startup.state() == Startup::State::failed) {
            std::printf("failed %s\n", qPrintable(startup.failureText()));
            QCoreApplication::exit(3);
            return QString();
        }
        switch (faceOf(startup)) {
        case Face::signIn:
            return QStringLiteral("sign-in");
        case Face::shell:
            return QStringLiteral("shell");
        case Face::none:
            break;
        }
        return QString();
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
    watchFrames(window, [] { return QStringLiteral("bare"); }, "sign-in-frame-ns");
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

// Runs `runs` pairs of the program and the bare window on one platform and prints them.
bool comparePairs(const char *what, const QString &platform, int runs)
{
    QList<double> firstRatio, shownRatio, pssRatio, rssRatio, programFirst, bareFirst, programShown;
    QList<double> programPss, barePss, programRss, bareRss;
    // One start of each, not counted: the renderer keeps compiled shaders in a disk cache,
    // and neither should pay for filling it.
    if (!runChild(QStringLiteral("--program"), platform) || !runChild(QStringLiteral("--bare"), platform))
        return false;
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
            return false;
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
    std::printf("%s, %s, %d pairs (min / median / max)\n", what, qPrintable(platform), runs);
    std::printf("  first frame, program        %s ms\n", qPrintable(spread(programFirst, 0)));
    std::printf("  first frame, bare window    %s ms\n", qPrintable(spread(bareFirst, 0)));
    std::printf("  ratio, first frame          %s x\n", qPrintable(spread(firstRatio, 2)));
    std::printf("  %-12s drawn          %s ms\n", what, qPrintable(spread(programShown, 0)));
    std::printf("  ratio, drawn / bare first   %s x\n", qPrintable(spread(shownRatio, 2)));
    std::printf("  Pss program / bare          %s MiB / %s MiB, ratio %s x\n", qPrintable(spread(programPss, 1)),
                qPrintable(spread(barePss, 1)), qPrintable(spread(pssRatio, 2)));
    std::printf("  Rss program / bare          %s MiB / %s MiB, ratio %s x\n", qPrintable(spread(programRss, 1)),
                qPrintable(spread(bareRss, 1)), qPrintable(spread(rssRatio, 2)));
    std::fflush(stdout);
    return true;
}

int drive(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10;
    const QStringList platforms{QStringLiteral("xcb"), QStringLiteral("offscreen")};
    // The first start makes the key and the database; every later one opens them.
    if (!runChild(QStringLiteral("--program"), QStringLiteral("offscreen")))
        return 1;
    for (const QString &platform : platforms) {
        if (!comparePairs("sign-in", platform, runs))
            return 1;
    }

    // Signed in once (the advisor, whose first screen is the arrival queue read from the
    // demo server), every later start opens on the shell.
    DemoServer server;
    if (!server.start())
        return 1;
    QProcess signIn;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    signIn.setProcessEnvironment(env);
    signIn.setProcessChannelMode(QProcess::ForwardedChannels);
    signIn.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--sign-in"), server.url()});
    if (!signIn.waitForFinished(60'000) || signIn.exitCode() != 0) {
        std::fprintf(stderr, "the sign-in did not reach the shell\n");
        return 1;
    }
    for (const QString &platform : platforms) {
        if (!comparePairs("shell", platform, runs))
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "--program")
        return runProgram(argc, argv);
    if (mode == "--sign-in" && argc > 2)
        return runProgram(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (mode == "--bare")
        return runBare(argc, argv);
    return drive(argc, argv);
}
