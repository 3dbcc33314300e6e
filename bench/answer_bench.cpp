// What an oversized answer costs the client: peak memory and time until the call ends,
// with the client's answer limit and, as the baseline in the same run, without it.
//
//   answer_bench [MiB]   size of the answer the peer sends (200)
// Each case runs in a child process of its own, so that no case inherits another's heap.
#include "core/network/wrenhaven_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <cstdio>

#include "process_memory.h"
#include "support/wait.h"

namespace {

// Answers every request with a JSON body of the given size, fed a megabyte at a time
// so that the peer itself holds next to nothing.
class HugeAnswer : public QObject
{
public:
    HugeAnswer(qint64 bytes, int status, QString member, bool chunked)
        : _bytes(bytes)
        , _status(status)
        , _member(std::move(member))
        , _chunked(chunked)
    {
        _server.listen(QHostAddress::LocalHost, 0);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = _server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                if (!socket->readAll().contains("\r\n\r\n") || socket->property("answering").toBool())
                    return;
                socket->setProperty("answering", true);
                const QByteArray open = "{\"" + _member.toUtf8() + "\":\"";
                const QByteArray close = "\"}";
                const bool chunked = _chunked;
                // Chunked framing around every write: the last chunk closes the body.
                const auto frame = [chunked](const QByteArray &data) {
                    return chunked ? QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n" : data;
                };
                socket->write("HTTP/1.1 " + QByteArray::number(_status) + " X\r\nContent-Type: application/json\r\n"
                              + (chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n") + frame(open));
                auto left = std::make_shared<qint64>(_bytes - open.size() - close.size());
                auto feed = [socket, left, close, chunked, frame] {
                    while (*left > 0 && socket->bytesToWrite() < 1 << 20) {
                        const qint64 n = std::min<qint64>(*left, 1 << 20);
                        socket->write(frame(QByteArray(n, 'x')));
                        *left -= n;
                    }
                    if (*left == 0) {
                        socket->write(frame(close) + (chunked ? "0\r\n\r\n" : ""));
                        *left = -1;
                        socket->disconnectFromHost();
                    }
                };
                connect(socket, &QTcpSocket::bytesWritten, socket, feed);
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                feed();
            });
        });
    }

    [[nodiscard]] QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }

private:
    QTcpServer _server;
    qint64 _bytes;
    int _status;
    QString _member;
    bool _chunked;
};

QCoro::Task<QString> outcome(QCoro::Task<QJsonValue> call)
{
    try {
        const QJsonValue value = co_await std::move(call);
        co_return QStringLiteral("value of %1 characters").arg(value.toString().size());
    } catch (const ApiError &error) {
        co_return QStringLiteral("failed: %1").arg(error.message().left(60));
    }
}

// busyMs: the client's thread does other work for so long once the answer flows.
void measure(const char *what, qint64 bytes, int status, const QString &member, qint64 limit, bool chunked = false, int busyMs = 0)
{
    HugeAnswer peer(bytes, status, member, chunked);
    WrenhavenClient::Limits limits;
    limits.maxAnswerBytes = limit;
    WrenhavenClient client(peer.url(), std::nullopt, limits);
    ProcessMemory::resetPeak();
    const long before = ProcessMemory::peakKiB();
    QElapsedTimer clock;
    clock.start();
    if (busyMs > 0)
        QTimer::singleShot(50, [busyMs] { QThread::msleep(busyMs); });
    const QString result = TestSupport::wait(outcome(client.call(QStringLiteral("wrenhaven.api.job_board"))));
    std::printf("  %-34s %7.1f MiB peak over start  %6lld ms  %s\n", what, (ProcessMemory::peakKiB() - before) / 1024.0, clock.elapsed(),
                qPrintable(result));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const qint64 bytes = mib << 20;
    const qint64 limited = WrenhavenClient::Limits{}.maxAnswerBytes;
    const qint64 unlimited = std::numeric_limits<qint64>::max();
    if (argc > 2) {
        switch (QByteArray(argv[2]).toInt()) {
        case 0: measure("2xx, with the limit", bytes, 200, QStringLiteral("message"), limited); break;
        case 1: measure("2xx, no limit (baseline)", bytes, 200, QStringLiteral("message"), unlimited); break;
        case 2: measure("error text, with the limit", bytes, 417, QStringLiteral("exception"), limited); break;
        case 3: measure("error text, no limit (baseline)", bytes, 417, QStringLiteral("exception"), unlimited); break;
        // Under the limit an error text is still cut before its markup is stripped.
        case 4: measure("30 MiB error text, with the limit", 30 << 20, 417, QStringLiteral("exception"), limited); break;
        // Chunked, while the client's thread is busy for a second: the network thread
        // may read only a little ahead of it.
        case 5: measure("2xx chunked, busy, with the limit", bytes, 200, QStringLiteral("message"), limited, true, 1000); break;
        case 6: measure("2xx chunked, busy, no limit (baseline)", bytes, 200, QStringLiteral("message"), unlimited, true, 1000); break;
        }
        return 0;
    }
    std::printf("A %lld MiB answer from a peer on loopback:\n", mib);
    std::fflush(stdout);
    for (int c = 0; c < 7; ++c) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::number(mib), QString::number(c)});
        child.waitForFinished(-1);
    }
    return 0;
}
