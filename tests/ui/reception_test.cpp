#include "app/services.h"
#include "app_harness.h"
#include "core/network/wrenhaven_client.h"
#include "core/storage/secure_store.h"
#include "data/db/read_cache.h"
#include "shared/widgets/clock.h"
#include "support/demo_server.h"
#include "support/wait.h"
#include "ui_environment.h"

#include <QAccessible>
#include <QJsonArray>
#include <QPointer>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTest>

namespace {

const QString search = QStringLiteral("wrenhaven.garage_reception.arrival.search");
const QString board = QStringLiteral("wrenhaven.api.job_board");
const QString advisor = QStringLiteral("advisor@wrenhaven.demo");

QJsonObject answerOf(const QJsonValue &message)
{
    return {{QStringLiteral("message"), message}};
}

// One hit that the demo's own data does not hold, so a scripted answer is told apart.
QJsonArray scriptedHit()
{
    return {QJsonObject{{QStringLiteral("name"), QStringLiteral("VEH-9999")},
                        {QStringLiteral("plate_number"), QStringLiteral("SCRIPTED")}}};
}

} // namespace

// The arrival queue's car search and the workshop board, real QML in a window, against
// the demo server, signed in as the service advisor.
class ReceptionTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    DemoServer _demo;
    QString _token;
    std::unique_ptr<AppHarness> _app;

    void startAsAdvisor(QSize size = {1000, 760})
    {
        AppHarness::store({_demo.url(), advisor, QStringLiteral("Amelia Hart"), {QStringLiteral("Service Advisor")}});
        auto store = TestSupport::wait(SecureStore::open());
        TestSupport::wait(store->setToken(_token));
        _app = std::make_unique<AppHarness>();
        QVERIFY(_app->start(size));
        QTRY_COMPARE(_app->window()->contentItem()->width(), qreal(size.width()));
        QTRY_COMPARE(_app->pageName(), QStringLiteral("arrivalScreen"));
    }

    // The board, opened from the navigation once the advisor is in: its grid of tiles.
    QQuickItem *openBoard(QSize size)
    {
        startAsAdvisor(size);
        for (QQuickItem *entry : AppHarness::findAll(_app->window()->contentItem(), QStringLiteral("navigationEntry")))
            if (AppHarness::shown(entry) && entry->property("text").toString() == QStringLiteral("Board"))
                _app->click(entry);
        if (!QTest::qWaitFor([this] { return _app->pageName() == u"boardScreen" && _app->find(QStringLiteral("jobTile")); }, 10'000))
            return nullptr;
        return _app->find(QStringLiteral("recordGrid"));
    }

    // The sheet is a popup, not an item: it hangs off the window's overlay.
    [[nodiscard]] QObject *sheet() const { return named(QStringLiteral("plateSearchSheet")); }
    [[nodiscard]] QObject *searcher() const { return named(QStringLiteral("plateSearch")); }
    [[nodiscard]] QObject *named(const QString &name) const
    {
        const auto all = _app->window()->contentItem()->findChildren<QObject *>(name);
        return all.isEmpty() ? nullptr : all.first();
    }
    [[nodiscard]] bool busy() const { return searcher() && searcher()->property("busy").toBool(); }
    [[nodiscard]] QString message() const
    {
        QQuickItem *line = _app->find(QStringLiteral("searchMessage"));
        return AppHarness::shown(line) ? line->property("text").toString() : QString();
    }
    // The titles of the hits on view, top first.
    [[nodiscard]] QStringList hits() const
    {
        QQuickItem *list = _app->find(QStringLiteral("searchHits"));
        if (!AppHarness::shown(list))
            return {};
        QList<QQuickItem *> rows;
        // Rows of an earlier answer linger, hidden, until their deferred deletion.
        for (QQuickItem *row : AppHarness::findAll(list, QStringLiteral("searchHit")))
            if (AppHarness::shown(row))
                rows.append(row);
        std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        QStringList titles;
        for (QQuickItem *row : rows)
            titles.append(row->property("title").toString());
        return titles;
    }
    [[nodiscard]] QString subtitleOf(const QString &title) const
    {
        for (QQuickItem *row : AppHarness::findAll(_app->find(QStringLiteral("searchHits")), QStringLiteral("searchHit")))
            if (AppHarness::shown(row) && row->property("title").toString() == title)
                return row->property("subtitle").toString();
        return QStringLiteral("<no such hit>");
    }
    void openSheet() const
    {
        _app->click(QStringLiteral("findCarButton"));
        QTRY_VERIFY(sheet() && sheet()->property("opened").toBool());
        QTRY_VERIFY(_app->input(QStringLiteral("searchField"))->hasActiveFocus());
    }
    // Types the text into the search field and submits it with Enter.
    void searchFor(const QString &text) const
    {
        _app->typeInto(QStringLiteral("searchField"), text);
        _app->pressEnter();
    }
    void waitForSearch() const { QTRY_VERIFY_WITH_TIMEOUT(!busy(), 10'000); }

private slots:
    void initTestCase()
    {
        useOwnDataFolders(_dir);
        QVERIFY(_demo.start());
        _token = _demo.signIn(advisor);
        QVERIFY(!_token.isEmpty());
    }

    void init() { _demo.clear(); }
    void cleanup()
    {
        _app.reset();
        Clock::instance().setAhead(0);
    }

    void theQueueShowsEachVisit()
    {
        startAsAdvisor();
        QTRY_VERIFY_WITH_TIMEOUT(_app->find(QStringLiteral("visitTile")), 10'000);
        QHash<QString, QQuickItem *> byPlate;
        for (QQuickItem *tile : AppHarness::findAll(_app->find(QStringLiteral("recordList")), QStringLiteral("visitTile")))
            byPlate.insert(AppHarness::findAll(tile, QStringLiteral("visitPlate")).value(0)->property("text").toString(), tile);
        auto part = [&](const QString &plate, const QString &name) {
            return AppHarness::findAll(byPlate.value(plate), name).value(0);
        };
        QVERIFY(byPlate.contains(QStringLiteral("NU59 DKA")));
        // Over two hours: flagged; a few minutes: not; no arrival recorded: no wait, no flag.
        QVERIFY(AppHarness::shown(part(QStringLiteral("NU59 DKA"), QStringLiteral("longWaitIcon"))));
        QVERIFY(part(QStringLiteral("NU59 DKA"), QStringLiteral("visitDetail"))->property("text").toString()
                    .startsWith(QStringLiteral("Waiting · 2h ")));
        QCOMPARE(part(QStringLiteral("NU59 DKA"), QStringLiteral("visitCustomer"))->property("text").toString(),
                 QStringLiteral("Fiat 500"));
        QVERIFY(!AppHarness::shown(part(QStringLiteral("—"), QStringLiteral("longWaitIcon"))));
        QVERIFY(!AppHarness::shown(part(QStringLiteral("OE71 RWS"), QStringLiteral("longWaitIcon"))));
        QCOMPARE(part(QStringLiteral("OE71 RWS"), QStringLiteral("visitDetail"))->property("text").toString(),
                 QStringLiteral("Waiting · Phone booking"));
    }

    // An hour later on the clock, a car's wait and its flag have moved, and so has the age
    // of the copy shown offline: the same tile, told again, with the focus where it was.
    void anHourLaterTheWaitAndTheAgeHaveMoved()
    {
        startAsAdvisor();
        QTRY_VERIFY_WITH_TIMEOUT(_app->find(QStringLiteral("visitTile")), 10'000);
        // The server goes: the list shows the copy saved a moment ago.
        _demo.script({{QStringLiteral("method"), QStringLiteral("*")}, {QStringLiteral("status"), 503},
                      {QStringLiteral("times"), 1000}});
        _app->click(QStringLiteral("refreshButton"));
        QTRY_VERIFY_WITH_TIMEOUT(_app->showing(QStringLiteral("staleText")), 10'000);
        const auto staleText = [this] { return _app->find(QStringLiteral("staleText"))->property("text").toString(); };
        QCOMPARE(staleText(), QStringLiteral("Showing what this device last saw, a moment ago. It is not live."));

        QPointer<QQuickItem> tile;
        for (QQuickItem *each : AppHarness::findAll(_app->find(QStringLiteral("recordList")), QStringLiteral("visitTile")))
            if (AppHarness::findAll(each, QStringLiteral("visitPlate")).value(0)->property("text").toString() == u"BX17 PLO")
                tile = each;
        QVERIFY(tile);
        const auto detail = [&tile] {
            return tile ? AppHarness::findAll(tile, QStringLiteral("visitDetail")).value(0)->property("text").toString() : QString();
        };
        const auto flagged = [&tile] { return tile && AppHarness::shown(AppHarness::findAll(tile, QStringLiteral("longWaitIcon")).value(0)); };
        // Arrived 12 minutes before the demo started: not yet flagged.
        QVERIFY2(QRegularExpression(QStringLiteral("^Waiting · 1[2-9]m · Collection$")).match(detail()).hasMatch(), qPrintable(detail()));
        QVERIFY(!flagged());
        tile->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(tile->hasActiveFocus());

        Clock::instance().setAhead(60 * 60);
        QTRY_VERIFY2(QRegularExpression(QStringLiteral("^Waiting · 1h 1[2-9]m · Collection$")).match(detail()).hasMatch(),
                     qPrintable(detail()));
        QVERIFY(flagged());
        QTRY_COMPARE(staleText(), QStringLiteral("Showing what this device last saw, 1 h ago. It is not live."));
        QVERIFY(tile);
        QCOMPARE(_app->window()->activeFocusItem(), tile.data());
    }

    void searchFindsByPlatePhoneAndName()
    {
        startAsAdvisor();
        openSheet();
        QVERIFY(_app->showing(QStringLiteral("sheetHeading")));

        searchFor(QStringLiteral("kp19"));
        QTRY_COMPARE(hits(), QStringList{QStringLiteral("KP19 XZT")});
        QCOMPARE(subtitleOf(QStringLiteral("KP19 XZT")), QStringLiteral("Sarah Collins · Ford Focus"));
        QCOMPARE(message(), QString());

        searchFor(QStringLiteral("nothing like it"));
        QTRY_COMPARE(message(), QStringLiteral("No car matches that."));
        QCOMPARE(hits(), QStringList());

        // A later search with hits clears the message; the car without a plate is titled by its name.
        searchFor(QStringLiteral("arthur"));
        QTRY_COMPARE(hits(), QStringList{QStringLiteral("VEH-0012")});
        QCOMPARE(subtitleOf(QStringLiteral("VEH-0012")), QStringLiteral("Arthur Bell · Land Rover"));
        QCOMPARE(message(), QString());

        // The phone number with its inner space left out: both of Sarah Collins's cars.
        searchFor(QStringLiteral("07700900123"));
        QTRY_COMPARE(hits(), (QStringList{QStringLiteral("KP19 XZT"), QStringLiteral("LD65 UYT")}));
    }

    // It calls nothing, and says how many characters a search takes.
    void aSingleCharacterCallsNothing()
    {
        startAsAdvisor();
        _demo.script({{QStringLiteral("method"), search}, {QStringLiteral("body"), answerOf(scriptedHit())}});
        openSheet();
        searchFor(QStringLiteral(" k "));
        QVERIFY(!busy());
        QTRY_COMPARE(message(), QStringLiteral("Type at least 2 characters to search."));
        _app->click(QStringLiteral("searchButton"));
        QVERIFY(!busy());
        QTest::qWait(300);
        QCOMPARE(hits(), QStringList());
        QCOMPARE(message(), QStringLiteral("Type at least 2 characters to search."));

        // The scripted answer is still waiting for the first search that goes out.
        searchFor(QStringLiteral("kp"));
        QTRY_COMPARE(hits(), QStringList{QStringLiteral("SCRIPTED")});
    }

    // A new search starts clean: a one-character text takes away the last "No car
    // matches that." and the last hits.
    void aNewSearchClearsWhatTheLastOneFound()
    {
        startAsAdvisor();
        openSheet();
        searchFor(QStringLiteral("nothing like it"));
        QTRY_COMPARE(message(), QStringLiteral("No car matches that."));
        searchFor(QStringLiteral("k"));
        QTRY_COMPARE(message(), QStringLiteral("Type at least 2 characters to search."));
        searchFor(QStringLiteral("kp19"));
        QTRY_COMPARE(hits(), QStringList{QStringLiteral("KP19 XZT")});
        searchFor(QStringLiteral("k"));
        QTRY_COMPARE(hits(), QStringList());
    }

    // Signed in while the server answers, every screen of the user keeps a copy on the
    // device: when the server goes, each one shows its copy with its age, none says
    // nothing was saved, and This device tells what it holds.
    void everyScreenIsReadyBeforeTheSignalGoes()
    {
        startAsAdvisor();
        SyncEngine &engine = _app->services().sync();
        const QStringList methods{QStringLiteral("wrenhaven.garage_reception.arrival.queue"),
                                  QStringLiteral("wrenhaven.garage_reception.movements.my_runs"),
                                  QStringLiteral("wrenhaven.api.job_board")};
        for (const QString &method : methods)
            QTRY_VERIFY_WITH_TIMEOUT(engine.savedAt(method).has_value(), 10'000);
        QTRY_COMPARE(_app->find(QStringLiteral("topBarNote"))->property("text").toString().left(8), QStringLiteral("Updated "));

        _demo.script({{QStringLiteral("method"), QStringLiteral("*")}, {QStringLiteral("status"), 503},
                      {QStringLiteral("times"), 1000}});
        QObject *shell = _app->window()->findChild<QObject *>(QStringLiteral("shellController"));
        for (const QString &page : {QStringLiteral("driverScreen"), QStringLiteral("boardScreen")}) {
            shell->setProperty("selectedIndex", shell->property("selectedIndex").toInt() + 1);
            QTRY_COMPARE(_app->pageName(), page);
            QTRY_VERIFY_WITH_TIMEOUT(_app->showing(QStringLiteral("staleNotice")), 10'000);
            QVERIFY(!_app->showing(QStringLiteral("offlinePanel")));
        }
        shell->setProperty("selectedIndex", 3);
        QTRY_COMPARE(_app->pageName(), QStringLiteral("settingsScreen"));
        QStringList saved;
        for (QQuickItem *copy : AppHarness::findAll(_app->window()->contentItem(), QStringLiteral("savedCopy")))
            if (AppHarness::shown(copy))
                saved.append(AppHarness::findAll(copy, QStringLiteral("savedCopyLabel")).first()->property("text").toString() + QLatin1Char(' ')
                             + AppHarness::findAll(copy, QStringLiteral("savedCopyTime")).first()->property("text").toString().left(6));
        QCOMPARE(saved, (QStringList{QStringLiteral("Arrival Saved "), QStringLiteral("My runs Saved "), QStringLiteral("Board Saved ")}));
    }

    void enterWhileBusyStartsNoSecondSearch()
    {
        startAsAdvisor();
        _demo.script({{QStringLiteral("method"), search}, {QStringLiteral("delay_ms"), 800},
                      {QStringLiteral("body"), answerOf(scriptedHit())}});
        openSheet();
        searchFor(QStringLiteral("kp19"));
        QTRY_VERIFY(busy());
        QVERIFY(_app->showing(QStringLiteral("searchSpinner")));
        QVERIFY(!_app->find(QStringLiteral("searchButton"))->isEnabled());
        _app->pressEnter();
        _app->click(QStringLiteral("searchButton"));
        waitForSearch();
        QCOMPARE(hits(), QStringList{QStringLiteral("SCRIPTED")});
        QVERIFY(!_app->showing(QStringLiteral("searchSpinner")));
        // A second search would have gone to the real data and found KP19 XZT.
        QTest::qWait(800);
        QCOMPARE(hits(), QStringList{QStringLiteral("SCRIPTED")});
    }

    void closingWhileBusyDropsTheAnswer()
    {
        startAsAdvisor();
        _demo.script({{QStringLiteral("method"), search}, {QStringLiteral("delay_ms"), 700},
                      {QStringLiteral("body"), answerOf(scriptedHit())}});
        openSheet();
        searchFor(QStringLiteral("kp19"));
        QTRY_VERIFY(busy());
        QPointer<QObject> closed = searcher();
        QTest::keyClick(_app->window(), Qt::Key_Escape);
        QTRY_VERIFY(!sheet());
        QTRY_VERIFY(!closed);
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QTest::qWait(1200); // the answer arrives with no sheet to show it

        // Ctrl+F opens a fresh sheet: no text, no hits, no message. A shortcut goes to
        // the active window; Xvfb has no window manager to make it so.
        _app->window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(_app->window()));
        QTest::keySequence(_app->window(), QKeySequence::Find);
        QTRY_VERIFY(sheet() && sheet()->property("opened").toBool());
        QTRY_VERIFY(_app->input(QStringLiteral("searchField"))->hasActiveFocus());
        QCOMPARE(_app->input(QStringLiteral("searchField"))->property("text").toString(), QString());
        QCOMPARE(hits(), QStringList());
        QCOMPARE(message(), QString());
        QVERIFY(!busy());
    }

    // Offline: the message alone; the hits found for another text are not shown under it.
    void offlineSaysSoAndShowsNoOtherHits()
    {
        startAsAdvisor();
        openSheet();
        searchFor(QStringLiteral("yd21"));
        QTRY_COMPARE(hits(), QStringList{QStringLiteral("YD21 MKE")});

        _demo.stop();
        searchFor(QStringLiteral("lr68"));
        waitForSearch();
        QTRY_COMPARE(message(),
                     QStringLiteral("No connection — a search needs the server, so this one cannot be saved for later."));
        QCOMPARE(hits(), QStringList());
        // Nothing of it kept: neither cached nor queued.
        QVERIFY(!_app->services().cache().get(search).has_value());
        QVERIFY(_app->services().sync().pendingOps().isEmpty());
        _app.reset();

        QVERIFY(_demo.start({QStringLiteral("--test-controls")}));
    }

    // The cars found are reached from the search field by the arrows, each with its
    // ring and read as a list item; Enter chooses one, and the row says what that does.
    void theHitsAreWalkedByKeys()
    {
        startAsAdvisor();
        _app->window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(_app->window()));
        openSheet();
        searchFor(QStringLiteral("07700900123"));
        QTRY_COMPARE(hits(), (QStringList{QStringLiteral("KP19 XZT"), QStringLiteral("LD65 UYT")}));
        QQuickItem *field = _app->input(QStringLiteral("searchField"));
        QVERIFY(field->hasActiveFocus());

        const auto focusedHit = [this]() -> QString {
            QQuickItem *item = _app->window()->activeFocusItem();
            return item && item->objectName() == u"searchHit" && item->property("visualFocus").toBool()
                       ? item->property("title").toString() : QString();
        };
        QTest::keyClick(_app->window(), Qt::Key_Down);
        QTRY_COMPARE(focusedHit(), QStringLiteral("KP19 XZT"));
        QTest::keyClick(_app->window(), Qt::Key_Down);
        QTRY_COMPARE(focusedHit(), QStringLiteral("LD65 UYT"));
        QTest::keyClick(_app->window(), Qt::Key_Down); // the last stays
        QCOMPARE(focusedHit(), QStringLiteral("LD65 UYT"));
        QTest::keyClick(_app->window(), Qt::Key_Up);
        QTRY_COMPARE(focusedHit(), QStringLiteral("KP19 XZT"));
        QTest::keyClick(_app->window(), Qt::Key_Up);
        QTRY_VERIFY(field->hasActiveFocus());

        QTest::keyClick(_app->window(), Qt::Key_Down);
        QTRY_COMPARE(focusedHit(), QStringLiteral("KP19 XZT"));
        QQuickItem *hit = _app->window()->activeFocusItem();
        QAccessible::setActive(true);
        QAccessibleInterface *spoken = QAccessible::queryAccessibleInterface(hit);
        QVERIFY(spoken);
        QCOMPARE(spoken->role(), QAccessible::ListItem);
        QVERIFY(spoken->text(QAccessible::Name).startsWith(QStringLiteral("KP19 XZT, ")));
        QVERIFY(spoken->state().focusable);
        QCOMPARE(spoken->text(QAccessible::Description),
                 QStringLiteral("Enter chooses this car. The search only looks cars up: nothing is changed."));
        QTest::keyClick(_app->window(), Qt::Key_Return);
        QTRY_VERIFY(hit->property("chosen").toBool());
        QCOMPARE(spoken->text(QAccessible::Description),
                 QStringLiteral("Chosen. The search only looks cars up: nothing is changed."));
        QVERIFY(sheet()->property("opened").toBool());
        QVERIFY(_app->services().sync().pendingOps().isEmpty());
    }

    // Every tile of the board is reached from the keyboard: one Tab stop, then the
    // arrows, Page Up/Down, Home and End, the view following the tile reached.
    void theBoardIsWalkedByKeys()
    {
        QQuickItem *grid = openBoard({600, 700});
        QVERIFY(grid);
        QTRY_COMPARE(grid->property("count").toInt(), 8);
        _app->window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(_app->window()));
        for (int i = 0; i < 40 && !grid->hasActiveFocus(); ++i)
            QTest::keyClick(_app->window(), Qt::Key_Tab);
        QVERIFY(grid->hasActiveFocus());

        const auto current = [grid] { return grid->property("currentIndex").toInt(); };
        // The tile reached lies inside the view, not under its edge.
        const auto inView = [grid] {
            auto *tile = grid->property("currentItem").value<QQuickItem *>();
            if (!tile)
                return false;
            const qreal top = tile->mapToItem(grid, QPointF()).y();
            return top >= -1 && top + tile->height() <= grid->height() + 1;
        };
        const int columns = qRound(grid->width() / grid->property("cellWidth").toReal());
        QTest::keyClick(_app->window(), Qt::Key_Home);
        QCOMPARE(current(), 0);
        QTest::keyClick(_app->window(), Qt::Key_Down);
        QCOMPARE(current(), columns);
        QTest::keyClick(_app->window(), Qt::Key_End);
        QCOMPARE(current(), 7);
        QTRY_VERIFY(inView());
        QTest::keyClick(_app->window(), Qt::Key_PageUp);
        QVERIFY(current() < 7);
        QTRY_VERIFY(inView());
        QTest::keyClick(_app->window(), Qt::Key_Home);
        QTest::keyClick(_app->window(), Qt::Key_PageDown);
        QVERIFY(current() > 0);
        QTRY_VERIFY(inView());
        bool ring = false;
        for (QQuickItem *item : AppHarness::findAll(grid->property("currentItem").value<QQuickItem *>(), QStringLiteral("focusRing")))
            ring = ring || AppHarness::shown(item);
        QVERIFY(ring);
    }

    void theBoardOfflineShowsTheCachedJobsUnderTheNotice()
    {
        QQuickItem *grid = openBoard({1000, 760});
        QVERIFY(grid);
        QCOMPARE(grid->property("count").toInt(), 8);
        // 1000 wide: three columns.
        QCOMPARE(qRound(grid->width() / grid->property("cellWidth").toReal()), 3);
        QVERIFY(!_app->showing(QStringLiteral("staleNotice")));

        _demo.script({{QStringLiteral("method"), board}, {QStringLiteral("close"), true}, {QStringLiteral("times"), 4}});
        _app->click(QStringLiteral("refreshButton"));
        QTRY_VERIFY_WITH_TIMEOUT(_app->showing(QStringLiteral("staleNotice")), 10'000);
        QCOMPARE(grid->property("count").toInt(), 8);
        QVERIFY(_app->showing(QStringLiteral("jobTile")));

        // 999 wide: two.
        _app->resize(999);
        QTRY_COMPARE(qRound(grid->width() / grid->property("cellWidth").toReal()), 2);
    }
};

QTEST_MAIN(ReceptionTest)
#include "reception_test.moc"
