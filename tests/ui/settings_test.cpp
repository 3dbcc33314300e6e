#include "app/services.h"
#include "app_harness.h"
#include "core/network/api_error.h"
#include "core/storage/secure_store.h"
#include "data/db/local_db.h"
#include "shared/widgets/brief_messages.h"
#include "shared/widgets/send_write.h"
#include "support/demo_server.h"
#include "support/wait.h"
#include "ui_environment.h"

#include <QFile>
#include <QJsonArray>
#include <QTest>

namespace {

const QString addNote = QStringLiteral("wrenhaven.garage_core.technician.add_note");
const QString myJobs = QStringLiteral("wrenhaven.garage_core.technician.my_jobs");
const QString revokeLater = QStringLiteral("Signed out on this device. Revoke it from the desk as well when you can.");

QCoro::Task<> readOnce(SyncEngine &engine, QString method)
{
    try {
        co_await engine.read(method, [](const QJsonValue &) { return QVariantList(); });
    } catch (const ApiError &) {
    }
}

} // namespace

// The "This device" screen in the real program against the demo server: what it shows of
// the outbox, and signing out with and without writes waiting.
class SettingsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    DemoServer _demo;
    QString _token;
    std::unique_ptr<AppHarness> _app;
    QList<ShownMessage> _shown;

    // A technician's device with an empty outbox, on this screen. The session's roles are
    // left empty so that this screen is the only one and nothing else reads or writes.
    void startApp(QStringList roles = {}, QSize size = {1100, 760})
    {
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(LocalDb::_path() + suffix);
        _token = _demo.signIn(QStringLiteral("tech@wrenhaven.demo"));
        QVERIFY(!_token.isEmpty());
        AppHarness::store({_demo.url(), QStringLiteral("tech@wrenhaven.demo"), QStringLiteral("Tom Becker"), roles});
        TestSupport::wait(TestSupport::wait(SecureStore::open())->setToken(_token));
        _app = std::make_unique<AppHarness>();
        QVERIFY(_app->start(size));
        QTRY_VERIFY(_app->showing(QStringLiteral("homeShell")));
        _shown.clear();
        _app->recordMessages(this, _shown);
    }

    [[nodiscard]] SyncEngine &engine() const { return _app->services().sync(); }
    [[nodiscard]] QString textOf(const QString &name) const
    {
        QQuickItem *item = _app->find(name);
        return AppHarness::shown(item) ? item->property("text").toString() : QString();
    }
    [[nodiscard]] QStringList linesOf(const QString &name) const
    {
        QStringList lines;
        for (QQuickItem *line : AppHarness::findAll(_app->window()->contentItem(), name)) {
            if (!AppHarness::shown(line))
                continue;
            lines.append(line->findChild<QQuickItem *>(QStringLiteral("lineLabel"))->property("text").toString() + " | "
                         + line->findChild<QQuickItem *>(QStringLiteral("lineDetail"))->property("text").toString());
        }
        return lines;
    }

    bool note(const QString &job, const QString &text)
    {
        return TestSupport::wait(sendWrite(_app->find(QStringLiteral("settingsScreen")), _app->services(), addNote,
                                           {{QStringLiteral("job_card"), job}, {QStringLiteral("note"), text}},
                                           QStringLiteral("Note · ") + job, QStringLiteral("note")));
    }

    // Every call fails as if the server could not be reached, the sign-out's included.
    void serverUnreachable()
    {
        _demo.script({{QStringLiteral("method"), QStringLiteral("*")}, {QStringLiteral("status"), 503},
                      {QStringLiteral("times"), 1000}});
        TestSupport::wait(readOnce(engine(), myJobs));
        QVERIFY(!engine().online());
    }

    // Three notes kept on the device while the server cannot be reached.
    void threeWaiting()
    {
        serverUnreachable();
        for (const QString &text : {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")})
            QVERIFY(!note(QStringLiteral("JOB-0001"), text));
        QTRY_COMPARE(textOf(QStringLiteral("pendingHeading")), QStringLiteral("3 waiting to send"));
    }

    // Whether the server still takes the token the device signed in with.
    [[nodiscard]] int statusOfTheToken()
    {
        return _demo.call(myJobs, {}, _token).status;
    }

    void pressSignOut()
    {
        QQuickItem *button = _app->find(QStringLiteral("signOut"));
        QTRY_VERIFY(AppHarness::shown(button));
        // A brief message at the bottom of the window may lie over it; it goes by itself
        // after 4 s, sooner here.
        _app->messages()->dismiss();
        // The list may need to scroll to it in a short window.
        QMetaObject::invokeMethod(_app->find(QStringLiteral("deviceList")), "positionViewAtEnd");
        QTest::qWait(300);
        _app->click(button);
    }

    [[nodiscard]] bool dialogShown() const { return AppHarness::shown(_app->find(QStringLiteral("signOutDialogText"))); }

private slots:
    void initTestCase()
    {
        useOwnDataFolders(_dir);
        QVERIFY(_demo.start());
    }

    void init() { _demo.control(QStringLiteral("reset")); }
    void cleanup() { _app.reset(); }

    void anEmptyOutbox()
    {
        startApp({QStringLiteral("Technician")});
        if (QTest::currentTestFailed())
            return;
        // The technician's jobs come first; Settings is the last destination.
        QObject *controller = _app->window()->findChild<QObject *>(QStringLiteral("shellController"));
        QVERIFY(controller);
        controller->setProperty("selectedIndex", 1);
        QTRY_VERIFY(_app->showing(QStringLiteral("userFirst")));

        QCOMPARE(textOf(QStringLiteral("userFirst")), QStringLiteral("Tom Becker"));
        QCOMPARE(textOf(QStringLiteral("userSecond")), QStringLiteral("Technician"));
        QCOMPARE(textOf(QStringLiteral("serverFirst")), _demo.url());
        QCOMPARE(textOf(QStringLiteral("serverSecond")), QStringLiteral("Production"));
        QCOMPARE(textOf(QStringLiteral("versionFirst")), QStringLiteral("Version"));
        QTRY_VERIFY(textOf(QStringLiteral("versionSecond")).endsWith(QLatin1Char(')')));
        QTRY_COMPARE(textOf(QStringLiteral("connectionText")), QStringLiteral("Connected"));
        QTRY_COMPARE(textOf(QStringLiteral("outboxSummary")), QStringLiteral("Everything this device did has been sent."));
        QVERIFY(!_app->showing(QStringLiteral("sendNow")));
        QVERIFY(!_app->showing(QStringLiteral("dealWithRefused")));
        QVERIFY(!_app->showing(QStringLiteral("pendingHeading")));
        QVERIFY(!_app->showing(QStringLiteral("failedHeading")));

        // Nothing waits: the sign-out asks nothing, the server lets the device go, and
        // the sign-in screen follows.
        pressSignOut();
        QTRY_VERIFY(_app->showing(QStringLiteral("loginScreen")));
        QVERIFY(!dialogShown());
        QCOMPARE(statusOfTheToken(), 401);
        QVERIFY2(_shown.isEmpty(), qPrintable(AppHarness::textsOf(_shown).join(QStringLiteral(" | "))));
    }

    // A refused write is not waiting, but it is not dealt with either: the sign-out asks,
    // says what becomes of it, and it stays on the device for later.
    void onlyRefusedWrites()
    {
        startApp();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!note(QStringLiteral("JOB-NONE"), QStringLiteral("lost")));
        QTRY_COMPARE(textOf(QStringLiteral("failedHeading")), QStringLiteral("1 refused by the server"));
        QTRY_COMPARE(textOf(QStringLiteral("outboxSummary")), QStringLiteral("1 change not sent: 1 of yours refused by the server."));
        QCOMPARE(linesOf(QStringLiteral("failedLine")),
                 QStringList{QStringLiteral("Note · JOB-NONE | There is no job JOB-NONE.")});
        QVERIFY(!_app->showing(QStringLiteral("pendingHeading")));
        QVERIFY(!_app->showing(QStringLiteral("sendNow")));

        _app->click(QStringLiteral("dealWithRefused"));
        QTRY_VERIFY(_app->showing(QStringLiteral("refusedDialogTitle")));
        QTest::keyClick(_app->window(), Qt::Key_Escape);
        QTRY_VERIFY(!_app->showing(QStringLiteral("refusedDialogTitle")));

        pressSignOut();
        QTRY_VERIFY(dialogShown());
        QCOMPARE(textOf(QStringLiteral("signOutDialogTitle")), QStringLiteral("Some of your changes were refused"));
        QVERIFY(textOf(QStringLiteral("signOutDialogText"))
                    .startsWith(QStringLiteral("1 change was refused by the server:\n• Note · JOB-NONE\nIt stays on this "
                                               "device, unsent,")));
        QTest::qWait(300); // the opening transition
        _app->click(QStringLiteral("signOutAnyway"));
        QTRY_VERIFY(_app->showing(QStringLiteral("loginScreen")));
        QCOMPARE(statusOfTheToken(), 401);
        // Kept, as the technician's: nobody signed in now lists it as their own.
        QCOMPARE(engine().failedOps().size(), 0);
        QCOMPARE(engine().outbox().heldCount(), 1);
    }

    void declining_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Stay") << QStringLiteral("stay");
        QTest::newRow("Escape") << QStringLiteral("escape");
        QTest::newRow("a click outside") << QStringLiteral("outside");
    }

    // Offline with writes waiting: "Send now" cannot be pressed, and the question before
    // the sign-out can be declined in every way with nothing changed.
    void declining()
    {
        QFETCH(QString, how);
        startApp();
        if (QTest::currentTestFailed())
            return;
        threeWaiting();
        QTRY_COMPARE(textOf(QStringLiteral("connectionText")), QStringLiteral("No connection"));
        QCOMPARE(linesOf(QStringLiteral("pendingLine")).size(), 3);
        QVERIFY(linesOf(QStringLiteral("pendingLine")).first().startsWith(QStringLiteral("Note · JOB-0001 | ")));
        QTRY_VERIFY(_app->showing(QStringLiteral("sendNow")));
        QVERIFY(!_app->find(QStringLiteral("sendNow"))->isEnabled());

        pressSignOut();
        QTRY_VERIFY(dialogShown());
        QVERIFY(textOf(QStringLiteral("signOutDialogText"))
                    .startsWith(QStringLiteral("3 changes have not reached the server:\n• Note · JOB-0001\n• Note · "
                                               "JOB-0001\n• Note · JOB-0001\nThey are kept")));
        QCOMPARE(textOf(QStringLiteral("signOutDialogTitle")), QStringLiteral("There is work waiting to send"));
        QTest::qWait(300); // the opening transition
        if (how == QLatin1String("stay"))
            _app->click(QStringLiteral("signOutStay"));
        else if (how == QLatin1String("escape"))
            QTest::keyClick(_app->window(), Qt::Key_Escape);
        else
            QTest::mouseClick(_app->window(), Qt::LeftButton, {}, QPoint(4, 4));
        QTRY_VERIFY(!dialogShown());
        QTest::qWait(200);

        QVERIFY(_app->showing(QStringLiteral("settingsScreen")));
        QVERIFY(_app->services().signedIn());
        QVERIFY(TestSupport::wait(_app->services().store().token()).has_value());
        QCOMPARE(engine().pendingCountForWarning(), 3);
        QVERIFY(AppHarness::textsOf(_shown).filter(revokeLater).isEmpty());
        // The server heard nothing: the device is still signed in there.
        _demo.clear();
        QCOMPARE(statusOfTheToken(), 200);
    }

    // "Sign out anyway" while the server cannot be reached: the device signs out here,
    // says so, keeps the writes, and after the next sign-in they go, each once, in order.
    void signingOutAnywayKeepsTheWrites()
    {
        startApp();
        if (QTest::currentTestFailed())
            return;
        threeWaiting();
        _shown.clear();
        pressSignOut();
        QTRY_VERIFY(dialogShown());
        QTest::qWait(300);
        _app->click(QStringLiteral("signOutAnyway"));

        QTRY_VERIFY(_app->showing(QStringLiteral("loginScreen")));
        QCOMPARE(AppHarness::textsOf(_shown), QStringList{revokeLater});
        SecureStore &store = _app->services().store();
        QVERIFY(!TestSupport::wait(store.token()).has_value());
        // No later call may carry the token: the client forgot it too.
        QVERIFY(!engine().client().token().has_value());
        QVERIFY(!_app->services().signedIn());
        QVERIFY(!store.user());
        QVERIFY(!store.deviceId());
        QCOMPARE(store.siteUrl(), _demo.url());
        QVERIFY(TestSupport::wait(store.dbKey()).has_value());
        // Kept on the device, as the technician's: nobody is signed in to send them.
        QCOMPARE(engine().pendingCountForWarning(), 0);
        QCOMPARE(engine().outbox().heldCount(), 3);
        QCOMPARE(_demo.writes().size(), 0);

        // The server is back; the next person signs in on the same device.
        _demo.clear();
        _app->typeInto(QStringLiteral("deviceNameField"), QStringLiteral("Workshop tablet"));
        _app->typeInto(QStringLiteral("emailField"), QStringLiteral("tech@wrenhaven.demo"));
        _app->typeInto(QStringLiteral("passwordField"), DemoServer::passwordOf(QStringLiteral("tech@wrenhaven.demo")));
        _app->pressEnter();
        QTRY_VERIFY_WITH_TIMEOUT(_app->showing(QStringLiteral("homeShell")), 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(engine().pendingCountForWarning(), 0, 10'000);

        QStringList sent;
        for (const QJsonValue &write : _demo.writes()) {
            QCOMPARE(write[QStringLiteral("method")].toString(), addNote);
            QCOMPARE(write[QStringLiteral("outcome")].toString(), QStringLiteral("acted"));
            sent.append(write[QStringLiteral("args")][QStringLiteral("note")].toString());
        }
        QCOMPARE(sent, (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));
    }

    // A shared tablet: the technician signs out with notes waiting and a driver signs in.
    // The driver's own write goes at once; the technician's wait on This device, under
    // the technician's name, and go as the technician's when the technician is back.
    void aColleagueSignsInNext()
    {
        startApp();
        if (QTest::currentTestFailed())
            return;
        threeWaiting();
        pressSignOut();
        QTRY_VERIFY(dialogShown());
        QVERIFY(textOf(QStringLiteral("signOutDialogText")).contains(QStringLiteral("sign in here again")));
        QTest::qWait(300);
        _app->click(QStringLiteral("signOutAnyway"));
        QTRY_VERIFY(_app->showing(QStringLiteral("loginScreen")));

        const auto signIn = [this](const QString &email) {
            _app->typeInto(QStringLiteral("deviceNameField"), QStringLiteral("Workshop tablet"));
            _app->typeInto(QStringLiteral("emailField"), email);
            _app->typeInto(QStringLiteral("passwordField"), DemoServer::passwordOf(email));
            _app->pressEnter();
            QTRY_VERIFY_WITH_TIMEOUT(_app->showing(QStringLiteral("homeShell")), 10'000);
        };
        _demo.clear();
        signIn(QStringLiteral("driver@wrenhaven.demo"));
        QCOMPARE(engine().pendingCount(), 0);
        QObject *shell = _app->window()->findChild<QObject *>(QStringLiteral("shellController"));
        shell->setProperty("selectedIndex", 1);
        QTRY_COMPARE(textOf(QStringLiteral("heldHeading")), QStringLiteral("Waiting for Tom Becker to sign in on this device"));
        QCOMPARE(AppHarness::findAll(_app->window()->contentItem(), QStringLiteral("heldLine")).size(), 3);
        // One line counts all the device holds, never "all sent" over held or refused rows.
        QTRY_COMPARE(textOf(QStringLiteral("outboxSummary")), QStringLiteral("3 changes not sent: 3 held for other people."));
        (void)TestSupport::wait(sendWrite(_app->find(QStringLiteral("settingsScreen")), _app->services(),
                                          QStringLiteral("wrenhaven.garage_reception.movements.start"),
                                          {{QStringLiteral("movement"), QStringLiteral("MOV-NONE")}},
                                          QStringLiteral("On the way · —"), QStringLiteral("run")));
        QTRY_COMPARE(textOf(QStringLiteral("outboxSummary")),
                     QStringLiteral("4 changes not sent: 1 of yours refused by the server · 3 held for other people."));
        engine().discardFailed();
        QTRY_COMPARE(textOf(QStringLiteral("outboxSummary")), QStringLiteral("3 changes not sent: 3 held for other people."));

        // Sent at once, or by the pass behind it if the engine has not seen the server
        // since it last failed.
        (void)TestSupport::wait(sendWrite(_app->find(QStringLiteral("settingsScreen")), _app->services(),
                                          QStringLiteral("wrenhaven.garage_reception.movements.start"),
                                          {{QStringLiteral("movement"), QStringLiteral("MOV-0001")}},
                                          QStringLiteral("On the way · HT12 OPS"), QStringLiteral("run")));
        TestSupport::wait(engine().drain());
        QCOMPARE(engine().pendingCount(), 0);
        QCOMPARE(engine().failedCount(), 0);
        const auto credited = [this] {
            QStringList who;
            for (const QJsonValue &write : _demo.writes()) {
                if (write[QStringLiteral("outcome")].toString() != u"acted")
                    continue;
                who.append(write[QStringLiteral("user")].toString() + QLatin1Char(' ')
                           + write[QStringLiteral("args")][QStringLiteral("note")].toString(QStringLiteral("run")));
            }
            return who;
        };
        QCOMPARE(credited(), QStringList{QStringLiteral("driver@wrenhaven.demo run")});

        // Nothing of the driver's waits: no question on the way out.
        pressSignOut();
        QTRY_VERIFY(_app->showing(QStringLiteral("loginScreen")));
        signIn(QStringLiteral("tech@wrenhaven.demo"));
        // The driver's refused run, the driver's run, the technician's three notes.
        QTRY_COMPARE_WITH_TIMEOUT(_demo.writes().size(), 5, 10'000);
        QCOMPARE(credited(), (QStringList{QStringLiteral("driver@wrenhaven.demo run"), QStringLiteral("tech@wrenhaven.demo first"),
                                          QStringLiteral("tech@wrenhaven.demo second"), QStringLiteral("tech@wrenhaven.demo third")}));
        QCOMPARE(engine().outbox().heldCount(), 0);
    }

    // Back online, "Send now" sends what waits and the screen follows.
    // The list grows and empties again; the sign-out stays where it was all along, so a
    // press aimed at it never lands on something else.
    void sendNowEmptiesTheList()
    {
        startApp();
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(textOf(QStringLiteral("outboxSummary")), QStringLiteral("Everything this device did has been sent."));
        const auto signOutAt = [this] {
            QQuickItem *button = _app->find(QStringLiteral("signOut"));
            return button ? button->mapToScene(QPointF()) : QPointF(-1, -1);
        };
        QTRY_VERIFY(_app->showing(QStringLiteral("signOut")));
        const QPointF at = signOutAt();
        threeWaiting();
        QTRY_COMPARE(linesOf(QStringLiteral("pendingLine")).size(), 3);
        QCOMPARE(signOutAt(), at);
        _demo.clear();
        // The engine learns the server is back from a read that gets through.
        TestSupport::wait(readOnce(engine(), myJobs));
        QTRY_VERIFY(_app->find(QStringLiteral("sendNow")) && _app->find(QStringLiteral("sendNow"))->isEnabled());
        _app->click(QStringLiteral("sendNow"));
        QTRY_COMPARE(textOf(QStringLiteral("outboxSummary")), QStringLiteral("Everything this device did has been sent."));
        QCOMPARE(_demo.writes().size(), 3);
        QCOMPARE(signOutAt(), at);
    }
};

QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
