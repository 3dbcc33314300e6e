#include "demo_data.h"
#include "garage_api.h"
#include "http_front.h"
#include "server_db.h"
#include "test_controls.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>

namespace {

int fail(const QString &text)
{
    QTextStream(stderr) << "wrenhaven-demo-server: " << text << Qt::endl;
    return 1;
}

std::optional<QSslConfiguration> loadTls(const QString &certPath, const QString &keyPath, QString *error)
{
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the certificate or the key file");
        return std::nullopt;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    const QByteArray keyPem = keyFile.readAll();
    QSslKey key(keyPem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
    if (chain.isEmpty() || key.isNull()) {
        *error = QStringLiteral("the certificate or the key is not a PEM file Qt can read");
        return std::nullopt;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    return tls;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("wrenhaven-demo-server"));
    QCoreApplication::setOrganizationName(QStringLiteral("Wrenhaven"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Demo garage-management server for the Wrenhaven client."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                  QStringLiteral("PORT"), QStringLiteral("8765"));
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address to listen on."),
                                    QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption data(QStringLiteral("data"), QStringLiteral("The server's SQLite file."), QStringLiteral("FILE"));
    const QCommandLineOption reset(QStringLiteral("reset"), QStringLiteral("Start from fresh demo data."));
    const QCommandLineOption tls(QStringLiteral("tls"), QStringLiteral("Serve HTTPS with this PEM certificate; the key follows as the next argument."),
                                 QStringLiteral("CERT"));
    const QCommandLineOption testControls(QStringLiteral("test-controls"),
                                          QStringLiteral("Offer the /test/ routes to callers on loopback."));
    parser.addOptions({port, listen, data, reset, tls, testControls});
    parser.addPositionalArgument(QStringLiteral("KEY"), QStringLiteral("With --tls: the PEM private key."), QStringLiteral("[KEY]"));
    parser.process(app);

    bool numeric = false;
    const uint portNumber = parser.value(port).toUInt(&numeric);
    if (!numeric || portNumber > 65535)
        return fail(QStringLiteral("--port must be a number from 0 to 65535"));
    const QHostAddress address(parser.value(listen));
    if (address.isNull())
        return fail(QStringLiteral("--listen must be an IP address"));

    std::optional<QSslConfiguration> tlsConfig;
    if (parser.isSet(tls)) {
        if (parser.positionalArguments().size() != 1)
            return fail(QStringLiteral("--tls takes two files: --tls CERT KEY"));
        QString error;
        tlsConfig = loadTls(parser.value(tls), parser.positionalArguments().first(), &error);
        if (!tlsConfig)
            return fail(error);
    } else if (!parser.positionalArguments().isEmpty()) {
        return fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));
    }

    const QString dataPath = parser.isSet(data)
        ? parser.value(data)
        : QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("garage.sqlite"));
    QString error;
    const std::unique_ptr<ServerDb> db = ServerDb::open(dataPath, parser.isSet(reset), &error);
    if (!db)
        return fail(QStringLiteral("cannot open %1: %2").arg(dataPath, error));

    GarageApi api(*db);
    std::unique_ptr<TestControls> controls;
    if (parser.isSet(testControls))
        controls = std::make_unique<TestControls>(api);
    HttpFront front(api, controls.get());
    const quint16 bound = front.listen(address, quint16(portNumber), tlsConfig);
    if (bound == 0)
        return fail(QStringLiteral("cannot listen on %1 port %2").arg(address.toString()).arg(portNumber));

    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]").arg(address.toString())
                                                                             : address.toString();
    QStringList users;
    for (const DemoUser &user : DemoData::users())
        users << QStringLiteral("%1 / %2 (%3)").arg(user.email, user.password, user.role);
    // One line, printed once, that scripts and tests read the URL from.
    QTextStream(stdout) << "wrenhaven-demo-server: listening on " << (tlsConfig ? "https" : "http") << "://" << host << ':'
                        << bound << (controls ? " with test controls" : "") << " — demo users: " << users.join(QStringLiteral(", "))
                        << Qt::endl;
    return app.exec();
}
