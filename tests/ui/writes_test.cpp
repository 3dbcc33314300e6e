#include "app/services.h"
#include "app_harness.h"
#include "core/network/api_error.h"
#include "core/storage/secure_store.h"
#include "data/db/local_db.h"
#include "shared/widgets/brief_messages.h"
#include "shared/widgets/refused_writes.h"
#include "shared/widgets/send_write.h"
#include "support/demo_server.h"
#include "support/wait.h"
#include "ui_environment.h"

#include <QAccessible>
#include <QFile>
#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

namespace {

const QString addNote = QStringLiteral("wrenhaven.garage_core.technician.add_note");
// Nothing on screen reads this, so a script for it meets only the test's own read.
const QString arrivalQueue = QStringLiteral("wrenhaven.garage_reception.arrival.queue");
// The technician's own list: a read the server lets this user make.
const QString myJobs = QStringLiteral("wrenhaven.garage_core.technician.my_jobs");
const QString offlineText = QStringLiteral("Offline — working on this device");

QJsonObject noteOn(const QString &job, const QString &note = QStringLiteral("Customer called back"))
{
    return {{QStringLiteral("job_card"), job}, {QStringLiteral("note"), note}};
}

// A read a screen would make; only its effect on the engine matters here.
QCoro::Task<> readOnce(SyncEngine &engine, QString method)
{
    try {
        co_await engine.read(method, [](const QJsonValue &) { return QVariantList(); });
    } catch (const ApiError &) {
    }
}

} // namespace

// Writes made the way a screen makes them, against the demo server, and what the
// window then shows: the brief message, the sync banner, the refused-writes dialog.
class WritesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    DemoServer _demo;
    QString _token;
    std::unique_ptr<AppHarness> _app;
    QList<ShownMessage> _shown;

    // A technician's device with an empty outbox. The session's roles are left empty on
    // purpose: only the settings screen shows, so no screen reads behind the test's back.
    void startApp(QSize size = {1100, 760})
    {
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(LocalDb::_path() + suffix);
        AppHarness::store({_demo.url(), QStringLiteral("tech@wrenhaven.demo"), QStringLiteral("Tom Becker"), {}});
        TestSupport::wait(TestSupport::wait(SecureStore::open())->setToken(_token));
        _app = std::make_unique<AppHarness>();
        QVERIFY(_app->start(size));
        QTRY_VERIFY(_app->showing(QStringLiteral("homeShell")));
        _shown.clear();
        _app->recordMessages(this, _shown);
    }

    [[nodiscard]] BriefMessages *messages() const { return _app->messages(); }
    [[nodiscard]] SyncEngine &engine() const { return _app->services().sync(); }
    [[nodiscard]] QQuickItem *screen() const { return _app->find(QStringLiteral("homeShell")); }

    bool send(const QJsonObject &args, const QString &noun = {})
    {
        return TestSupport::wait(sendWrite(screen(), _app->services(), addNote, args,
                                           QStringLiteral("Note · ") + args.value(QStringLiteral("job_card")).toString(),
                                           noun));
    }

    // A write the garage refuses for real: there is no such job.
    void refuse(const QString &job)
    {
        QVERIFY(!send(noteOn(job)));
    }

    void goOffline()
    {
        _demo.script({{QStringLiteral("method"), arrivalQueue}, {QStringLiteral("status"), 503}});
        TestSupport::wait(readOnce(engine(), arrivalQueue));
        QVERIFY(!engine().online());
    }

    [[nodiscard]] QString textOf(const QString &name) const
    {
        QQuickItem *item = _app->find(name);
        return AppHarness::shown(item) ? item->property("text").toString() : QString();
    }
    [[nodiscard]] bool bannerShown() const
    {
        QQuickItem *banner = _app->find(QStringLiteral("syncBanner"));
        return AppHarness::shown(banner) && banner->height() > 0;
    }
    [[nodiscard]] QColor bannerColour() const
    {
        return _app->find(QStringLiteral("syncBanner"))->property("color").value<QColor>();
    }
    [[nodiscard]] QQuickItem *dialogPart(const QString &name) const
    {
        QQuickItem *item = _app->find(name);
        return AppHarness::shown(item) ? item : nullptr;
    }
    [[nodiscard]] QStringList failedLabels() const
    {
        QStringList labels;
        for (const OutboxOp &op : engine().failedOps())
            labels.append(op.label);
        return labels;
    }

    void openRefusedFromBanner()
    {
        QQuickItem *attention = _app->find(QStringLiteral("syncBannerAttention"));
        QTRY_VERIFY(AppHarness::shown(attention));
        // Laid out in the window, not where it stood before the banner grew.
        QTRY_VERIFY(attention->mapToScene({0, attention->height()}).y() <= _app->window()->height());
        _app->click(QStringLiteral("syncBannerAttention"));
        QTRY_VERIFY(dialogPart(QStringLiteral("refusedDialogTitle")));
        QTest::qWait(300); // the opening transition
    }

    void dialogCloses()
    {
        QTRY_VERIFY(!dialogPart(QStringLiteral("refusedDialogTitle")));
    }

private slots:
    void initTestCase()
    {
        useOwnDataFolders(_dir);
        QVERIFY(_demo.start());
        _token = _demo.signIn(QStringLiteral("tech@wrenhaven.demo"));
        QVERIFY(!_token.isEmpty());
    }

    void init() { _demo.control(QStringLiteral("reset")); }
    void cleanup() { _app.reset(); }

    void outcomeOfAWrite_data()
    {
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("noun");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("refusal");
        QTest::addColumn<int>("pending");
        QTest::addColumn<int>("failed");

        const auto answer = [](const QJsonObject &body) {
            return QJsonObject{{QStringLiteral("method"), addNote}, {QStringLiteral("body"), body}};
        };
        const auto status = [](int code) {
            return QJsonObject{{QStringLiteral("method"), addNote}, {QStringLiteral("status"), code}};
        };
        const QString job = QStringLiteral("JOB-0001");
        const QString saved = QStringLiteral("Saved.");

        QTest::newRow("accepted by the garage") << QJsonObject() << job << QString() << true << saved << false << 0 << 0;
        QTest::newRow("answer null") << answer({{QStringLiteral("message"), QJsonValue::Null}}) << job << QString() << true
                                     << saved << false << 0 << 0;
        QTest::newRow("answer false") << answer({{QStringLiteral("message"), false}}) << job << QString() << true << saved
                                      << false << 0 << 0;
        QTest::newRow("answer without a message") << answer({}) << job << QString() << true << saved << false << 0 << 0;
        QTest::newRow("offline, the caller's noun")
            << status(503) << job << QStringLiteral("note") << false
            << QStringLiteral("No connection — the note is saved on this device and will be sent automatically.") << false
            << 1 << 0;
        QTest::newRow("offline, no noun")
            << status(503) << job << QString() << false
            << QStringLiteral("No connection — the change is saved on this device and will be sent automatically.")
            << false << 1 << 0;
        QTest::newRow("refused by the garage") << QJsonObject() << QStringLiteral("JOB-NONE") << QString() << false
                                               << QStringLiteral("There is no job JOB-NONE.") << true << 0 << 1;
        // Signed out: the server's message in the default colour. The engine keeps the
        // write for the first drain after the next sign-in.
        QTest::newRow("signed out") << status(401) << job << QString() << false
                                    << QStringLiteral("This device has been signed out. Sign in again.") << false << 1
                                    << 0;
    }

    void outcomeOfAWrite()
    {
        QFETCH(QJsonObject, script);
        QFETCH(QString, job);
        QFETCH(QString, noun);
        QFETCH(bool, sent);
        QFETCH(QString, message);
        QFETCH(bool, refusal);
        QFETCH(int, pending);
        QFETCH(int, failed);
        startApp();
        if (QTest::currentTestFailed())
            return;
        if (!script.isEmpty())
            _demo.script(script);

        QCOMPARE(send(noteOn(job), noun), sent);
        QVERIFY(!_shown.isEmpty());
        QCOMPARE(_shown.first().text, message);
        QCOMPARE(_shown.first().tone, refusal ? BriefMessages::Tone::Refusal : BriefMessages::Tone::Normal);
        QCOMPARE(engine().pendingCountForWarning(), pending);
        QCOMPARE(engine().failedCount(), failed);
        // Whatever the outcome, the server saw the write at most once.
        QCOMPARE(_demo.writes().size(), 1);
        // A signed-out device goes back to the sign-in; let that finish before the
        // program is taken down.
        if (engine().signedOut())
            QTRY_VERIFY(_app->showing(QStringLiteral("loginScreen")));
    }

    void aRefusalShowsOnTheBannerAboveWhichTheMessageRises()
    {
        startApp();
        if (QTest::currentTestFailed())
            return;
        refuse(QStringLiteral("JOB-NONE"));
        QTRY_COMPARE(textOf(QStringLiteral("syncBannerAttention")), QStringLiteral("1 need attention"));
        QTRY_COMPARE(bannerColour(), QColor(0xB3, 0x40, 0x2F));

        // The refusal message shows on the refusal colour, and above the banner, not over it.
        QQuickItem *bar = _app->find(QStringLiteral("briefMessageBar"));
        QVERIFY(messages()->showing());
        QCOMPARE(bar->property("color").value<QColor>(), QColor(0xB3, 0x40, 0x2F));
        QQuickItem *banner = _app->find(QStringLiteral("syncBanner"));
        const qreal bannerTop = banner->mapToScene({}).y();
        QTRY_VERIFY2(bar->mapToScene({0, bar->height()}).y() <= bannerTop,
                     qPrintable(QStringLiteral("bar ends at %1, banner starts at %2")
                                    .arg(bar->mapToScene({0, bar->height()}).y())
                                    .arg(bannerTop)));
    }

    // A write the outbox cannot take (here: another connection holds the database's
    // write lock) is not sent, and the user is told at once.
    void aWriteThatCannotBeStoredIsReported()
    {
        startApp();
        if (QTest::currentTestFailed())
            return;
        const std::optional<QString> key = TestSupport::wait(TestSupport::wait(SecureStore::open())->dbKey());
        QVERIFY(key);
        std::unique_ptr<LocalDb> other = LocalDb::openAt(LocalDb::_path(), *key);
        other->db().exec(QStringLiteral("BEGIN IMMEDIATE;"));

        bool sent = true;
        try {
            sent = send(noteOn(QStringLiteral("JOB-0001")));
        } catch (const std::exception &failure) {
            other->db().exec(QStringLiteral("ROLLBACK;"));
            QFAIL(qPrintable(QStringLiteral("the failure reached the screen: ") + QString::fromUtf8(failure.what())));
        }
        other->db().exec(QStringLiteral("ROLLBACK;"));

        QVERIFY(!sent);
        QCOMPARE(_shown.size(), 1);
        QCOMPARE(_shown.first().text, QStringLiteral("Could not save this on this device: database is locked"));
        QCOMPARE(_shown.first().tone, BriefMessages::Tone::Refusal);
        QVERIFY(_demo.writes().isEmpty());
        QCOMPARE(engine().pendingCountForWarning(), 0);
    }

    void theOutcomeShowsAfterTheScreenHasGone()
    {
        startApp();
        if (QTest::currentTestFailed())
            return;
        _demo.script({{QStringLiteral("method"), addNote},
                      {QStringLiteral("delay_ms"), 600},
                      {QStringLiteral("body"), QJsonObject{{QStringLiteral("message"), QJsonValue::Null}}}});
        auto *leaving = new QQuickItem(_app->window()->contentItem());
        std::optional<bool> sent;
        auto task = [](QQuickItem *item, Services &services, std::optional<bool> &out) -> QCoro::Task<> {
            out = co_await sendWrite(item, services, addNote, noteOn(QStringLiteral("JOB-0001")), QStringLiteral("Note"));
        }(leaving, _app->services(), sent);
        delete leaving;

        QTRY_VERIFY(sent.has_value());
        QVERIFY(*sent);
        QCOMPARE(_shown.size(), 1);
        QCOMPARE(_shown.first().text, QStringLiteral("Saved."));
    }

    void qmlSendsThroughTheWriteSender()
    {
        startApp();
        if (QTest::currentTestFailed())
            return;
        _demo.script({{QStringLiteral("method"), addNote},
                      {QStringLiteral("body"), QJsonObject{{QStringLiteral("message"), false}}}});
        QQmlComponent component(qmlEngine(screen()));
        component.setData(R"(
            import QtQuick
            import Wrenhaven
            Item {
                id: caller
                property var result: "waiting"
                function go() {
                    WriteSender.send(Services, caller, "wrenhaven.garage_core.technician.add_note",
                                     { job_card: "JOB-0001", note: "Ready at five" }, "Note · JOB-0001", "note")
                        .then(function(sent) { result = sent })
                }
            })",
                          QUrl(QStringLiteral("qrc:/writes_test/Caller.qml")));
        std::unique_ptr<QObject> caller(component.createWithInitialProperties(
            {{QStringLiteral("parent"), QVariant::fromValue(_app->window()->contentItem())}}));
        QVERIFY2(caller, qPrintable(component.errorString()));
        QMetaObject::invokeMethod(caller.get(), "go");

        QTRY_COMPARE(caller->property("result"), QVariant(true));
        QCOMPARE(_shown.size(), 1);
        QCOMPARE(_shown.first().text, QStringLiteral("Saved."));
        const QJsonArray writes = _demo.writes();
        QCOMPARE(writes.size(), 1);
        QCOMPARE(writes.first()[QStringLiteral("args")].toObject(), noteOn(QStringLiteral("JOB-0001"), QStringLiteral("Ready at five")));
        QVERIFY(!writes.first()[QStringLiteral("idempotency_key")].toString().isEmpty());
    }

    // The banner through the engine's states, as a user meets them in a day.
    void bannerFollowsTheEngine()
    {
        startApp();
        if (QTest::currentTestFailed())
            return;
        const QColor brand(0x0E, 0x3D, 0x5C), warning(0x8A, 0x42, 0x00), refusal(0xB3, 0x40, 0x2F);

        // Online with nothing waiting or refused: no banner at all, and no room taken.
        QTest::qWait(200);
        QVERIFY(!bannerShown());
        QCOMPARE(_app->find(QStringLiteral("syncBannerSlot"))->height(), 0.0);

        // Offline, nothing waiting: the status alone on the warning colour.
        goOffline();
        QTRY_VERIFY(bannerShown());
        QTRY_COMPARE(bannerColour(), warning);
        QCOMPARE(textOf(QStringLiteral("syncBannerStatus")), offlineText);
        QVERIFY(!AppHarness::shown(_app->find(QStringLiteral("syncBannerAttention"))));
        QVERIFY(!AppHarness::shown(_app->find(QStringLiteral("syncBannerSendNow"))));

        // Writes made offline wait; there is still no Send now.
        for (const QString &job : {QStringLiteral("JOB-0001"), QStringLiteral("JOB-0002"), QStringLiteral("JOB-0003")})
            QVERIFY(!send(noteOn(job), QStringLiteral("note")));
        QTRY_COMPARE(textOf(QStringLiteral("syncBannerStatus")), offlineText + QStringLiteral(" · 3 waiting to send"));
        QVERIFY(!AppHarness::shown(_app->find(QStringLiteral("syncBannerSendNow"))));
        QVERIFY(_demo.writes().isEmpty());

        // Back online, with the writes still on their way: the count and Send now on brand blue.
        _demo.script({{QStringLiteral("method"), addNote}, {QStringLiteral("delay_ms"), 700}, {QStringLiteral("times"), 3}});
        TestSupport::wait(readOnce(engine(), myJobs));
        QVERIFY(engine().online());
        QTRY_COMPARE(textOf(QStringLiteral("syncBannerStatus")), QStringLiteral("3 waiting to send"));
        QTRY_COMPARE(bannerColour(), brand);
        QQuickItem *sendNow = _app->find(QStringLiteral("syncBannerSendNow"));
        QVERIFY(AppHarness::shown(sendNow));
        QVERIFY(sendNow->height() >= 40);
        _app->click(sendNow);
        // All three reach the garage, and the banner goes.
        QTRY_VERIFY_WITH_TIMEOUT(!bannerShown(), 10'000);
        QCOMPARE(_demo.writes().size(), 3);

        // A refusal, then offline: the refusal colour wins over the warning colour.
        refuse(QStringLiteral("JOB-NONE"));
        QTRY_COMPARE(bannerColour(), refusal);
        QCOMPARE(textOf(QStringLiteral("syncBannerStatus")), QString());
        QCOMPARE(textOf(QStringLiteral("syncBannerAttention")), QStringLiteral("1 need attention"));
        goOffline();
        QTRY_COMPARE(textOf(QStringLiteral("syncBannerStatus")), offlineText);
        QCOMPARE(bannerColour(), refusal);
        QVERIFY(!AppHarness::shown(_app->find(QStringLiteral("syncBannerSendNow"))));
    }

    // On a narrow window the parts wrap onto lines of their own, each centred.
    void bannerWrapsCentredOnANarrowWindow()
    {
        startApp({360, 700});
        if (QTest::currentTestFailed())
            return;
        refuse(QStringLiteral("JOB-NONE"));
        goOffline();
        QVERIFY(!send(noteOn(QStringLiteral("JOB-0001"))));
        QTRY_COMPARE(textOf(QStringLiteral("syncBannerStatus")), offlineText + QStringLiteral(" · 1 waiting to send"));
        QTest::qWait(100);

        QQuickItem *banner = _app->find(QStringLiteral("syncBanner"));
        QQuickItem *status = _app->find(QStringLiteral("syncBannerStatus"));
        QQuickItem *attention = _app->find(QStringLiteral("syncBannerAttention"));
        const auto rect = [](QQuickItem *item) { return QRectF(item->mapToScene({}), item->size()); };
        const QRectF b = rect(banner), s = rect(status), a = rect(attention);
        QVERIFY2(a.top() >= s.bottom() + 8, "the button is on a line of its own, 8 below the text");
        QVERIFY(qAbs(s.center().x() - b.center().x()) <= 1);
        QVERIFY(qAbs(a.center().x() - b.center().x()) <= 1);
        QVERIFY(s.left() >= b.left() + 14 && s.right() <= b.right() - 14);
        QCOMPARE(s.top(), b.top() + 10);
        QCOMPARE(a.bottom(), b.bottom() - 10);
    }

    // "1 need attention" is told from the status beside it: an outline, the pointer,
    // announced as a button, a ring on keyboard focus, and Enter and Space open the dialog.
    void needAttentionIsAButton()
    {
        startApp();
        if (QTest::currentTestFailed())
            return;
        refuse(QStringLiteral("JOB-NONE"));
        QQuickItem *attention = _app->find(QStringLiteral("syncBannerAttention"));
        QTRY_VERIFY(AppHarness::shown(attention));

        auto *ground = attention->property("background").value<QQuickItem *>();
        QVERIFY(ground);
        const QObject *edge = ground->property("border").value<QObject *>();
        QVERIFY(edge);
        QVERIFY(edge->property("width").toReal() >= 1);
        QCOMPARE(edge->property("color").value<QColor>(), _app->find(QStringLiteral("syncBannerStatus"))->property("color").value<QColor>());

        bool pointer = false;
        for (const QObject *child : attention->findChildren<QObject *>())
            if (child->inherits("QQuickHoverHandler") && child->property("cursorShape").toInt() == Qt::PointingHandCursor)
                pointer = true;
        QVERIFY(pointer);

        QAccessibleInterface *announced = QAccessible::queryAccessibleInterface(attention);
        QVERIFY(announced);
        QCOMPARE(announced->role(), QAccessible::Button);
        QCOMPARE(announced->text(QAccessible::Name), QStringLiteral("1 need attention"));

        _app->window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(_app->window()));
        const auto ringShown = [&] {
            bool ring = false;
            for (QQuickItem *item : AppHarness::findAll(attention, QStringLiteral("focusRing")))
                ring = ring || AppHarness::shown(item);
            return ring;
        };
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
            // On a loaded machine the window may take its time to be active again after
            // the dialog: the focus, and the ring with it, are waited for, not assumed.
            QTRY_VERIFY(_app->window()->isActive());
            attention->forceActiveFocus(Qt::TabFocusReason);
            QTRY_VERIFY(attention->hasActiveFocus());
            QTRY_VERIFY(attention->property("visualFocus").toBool());
            QTRY_VERIFY(ringShown());
            QTest::keyClick(_app->window(), key);
            QTRY_VERIFY(dialogPart(QStringLiteral("refusedDialogTitle")));
            QTest::qWait(300); // the opening transition
            QTest::keyClick(_app->window(), Qt::Key_Escape);
            dialogCloses();
        }
    }

    void nothingRefusedShowsNoDialog()
    {
        startApp();
        if (QTest::currentTestFailed())
            return;
        // Completes at once: there is nothing to wait for.
        TestSupport::wait(showRefusedDialog(screen(), _app->services()));
        QTest::qWait(100);
        QVERIFY(!dialogPart(QStringLiteral("refusedDialogTitle")));
    }

    void theDialogListsTheRefusedWrites()
    {
        startApp();
        if (QTest::currentTestFailed())
            return;
        refuse(QStringLiteral("JOB-NONE"));
        refuse(QStringLiteral("JOB-GONE"));
        // A refused write without the server's reason shows its label and time only.
        _app->services().db().db().execute(QStringLiteral("UPDATE outbox SET error = NULL WHERE label = ?;"),
                                           {QStringLiteral("Note · JOB-GONE")});
        const QList<OutboxOp> refused = engine().failedOps();
        openRefusedFromBanner();

        QCOMPARE(textOf(QStringLiteral("refusedDialogTitle")), QStringLiteral("These changes were refused"));
        QCOMPARE(textOf(QStringLiteral("refusedDialogExplanation")),
                 QStringLiteral("The server would not take these changes. Nothing was overwritten. Send one again once "
                                "its reason is dealt with, or discard it."));
        QCOMPARE(_app->find(QStringLiteral("refusedDialogExplanation"))->width(), 460.0);

        const auto tiles = AppHarness::findAll(_app->find(QStringLiteral("refusedList")), QStringLiteral("refusedTile"));
        QCOMPARE(tiles.size(), 2);
        const auto part = [](QQuickItem *tile, const QString &name) {
            const auto found = AppHarness::findAll(tile, name);
            return found.isEmpty() || !AppHarness::shown(found.first()) ? QString() : found.first()->property("text").toString();
        };
        QCOMPARE(part(tiles[0], QStringLiteral("refusedTileLabel")), QStringLiteral("Note · JOB-NONE"));
        QCOMPARE(part(tiles[0], QStringLiteral("refusedTileTime")), queuedAtText(refused[0].createdAt));
        QCOMPARE(part(tiles[0], QStringLiteral("refusedTileError")), QStringLiteral("There is no job JOB-NONE."));
        QCOMPARE(part(tiles[1], QStringLiteral("refusedTileLabel")), QStringLiteral("Note · JOB-GONE"));
        QCOMPARE(part(tiles[1], QStringLiteral("refusedTileTime")), queuedAtText(refused[1].createdAt));
        QCOMPARE(part(tiles[1], QStringLiteral("refusedTileError")), QString());
        // One divider, between the two; the list fits, so it does not scroll.
        int dividers = 0;
        for (QQuickItem *divider : AppHarness::findAll(_app->find(QStringLiteral("refusedList")), QStringLiteral("refusedDivider")))
            dividers += AppHarness::shown(divider) ? 1 : 0;
        QCOMPARE(dividers, 1);
        QVERIFY(!_app->find(QStringLiteral("refusedList"))->property("interactive").toBool());

        // A tap outside closes it and changes nothing.
        QTest::mouseClick(_app->window(), Qt::LeftButton, {}, QPoint(5, 5));
        dialogCloses();
        QCOMPARE(failedLabels(), (QStringList{QStringLiteral("Note · JOB-NONE"), QStringLiteral("Note · JOB-GONE")}));
    }

    void aLongListScrollsInsideTheWindow()
    {
        startApp({800, 520});
        if (QTest::currentTestFailed())
            return;
        for (int i = 0; i < 12; ++i)
            refuse(QStringLiteral("JOB-X%1").arg(i));
        openRefusedFromBanner();
        QQuickItem *list = _app->find(QStringLiteral("refusedList"));
        QVERIFY(list->property("interactive").toBool());
        QVERIFY(list->height() < list->property("contentHeight").toReal());
        // The whole dialog, its buttons included, stays inside the window.
        QQuickItem *discard = _app->find(QStringLiteral("discardAllButton"));
        QVERIFY(discard->mapToScene({0, discard->height()}).y() <= _app->window()->height());
        QVERIFY(_app->find(QStringLiteral("refusedDialogTitle"))->mapToScene({}).y() >= 0);

        // Escape closes it like a tap outside: the writes stay as they were.
        QTest::keyClick(_app->window(), Qt::Key_Escape);
        dialogCloses();
        QCOMPARE(engine().failedOps().size(), 12);
    }

    void tryAllAgainMakesThemPendingAndSends()
    {
        startApp();
        if (QTest::currentTestFailed())
            return;
        refuse(QStringLiteral("JOB-NONE"));
        openRefusedFromBanner();
        // Held on its way, so the write can be seen pending again.
        _demo.script({{QStringLiteral("method"), addNote}, {QStringLiteral("delay_ms"), 800}});
        _app->click(QStringLiteral("tryAllAgainButton"));
        dialogCloses();
        QVERIFY(engine().failedOps().isEmpty());
        QCOMPARE(engine().pendingOps().size(), 1);
        QCOMPARE(engine().pendingOps().first().label, QStringLiteral("Note · JOB-NONE"));
        // The garage still has no such job, so it comes back refused, and the user is told.
        QTRY_COMPARE_WITH_TIMEOUT(engine().failedCount(), 1, 5000);
        QCOMPARE(_demo.writes().size(), 2);
        QTRY_COMPARE(AppHarness::textsOf(_shown).last(), QStringLiteral("Refused again: There is no job JOB-NONE."));
    }

    // Each refused write has its own answers. Sent again and taken, it leaves the list;
    // sent again and refused again, it stays with the server's new reason, still to be
    // dealt with. Discarded after a confirmation naming it, it goes, and only it; "Discard
    // all" then drops what is shown, the write refused again included.
    void eachRefusedWriteIsDealtWithOnItsOwn()
    {
        startApp();
        if (QTest::currentTestFailed())
            return;
        // Refused once, for a reason since put right.
        _demo.script({{QStringLiteral("method"), addNote}, {QStringLiteral("status"), 417}});
        refuse(QStringLiteral("JOB-0001"));
        refuse(QStringLiteral("JOB-NONE"));
        refuse(QStringLiteral("JOB-GONE"));
        openRefusedFromBanner();
        const auto tiles = [this] {
            QList<QQuickItem *> shownTiles;
            for (QQuickItem *tile : AppHarness::findAll(_app->find(QStringLiteral("refusedList")), QStringLiteral("refusedTile")))
                if (AppHarness::shown(tile))
                    shownTiles.append(tile);
            std::sort(shownTiles.begin(), shownTiles.end(), [](QQuickItem *a, QQuickItem *b) {
                return a->mapToScene({}).y() < b->mapToScene({}).y();
            });
            return shownTiles;
        };
        const auto partOf = [](QQuickItem *tile, const char *name) {
            return AppHarness::findAll(tile, QLatin1String(name)).value(0);
        };
        const auto labels = [&] {
            QStringList shownLabels;
            for (QQuickItem *tile : tiles())
                shownLabels.append(partOf(tile, "refusedTileLabel")->property("text").toString());
            return shownLabels;
        };
        QTRY_COMPARE(labels(), (QStringList{QStringLiteral("Note · JOB-0001"), QStringLiteral("Note · JOB-NONE"),
                                            QStringLiteral("Note · JOB-GONE")}));

        _shown.clear();
        _app->click(partOf(tiles().first(), "sendAgainButton"));
        QTRY_COMPARE(AppHarness::textsOf(_shown), QStringList{QStringLiteral("Sent.")});
        QTRY_COMPARE(labels(), (QStringList{QStringLiteral("Note · JOB-NONE"), QStringLiteral("Note · JOB-GONE")}));

        // Refused again, for another reason this time.
        _demo.script({{QStringLiteral("method"), addNote},
                      {QStringLiteral("status"), 417},
                      {QStringLiteral("body"), QJsonObject{{QStringLiteral("exception"), QStringLiteral("ValidationError: The job was closed meanwhile.")}}}});
        _shown.clear();
        _app->click(partOf(tiles().first(), "sendAgainButton"));
        QTRY_COMPARE(AppHarness::textsOf(_shown), QStringList{QStringLiteral("Refused again: The job was closed meanwhile.")});
        QTRY_COMPARE(partOf(tiles().first(), "refusedTileError")->property("text").toString(),
                     QStringLiteral("The job was closed meanwhile."));
        QCOMPARE(labels(), (QStringList{QStringLiteral("Note · JOB-NONE"), QStringLiteral("Note · JOB-GONE")}));
        QTRY_VERIFY(partOf(tiles().first(), "sendAgainButton")->isEnabled());
        QVERIFY(dialogPart(QStringLiteral("refusedDialogTitle")));

        _app->click(partOf(tiles().last(), "discardButton"));
        QTRY_VERIFY(dialogPart(QStringLiteral("discardRefusedDialogText")));
        QVERIFY(textOf(QStringLiteral("discardRefusedDialogText")).contains(QStringLiteral("“Note · JOB-GONE”")));
        QTest::qWait(300);
        _app->click(QStringLiteral("discardRefusedConfirm"));
        QTRY_COMPARE(labels(), QStringList{QStringLiteral("Note · JOB-NONE")});
        QVERIFY(dialogPart(QStringLiteral("refusedDialogTitle")));
        QCOMPARE(failedLabels(), QStringList{QStringLiteral("Note · JOB-NONE")});

        _app->click(QStringLiteral("discardAllButton"));
        dialogCloses();
        QVERIFY(failedLabels().isEmpty());
        QTRY_VERIFY(!bannerShown());
    }

    // Discard all drops what the dialog showed; a write refused while it was open stays.
    void discardAllDropsOnlyTheWritesShown()
    {
        startApp();
        if (QTest::currentTestFailed())
            return;
        refuse(QStringLiteral("JOB-NONE"));
        openRefusedFromBanner();
        refuse(QStringLiteral("JOB-LATER"));
        QCOMPARE(engine().failedCount(), 2);

        _app->click(QStringLiteral("discardAllButton"));
        dialogCloses();
        QCOMPARE(failedLabels(), QStringList{QStringLiteral("Note · JOB-LATER")});
        QTRY_COMPARE(textOf(QStringLiteral("syncBannerAttention")), QStringLiteral("1 need attention"));
    }
};

QTEST_MAIN(WritesTest)
#include "writes_test.moc"
