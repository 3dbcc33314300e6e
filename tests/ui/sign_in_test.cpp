#include "app/services.h"
#include "app/shell_controller.h"
#include "app_harness.h"
#include "core/config/build_info.h"
#include "core/network/wrenhaven_client.h"
#include "core/runtime/guard.h"
#include "core/storage/secure_store.h"
#include "data/db/read_cache.h"
#include "recording_server.h"
#include "support/demo_server.h"
#include "support/wait.h"
#include "ui_environment.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

namespace {

// A read a work screen would make; its failure is what the engine reports.
QCoro::Task<> readRuns(SyncEngine *engine)
{
    // Swallows ApiError alone: the tests look at how the engine reacts to a refusal, not at the
    // exception. The engine has to outlive the coroutine, which holds a bare pointer to it.
    try {
        co_await engine->read(QStringLiteral("wrenhaven.garage_reception.movements.my_runs"),
                              [](const QJsonValue &) { return QVariantList(); });
    } catch (const ApiError &) {
    }
}

// A write a work screen would make, whatever becomes of it.
QCoro::Task<> writeIgnoringFailure(SyncEngine *engine, QString method, QJsonObject args)
{
    // The method and arguments are taken by value, so the coroutine's own copies survive a
    // suspension; references to a caller's temporaries would dangle.
    try {
        co_await engine->write(method, args, QStringLiteral("On the way · HT12 OPS"));
    } catch (const ApiError &) {
    }
}

struct Device
{
    // All three stay empty when the device has no row, so a comparison with a real name then
    // fails.
    QString name, platform, appVersion;
};

// What the demo server recorded of a signed-in device.
Device serverDevice(const QString &dataFile, const QString &deviceId)
{
    Device device;
    {
        // The inner braces matter: the database handle and the query must be gone before
        // removeDatabase, or Qt reports the connection as still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("server"));
        db.setDatabaseName(dataFile);
        // The file belongs to the running demo server. Opened read-only, it can't be altered from
        // here, and a missing file makes the open fail instead of creating an empty database.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("SELECT name, platform, app_version FROM devices WHERE id = ?"));
            query.addBindValue(deviceId);
            if (query.exec() && query.next())
                device = {query.value(0).toString(), query.value(1).toString(), query.value(2).toString()};
        }
    }
    // Frees the connection name, so the next data row can add "server" again.
    QSqlDatabase::removeDatabase(QStringLiteral("server"));
    return device;
}

std::optional<QString> storedSiteUrl()
{
    // Reads the setting directly, past the store under test. A missing key gives nullopt, while a
    // stored empty string still counts as a value.
    const QVariant value = QSettings().value(QLatin1String(SecureStore::siteUrlKey));
    return value.isValid() ? std::optional(value.toString()) : std::nullopt;
}

} // namespace

// The sign-in screen driven through its fields and buttons, against the demo server
// or a stand-in that records what it receives.
class SignInTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Members are destroyed in reverse order, so the app goes first, then this server, and the
    // folder holding their data last.
    DemoServer _demo;
    std::unique_ptr<AppHarness> _app;

    void startWithServer(const std::optional<QString> &siteUrl)
    {
        // Has to come before the app starts, which is when it meets the stored address. With
        // nullopt the app starts with no address of its own.
        AppHarness::store({siteUrl, std::nullopt, std::nullopt, {}});
        _app = std::make_unique<AppHarness>();
        QVERIFY(_app->start({900, 760}));
        QTRY_VERIFY(_app->showing(QStringLiteral("loginScreen")));
    }

    void fillIn(const QString &email, const QString &password, const QString &device = QStringLiteral("Bay 3 tablet"))
    {
        // The password is typed last, which leaves the focus in its field;
        // enterWhileBusyStartsNothing relies on that when it presses Enter.
        _app->typeInto(QStringLiteral("deviceNameField"), device);
        _app->typeInto(QStringLiteral("emailField"), email);
        _app->typeInto(QStringLiteral("passwordField"), password);
    }

    [[nodiscard]] QString fieldText(const QString &name) const { return _app->input(name)->property("text").toString(); }
    [[nodiscard]] QString problemOf(const QString &name) const
    {
        return _app->find(name)->property("problem").toString();
    }
    // Looked up afresh at each call and without a null check on the screen, so call it while the
    // sign-in screen exists.
    [[nodiscard]] QObject *controller() const { return _app->find(QStringLiteral("loginScreen"))->findChild<QObject *>(QStringLiteral("loginController")); }
    [[nodiscard]] QString errorShown() const
    {
        // Text in a hidden error box counts as no error, so an empty result means that the user
        // sees none.
        return _app->showing(QStringLiteral("errorBox")) ? _app->find(QStringLiteral("errorText"))->property("text").toString()
                                                          : QString();
    }

    void signInThroughTheScreen(const QString &email)
    {
        // Signs in with the account's own password and the default device name, then waits for the
        // shell. For a sign-in expected to fail, use fillIn and a click instead.
        fillIn(email, DemoServer::passwordOf(email));
        _app->click(QStringLiteral("signInButton"));
        QTRY_VERIFY_WITH_TIMEOUT(_app->showing(QStringLiteral("homeShell")), 10'000);
    }

private slots:
    void initTestCase()
    {
        useOwnDataFolders(_dir);
        QVERIFY(_demo.start());
    }

    // Qt Test runs this after every test and every data row, failed ones included, so each row
    // gets a new app.
    void cleanup() { _app.reset(); }

    void wrongPasswordShowsTheServersMessageAndKeepsTheFields()
    {
        startWithServer(_demo.url());
        if (QTest::currentTestFailed())
            return;
        fillIn(QStringLiteral("tech@wrenhaven.demo"), QStringLiteral("not-the-password"));
        _app->click(QStringLiteral("signInButton"));

        QTRY_COMPARE_WITH_TIMEOUT(errorShown(), QStringLiteral("Incorrect email or password."), 10'000);
        // Checked without waiting: the controller must have stopped being busy by the time the
        // error can be seen.
        QVERIFY(!controller()->property("busy").toBool());
        QVERIFY(_app->showing(QStringLiteral("loginScreen")));
        QCOMPARE(fieldText(QStringLiteral("emailField")), QStringLiteral("tech@wrenhaven.demo"));
        QCOMPARE(fieldText(QStringLiteral("passwordField")), QStringLiteral("not-the-password"));
        QCOMPARE(fieldText(QStringLiteral("deviceNameField")), QStringLiteral("Bay 3 tablet"));
        // A refused sign-in must leave no half-made session behind, neither a user nor a token.
        QVERIFY(!_app->services().store().user());
        QVERIFY(!TestSupport::wait(_app->services().store().token()));
    }

    void rightPasswordOpensTheShellWithTheUsersDestinations_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("fullName");
        QTest::addColumn<QStringList>("labels");

        // The order of the labels counts twice: the whole list is compared, and its first entry
        // must be the destination selected on arrival, "My jobs" here.
        QTest::newRow("technician") << "tech@wrenhaven.demo" << "Tom Becker" << QStringList{"My jobs", "Settings"};
        QTest::newRow("service advisor") << "advisor@wrenhaven.demo" << "Amelia Hart"
                                         << QStringList{"Arrival", "My runs", "Board", "Settings"};
    }

    void rightPasswordOpensTheShellWithTheUsersDestinations()
    {
        QFETCH(QString, email);
        QFETCH(QString, fullName);
        QFETCH(QStringList, labels);
        startWithServer(_demo.url());
        if (QTest::currentTestFailed())
            return;
        // The blanks around the name are deliberate: "  Front desk tablet " must reach the
        // server's table as "Front desk tablet".
        fillIn(email, DemoServer::passwordOf(email), QStringLiteral("  Front desk tablet "));
        _app->click(QStringLiteral("signInButton"));

        QTRY_VERIFY_WITH_TIMEOUT(_app->showing(QStringLiteral("homeShell")), 10'000);
        QCOMPARE(_app->navigationLabels(), labels);
        QCOMPARE(_app->selectedLabel(), labels.first());

        SecureStore &store = _app->services().store();
        QCOMPARE(store.user(), email);
        QCOMPARE(store.fullName(), fullName);
        QCOMPARE(_app->services().displayName(), fullName);
        const std::optional<QString> token = TestSupport::wait(store.token());
        QVERIFY(token && !token->isEmpty());
        // The stored token and the one in the running client are separate copies, and both must be
        // set.
        QCOMPARE(_app->services().sync().client().token(), token);

        // Finding the row by the locally stored id also shows that both sides agree on that id.
        // Without an id the lookup matches nothing and the name comparison fails.
        const Device device = serverDevice(_demo.dataFile(), store.deviceId().value_or(QString()));
        QCOMPARE(device.name, QStringLiteral("Front desk tablet"));
        // A fixed value, so this test expects to run on Linux.
        QCOMPARE(device.platform, QStringLiteral("Linux"));
        QCOMPARE(device.appVersion, QString::fromLatin1(BuildInfo::version));
    }

    void anEnteredServerIsUsedForTheSignInAndStored()
    {
        startWithServer(std::nullopt);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!_app->showing(QStringLiteral("serverField")));
        QCOMPARE(_app->find(QStringLiteral("serverToggle"))->property("text").toString(), QStringLiteral("Change server"));

        _app->click(QStringLiteral("serverToggle"));
        QTRY_VERIFY(_app->showing(QStringLiteral("serverField")));
        // With nothing stored, the field offers the address built into the program.
        QCOMPARE(fieldText(QStringLiteral("serverField")), QString::fromLatin1(BuildInfo::defaultServerUrl));
        QCOMPARE(_app->find(QStringLiteral("serverToggle"))->property("text").toString(), QStringLiteral("Hide server"));
        // The added slash and blank must both be cut: the checks below expect the bare address in
        // the settings and in the client.
        _app->typeInto(QStringLiteral("serverField"), _demo.url() + QStringLiteral("/ "));
        // Hidden again, the field keeps what was typed and the next sign-in uses it.
        _app->click(QStringLiteral("serverToggle"));
        QTRY_VERIFY(!_app->showing(QStringLiteral("serverField")));

        signInThroughTheScreen(QStringLiteral("admin@wrenhaven.demo"));

        if (QTest::currentTestFailed())

            return;
        QCOMPARE(storedSiteUrl(), _demo.url());
        QCOMPARE(_app->services().sync().client().baseUrl(), _demo.url());
        QCOMPARE(_app->navigationLabels().size(), 5);
    }

    void anEmptyServerIsStoredAsHttps()
    {
        startWithServer(_demo.url());
        if (QTest::currentTestFailed())
            return;
        _app->click(QStringLiteral("serverToggle"));
        QTRY_VERIFY(_app->showing(QStringLiteral("serverField")));
        // A stored address takes the place of the built-in one in the field.
        QCOMPARE(fieldText(QStringLiteral("serverField")), _demo.url());
        _app->typeInto(QStringLiteral("serverField"), QString());
        fillIn(QStringLiteral("admin@wrenhaven.demo"), QStringLiteral("admin-demo"));
        _app->click(QStringLiteral("signInButton"));

        // No server answers at "https://"; the failure is shown and the address stays.
        QTRY_VERIFY_WITH_TIMEOUT(!errorShown().isEmpty(), 10'000);
        // The address is stored although the sign-in fails, and an empty field becomes the bare
        // scheme.
        QCOMPARE(storedSiteUrl(), QStringLiteral("https://"));
        QVERIFY(_app->showing(QStringLiteral("loginScreen")));
    }

    void checksRunOnlyWhenTheFormIsSent_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QStringList>("problems");

        // Problems are listed in the order email, password, device name, the same order as the
        // field list in the test.
        QTest::newRow("blank email") << "   " << "pw" << "Bay 3" << QStringList{"Enter your email", "", ""};
        QTest::newRow("blank device name") << "a@b.c" << "pw" << "  " << QStringList{"", "", "Give the device a name"};
        QTest::newRow("one-blank password") << " a@b.c " << " " << " Bay 3 " << QStringList{"", "", ""};
    }

    void checksRunOnlyWhenTheFormIsSent()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, device);
        QFETCH(QStringList, problems);
        RecordingServer server;
        // The refusal keeps the valid row on the sign-in screen, where its fields can still be
        // read.
        server.answerWith(401, {{"exc_type", "AuthenticationError"}});
        startWithServer(server.url());
        if (QTest::currentTestFailed())
            return;
        // The controller is known here as a plain QObject, so the signal has to be named by
        // string.
        QSignalSpy busy(controller(), SIGNAL(busyChanged()));

        fillIn(email, password, device);
        const QStringList fields{QStringLiteral("emailField"), QStringLiteral("passwordField"),
                                 QStringLiteral("deviceNameField")};
        for (const QString &field : fields)
            QCOMPARE(problemOf(field), QString()); // nothing is checked while typing

        // The problems are read straight after the click, with no waiting, so the checks must
        // finish within the click itself.
        _app->click(QStringLiteral("signInButton"));
        QStringList shown;
        for (const QString &field : fields)
            shown.append(problemOf(field));
        QCOMPARE(shown, problems);

        // Three empty problems join to an empty string, which marks the row whose form is really
        // sent.
        if (problems.join(QString()).isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10'000);
            const RecordingServer::Request &request = server.requests().first();
            QCOMPARE(request.path, QByteArray("/api/method/wrenhaven.mobile.login"));
            QVERIFY(!request.headers.contains("authorization"));
            QCOMPARE(request.body.value("usr").toString(), email.trimmed());
            QCOMPARE(request.body.value("pwd").toString(), password);
            QCOMPARE(request.body.value("device_name").toString(), device.trimmed());
            QTRY_VERIFY(!errorShown().isEmpty()); // the refusal is reported, the fields stay
            QCOMPARE(fieldText(QStringLiteral("passwordField")), password);
        } else {
            // Gives a request sent by mistake time to arrive before the count is taken.
            QTest::qWait(300);
            QCOMPARE(server.requests().size(), 0);
            QCOMPARE(busy.size(), 0);
            QCOMPARE(storedSiteUrl(), server.url()); // not even the address was touched
            QCOMPARE(errorShown(), QString());
        }
    }

    void enterWhileBusyStartsNothing()
    {
        RecordingServer server; // holds every request unanswered
        startWithServer(server.url());
        if (QTest::currentTestFailed())
            return;
        fillIn(QStringLiteral("tech@wrenhaven.demo"), QStringLiteral("tech-demo"));
        _app->pressEnter(); // the focus is in the password field

        QTRY_VERIFY(controller()->property("busy").toBool());
        QTRY_COMPARE(server.requests().size(), 1);
        QVERIFY(_app->showing(QStringLiteral("busySpinner")));
        QVERIFY(!_app->find(QStringLiteral("signInButton"))->isEnabled());
        // Guards the rest of the test: without the focus here, the next Enter presses would reach
        // no field and prove nothing. The disabled button alone doesn't stop Enter.
        QVERIFY(_app->input(QStringLiteral("passwordField"))->hasActiveFocus());

        _app->pressEnter();
        _app->pressEnter();
        QTest::qWait(500);
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(controller()->property("busy").toBool());
    }

    void aRevokedDeviceReturnsToSignInAndCanSignInAgain()
    {
        const QString driver = QStringLiteral("driver@wrenhaven.demo");
        startWithServer(_demo.url());
        if (QTest::currentTestFailed())
            return;
        signInThroughTheScreen(driver);
        if (QTest::currentTestFailed())
            return;
        Services &services = _app->services();

        _demo.revoke(driver);
        // The revocation is noticed through a refused request, so a read is started; the waits
        // below let it run.
        Guard::run(readRuns(&services.sync()));

        QTRY_VERIFY_WITH_TIMEOUT(_app->showing(QStringLiteral("loginScreen")), 10'000);
        QTRY_VERIFY(_app->showing(QStringLiteral("briefMessageBar")));
        QElapsedTimer shownFor;
        shownFor.start();
        QCOMPARE(_app->find(QStringLiteral("briefMessageText"))->property("text").toString(),
                 QStringLiteral("This device was signed out. Sign in again to carry on."));
        QVERIFY(!services.store().user());
        QVERIFY(!TestSupport::wait(services.store().token()));
        QVERIFY(!services.sync().client().token());
        QCOMPARE(storedSiteUrl(), _demo.url()); // the server is offered again
        _app->click(QStringLiteral("serverToggle"));
        QTRY_COMPARE(fieldText(QStringLiteral("serverField")), _demo.url());

        // The message stays about 4 seconds, then goes.
        QObject *messages = _app->window()->property("briefMessages").value<QObject *>();
        QTRY_VERIFY_WITH_TIMEOUT(!messages->property("showing").toBool(), 6'000);
        // The clock starts when the message is first noticed, a little after it appeared. Noticed
        // 200 ms late, a 4-second message measures about 3,800 ms, hence the looser limit.
        QVERIFY2(shownFor.elapsed() >= 3'000, qPrintable(QString::number(shownFor.elapsed())));

        signInThroughTheScreen(driver);

        if (QTest::currentTestFailed())

            return;
        QVERIFY(!services.sync().signedOut());
        // Leaves time for a late refusal from the old session, which must not throw the user out
        // again.
        QTest::qWait(1'000);
        QVERIFY(_app->showing(QStringLiteral("homeShell")));
        QCOMPARE(_app->navigationLabels(), (QStringList{QStringLiteral("My runs"), QStringLiteral("Settings")}));
    }

    // Kept when the server refused the old token; sent once the user is back, with no
    // restart and no change of network.
    void aWriteKeptWhileSignedOutIsSentAfterSigningIn()
    {
        const QString driver = QStringLiteral("driver@wrenhaven.demo");
        const QString startRun = QStringLiteral("wrenhaven.garage_reception.movements.start");
        // The server is shared with earlier tests; the run MOV-0001 must be unstarted for its
        // start to count as "acted".
        _demo.control(QStringLiteral("reset"));
        startWithServer(_demo.url());
        if (QTest::currentTestFailed())
            return;
        SyncEngine &sync = _app->services().sync();
        // Set up before the sign-in, so the first saved answer can't slip by unseen.
        QSignalSpy saved(&sync, &SyncEngine::saved);
        signInThroughTheScreen(driver);
        if (QTest::currentTestFailed())
            return;
        // The runs list is in and the background reading after sign-in has had its turn
        // (it passes over the list just read): no read of the driver's is still out to
        // meet the revocation (which the test server is told of while events run) and
        // sign the device out before the write.
        QTRY_VERIFY_WITH_TIMEOUT(saved.count() >= 1, 10'000);
        // The delay comes before the count of reads: checked the other way round, zero could be
        // seen before the background reading had begun.
        QTest::qWait(ShellController::prefetchDelay);
        QTRY_COMPARE_WITH_TIMEOUT(sync.readsOut(), 0, 10'000);

        _demo.revoke(driver);
        // The device must not know of the revocation yet, so that the write is what meets the
        // refusal.
        QVERIFY(!sync.signedOut());
        Guard::run(writeIgnoringFailure(&sync, startRun, {{QStringLiteral("movement"), QStringLiteral("MOV-0001")}}));
        QTRY_VERIFY_WITH_TIMEOUT(_app->showing(QStringLiteral("loginScreen")), 10'000);
        // Kept as the driver's: nobody signed in counts it as their own.
        QCOMPARE(sync.pendingCount(), 0);
        // The same write shows as 0 pending and 1 held: it is kept, but belongs to no one signed
        // in now.
        QCOMPARE(sync.outbox().heldCount(), 1);

        signInThroughTheScreen(driver);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(sync.pendingCount(), 0, 10'000);
        const QJsonArray writes = _demo.writes();
        QCOMPARE(writes.last()[QStringLiteral("method")].toString(), startRun);
        QCOMPARE(writes.last()[QStringLiteral("outcome")].toString(), QStringLiteral("acted"));
    }

    // Offline, "My runs" must not show the previous driver's runs.
    void theReadCacheIsEmptiedWhenSomeoneElseSignsIn()
    {
        const QString kept = QStringLiteral("test.kept_answer");
        startWithServer(_demo.url());
        if (QTest::currentTestFailed())
            return;
        Services &services = _app->services();
        // Signs out by hand: the stored session and the client's token are cleared before the
        // services are told that the session is over.
        const auto signOut = [&] {
            TestSupport::wait(services.store().clearSession());
            services.sync().client().setToken(std::nullopt);
            services.invalidateSession();
            QTRY_VERIFY(_app->showing(QStringLiteral("loginScreen")));
        };
        const QStringList users{QStringLiteral("driver@wrenhaven.demo"), QStringLiteral("driver@wrenhaven.demo"),
                                QStringLiteral("advisor@wrenhaven.demo")};
        // As after an update from a version that recorded no owner.
        TestSupport::wait(services.store().secrets().remove(QLatin1String(SecureStore::cacheOwnerKey)));
        // Round one has no recorded owner, so the cache is emptied. Round two is the same driver,
        // so the answer stays. Round three is the advisor, so it goes.
        const QList<bool> keptAfter{false, true, false};
        for (qsizetype i = 0; i < users.size(); ++i) {
            // Put back before every sign-in, so a missing answer afterwards is due to that sign-in
            // and not to an earlier round.
            services.cache().put(kept, QJsonArray{QStringLiteral("MOV-0001")});
            signInThroughTheScreen(users[i]);
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(services.cache().get(kept).has_value() == keptAfter[i], qPrintable(users[i]));
            signOut();
        }
    }
};

QTEST_MAIN(SignInTest)
#include "sign_in_test.moc"
