#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// The demo garage server as a child process on a free loopback port, with its test
// controls, for tests that need a real peer.
class DemoServer
{
public:
    DemoServer();
    ~DemoServer();

    // Starts the server on a free port with its data file here; by default with fresh
    // demo data and the test controls. False (and a message) when it would not start.
    bool start(const QStringList &args = {QStringLiteral("--reset"), QStringLiteral("--test-controls")});
    void stop();
    // After stop(): the server again at the same address, on the data it had.
    bool restart();

    [[nodiscard]] QString url() const { return _url; }
    // The server process's id while it runs, else 0.
    [[nodiscard]] qint64 processId() const { return _process ? _process->processId() : 0; }
    [[nodiscard]] QString dataFile() const;

    // Signs a demo user in ("tech@wrenhaven.demo" → password "tech-demo") and returns the token.
    QString signIn(const QString &email, const QString &deviceName = QStringLiteral("Test tablet"));

    // A call of a server method with a token: the HTTP status and the decoded body.
    struct Reply
    {
        int status = 0;
        QJsonObject body;
    };
    Reply call(const QString &method, const QJsonObject &args, const QString &token);

    // The test controls.
    QJsonObject control(const QString &route, const QJsonObject &body = {});
    void script(const QJsonObject &script) { control(QStringLiteral("script"), script); }
    void revoke(const QString &email) { control(QStringLiteral("revoke"), {{QStringLiteral("user"), email}}); }
    void clear() { control(QStringLiteral("clear")); }
    [[nodiscard]] QJsonArray writes() { return control(QStringLiteral("writes")).value(QStringLiteral("writes")).toArray(); }

    [[nodiscard]] static QString passwordOf(const QString &email);

private:
    bool _launch(const QString &port, const QStringList &args);
    Reply _post(const QString &path, const QJsonObject &body, const QString &token);

    QTemporaryDir _dir;
    std::unique_ptr<QProcess> _process;
    QString _url;
    QNetworkAccessManager _network;
};
