// What floods cost the demo server: the peak memory of a 100 MiB request, a read's time while
// 20 sign-ins are checked and while 1,000 idle connections are open (each against a read on a
// quiet server in the same run), and when those connections are closed. With a second server
// binary (for example one built before these limits) the same rounds run against it too.
//
//   server_bench [ROUNDS [SERVER [BASELINE_SERVER]]]   ROUNDS defaults to 3
#include "process_memory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QUrl>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The method behind every timed read, and also the target of the 100 MiB request.
const QByteArray board = "wrenhaven.api.job_board";

// VmHWM is the kernel's high-water mark of resident memory. It doesn't fall when memory is freed,
// so a reading taken after a request still shows the most the process held during it.
qint64 peakKiB(qint64 pid)
{
    return ProcessMemory::statusKiB("VmHWM:", QString::number(pid));
}

// Builds a whole request as bytes. With an empty token the Authorization line is left out, which
// is how the sign-ins are sent.
QByteArray post(const QByteArray &method, const QByteArray &body, const QByteArray &token = {})
{
    QByteArray request = "POST /api/method/" + method + " HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n";
    if (!token.isEmpty())
        request += "Authorization: Wrenhaven " + token + "\r\n";
    return request + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The body of the first complete answer in received, or none yet.
std::optional<QByteArray> answerIn(const QByteArray &received)
{
    // Headers end at the first blank line; until that has arrived nothing can be said about the
    // body's length.
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    qsizetype length = 0;
    // Header names are matched in any letter case. 15 is the length of "content-length:", and
    // trimmed() drops the space before the number and the \r that splitting on \n leaves behind.
    // Without such a header the length stays 0 and the answer counts as complete with an empty
    // body.
    for (const QByteArray &line : received.left(end).split('\n'))
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    // The 4 is the blank line's "\r\n\r\n". With end at 80 and a length of 20, the answer is
    // complete from 104 bytes on.
    if (received.size() < end + 4 + length)
        return std::nullopt;
    return received.mid(end + 4, length);
}

// Nothing here calls app.exec(), so sockets that aren't being waited on notice connects and closes
// only when events are processed here.
void spin(int ms)
{
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, ms);
}

class Server {
public:
    // Blocks until the server has printed its first line and answered a sign-in, so a constructed
    // Server is ready for timed requests.
    explicit Server(const QString &binary)
    {
        // Only stderr is passed through; stdout stays readable here because the address is taken
        // from it.
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Port 0 lets the system pick a free port, so the real one has to be read from the
        // server's output.
        _process.start(binary, {QStringLiteral("--reset"), QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                                _dir.filePath(QStringLiteral("garage.sqlite"))});
        _process.waitForStarted();
        // Waits in slices of 200 ms for a full line, and gives up when the process has ended.
        while (!_process.canReadLine() && _process.state() == QProcess::Running)
            _process.waitForReadyRead(200);
        const auto match = QRegularExpression(QStringLiteral("listening on (http://\\S+)")).match(QString::fromUtf8(_process.readLine()));
        _url = QUrl(match.captured(1));
        const QJsonObject login{{QStringLiteral("usr"), QStringLiteral("advisor@wrenhaven.demo")},
                                {QStringLiteral("pwd"), QStringLiteral("advisor-demo")},
                                {QStringLiteral("device_name"), QStringLiteral("Bench")}};
        const QByteArray answer = exchange(post("wrenhaven.mobile.login", QJsonDocument(login).toJson(QJsonDocument::Compact)), 60'000);
        token = QJsonDocument::fromJson(answer).object().value(QStringLiteral("message")).toObject().value(QStringLiteral("token")).toString().toLatin1();
    }
    ~Server()
    {
        _process.terminate();
        if (!_process.waitForFinished(5000))
            _process.kill();
    }

    [[nodiscard]] qint64 pid() const { return _process.processId(); }
    [[nodiscard]] quint16 port() const { return quint16(_url.port()); }
    [[nodiscard]] std::unique_ptr<QTcpSocket> connect() const
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(_url.host(), quint16(_url.port()));
        socket->waitForConnected(5000);
        return socket;
    }

    // One request on a fresh connection; the answer's body, or empty after timeoutMs.
    QByteArray exchange(const QByteArray &request, int timeoutMs = 30'000) const
    {
        const auto socket = connect();
        return send(*socket, request, timeoutMs);
    }

    // Waits for the answer on an open connection. An empty request writes nothing and just
    // collects the answer to one sent earlier. Running out of time and an answer with an empty
    // body both return empty.
    static QByteArray send(QTcpSocket &socket, const QByteArray &request, int timeoutMs = 30'000)
    {
        socket.write(request);
        QByteArray received;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            // Reads before waiting, since the answer may already be buffered from earlier event
            // processing.
            received += socket.readAll();
            if (const auto body = answerIn(received))
                return *body;
            socket.waitForReadyRead(10);
        }
        return {};
    }

    // Milliseconds for one read on a connection made beforehand.
    double readMs(int timeoutMs = 30'000) const
    {
        // Connecting happens before the timer starts, so the figure covers only the request and
        // its answer; -1 stands for no body in time.
        const auto socket = connect();
        QElapsedTimer timer;
        timer.start();
        const QByteArray body = send(*socket, post(board, "{}", token), timeoutMs);
        return body.isEmpty() ? -1 : timer.nsecsElapsed() / 1e6;
    }

    QByteArray token;

private:
    // Declared before _process so that it is destroyed after it: the directory with the database
    // goes only once the process object is gone.
    QTemporaryDir _dir;
    QProcess _process;
    QUrl _url;
};

struct Figures {
    std::vector<double> values;
    void add(double value) { values.push_back(value); }
    [[nodiscard]] QString text(const char *unit) const
    {
        // Sorts a copy, because run() relies on values.back() being the latest round's figure.
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.empty())
            return QStringLiteral("—");
        return QStringLiteral("%1 / %2 / %3 %4")
            .arg(sorted.front(), 0, 'f', 1)
            .arg(sorted[sorted.size() / 2], 0, 'f', 1)
            .arg(sorted.back(), 0, 'f', 1)
            .arg(QLatin1String(unit));
    }
};

void run(const QString &binary, int rounds)
{
    Figures growth, answerMs, quietRead, signInRead, signInRatio, signInsMs, idleRead, idleRatio, closedMs;
    for (int round = 0; round < rounds; ++round) {
        {
            // A fresh process per round, so that its peak is this request's.
            Server server(binary);
            const qint64 before = peakKiB(server.pid());
            const auto socket = server.connect();
            const qint64 size = 100 * 1024 * 1024;
            socket->write("POST /api/method/" + board + " HTTP/1.1\r\nHost: bench\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n");
            const QByteArray piece(64 * 1024, 'x');
            qint64 sent = 0;
            QByteArray received;
            QElapsedTimer timer;
            timer.start();
            // The server may answer before the body is complete, so each pass looks for an answer
            // and stops sending once there is one.
            while (!answerIn(received) && timer.elapsed() < 120'000 && socket->state() == QAbstractSocket::ConnectedState) {
                // Keeps about 1 MiB queued at most, so this process doesn't hold the whole body
                // itself. 1,600 pieces of 64 KiB make exactly 100 MiB.
                if (sent < size && socket->bytesToWrite() < 1024 * 1024) {
                    socket->write(piece);
                    sent += piece.size();
                }
                socket->waitForBytesWritten(5);
                received += socket->readAll();
            }
            answerMs.add(timer.elapsed());
            growth.add((peakKiB(server.pid()) - before) / 1024.0);
        }

        // A second process for the timings, so the large request has no effect on them.
        Server server(binary);
        std::vector<double> quiet;
        for (int i = 0; i < 5; ++i)
            quiet.push_back(server.readMs());
        std::sort(quiet.begin(), quiet.end());
        // Index 2 of five sorted reads is the median, so one slow read doesn't shift the base of
        // this round's ratios.
        quietRead.add(quiet[2]);
        std::vector<std::unique_ptr<QTcpSocket>> signIns;
        for (int i = 0; i < 20; ++i)
            signIns.push_back(server.connect());
        // Connected before the sign-ins go out, so the read's time doesn't include connecting
        // under load.
        const auto reader = server.connect();
        QElapsedTimer all;
        all.start();
        const QStringList users = {QStringLiteral("tech"), QStringLiteral("driver"), QStringLiteral("stores"), QStringLiteral("manager")};
        for (int i = 0; i < 20; ++i) {
            // Four users in turn, so each signs in five times, under device names Bench 0 to Bench
            // 19.
            const QString user = users[i % users.size()];
            const QJsonObject login{{QStringLiteral("usr"), user + QStringLiteral("@wrenhaven.demo")},
                                    {QStringLiteral("pwd"), user + QStringLiteral("-demo")},
                                    {QStringLiteral("device_name"), QStringLiteral("Bench %1").arg(i)}};
            signIns[size_t(i)]->write(post("wrenhaven.mobile.login", QJsonDocument(login).toJson(QJsonDocument::Compact)));
            // Pushes the request out without waiting for its answer, so that the 20 sign-ins are
            // pending together.
            signIns[size_t(i)]->flush();
        }
        spin(50);
        QElapsedTimer timer;
        timer.start();
        Server::send(*reader, post(board, "{}", server.token), 120'000);
        const double during = timer.nsecsElapsed() / 1e6;
        // Answers are collected in order, but the clock runs over all of them, so the total ends
        // with the slowest and isn't a sum.
        for (auto &socket : signIns)
            Server::send(*socket, {}, 120'000);
        signInsMs.add(all.elapsed());
        signInRead.add(during);
        signInRatio.add(during / quietRead.values.back());

        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 1000; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            // Starts connecting without waiting, unlike Server::connect(), so the 1,000
            // connections come up side by side.
            socket->connectToHost(QStringLiteral("127.0.0.1"), server.port());
            idle.push_back(std::move(socket));
        }
        // One clock serves both waits below: the close time counts from here and includes
        // connecting and the read.
        QElapsedTimer opened;
        opened.start();
        const auto connected = [&idle] {
            return std::count_if(idle.begin(), idle.end(), [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; });
        };
        while (connected() < 1000 && opened.elapsed() < 10'000)
            spin(10);
        const double withIdle = server.readMs();
        idleRead.add(withIdle);
        idleRatio.add(withIdle / quietRead.values.back());
        while (connected() > 0 && opened.elapsed() < 30'000)
            spin(50);
        closedMs.add(connected() == 0 ? double(opened.elapsed()) : -1);
    }

    std::printf("%s\n", qPrintable(binary));
    std::printf("  100 MiB body: server peak memory grew %s, answered after %s\n", qPrintable(growth.text("MiB")),
                qPrintable(answerMs.text("ms")));
    std::printf("  read on a quiet server (median of 5): %s\n", qPrintable(quietRead.text("ms")));
    std::printf("  read while 20 sign-ins are checked: %s (ratio %s); the 20 sign-ins took %s\n", qPrintable(signInRead.text("ms")),
                qPrintable(signInRatio.text("x")), qPrintable(signInsMs.text("ms")));
    std::printf("  read with 1,000 idle connections open: %s (ratio %s); all closed after %s (-1: not within 30 s)\n",
                qPrintable(idleRead.text("ms")), qPrintable(idleRatio.text("x")), qPrintable(closedMs.text("ms")));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The 1,000 idle sockets are open along with the 20 sign-in sockets and the reader, which can
    // exceed the usual soft limit on open files. Raising it to the hard limit needs no privileges,
    // and must come before run() because the servers it starts inherit the limit.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    const QStringList args = app.arguments();
    // Text that isn't a number becomes 0 rounds, and each figure then prints as a dash.
    const int rounds = args.size() > 1 ? args[1].toInt() : 3;
    run(args.size() > 2 ? args[2] : QStringLiteral(WRENHAVEN_DEMO_SERVER), rounds);
    if (args.size() > 3)
        run(args[3], rounds);
    return 0;
}
