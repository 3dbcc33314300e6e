/*
 * Runs the whole program in a window against a demo server and checks what the "My runs" list
 * shows after a good, empty, late, refused, malformed or failed read. A test usually scripts the
 * server's next answers first, then calls startAsDriver, then clicks and waits for the screen to
 * change. One server and one token serve all the tests; the app is created by startAsDriver and
 * destroyed after each. Scripts have to be in place before the read they are meant for, since
 * opening the page already starts one.
 */
#include "app/services.h"
#include "app_harness.h"
#include "core/network/wrenhaven_client.h"
#include "core/storage/secure_store.h"
#include "data/db/local_db.h"
#include "data/db/sqlite.h"
#include "data/db/timestamps.h"
#include "shared/widgets/async_list_controller.h"
#include "support/demo_server.h"
#include "support/wait.h"
#include "ui_environment.h"

#include <QAccessible>
#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

namespace {

// Used both as the method the server is scripted for and as the key of the list's row in the cache
// table, which two tests rely on.
const QString myRuns = QStringLiteral("wrenhaven.garage_reception.movements.my_runs");
const QString driver = QStringLiteral("driver@wrenhaven.demo");

// Wraps a value in the "message" key, the envelope in which the scripted body carries the list.
QJsonObject answerOf(const QJsonValue &message)
{
    return {{QStringLiteral("message"), message}};
}

// Builds distinct records, so that a row can be recognised by its title. The plate is padded to
// two digits: runs(3) gives WH00 RUN, WH01 RUN and WH02 RUN.
QJsonArray runs(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("MOV-%1").arg(i)},
                                {QStringLiteral("plate_number"), QStringLiteral("WH%1 RUN").arg(i, 2, 10, QLatin1Char('0'))},
                                {QStringLiteral("customer_name"), QStringLiteral("Customer %1").arg(i)}});
    return list;
}

// Points the process at other data folders. Only paths looked up afterwards follow, so call it
// while no app is running.
void useDataFolders(const QString &path)
{
    qputenv("XDG_DATA_HOME", (path + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (path + QStringLiteral("/config")).toUtf8());
}

} // namespace

// The driver's list page, real QML in a window, against the demo server: what it shows
// for each outcome of a read, and what its buttons do.
class AsyncListTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    DemoServer _demo;
    QString _token;
    // Declared last and therefore destroyed first, while the server and the folders it uses still
    // exist.
    std::unique_ptr<AppHarness> _app;

    // The driver signed in on this device, the shell showing "My runs".
    void startAsDriver()
    {
        // The order matters: store() forgets whatever it is not given, so the token is saved after
        // it, and both have to be there before start-up looks for a signed-in user. The address is
        // asked for each time because the server can come back at another one.
        AppHarness::store({_demo.url(), driver, QStringLiteral("Dan Driver"), {QStringLiteral("Driver")}});
        auto store = TestSupport::wait(SecureStore::open());
        TestSupport::wait(store->setToken(_token));
        _app = std::make_unique<AppHarness>();
        QVERIFY(_app->start({900, 700}));
        // The window gets its size from the X server a little later, so the layout is waited for
        // before a test measures or clicks anything.
        QTRY_COMPARE(_app->window()->contentItem()->width(), 900.0);
        QTRY_COMPARE(_app->pageName(), QStringLiteral("driverScreen"));
    }

    // Looked up afresh on each call, because leaving the page destroys the screen and a kept
    // pointer would dangle.
    [[nodiscard]] QQuickItem *screen() const { return _app->find(QStringLiteral("driverScreen")); }
    [[nodiscard]] QObject *controller() const
    {
        return screen()->property("controller").value<QObject *>();
    }
    [[nodiscard]] bool showing(const QString &name) const { return _app->showing(name); }
    // Looks for the part inside one panel only, since the panels use the same object names for
    // their parts. Gives an empty string when the part is not there.
    [[nodiscard]] QString textOf(const QString &panel, const QString &part) const
    {
        const auto items = AppHarness::findAll(_app->find(panel), part);
        return items.isEmpty() ? QString() : items.first()->property("text").toString();
    }
    // The rows in the list's view, top first.
    [[nodiscard]] QList<QQuickItem *> rowsOnScreen() const
    {
        QQuickItem *list = _app->find(QStringLiteral("recordList"));
        QList<QQuickItem *> rows;
        for (QQuickItem *row : AppHarness::findAll(list, QStringLiteral("recordRow"))) {
            // Positions are taken relative to the list's visible area, not its scrolled content. A
            // row counts if any part of it shows: with a height of 80, one at y = -70 is kept and
            // one at y = -80 is not. This matters because a list view can hold rows outside its
            // view.
            const qreal y = row->mapToItem(list, QPointF()).y();
            if (AppHarness::shown(row) && y + row->height() > 0 && y < list->height())
                rows.append(row);
        }
        // The order of child items says nothing about their place on screen, so the rows are
        // sorted by height to make first() the top one.
        std::sort(rows.begin(), rows.end(), [list](QQuickItem *a, QQuickItem *b) {
            return a->mapToItem(list, QPointF()).y() < b->mapToItem(list, QPointF()).y();
        });
        return rows;
    }
    // The item on screen that a screen reader would announce by that name.
    [[nodiscard]] QQuickItem *announced(const QString &name, QQuickItem *under = nullptr) const
    {
        // A breadth-first search: children go to the back of the queue, so the match nearest to
        // the root wins.
        QList<QQuickItem *> items{under ? under : _app->window()->contentItem()};
        while (!items.isEmpty()) {
            QQuickItem *item = items.takeFirst();
            // Skipping a hidden item also skips everything below it, because its children are not
            // queued.
            if (!AppHarness::shown(item))
                continue;
            // Items without accessibility information give null here, and the search goes on into
            // their children.
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
            if (accessible && accessible->text(QAccessible::Name) == name)
                return item;
            items.append(item->childItems());
        }
        return nullptr;
    }
    // Passes at once when no read is running, so it belongs after the step that starts one.
    void waitForRead() const { QTRY_VERIFY_WITH_TIMEOUT(!controller()->property("reading").toBool(), 10'000); }
    void clickIn(const QString &panel, const QString &name) const
    {
        // value(0) gives null for an empty result, where first() would assert.
        _app->click(AppHarness::findAll(_app->find(panel), name).value(0));
    }
    void goTo(const QString &label) const
    {
        // Only an entry on show is clicked; one with the same label in a hidden part of the
        // navigation is passed over. Returning from inside the loop is what keeps QFAIL for the
        // case of no match.
        for (QQuickItem *entry : AppHarness::findAll(_app->window()->contentItem(), QStringLiteral("navigationEntry")))
            if (AppHarness::shown(entry) && entry->property("text").toString() == label)
                return _app->click(entry);
        QFAIL(qPrintable(label + QStringLiteral(" is not in the navigation")));
    }
    // Nothing but the list: no spinner, no panel.
    void verifyListAlone() const
    {
        // Looks once and does not wait, so callers first wait until the rows are there.
        QVERIFY(showing(QStringLiteral("recordList")));
        for (const char *other : {"loadingSpinner", "offlinePanel", "errorPanel", "emptyPanel"})
            QVERIFY2(!showing(QLatin1String(other)), other);
        QVERIFY(!showing(QStringLiteral("briefMessageBar")));
    }

private slots:
    void initTestCase()
    {
        useOwnDataFolders(_dir);
        QVERIFY(_demo.start());
        // Signing in once is enough: startAsDriver puts this token into the store again for each
        // app it starts.
        _token = _demo.signIn(driver);
        QVERIFY(!_token.isEmpty());
    }

    // Drops scripted answers the previous test left unused, such as the rest of a script with
    // "times", which would otherwise answer this test's reads.
    void init() { _demo.clear(); }
    // QTest calls this after a failed test too, so an app is gone before the next one starts.
    void cleanup() { _app.reset(); }

    void anEmptyFirstLoadSaysSoAndTryAgainReloads()
    {
        // Without "times" a script answers a single read, so this covers the first load and leaves
        // the retry to the demo's own data.
        _demo.script({{QStringLiteral("method"), myRuns}, {QStringLiteral("body"), answerOf(QJsonArray())}});
        startAsDriver();
        QTRY_VERIFY(showing(QStringLiteral("emptyPanel")));
        QCOMPARE(textOf(QStringLiteral("emptyPanel"), QStringLiteral("panelTitle")), QStringLiteral("Nothing here"));
        QCOMPARE(textOf(QStringLiteral("emptyPanel"), QStringLiteral("panelMessage")),
                 QStringLiteral("No collections or deliveries are scheduled for you today."));
        QVERIFY(!showing(QStringLiteral("staleNotice")));
        QVERIFY(!showing(QStringLiteral("loadingSpinner")));

        // The next answer is the demo's real one.
        _app->click(announced(QStringLiteral("Try again")));
        QTRY_VERIFY(!rowsOnScreen().isEmpty());
        verifyListAlone();
    }

    void offlineWithNothingSavedThenTheServerReturns()
    {
        // A device that never read this list (data folders of its own), the server stopped.
        QTemporaryDir fresh;
        useDataFolders(fresh.path());
        _demo.stop();
        startAsDriver();
        // Longer than the usual five seconds of QTRY_VERIFY, to leave room for attempts to connect
        // that fail first.
        QTRY_VERIFY_WITH_TIMEOUT(showing(QStringLiteral("offlinePanel")), 10'000);
        QCOMPARE(textOf(QStringLiteral("offlinePanel"), QStringLiteral("panelTitle")), QStringLiteral("No connection"));
        QCOMPARE(textOf(QStringLiteral("offlinePanel"), QStringLiteral("panelMessage")),
                 QStringLiteral("This screen has not been opened on this device yet, so there is nothing saved to show. "
                                "Anything you already did is queued and will be sent when the signal returns."));
        QVERIFY(!showing(QStringLiteral("recordList")));

        // Back, with its data and devices, at its new address.
        QVERIFY(_demo.start({QStringLiteral("--test-controls")}));
        // The running client still holds the address it was started with, and the server now
        // listens at another.
        _app->services().sync().client().setBaseUrl(_demo.url());
        clickIn(QStringLiteral("offlinePanel"), QStringLiteral("tryAgainButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!rowsOnScreen().isEmpty(), 10'000);
        verifyListAlone();
        QVERIFY(!showing(QStringLiteral("staleNotice")));
        // The app goes before the folders are switched back and before `fresh` is deleted at the
        // end of this function; cleanup() would come too late, with the database's folder already
        // removed.
        _app.reset();
        useDataFolders(_dir.path());
    }

    void offlineWithASavedAnswerShowsItUnderTheNotice()
    {
        _demo.script({{QStringLiteral("method"), myRuns}, {QStringLiteral("body"), answerOf(runs(3))}});
        startAsDriver();
        QTRY_COMPARE(rowsOnScreen().size(), 3);
        QVERIFY(!showing(QStringLiteral("staleNotice")));

        // Seen 90 minutes ago; now the server cannot be reached.
        _app->services().db().waitForBackground();
        // 90 minutes are 5400 seconds, which the notice gives in whole hours: 1.5 becomes "1 h
        // ago".
        _app->services().db().db().execute(QStringLiteral("UPDATE cache SET fetched_at = ? WHERE key = ?;"),
                                           {Timestamps::format(QDateTime::currentDateTime().addSecs(-90 * 60)), myRuns});
        // Closes the connection without an answer, four times over, so that repeated attempts by
        // the client fail as well.
        _demo.script({{QStringLiteral("method"), myRuns}, {QStringLiteral("close"), true}, {QStringLiteral("times"), 4}});
        _app->click(QStringLiteral("refreshButton"));
        QTRY_VERIFY_WITH_TIMEOUT(showing(QStringLiteral("staleNotice")), 10'000);
        QCOMPARE(textOf(QStringLiteral("staleNotice"), QStringLiteral("staleText")),
                 QStringLiteral("Showing what this device last saw, 1 h ago. It is not live."));
        QCOMPARE(rowsOnScreen().size(), 3);
        QCOMPARE(rowsOnScreen().first()->property("title").toString(), QStringLiteral("WH00 RUN"));
        // The notice sits over the list, once the column has laid them out.
        QTRY_VERIFY(_app->find(QStringLiteral("staleNotice"))->mapToScene({}).y()
                    < _app->find(QStringLiteral("recordList"))->mapToScene({}).y());
        // The failed read has to be over before the next click, so that the refresh starts a read
        // of its own.
        waitForRead();

        // Live again: the notice goes.
        _demo.clear();
        _app->click(QStringLiteral("refreshButton"));
        QTRY_VERIFY(!showing(QStringLiteral("staleNotice")));
        QVERIFY(rowsOnScreen().size() > 0);
    }

    // A list left alone on show: the server stops and starts again with nothing queued,
    // and the list is live again by itself, the notice and the offline banner gone.
    void aListThatLostTheServerIsLiveAgainByItself()
    {
        startAsDriver();
        QTRY_VERIFY_WITH_TIMEOUT(!rowsOnScreen().isEmpty(), 10'000);
        waitForRead();
        auto *list = qobject_cast<AsyncListController *>(controller());
        QVERIFY(list);
        // Short waits in milliseconds, so that the list's own retries fall within the test's time
        // limits.
        list->setRetryFirst(200);
        list->setReloadEvery(1000);

        _demo.stop();
        // The server is shared, so it has to run again even if a check below returns early. After
        // the restart further down, processId() is no longer 0 and the guard does nothing.
        const auto restart = qScopeGuard([this] {
            if (_demo.processId() == 0)
                (void)_demo.restart();
        });
        // The message is put together after the wait, so it shows the list's state at the moment
        // the time ran out.
        QTRY_VERIFY2_WITH_TIMEOUT(showing(QStringLiteral("staleNotice")),
                                  qPrintable(QStringLiteral("stale %1 reading %2 online %3 shown %4 error %5")
                                                 .arg(list->stale())
                                                 .arg(list->reading())
                                                 .arg(_app->services().sync().online())
                                                 .arg(list->shown())
                                                 .arg(list->errorMessage())),
                                  10'000);
        QVERIFY(!_app->services().sync().online());
        QTRY_VERIFY(showing(QStringLiteral("syncBanner")));
        // With nothing queued, it cannot be the sending of waiting work that discovers the server
        // again; the list's own reads must do it.
        QCOMPARE(_app->services().sync().pendingCount(), 0);

        // No setBaseUrl follows, unlike in the offline test: the client finds the server again at
        // the address it already has.
        QVERIFY(_demo.restart());
        // The tries wait 200, 400, 800 ms and then the reload period: well within this.
        QTRY_VERIFY_WITH_TIMEOUT(!showing(QStringLiteral("staleNotice")), 6'000);
        QVERIFY(_app->services().sync().online());
        QTRY_VERIFY(!showing(QStringLiteral("syncBanner")));
        QVERIFY(!rowsOnScreen().isEmpty());
        verifyListAlone();
    }

    void aRefusalWhileAListIsShownLeavesIt()
    {
        _demo.script({{QStringLiteral("method"), myRuns}, {QStringLiteral("body"), answerOf(runs(4))}});
        startAsDriver();
        QTRY_COMPARE(rowsOnScreen().size(), 4);

        // Here the server does answer, only with a refusal. That is not a lost connection, so the
        // rows must stay and no stale notice may appear.
        _demo.script({{QStringLiteral("method"), myRuns}, {QStringLiteral("status"), 417}});
        _app->click(announced(QStringLiteral("Refresh")));
        waitForRead();
        // Without this check the test would also pass if the click had started no read at all.
        QCOMPARE(controller()->property("errorMessage").toString().isEmpty(), false); // the refusal did arrive
        QCOMPARE(rowsOnScreen().size(), 4);
        verifyListAlone();
        QVERIFY(!showing(QStringLiteral("staleNotice")));
    }

    void aReloadKeepsTheReadersPlace()
    {
        // Two answers, for the first load and the reload: the place can only be kept if the same
        // 60 records come back.
        _demo.script({{QStringLiteral("method"), myRuns}, {QStringLiteral("body"), answerOf(runs(60))}, {QStringLiteral("times"), 2}});
        startAsDriver();
        QQuickItem *list = nullptr;
        // The list may not exist yet on the first tries, so it is looked up again on each one.
        // "count" is the number of records, not of rows on screen.
        QTRY_VERIFY((list = _app->find(QStringLiteral("recordList"))) && list->property("count").toInt() == 60);
        list->setProperty("contentY", 1500);
        // The view lays out the rows for the new place on its next polish.
        QTRY_VERIFY(!rowsOnScreen().isEmpty() && rowsOnScreen().first()->property("title").toString() != QStringLiteral("WH00 RUN"));
        const QString topRow = rowsOnScreen().first()->property("title").toString();

        _app->click(QStringLiteral("refreshButton"));
        QTRY_VERIFY(controller()->property("reading").toBool() == false);
        QTRY_COMPARE(list->property("contentY").toReal(), 1500.0);
        // Checks the record as well as the offset, since 1500 could be right with other rows
        // there. While the view rebuilds there may be no row, and value(0) then gives null instead
        // of asserting.
        QTRY_COMPARE(rowsOnScreen().value(0) ? rowsOnScreen().first()->property("title").toString() : QString(), topRow);
    }

    void pullingTheListDownReloadsIt()
    {
        _demo.script({{QStringLiteral("method"), myRuns}, {QStringLiteral("body"), answerOf(runs(3))}});
        startAsDriver();
        QTRY_COMPARE(rowsOnScreen().size(), 3);

        // The reload is held a little, so its spinner can be seen.
        _demo.script({{QStringLiteral("method"), myRuns}, {QStringLiteral("delay_ms"), 800}});
        QQuickItem *list = _app->find(QStringLiteral("recordList"));
        // Starts near the top of the list, halfway across, which leaves room to drag down.
        QPoint at = list->mapToScene({list->width() / 2, 40}).toPoint();
        QTest::mousePress(_app->window(), Qt::LeftButton, {}, at);
        // Twenty moves of 12 pixels drag the list 240 pixels down. Small steps with 16 ms between
        // them look like a hand's drag; a single jump would not.
        for (int i = 0; i < 20; ++i) {
            at.ry() += 12;
            QTest::mouseMove(_app->window(), at, 16);
        }
        QTest::mouseRelease(_app->window(), Qt::LeftButton, {}, at, 16);
        QTRY_VERIFY(controller()->property("reading").toBool());
        // Has to be seen while the answer is still held back, within the 800 ms.
        QVERIFY(showing(QStringLiteral("pullIndicator")));
        QVERIFY(!showing(QStringLiteral("loadingSpinner"))); // the list stays while it reloads
        QTRY_VERIFY_WITH_TIMEOUT(rowsOnScreen().size() > 3, 10'000); // the demo's own runs
        QTRY_VERIFY(!showing(QStringLiteral("pullIndicator")));
    }

    // Once the list is in and nothing moves, nothing is drawn: a spinner that has done
    // its work keeps no animation going behind it.
    void aSettledListDrawsNothingMore()
    {
        // The delay keeps the spinner up long enough to be seen, so that the test really covers
        // one that has run and stopped.
        _demo.script({{QStringLiteral("method"), myRuns}, {QStringLiteral("delay_ms"), 400}, {QStringLiteral("body"), answerOf(runs(3))}});
        startAsDriver();
        QTRY_VERIFY(showing(QStringLiteral("loadingSpinner")));
        QTRY_COMPARE_WITH_TIMEOUT(rowsOnScreen().size(), 3, 10'000);
        // On a busy machine the frame with the rows can still be on its way (the
        // renderer's first cards cost it a while). A frame asked for now is
        // synchronised after the rows exist, so once it is shown nothing is pending.
        QQuickWindow *window = _app->window();
        // With a threaded render loop these signals come from the render thread, and a direct
        // connection runs the lambdas there, hence the atomics. A swap counts only after a
        // synchronisation: one belonging to an earlier frame leaves `shown` false.
        std::atomic_bool synchronised = false, shown = false;
        const QMetaObject::Connection afterRows[] = {
            connect(window, &QQuickWindow::afterSynchronizing, this, [&] { synchronised = true; }, Qt::DirectConnection),
            connect(window, &QQuickWindow::frameSwapped, this, [&] { shown = synchronised.load(); }, Qt::DirectConnection),
        };
        window->update();
        QTRY_VERIFY_WITH_TIMEOUT(shown, 10'000);
        // The lambdas hold references to local variables, so they must not outlive this function.
        for (const auto &connection : afterRows)
            disconnect(connection);

        QSignalSpy frames(window, &QQuickWindow::frameSwapped);
        // At 60 frames a second, an animation still running would give about 90 frames in this
        // time; a settled window gives none.
        QTest::qWait(1500);
        QCOMPARE(frames.size(), 0);
    }

    void leavingDuringAReadDrawsNothingAfterwards()
    {
        _demo.script({{QStringLiteral("method"), myRuns}, {QStringLiteral("delay_ms"), 700}});
        startAsDriver();
        QTRY_VERIFY(controller()->property("reading").toBool());
        // Becomes null when the screen is destroyed, which lets the test wait for exactly that.
        QPointer<QQuickItem> left = screen();
        goTo(QStringLiteral("Settings"));
        QTRY_COMPARE(_app->pageName(), QStringLiteral("settingsScreen"));
        QTRY_VERIFY(!left);
        // Longer than the 700 ms the answer is held, so it comes in after the screen has gone.
        QTest::qWait(1000); // the answer arrives with nobody to draw it
        QCOMPARE(_app->pageName(), QStringLiteral("settingsScreen"));

        goTo(QStringLiteral("My runs"));
        QTRY_VERIFY_WITH_TIMEOUT(!rowsOnScreen().isEmpty(), 10'000);
    }

    void aScreensOwnControlsStandBeforeRefresh()
    {
        startAsDriver();
        // Uses the running program's own engine, so the page is created in the same QML
        // environment as the app's screens.
        QQmlComponent component(qmlEngine(screen()));
        // The QML comes from this string; the URL only names it and serves as its base, so no such
        // file is needed.
        component.setData(R"(
            import QtQuick
            import Wrenhaven
            AsyncList {
                title: "Queue"
                method: "wrenhaven.garage_reception.movements.my_runs"
                actions: [ IconButton { iconName: "search"; tooltip: "Find a car"; onClicked: found = true } ]
                property bool found: false
            })", QUrl::fromLocalFile(QStringLiteral("/tests/ExtraControls.qml")));
        std::unique_ptr<QQuickItem> page(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(page, qPrintable(component.errorString()));
        // This sets the visual parent only. The unique_ptr keeps ownership and deletes the page at
        // the end of the test, before cleanup() destroys the window.
        page->setParentItem(_app->window()->contentItem());
        page->setSize(_app->window()->contentItem()->size());
        // Above the app's own screen, which stays in place underneath, so that the click lands on
        // this page.
        page->setZ(100);

        QQuickItem *find = nullptr, *refresh = nullptr;
        // Searched under the page only, because the driver's screen below has a "Refresh" of its
        // own.
        QTRY_VERIFY((find = announced(QStringLiteral("Find a car"), page.get()))
                    && (refresh = announced(QStringLiteral("Refresh"), page.get())));
        // Compared once the top bar's row has settled.
        QTRY_COMPARE(find->mapToScene({}).y(), refresh->mapToScene({}).y());
        // The right edge of the added control may touch the left edge of Refresh but not pass it.
        QTRY_VERIFY(find->mapToScene({}).x() + find->width() <= refresh->mapToScene({}).x());
        QTRY_VERIFY(find->height() >= 48 && find->width() >= 48);
        _app->click(find);
        QVERIFY(page->property("found").toBool());
    }

    // Not the server's kind of failure, but still one the user must see: the spinner
    // ends in the error panel, and "Try again" reads again.
    void anAnswerOfTheWrongShapeEndsInTheErrorPanel()
    {
        _demo.script({{QStringLiteral("method"), myRuns}, {QStringLiteral("body"), answerOf(QStringLiteral("not a list"))}});
        // Registered before the app starts, because the line is printed during the first load.
        // QTest also fails the test if the message does not come, so this checks the log as well.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(
            "^Wrenhaven: the list wrenhaven.garage_reception.movements.my_runs could not be loaded \\(expected a list of records, got a string\\)\\.$")));
        startAsDriver();
        QTRY_VERIFY_WITH_TIMEOUT(showing(QStringLiteral("errorPanel")), 10'000);
        QVERIFY(!showing(QStringLiteral("loadingSpinner")));
        QCOMPARE(textOf(QStringLiteral("errorPanel"), QStringLiteral("panelTitle")), QStringLiteral("Could not load this"));
        QCOMPARE(textOf(QStringLiteral("errorPanel"), QStringLiteral("panelMessage")),
                 QStringLiteral("This list could not be shown. Try again; if it keeps happening, tell whoever looks after "
                                "Wrenhaven in your garage."));

        // The next answer is the demo's real one.
        clickIn(QStringLiteral("errorPanel"), QStringLiteral("tryAgainButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!rowsOnScreen().isEmpty(), 10'000);
        verifyListAlone();
    }

    // A damaged cache: the answer cannot be kept, and what was kept cannot be read.
    void aCacheThatFailsNeverHidesTheLiveAnswerNorSaysAnythingFalse()
    {
        startAsDriver();
        // A good answer is loaded first, so the cache holds a copy that can later turn out to be
        // unreadable.
        QTRY_VERIFY_WITH_TIMEOUT(!rowsOnScreen().isEmpty(), 10'000);
        goTo(QStringLiteral("Settings"));
        QTRY_COMPARE(_app->pageName(), QStringLiteral("settingsScreen"));
        // Every statement on the table fails now, as on a damaged page.
        _app->services().db().waitForBackground();
        SqliteConnection &db = _app->services().db().db();
        // A view takes the table's name. Writing to it fails, as it has no trigger to receive the
        // rows. Reading fails because abs() of the smallest 64-bit integer overflows, which SQLite
        // reports as an error. That integer is written as a subtraction because its positive
        // digits alone do not fit in 64 bits.
        db.exec(QStringLiteral("ALTER TABLE cache RENAME TO cache_rows;"
                               "CREATE VIEW cache AS SELECT * FROM cache_rows WHERE abs(-9223372036854775807 - 1) > 0;"));
        // The view goes first, since the table cannot have its name back before that. The guard
        // runs when this function ends, while the app and its connection still exist, and so
        // leaves the shared folder usable for later tests.
        auto repair = qScopeGuard([&db] { db.exec(QStringLiteral("DROP VIEW cache; ALTER TABLE cache_rows RENAME TO cache;")); });

        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(
            "^Wrenhaven: the answer of wrenhaven.garage_reception.movements.my_runs could not be saved on this device")));
        // Coming back creates the screen again, and with it a new read.
        goTo(QStringLiteral("My runs"));
        QTRY_VERIFY_WITH_TIMEOUT(!rowsOnScreen().isEmpty(), 10'000);
        verifyListAlone();

        // Offline now: the saved copy cannot be read, and the panel does not claim there is none.
        goTo(QStringLiteral("Settings"));
        QTRY_COMPARE(_app->pageName(), QStringLiteral("settingsScreen"));
        _demo.script({{QStringLiteral("method"), myRuns}, {QStringLiteral("close"), true}, {QStringLiteral("times"), 4}});
        // Both messages are expected from a single load: first the saved copy fails, then the list
        // as a whole.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(
            "^Wrenhaven: the saved answer of wrenhaven.garage_reception.movements.my_runs could not be read")));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(
            "^Wrenhaven: the list wrenhaven.garage_reception.movements.my_runs could not be loaded")));
        goTo(QStringLiteral("My runs"));
        QTRY_VERIFY_WITH_TIMEOUT(showing(QStringLiteral("errorPanel")), 10'000);
        // The offline panel says there is nothing saved, which would be untrue here: a copy exists
        // but cannot be read.
        QVERIFY(!showing(QStringLiteral("offlinePanel")));
        QVERIFY(!showing(QStringLiteral("loadingSpinner")));
        QCOMPARE(textOf(QStringLiteral("errorPanel"), QStringLiteral("panelMessage")),
                 QStringLiteral("The server cannot be reached, and the copy of this list saved on this device could not be read."));
        QVERIFY(announced(QStringLiteral("Try again"), _app->find(QStringLiteral("errorPanel"))));
    }
};

// Unlike the logic tests, this needs a full GUI application, as it opens real windows.
QTEST_MAIN(AsyncListTest)
#include "async_list_test.moc"
