#include "app/command_line.h"
#include "ui/app_harness.h"
#include "core/config/server_address.h"
#include "support/demo_server.h"
#include "ui/ui_environment.h"

#include <QTest>

// `--server` end to end: the address it names is the one the sign-in screen offers
// and signs in against, until somebody enters another.
class ServerOptionTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    DemoServer _demo;

private slots:
    void initTestCase()
    {
        useOwnDataFolders(_dir);
        QVERIFY(_demo.start());
    }

    void theGivenServerIsOfferedAndSignedInTo()
    {
        // As typed on a command line, with the trailing slash people add.
        const CommandLine line = CommandLine::parse({QStringLiteral("wrenhaven"), QStringLiteral("--server"),
                                                     _demo.url() + QStringLiteral("/")});
        QVERIFY(!line.answer);
        QVERIFY(line.server);
        ServerAddress::setDefaultUrl(*line.server);

        AppHarness::store({});
        AppHarness app;
        QVERIFY(app.start({900, 760}));
        QTRY_VERIFY(app.showing(QStringLiteral("loginScreen")));
        app.click(QStringLiteral("serverToggle"));
        QTRY_VERIFY(app.showing(QStringLiteral("serverField")));
        QCOMPARE(app.input(QStringLiteral("serverField"))->property("text").toString(), _demo.url());

        app.typeInto(QStringLiteral("deviceNameField"), QStringLiteral("Bay 3 tablet"));
        app.typeInto(QStringLiteral("emailField"), QStringLiteral("advisor@wrenhaven.demo"));
        app.typeInto(QStringLiteral("passwordField"), DemoServer::passwordOf(QStringLiteral("advisor@wrenhaven.demo")));
        app.click(QStringLiteral("signInButton"));
        QTRY_VERIFY_WITH_TIMEOUT(app.showing(QStringLiteral("homeShell")), 10'000);
    }

    // An address entered at sign-in belongs to the device's session and outlives the run.
    void aStoredServerStillWins()
    {
        ServerAddress::setDefaultUrl(_demo.url());
        AppHarness::store({QStringLiteral("https://garage.example"), std::nullopt, std::nullopt, {}});
        AppHarness app;
        QVERIFY(app.start({900, 760}));
        QTRY_VERIFY(app.showing(QStringLiteral("loginScreen")));
        app.click(QStringLiteral("serverToggle"));
        QTRY_VERIFY(app.showing(QStringLiteral("serverField")));
        QCOMPARE(app.input(QStringLiteral("serverField"))->property("text").toString(), QStringLiteral("https://garage.example"));
    }
};

QTEST_MAIN(ServerOptionTest)
#include "server_option_test.moc"
