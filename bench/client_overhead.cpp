// What WrenhavenClient adds to a server call: 1,000 sequential list reads through the
// client against the same 1,000 requests made with a bare QNetworkAccessManager, in the
// same run and against the same demo server. Prints both and their ratio.
#include "core/network/wrenhaven_client.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Must divide evenly by rounds: each block makes calls / rounds requests, 1000 / 20 = 50 a side,
// and the per-call figures divide the totals by calls.
constexpr int calls = 1000;
constexpr int rounds = 20; // alternating blocks, so drift in the server hits both sides alike
// Untimed requests on each side before the first block, so that setting up connections stays out
// of the figures.
constexpr int warmUp = 50;
const QString listMethod = QStringLiteral("wrenhaven.garage_reception.movements.my_runs");

QTextStream out(stdout);

// This process's processor time, all threads: what the client costs, without the
// server's share or the wait for it.
qint64 cpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// One call at a time: the next request goes out only once the previous answer is in. The client is
// held by reference and must outlive the task.
QCoro::Task<> viaClient(WrenhavenClient &client, int count)
{
    for (int i = 0; i < count; ++i) {
        const QJsonValue runs = co_await client.call(listMethod);
        if (!runs.isArray())
            throw std::runtime_error("the list read gave no list");
    }
}

// The same request on the wire, with nothing around it but reading the answer.
QCoro::Task<> viaBareManager(QNetworkAccessManager &manager, QNetworkRequest request, int count)
{
    for (int i = 0; i < count; ++i) {
        // The manager leaves finished replies to the caller, so each one is owned here and freed
        // at the end of its turn.
        const std::unique_ptr<QNetworkReply> reply(manager.post(request, QByteArrayLiteral("{}")));
        co_await reply.get();
        if (reply->error() != QNetworkReply::NoError)
            throw std::runtime_error(reply->errorString().toStdString());
        // Reading the body belongs to the timed work; it is not parsed, so parsing counts as part
        // of what the client adds.
        if (reply->readAll().isEmpty())
            throw std::runtime_error("empty answer");
    }
}

// Takes the address by value: the caller passes a temporary, and the coroutine still needs the
// text after its first suspension. Gives the exit status, 0 once the figures are printed and 1
// after a failure.
QCoro::Task<int> measure(QString url)
{
    try {
        WrenhavenClient client(url, std::nullopt);
        const QJsonObject credentials{{QStringLiteral("usr"), QStringLiteral("driver@wrenhaven.demo")},
                                      {QStringLiteral("pwd"), QStringLiteral("driver-demo")},
                                      {QStringLiteral("device_name"), QStringLiteral("Benchmark")}};
        const QJsonValue session = co_await client.call(QStringLiteral("wrenhaven.mobile.login"), credentials);
        const QString token = session[QStringLiteral("token")].toString();
        // Login runs without a token; the list reads on both sides then carry the one it returned.
        client.setToken(token);

        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(url + QStringLiteral("/api/method/") + listMethod));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader("Authorization", "Wrenhaven " + token.toUtf8());

        co_await viaClient(client, warmUp);
        co_await viaBareManager(manager, request, warmUp);

        qint64 clientNs = 0;
        qint64 bareNs = 0;
        qint64 clientCpuNs = 0;
        qint64 bareCpuNs = 0;
        std::vector<double> blockRatios;
        QElapsedTimer clock;
        for (int round = 0; round < rounds; ++round) {
            const bool clientFirst = round % 2 == 0;
            qint64 blockNs[2] = {0, 0};
            for (int side = 0; side < 2; ++side) {
                // Round 0 has clientFirst true, so side 0 is the client and side 1 the bare
                // manager; round 1 has it false, so side 0 is the bare manager. Each side leads in
                // half of the blocks.
                const bool onClient = (side == 0) == clientFirst;
                const qint64 cpuStart = cpuNs();
                clock.start();
                if (onClient)
                    co_await viaClient(client, calls / rounds);
                else
                    co_await viaBareManager(manager, request, calls / rounds);
                // Slot 0 is the client's and slot 1 the bare manager's, whichever ran first.
                blockNs[onClient ? 0 : 1] = clock.nsecsElapsed();
                (onClient ? clientCpuNs : bareCpuNs) += cpuNs() - cpuStart;
            }
            clientNs += blockNs[0];
            bareNs += blockNs[1];
            // Compares two neighbouring blocks, so a slow spell of the server distorts a few
            // ratios and hardly moves their median.
            blockRatios.push_back(double(blockNs[0]) / double(blockNs[1]));
        }
        std::sort(blockRatios.begin(), blockRatios.end());
        // Needs an even number of rounds: with 20 sorted ratios it averages those at index 9 and
        // 10.
        const double medianRatio = (blockRatios[rounds / 2 - 1] + blockRatios[rounds / 2]) / 2;

        // Nanoseconds of a whole side to microseconds per call: 2,000,000,000 ns over 1000 calls
        // prints 2000.0.
        const auto perCallUs = [](qint64 ns) { return QString::number(ns / 1000.0 / calls, 'f', 1); };
        out << "client_overhead: " << calls << " sequential calls of " << listMethod << " in " << rounds
            << " alternating blocks\n"
            << "  WrenhavenClient:             " << clientNs / 1'000'000 << " ms (" << perCallUs(clientNs) << " us/call, "
            << perCallUs(clientCpuNs) << " us/call of this process's CPU)\n"
            << "  bare QNetworkAccessManager:  " << bareNs / 1'000'000 << " ms (" << perCallUs(bareNs) << " us/call, "
            << perCallUs(bareCpuNs) << " us/call of this process's CPU)\n"
            << "  ratio client / bare:         " << QString::number(double(clientNs) / double(bareNs), 'f', 3)
            << " (median of blocks " << QString::number(medianRatio, 'f', 3) << "; target: at most 1.15)" << Qt::endl;
        co_return 0;
    } catch (const ApiError &e) {
        out << "client_overhead: the server call failed: " << e.message() << Qt::endl;
    } catch (const std::exception &e) {
        out << "client_overhead: " << e.what() << Qt::endl;
    }
    // Reached only from the two handlers above.
    co_return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    // Declared before the server, so it is destroyed after it and the data file's directory
    // outlasts the process.
    QTemporaryDir dir;
    QProcess server;
    // Only the error output is passed through; standard output stays readable here for the start
    // line.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(WRENHAVEN_DEMO_SERVER), {"--port", "0", "--reset", "--data", dir.filePath(QStringLiteral("garage.sqlite"))});
    static const QRegularExpression startLine(QStringLiteral("listening on (https?://\\S+)"));
    QByteArray printed;
    QRegularExpressionMatch match;
    while (!(match = startLine.match(QString::fromUtf8(printed))).hasMatch()) {
        // The ten seconds apply to each wait for more output, not to the whole start. The wait
        // also fails when the server exits early.
        if (!server.waitForReadyRead(10000)) {
            out << "client_overhead: the demo server did not start" << Qt::endl;
            return 1;
        }
        printed += server.readAllStandardOutput();
    }

    // Stays a failure unless the measurement reports otherwise.
    int status = 1;
    QCoro::connect(measure(match.captured(1)), &app, [&](int result) {
        status = result;
        app.quit();
    });
    app.exec();

    server.terminate();
    // Gives the server up to five seconds to end; one still running is killed when the QProcess is
    // destroyed.
    server.waitForFinished(5000);
    return status;
}
