/*
 * Checks how CommandLine::parse turns an argument list into a server address, an answer made of a
 * text and an exit code, or neither. The two tables come as pairs: a _data method fills the rows
 * and the method of the same name runs once for each, parsing inside the test process. A refused
 * address has to give an answer with exit code 2 and no server; an accepted one gives a server and
 * no answer. The last test starts the real executable, to see that a refusal also reaches its exit
 * code and error output.
 */
#include "app/command_line.h"
#include "core/config/build_info.h"
#include "core/config/server_address.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

// The command line: which server addresses `--server` takes, and what it answers
// for everything else.
class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Process-wide Qt values, set once before the rows run. The version row later looks for
        // the same BuildInfo::fullVersion in the answer.
        QCoreApplication::setApplicationName(QStringLiteral("Wrenhaven"));
        QCoreApplication::setApplicationVersion(QString::fromLatin1(BuildInfo::fullVersion));
    }

    void serverRule_data()
    {
        QTest::addColumn<QString>("given");
        // The server taken, or empty when refused.
        QTest::addColumn<QString>("taken");
        // Words of the refusal that tell the person what is wrong.
        QTest::addColumn<QString>("because");

        // Left empty on purpose: serverRule takes its refusal branch when the expected address is
        // empty.
        const QString refused;
        QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:8765" << "http://127.0.0.1:8765" << QString();
        QTest::newRow("http anywhere in 127/8") << "http://127.4.5.6:80" << "http://127.4.5.6:80" << QString();
        QTest::newRow("http to localhost") << "http://localhost:8765" << "http://localhost:8765" << QString();
        // serverRule lower-cases both sides, so this row settles that the host is taken, not in
        // which case it comes back.
        QTest::newRow("http to LOCALHOST") << "http://LOCALHOST:8765" << "http://localhost:8765" << QString();
        QTest::newRow("http to [::1]") << "http://[::1]:8765" << "http://[::1]:8765" << QString();
        QTest::newRow("https, trailing slash dropped") << "https://garage.example/" << "https://garage.example" << QString();
        QTest::newRow("https with a port") << "https://garage.example:8443" << "https://garage.example:8443" << QString();
        QTest::newRow("https to an address") << "https://10.1.2.3" << "https://10.1.2.3" << QString();

        const QString onlyHere = QStringLiteral("allowed only for this computer");
        QTest::newRow("http on the LAN") << "http://192.168.1.20:8765" << refused << onlyHere;
        QTest::newRow("http to a name") << "http://garage.example" << refused << onlyHere;
        // The host starts with localhost but is another machine's name; a check of the first
        // characters alone would let it through.
        QTest::newRow("http to a look-alike name") << "http://localhost.garage.example" << refused << onlyHere;
        QTest::newRow("http to 127.0.0.1 in a name") << "http://127.0.0.1.garage.example" << refused << onlyHere;
        QTest::newRow("http to the any address") << "http://0.0.0.0:8765" << refused << onlyHere;

        const QString originOnly = QStringLiteral("origin alone");
        QTest::newRow("a path") << "https://garage.example/api" << refused << originOnly;
        QTest::newRow("a query") << "https://garage.example?x=1" << refused << originOnly;
        QTest::newRow("a user name") << "https://ann:pw@garage.example" << refused << originOnly;

        const QString notAServer = QStringLiteral("is not a server address");
        // The value is present but has no characters, unlike the "no value" row below, where the
        // argument itself is missing.
        QTest::newRow("empty") << "" << refused << notAServer;
        QTest::newRow("no scheme") << "garage.example" << refused << notAServer;
        QTest::newRow("words") << "the garage" << refused << notAServer;
        QTest::newRow("no host") << "https://" << refused << notAServer;
        // A port has 16 bits, so 65535 is the highest; 99999 makes the whole address unreadable.
        QTest::newRow("port out of range") << "https://garage.example:99999" << refused << notAServer;
        QTest::newRow("another scheme") << "ftp://garage.example" << refused << QStringLiteral("must start with https://");
    }

    void serverRule()
    {
        QFETCH(QString, given);
        QFETCH(QString, taken);
        QFETCH(QString, because);

        // The first entry stands for the program's own name, as in argv, so the option starts at
        // the second.
        const CommandLine line = CommandLine::parse({QStringLiteral("wrenhaven"), QStringLiteral("--server"), given});
        if (taken.isEmpty()) {
            QVERIFY(!line.server);
            QVERIFY(line.answer);
            QCOMPARE(line.answer->exitCode, 2);
            QVERIFY2(line.answer->text.contains(because), qPrintable(line.answer->text));
            // The person sees what they typed next to the reason.
            QVERIFY2(line.answer->text.contains(QStringLiteral("--server")), qPrintable(line.answer->text));
        } else {
            // The conditional keeps the message from reading an answer that is absent, which is
            // the passing case.
            QVERIFY2(!line.answer, line.answer ? qPrintable(line.answer->text) : "");
            QCOMPARE(line.server.value_or(QString()).toLower(), taken.toLower());
        }
    }

    void otherArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // 0 for text the person asked for, 2 for arguments that cannot be used.
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");

        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("--server <URL>");
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0 << QString::fromLatin1(BuildInfo::fullVersion);
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--sever"), QStringLiteral("x")} << 2
                                        << QStringLiteral("Unknown option 'sever'");
        QTest::newRow("no value") << QStringList{QStringLiteral("--server")} << 2 << QStringLiteral("Missing value");
        // Joins option and value with an equals sign, so the tables cover both ways of writing it.
        QTest::newRow("twice") << QStringList{QStringLiteral("--server=https://a.example"), QStringLiteral("--server=https://b.example")}
                               << 2 << QStringLiteral("more than once");
        QTest::newRow("stray word") << QStringList{QStringLiteral("https://garage.example")} << 2
                                    << QStringLiteral("unexpected argument");
    }

    void otherArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, says);

        const CommandLine line = CommandLine::parse(QStringList{QStringLiteral("wrenhaven")} + arguments);
        QVERIFY(line.answer);
        QCOMPARE(line.answer->exitCode, exitCode);
        QVERIFY2(line.answer->text.contains(says), qPrintable(line.answer->text));
        QVERIFY(!line.server);
    }

    void nothingGivenKeepsTheBuildsDefault()
    {
        const CommandLine line = CommandLine::parse({QStringLiteral("wrenhaven")});
        // With no arguments there is neither an answer nor a server, which leaves
        // ServerAddress::defaultUrl at the value from the build.
        QVERIFY(!line.answer);
        QVERIFY(!line.server);
        QCOMPARE(ServerAddress::defaultUrl(), QString::fromLatin1(BuildInfo::defaultServerUrl));
    }

    // The program itself: a refused address ends it at once, before any window, with
    // the reason on the error output.
    void theProgramStopsOnARefusedServer()
    {
        QProcess program;
        program.start(QStringLiteral(WRENHAVEN_EXECUTABLE), {QStringLiteral("--server"), QStringLiteral("http://192.168.1.20")});
        // Also false when the program could not be started, so a wrong path fails here.
        QVERIFY(program.waitForFinished(20'000));
        // An exit code means something only after a normal exit, so a crash is ruled out first.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 2);
        const QString said = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(said.contains(QStringLiteral("--server: \"http://192.168.1.20\" uses http")), qPrintable(said));
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "command_line_test.moc"
