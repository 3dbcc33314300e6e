/*
 * Runs the demo server as a child process and talks to it over HTTP with calls that block until
 * the answer is in. Launching reads the address the server prints on its standard output, and
 * every later request is built on that address, so start() has to succeed first. The data file
 * lies in a temporary directory that lives as long as the object, which lets a restart find the
 * earlier data.
 */
#include "support/demo_server.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>

DemoServer::DemoServer() = default;

DemoServer::~DemoServer()
{
    stop();
}

bool DemoServer::start(const QStringList &args)
{
    return _launch(QStringLiteral("0"), args);
}

bool DemoServer::restart()
{
    stop();
    const QString url = _url;
    // Without --reset the existing data is kept. The left side runs first and overwrites _url, so
    // the comparison with the saved copy tells whether the server came back at the same address.
    return _launch(QString::number(QUrl(_url).port()), {QStringLiteral("--test-controls")}) && _url == url;
}

bool DemoServer::_launch(const QString &port, const QStringList &args)
{
    _process = std::make_unique<QProcess>();
    _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process->start(QStringLiteral(WRENHAVEN_DEMO_SERVER),
                    QStringList{QStringLiteral("--port"), port, QStringLiteral("--data"), dataFile()} + args);
    if (!_process->waitForStarted())
        return false;
    // Generous: under AddressSanitizer the demo users' password hashing alone takes seconds.
    QDeadlineTimer deadline(60'000);
    // Ends on a full line, on the deadline or when the process exits. In the last two cases the
    // line read may be empty or partial, and the match below decides.
    while (!_process->canReadLine() && !deadline.hasExpired() && _process->state() == QProcess::Running)
        _process->waitForReadyRead(200);
    const QString line = QString::fromUtf8(_process->readLine());
    const auto match = QRegularExpression(QStringLiteral("listening on (https?://\\S+)")).match(line);
    if (!match.hasMatch()) {
        qWarning("demo server did not start: %s", qPrintable(line));
        return false;
    }
    _url = match.captured(1);
    return true;
}

void DemoServer::stop()
{
    if (!_process)
        return;
#ifdef Q_OS_WIN
    // terminate() posts WM_CLOSE, which a console program without a window never sees;
    // the server's data is as safe after a kill (SQLite's log).
    _process->kill();
    _process->waitForFinished(5000);
#else
    _process->terminate();
    if (!_process->waitForFinished(5000))
        _process->kill();
#endif
    // Destroying the QProcess waits for the process to end, which also covers the kill just above.
    // The empty pointer makes a second stop() do nothing and processId() return 0.
    _process.reset();
}

QString DemoServer::dataFile() const
{
    return _dir.filePath(QStringLiteral("garage.sqlite"));
}

QString DemoServer::passwordOf(const QString &email)
{
    return email.section(QLatin1Char('@'), 0, 0) + QStringLiteral("-demo");
}

QString DemoServer::signIn(const QString &email, const QString &deviceName)
{
    const Reply reply = call(QStringLiteral("wrenhaven.mobile.login"),
                             {{QStringLiteral("usr"), email}, {QStringLiteral("pwd"), passwordOf(email)}, {QStringLiteral("device_name"), deviceName}},
                             {});
    // A refused sign-in yields an empty string, as each missing JSON step falls back to an empty
    // value.
    return reply.body.value(QStringLiteral("message")).toObject().value(QStringLiteral("token")).toString();
}

DemoServer::Reply DemoServer::call(const QString &method, const QJsonObject &args, const QString &token)
{
    return _post(QStringLiteral("/api/method/") + method, args, token);
}

QJsonObject DemoServer::control(const QString &route, const QJsonObject &body)
{
    return _post(QStringLiteral("/test/") + route, body, {}).body;
}

DemoServer::Reply DemoServer::_post(const QString &path, const QJsonObject &body, const QString &token)
{
    QNetworkRequest request(QUrl(_url + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Wrenhaven " + token.toUtf8());
    std::unique_ptr<QNetworkReply> reply(_network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The local loop keeps events flowing while it waits. Without an HTTP answer the status is 0,
    // and a body that is not a JSON object becomes an empty one.
    if (!reply->isFinished())
        loop.exec();
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), QJsonDocument::fromJson(reply->readAll()).object()};
}
