// Start-up measured from outside the program: the real `wrenhaven` executable against a
// bare Qt Quick Controls window (startup_bare), each a process of its own, alternately,
// with nothing of the program's own code involved in the measurement.
//
//   scripts/headless-session build/bench/startup_outside [PAIRS] [sign-in|shell|both]
//
// The Windows build under Wine (BENCHMARKS.md): STARTUP_OUTSIDE_RUNNER=scripts/wine-run,
// STARTUP_OUTSIDE_PROGRAM and STARTUP_OUTSIDE_BARE naming the installed wrenhaven.exe and
// a cross-built startup_bare.exe put beside it.
//
// Clock: every process gets libswap_stamp.so preloaded, which stamps each buffer swap
// with CLOCK_BOOTTIME and hashes the frame's pixels. A process's start is its start time
// in /proc/<pid>/stat (clock ticks since boot, the same clock; 10 ms ticks here, so a
// figure can read up to one tick long), so a figure runs from exec to the swap.
// - First frame: the first swap.
// - Settled: the last swap before the window stays unchanged for 400 ms, the text
//   cursor's blink aside: the last swap that changed the frame less than 400 ms after
//   the previous change (an animation, a screen being filled in), or that showed a new
//   frame for good (a frame whose predecessor never comes back: the sign-in screen after
//   the opening one). A blinking cursor's second frame is new once, but the frame it
//   replaced comes back 500 ms later, so it does not count. A process is watched until
//   3 s pass without such a swap, then ended.
// - Idle memory: Pss and Rss from /proc/<pid>/smaps_rollup, 2 s after the settled swap.
//
// Faces: "sign-in" (a device nobody signed in on; its first uncounted start makes the
// database key and the database) and "shell" (the advisor signed in once through the
// program itself against the demo server; every counted start opens on the shell and
// reads the arrival queue from the server). For the shell a third process is measured
// too: the floor, the bare window that reads the same answer with its own token and
// draws it in a bare ListView (startup_bare --queue).
#include "spread.h"
#include "support/demo_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <unistd.h>

namespace {

constexpr qint64 changeGapNs = 400'000'000;
constexpr qint64 memoryAfterNs = 2'000'000'000;
constexpr qint64 watchAfterNs = 3'000'000'000;

qint64 bootNs()
{
    timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Swap
{
    QByteArray function;
    qint64 at = 0;
    quint64 hash = 0;
    qint64 hashNs = 0;
};

struct Outcome
{
    double firstMs = 0;
    double settledMs = 0;
    double settledFromSpawnMs = 0;
    qint64 pssKb = 0;
    qint64 rssKb = 0;
    int swaps = 0;
    double hashMs = 0; // the wrapper's own reading and hashing, all frames together
    QByteArray function;
};

// The process's start in ns of CLOCK_BOOTTIME, from /proc/<pid>/stat.
std::optional<qint64> startOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // The name in parentheses may hold spaces; the fields after it are plain.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 20)
        return std::nullopt;
    const qint64 ticks = fields.at(19).toLongLong(); // field 22 of the whole line
    return ticks * 1'000'000'000 / sysconf(_SC_CLK_TCK);
}

QList<Swap> readSwaps(const QString &path, qint64 pid)
{
    QFile file(path);
    QList<Swap> gl, put;
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 7 || parts[6].toLongLong() != pid)
            continue;
        Swap swap{parts[0], parts[1].toLongLong(), parts[3].toULongLong(nullptr, 16), parts[5].toLongLong()};
        (swap.function.startsWith("xcb_") ? put : gl).append(swap);
    }
    // With a GL renderer the swap is the frame (Mesa's software GLX then puts the image
    // itself); only without one is the image put by the program the frame.
    return gl.isEmpty() ? put : gl;
}

// The settled swap: the last one that changed the frame less than 400 ms after the
// previous change, or that showed a frame not shown before, unless the frame it replaced
// comes back later (a text cursor's blink: its second frame is new once, then the two
// take turns every 500 ms). Images put without a hash count each as new.
int settledIndex(const QList<Swap> &swaps)
{
    QHash<quint64, int> lastShown;
    for (int i = 0; i < swaps.size(); ++i)
        lastShown.insert(swaps[i].hash, i);
    QSet<quint64> seen;
    int settled = -1;
    qint64 lastChange = 0;
    for (int i = 0; i < swaps.size(); ++i) {
        const Swap &swap = swaps[i];
        const bool unknown = swap.hash == 0;
        const bool changed = i == 0 || unknown || swap.hash != swaps[i - 1].hash;
        const bool toggle = i > 0 && !unknown && lastShown.value(swaps[i - 1].hash) > i;
        const bool fresh = unknown || (!seen.contains(swap.hash) && !toggle);
        if (fresh || (changed && swap.at - lastChange < changeGapNs))
            settled = i;
        if (changed)
            lastChange = swap.at;
        seen.insert(swap.hash);
    }
    return settled;
}

std::optional<std::pair<qint64, qint64>> memoryOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    qint64 pss = 0, rss = 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const auto parts = line.simplified().split(' ');
        if (parts.size() >= 2 && parts[0] == "Pss:")
            pss = parts[1].toLongLong();
        else if (parts.size() >= 2 && parts[0] == "Rss:")
            rss = parts[1].toLongLong();
    }
    return std::pair{pss, rss};
}

struct Paths
{
    // STARTUP_OUTSIDE_PROGRAM measures another build of the program (an older one, say),
    // STARTUP_OUTSIDE_BARE another bare window, and STARTUP_OUTSIDE_RUNNER starts both
    // through a program that replaces itself with them (scripts/wine-run, for the
    // Windows build under Wine), so the process measured is still the one started.
    QString program = qEnvironmentVariable("STARTUP_OUTSIDE_PROGRAM", QStringLiteral(WRENHAVEN_PROGRAM));
    QString bare = qEnvironmentVariable("STARTUP_OUTSIDE_BARE", QStringLiteral(STARTUP_BARE));
    QString runner = qEnvironmentVariable("STARTUP_OUTSIDE_RUNNER");
    QString stamp = QStringLiteral(SWAP_STAMP);
};

void startProcess(QProcess &process, const QString &executable, const QStringList &args)
{
    const QString runner = Paths().runner;
    if (runner.isEmpty())
        process.start(executable, args);
    else
        process.start(runner, QStringList{executable} + args);
}

std::optional<Outcome> measure(const QString &executable, const QStringList &args, QTemporaryDir &scratch)
{
    static int count = 0;
    const QString stampFile = scratch.filePath(QStringLiteral("swaps-%1").arg(++count));
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), Paths().stamp);
    env.insert(QStringLiteral("SWAP_STAMP_FILE"), stampFile);
    if (qEnvironmentVariableIsSet("STARTUP_OUTSIDE_DUMP"))
        env.insert(QStringLiteral("SWAP_STAMP_DUMP"), qEnvironmentVariable("STARTUP_OUTSIDE_DUMP"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    const qint64 spawned = bootNs();
    startProcess(process, executable, args);
    if (!process.waitForStarted()) {
        std::fprintf(stderr, "%s would not start\n", qPrintable(executable));
        return std::nullopt;
    }
    const qint64 pid = process.processId();
    const std::optional<qint64> started = startOf(pid);
    if (!started)
        return std::nullopt;

    Outcome outcome;
    int settled = -1;
    qint64 memoryFor = -1; // the settled swap the memory figure belongs to
    QList<Swap> swaps;
    QDeadlineTimer deadline(60'000);
    while (!deadline.hasExpired()) {
        if (process.waitForFinished(50)) {
            std::fprintf(stderr, "%s ended by itself (exit %d)\n", qPrintable(executable), process.exitCode());
            return std::nullopt;
        }
        swaps = readSwaps(stampFile, pid);
        settled = settledIndex(swaps);
        if (settled < 0)
            continue;
        const qint64 since = bootNs() - swaps[settled].at;
        if (since >= memoryAfterNs && memoryFor != swaps[settled].at) {
            const auto memory = memoryOf(pid);
            if (!memory)
                return std::nullopt;
            std::tie(outcome.pssKb, outcome.rssKb) = *memory;
            memoryFor = swaps[settled].at;
        }
        if (since >= watchAfterNs && memoryFor == swaps[settled].at)
            break;
    }
    process.terminate();
    if (!process.waitForFinished(5'000))
        process.kill();
    if (settled < 0 || memoryFor < 0) {
        std::fprintf(stderr, "%s did not settle within 60 s\n", qPrintable(executable));
        return std::nullopt;
    }
    outcome.firstMs = (swaps.first().at - *started) / 1e6;
    outcome.settledMs = (swaps[settled].at - *started) / 1e6;
    outcome.settledFromSpawnMs = (swaps[settled].at - spawned) / 1e6;
    outcome.swaps = int(swaps.size());
    outcome.function = swaps.first().function;
    for (const Swap &swap : swaps)
        outcome.hashMs += swap.hashNs / 1e6;
    return outcome;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2)
                                          : QString();
}

struct Series
{
    QList<double> first, settled, pss, rss, swaps, hash;
    void add(const Outcome &o)
    {
        first << o.firstMs;
        settled << o.settledMs;
        pss << o.pssKb / 1024.0;
        rss << o.rssKb / 1024.0;
        swaps << o.swaps;
        hash << o.hashMs;
    }
};

QList<double> ratios(const QList<double> &a, const QList<double> &b)
{
    QList<double> out;
    for (int i = 0; i < a.size(); ++i)
        out << a[i] / b[i];
    return out;
}

void report(const char *face, int pairs, const Series &program, const Series &bare, const Series *floor,
            const QString &loadBefore, const QByteArray &function)
{
    std::printf("\n%s: %d runs each, alternating (min / median / max); load average before %s, after %s; "
                "frames stamped at %s\n",
                face, pairs, qPrintable(loadBefore), qPrintable(loadAverage()), function.constData());
    auto row = [](const char *name, const QList<double> &v, int decimals, const char *unit) {
        std::printf("  %-38s %s %s\n", name, qPrintable(spread(v, decimals)), unit);
    };
    row("first frame, program", program.first, 0, "ms");
    row("first frame, bare window", bare.first, 0, "ms");
    row("ratio, first frame", ratios(program.first, bare.first), 2, "x");
    row("settled, program", program.settled, 0, "ms");
    row("settled, bare window", bare.settled, 0, "ms");
    row("ratio, settled", ratios(program.settled, bare.settled), 2, "x");
    if (floor) {
        row("settled, floor (bare + same answer)", floor->settled, 0, "ms");
        row("ratio, floor / bare window", ratios(floor->settled, bare.settled), 2, "x");
        row("ratio, program / floor", ratios(program.settled, floor->settled), 2, "x");
    }
    row("Pss, program", program.pss, 1, "MiB");
    row("Pss, bare window", bare.pss, 1, "MiB");
    row("ratio, Pss", ratios(program.pss, bare.pss), 2, "x");
    row("Rss, program", program.rss, 1, "MiB");
    row("Rss, bare window", bare.rss, 1, "MiB");
    row("ratio, Rss", ratios(program.rss, bare.rss), 2, "x");
    if (floor)
        row("Pss, floor", floor->pss, 1, "MiB");
    row("swaps until ended, program", program.swaps, 0, "");
    row("stamping cost, program (all frames)", program.hash, 1, "ms");
    row("stamping cost, bare window", bare.hash, 1, "ms");
    std::fflush(stdout);
}

void printRun(const char *what, int i, const Outcome &o)
{
    std::printf("  %-8s %2d  first %6.0f ms  settled %6.0f ms (from spawn %6.0f)  Pss %6.1f MiB  Rss %6.1f MiB  %d swaps\n",
                what, i, o.firstMs, o.settledMs, o.settledFromSpawnMs, o.pssKb / 1024.0, o.rssKb / 1024.0, o.swaps);
    std::fflush(stdout);
}

// Signs the advisor in through the program's own screen (its test input), so the device
// is enrolled exactly as a person would enrol it.
bool enrol(const QString &server)
{
    QProcess program;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WRENHAVEN_TEST_DRIVE"), QStringLiteral("1"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startProcess(program, Paths().program, {QStringLiteral("--server"), server});
    if (!program.waitForStarted())
        return false;
    auto ask = [&program](const QString &command) {
        program.write((command + QLatin1Char('\n')).toUtf8());
        QDeadlineTimer deadline(30'000);
        while (!program.canReadLine() && !deadline.hasExpired() && program.state() == QProcess::Running)
            program.waitForReadyRead(50);
        return QString::fromUtf8(program.readLine()).trimmed();
    };
    auto await = [&ask](const QString &command, const QString &expected) {
        QDeadlineTimer deadline(90'000);
        while (!deadline.hasExpired()) {
            if (ask(command) == expected)
                return true;
            QThread::msleep(50);
        }
        std::fprintf(stderr, "enrolling: \"%s\" never answered \"%s\"\n", qPrintable(command), qPrintable(expected));
        return false;
    };
    const QString tab = QStringLiteral("\t");
    const bool ok = await(QStringLiteral("find") + tab + QStringLiteral("emailField"), QStringLiteral("yes"))
        && await(QStringLiteral("click") + tab + QStringLiteral("emailField"), QStringLiteral("ok"))
        && await(QStringLiteral("type") + tab + QStringLiteral("advisor@wrenhaven.demo"), QStringLiteral("ok"))
        && await(QStringLiteral("click") + tab + QStringLiteral("passwordField"), QStringLiteral("ok"))
        && await(QStringLiteral("type") + tab + QStringLiteral("advisor-demo"), QStringLiteral("ok"))
        && await(QStringLiteral("click") + tab + QStringLiteral("signInButton"), QStringLiteral("ok"))
        && await(QStringLiteral("find") + tab + QStringLiteral("visitTile"), QStringLiteral("yes"));
    // Let the sign-in's background reads of the other lists finish before the next start.
    QThread::msleep(3000);
    program.terminate();
    if (!program.waitForFinished(5'000))
        program.kill();
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int pairs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10;
    const QByteArray faces = argc > 2 ? QByteArray(argv[2]) : QByteArray("both");
    QTemporaryDir scratch;
    DemoServer server;
    if (!server.start())
        return 1;
    const QStringList programArgs{QStringLiteral("--server"), server.url()};
    const Paths paths;

    if (faces != "shell") {
        // Uncounted: the first start makes the key and the database, and each pays once
        // for the renderer's disk cache of compiled shaders.
        if (!measure(paths.program, programArgs, scratch) || !measure(paths.bare, {}, scratch))
            return 1;
        const QString load = loadAverage();
        Series program, bare;
        QByteArray function;
        for (int i = 0; i < pairs; ++i) {
            std::optional<Outcome> p, b;
            // Which goes first swaps every pair, so neither always meets the warmer caches.
            if (i % 2) {
                b = measure(paths.bare, {}, scratch);
                p = measure(paths.program, programArgs, scratch);
            } else {
                p = measure(paths.program, programArgs, scratch);
                b = measure(paths.bare, {}, scratch);
            }
            if (!p || !b)
                return 1;
            printRun("program", i, *p);
            printRun("bare", i, *b);
            program.add(*p);
            bare.add(*b);
            function = p->function;
        }
        report("sign-in screen", pairs, program, bare, nullptr, load, function);
    }

    if (faces != "sign-in") {
        if (!enrol(server.url()))
            return 1;
        const QString token = server.signIn(QStringLiteral("advisor@wrenhaven.demo"), QStringLiteral("Floor"));
        const QStringList floorArgs{QStringLiteral("--queue"), server.url(), token};
        if (token.isEmpty() || !measure(paths.program, programArgs, scratch) || !measure(paths.bare, floorArgs, scratch))
            return 1;
        const QString load = loadAverage();
        Series program, bare, floor;
        QByteArray function;
        for (int i = 0; i < pairs; ++i) {
            std::optional<Outcome> p, b, f;
            if (i % 2) {
                f = measure(paths.bare, floorArgs, scratch);
                b = measure(paths.bare, {}, scratch);
                p = measure(paths.program, programArgs, scratch);
            } else {
                p = measure(paths.program, programArgs, scratch);
                b = measure(paths.bare, {}, scratch);
                f = measure(paths.bare, floorArgs, scratch);
            }
            if (!p || !b || !f)
                return 1;
            printRun("program", i, *p);
            printRun("bare", i, *b);
            printRun("floor", i, *f);
            program.add(*p);
            bare.add(*b);
            floor.add(*f);
            function = p->function;
        }
        report("shell with the arrival queue", pairs, program, bare, &floor, load, function);
    }
    return 0;
}
