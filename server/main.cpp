/*
 * Starts the server: reads and checks the options, loads the certificate, opens the database, then
 * builds the API, the optional test controls and the HTTP front, and runs the event loop. A check
 * that fails returns through fail() before the port is opened. The objects are locals of main()
 * that refer to one another by reference or plain pointer, so their order matters: each is
 * declared after what it uses and is destroyed before it, the front first and the database after
 * it.
 */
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

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

// Returns the exit code, so that main() can report and leave in one statement. It writes to
// stderr, which keeps stdout for the line that scripts read.
int fail(const QString &text)
{
    QTextStream(stderr) << "wrenhaven-demo-server: " << text << Qt::endl;
    return 1;
}

// Returns nullopt and fills error when either file cannot be read or parsed. The certificate file
// may hold a whole chain, which is sent to clients as it stands, so the server's own certificate
// has to come first.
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
    // QSslKey has to be told the algorithm and is null when the PEM does not match it, so RSA is
    // tried first and then elliptic curve. A key of another kind ends as an error.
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

// Every connection costs a file descriptor; the soft limit is often far below what the
// system allows. Returns how many descriptors the process may hold (or -1: no limit known).
qint64 raiseDescriptorLimit()
{
#ifdef Q_OS_UNIX
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    // A process may raise its soft limit up to the hard one without special rights. With a soft
    // limit of 1024 and a hard one of 4096, the result is 4096.
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read back because setrlimit() can fail; the caller must size its cap by the limit that
        // really holds.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : qint64(limit.rlim_cur);
#else
    return -1;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Both names must be set before the default data path is worked out below, as Qt builds
    // AppDataLocation from them.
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
    const QCommandLineOption maxConnections(QStringLiteral("max-connections"),
                                            QStringLiteral("Connections held open at once (default 1000)."),
                                            QStringLiteral("COUNT"), QStringLiteral("1000"));
    const QCommandLineOption idleTimeout(QStringLiteral("idle-timeout"),
                                         QStringLiteral("Seconds a connection may stay without a complete request (default 10)."),
                                         QStringLiteral("SECONDS"), QStringLiteral("10"));
    parser.addOptions({port, listen, data, reset, tls, testControls, maxConnections, idleTimeout});
    parser.addPositionalArgument(QStringLiteral("KEY"), QStringLiteral("With --tls: the PEM private key."), QStringLiteral("[KEY]"));
    // Ends the program by itself on --help, on an unknown option or on a missing value, so the
    // code below sees only well-formed options.
    parser.process(app);

    bool numeric = false;
    // The upper bound matters because the number is later cast to quint16: 65536 would turn into 0
    // and quietly mean any free port.
    const uint portNumber = parser.value(port).toUInt(&numeric);
    if (!numeric || portNumber > 65535)
        return fail(QStringLiteral("--port must be a number from 0 to 65535"));
    // Only literal addresses parse; a host name such as "localhost" gives a null address and is
    // refused, since nothing is looked up.
    const QHostAddress address(parser.value(listen));
    if (address.isNull())
        return fail(QStringLiteral("--listen must be an IP address"));
    const int connectionCap = parser.value(maxConnections).toInt(&numeric);
    if (!numeric || connectionCap < 1)
        return fail(QStringLiteral("--max-connections must be a whole number of at least 1"));
    const double idleSeconds = parser.value(idleTimeout).toDouble(&numeric);
    if (!numeric || idleSeconds < 0.1 || idleSeconds > 3600)
        return fail(QStringLiteral("--idle-timeout must be a number of seconds from 0.1 to 3600"));

    std::optional<QSslConfiguration> tlsConfig;
    // A QCommandLineOption takes a single value, so in "--tls CERT KEY" the key arrives as a
    // positional argument. That is the one case in which a positional argument is accepted.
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
    // Stays null without --test-controls; the front then skips both the /test/ routes and the
    // scripts.
    std::unique_ptr<TestControls> controls;
    if (parser.isSet(testControls))
        controls = std::make_unique<TestControls>(api);
    HttpFront::Options options;
    // Fractions survive down to the millisecond: 2.5 seconds become 2500.
    options.limits.idleTimeout = std::chrono::milliseconds(qint64(idleSeconds * 1000));
    // This is the cap as asked for; a known descriptor limit can only lower it. With a limit of
    // 1024, a cap of 1000 becomes 1024 - 64 = 960; with a limit of 50 the difference is negative
    // and the cap becomes 1.
    options.maxConnections = connectionCap;
    // Descriptors for the database, the listener and the rest stay free at the cap.
    if (const qint64 descriptors = raiseDescriptorLimit(); descriptors > 0)
        options.maxConnections = int(std::min<qint64>(connectionCap, std::max<qint64>(descriptors - 64, 1)));
    HttpFront front(api, controls.get(), options);
    // For port 0 this is the port the system chose, so the printed URL must use bound and not
    // portNumber.
    const quint16 bound = front.listen(address, quint16(portNumber), tlsConfig);
    if (bound == 0)
        return fail(QStringLiteral("cannot listen on %1 port %2").arg(address.toString()).arg(portNumber));

    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]").arg(address.toString())
                                                                             : address.toString();
    // The line is printed only after listen() has succeeded, and Qt::endl flushes it, so a script
    // reading through a pipe can connect as soon as it sees the URL.
    QStringList users;
    for (const DemoUser &user : DemoData::users())
        users << QStringLiteral("%1 / %2 (%3)").arg(user.email, user.password, user.role);
    // One line, printed once, that scripts and tests read the URL from.
    QTextStream(stdout) << "wrenhaven-demo-server: listening on " << (tlsConfig ? "https" : "http") << "://" << host << ':'
                        << bound << (controls ? " with test controls" : "") << " — demo users: " << users.join(QStringLiteral(", "))
                        << Qt::endl;
    // Connections are accepted only from here on; those that arrive earlier wait in the listen
    // queue.
    return app.exec();
}
