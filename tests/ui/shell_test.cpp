/*
 * Starts the real window with a stored session and checks which destinations it offers, how they
 * are laid out at a given width, and what keeps or changes the screen on show. A test passes roles
 * to startSignedIn, which stores the session, builds the harness in _app and waits for the home
 * shell; the test then reads labels, page names and geometry back through that harness. Slots
 * ending in _data feed rows to the test of the same name, and the app is torn down after each row.
 */
#include "app/services.h"
#include "app_harness.h"
#include "core/storage/secure_store.h"
#include "support/wait.h"
#include "ui_environment.h"

#include <QTest>

// The navigation shell as a signed-in user sees it: which destinations, laid out how,
// and a selection that stays put.
class ShellTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Declared after _dir, so it is destroyed first: the app is gone before the temporary folder
    // is deleted.
    std::unique_ptr<AppHarness> _app;

    // A failed check in here returns from this helper only, so callers look at currentTestFailed()
    // before they touch _app.
    void startSignedIn(const QStringList &roles, QSize size = {1100, 760})
    {
        // Stored before the harness is built, so that the session is already there when the app
        // starts.
        AppHarness::store({std::nullopt, QStringLiteral("grace@garage.test"), QStringLiteral("Grace Liu"), roles});
        _app = std::make_unique<AppHarness>();
        QVERIFY(_app->start(size));
        // On failure the message names the item that the face holds instead.
        QTRY_VERIFY2(_app->showing(QStringLiteral("homeShell")),
                     qPrintable(_app->find(QStringLiteral("face"))->property("item").value<QObject *>()->objectName()));
    }

    // In navigation order, since the tests compare the whole list.
    const QStringList allFive{QStringLiteral("Arrival"), QStringLiteral("My jobs"), QStringLiteral("My runs"),
                              QStringLiteral("Board"), QStringLiteral("Settings")};

private slots:
    void initTestCase() { useOwnDataFolders(_dir); }
    // Runs after a failed test too. Without it, the assignment in startSignedIn would build the
    // next harness while the old one is still alive.
    void cleanup() { _app.reset(); }

    void destinationsFollowTheRoles_data()
    {
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<QStringList>("labels");
        // The object name of the screen expected at start, which belongs to the first label of the
        // row.
        QTest::addColumn<QString>("page");

        QTest::newRow("technician") << QStringList{QStringLiteral("Technician")}
                                    << QStringList{QStringLiteral("My jobs"), QStringLiteral("Settings")}
                                    << QStringLiteral("technicianScreen");
        QTest::newRow("storeman") << QStringList{QStringLiteral("Storeman")}
                                  << QStringList{QStringLiteral("Board"), QStringLiteral("Settings")}
                                  << QStringLiteral("boardScreen");
        QTest::newRow("service advisor") << QStringList{QStringLiteral("Service Advisor")}
                                         << QStringList{QStringLiteral("Arrival"), QStringLiteral("My runs"),
                                                        QStringLiteral("Board"), QStringLiteral("Settings")}
                                         << QStringLiteral("arrivalScreen");
        QTest::newRow("system manager") << QStringList{QStringLiteral("System Manager")} << allFive
                                        << QStringLiteral("arrivalScreen");
        // Role names match whole and with their letter case, or not at all.
        QTest::newRow("near misses") << QStringList{QStringLiteral("technician"), QStringLiteral("Drivers"),
                                                    QStringLiteral("Store man"), QStringLiteral("Mechanic")}
                                     << QStringList{QStringLiteral("Settings")} << QStringLiteral("settingsScreen");
        // Settings needs no role, so no row has an empty label list and labels.first() is valid.
        QTest::newRow("no roles") << QStringList{} << QStringList{QStringLiteral("Settings")}
                                  << QStringLiteral("settingsScreen");
    }

    void destinationsFollowTheRoles()
    {
        QFETCH(QStringList, roles);
        QFETCH(QStringList, labels);
        QFETCH(QString, page);
        startSignedIn(roles);
        if (QTest::currentTestFailed())
            return;

        QCOMPARE(_app->navigationLabels(), labels);
        QCOMPARE(_app->selectedLabel(), labels.first());
        // Polled, unlike the labels, because the page may settle a little after the shell is
        // showing.
        QTRY_COMPARE(_app->pageName(), page);
    }

    void layoutFollowsTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("layout");

        // Both sides of each threshold: the bar up to 719, the narrow rail from 720 to 1099, the
        // extended rail from 1100.
        QTest::newRow("719") << 719 << QStringLiteral("bottom bar");
        QTest::newRow("720") << 720 << QStringLiteral("rail");
        QTest::newRow("1099") << 1099 << QStringLiteral("rail");
        QTest::newRow("1100") << 1100 << QStringLiteral("extended rail");
    }

    void layoutFollowsTheWidth()
    {
        QFETCH(int, width);
        QFETCH(QString, layout);
        startSignedIn({QStringLiteral("System Manager")}, {width, 760});
        if (QTest::currentTestFailed())
            return;
        _app->resize(width);

        // The two rails share every check that depends on this; they differ below only in whether
        // labels are shown.
        const bool bar = layout == QLatin1String("bottom bar");
        QCOMPARE(_app->showing(QStringLiteral("navigationBar")), bar);
        QCOMPARE(_app->showing(QStringLiteral("navigationRail")), !bar);
        QCOMPARE(_app->showing(QStringLiteral("railDivider")), !bar);
        QCOMPARE(_app->showing(QStringLiteral("brandMark")), !bar);
        QCOMPARE(_app->navigationLabels(), allFive);

        // Labels show on the bar and the extended rail, never on the narrow rail.
        QQuickItem *navigation = _app->find(bar ? QStringLiteral("navigationBar") : QStringLiteral("navigationRail"));
        const auto labels = AppHarness::findAll(navigation, QStringLiteral("navigationLabel"));
        // Checked before the loop, which would pass without testing anything on an empty list.
        QCOMPARE(labels.size(), 5);
        for (QQuickItem *label : labels)
            QCOMPARE(AppHarness::shown(label), layout != QLatin1String("rail"));
        if (!bar) {
            QCOMPARE(_app->find(QStringLiteral("brandMark"))->width(), 30.0);
            QCOMPARE(_app->find(QStringLiteral("railDivider"))->width(), 1.0);
        }

        // The banner's place is under the screen, and above the bottom bar when there is one.
        QQuickItem *page = _app->find(QStringLiteral("destinationPage"));
        QQuickItem *slot = _app->find(QStringLiteral("syncBannerSlot"));
        // Edges are compared in scene coordinates, because the items may have different parents.
        const qreal pageBottom = page->mapToScene({0, page->height()}).y();
        const qreal slotTop = slot->mapToScene({}).y();
        QCOMPARE(slotTop, pageBottom);
        // With a rail the content reaches the window's lower edge; with the bar it ends where the
        // bar begins.
        const qreal contentBottom = bar ? _app->find(QStringLiteral("navigationBar"))->mapToScene({}).y()
                                        : _app->window()->height();
        QCOMPARE(slotTop + slot->height(), contentBottom);
        // The divider is 1 wide, so its local x of 1 is its right edge, where the page must begin.
        QCOMPARE(page->mapToScene({}).x(), bar ? 0.0 : _app->find(QStringLiteral("railDivider"))->mapToScene({1, 0}).x());
    }

    void selectionSurvivesResizingAndEngineNotices()
    {
        startSignedIn({QStringLiteral("System Manager")}, {1100, 760});
        if (QTest::currentTestFailed())
            return;
        // Kept to compare by pointer at the end: an equal name would not show that the shell is
        // the same object.
        QQuickItem *face = _app->find(QStringLiteral("face"))->property("item").value<QQuickItem *>();

        const auto entries = AppHarness::findAll(_app->find(QStringLiteral("navigationRail")),
                                                 QStringLiteral("navigationEntry"));
        // The result is dereferenced directly, so the role used here must include Board.
        QQuickItem *board = *std::find_if(entries.begin(), entries.end(), [](QQuickItem *entry) {
            return entry->property("text").toString() == QLatin1String("Board");
        });
        _app->click(board);
        QTRY_COMPARE(_app->pageName(), QStringLiteral("boardScreen"));
        QQuickItem *boardScreen = _app->find(QStringLiteral("boardScreen"));

        // From 1100 this goes to bar, narrow rail, extended rail and bar again, crossing both
        // thresholds in each direction.
        for (int width : {600, 900, 1300, 719}) {
            _app->resize(width);
            QCOMPARE(_app->selectedLabel(), QStringLiteral("Board"));
            QCOMPARE(_app->pageName(), QStringLiteral("boardScreen"));
        }
        // Nothing was rebuilt on the way: the same screen, in the same shell.
        QCOMPARE(_app->find(QStringLiteral("boardScreen")), boardScreen);

        // The engine's notices redraw what watches the engine, not the app root.
        for (int i = 0; i < 3; ++i)
            _app->services().sync().clearSignedOut();
        // Lets the event loop run, so that a rebuild queued by the notices would happen before the
        // pointers are compared.
        QTest::qWait(50);
        QCOMPARE(_app->find(QStringLiteral("face"))->property("item").value<QQuickItem *>(), face);
        QCOMPARE(_app->selectedLabel(), QStringLiteral("Board"));
    }

    void theSessionAloneChoosesTheFace()
    {
        startSignedIn({QStringLiteral("Storeman")});
        if (QTest::currentTestFailed())
            return;
        Services &services = _app->services();

        // Changing the store alone leaves the face as it is; invalidateSession() is what makes the
        // app follow.
        TestSupport::wait(services.store().clearSession());
        QVERIFY(_app->showing(QStringLiteral("homeShell"))); // until the session is read again
        services.invalidateSession();
        QTRY_VERIFY(_app->showing(QStringLiteral("loginScreen")));
        // The shell may be destroyed or merely hidden; either will do.
        QVERIFY(!_app->find(QStringLiteral("homeShell")) || !_app->showing(QStringLiteral("homeShell")));

        // Name and role both differ from the first session, so leftovers would show: a Storeman's
        // list has Board where this one has My jobs.
        TestSupport::wait(services.store().setSession(QStringLiteral("tom@garage.test"), QStringLiteral("Tom Becker"),
                                                      {QStringLiteral("Technician")}, QStringLiteral("DEV-2")));
        services.invalidateSession();
        QTRY_VERIFY(_app->showing(QStringLiteral("homeShell")));
        QCOMPARE(services.displayName(), QStringLiteral("Tom Becker"));
        QCOMPARE(_app->navigationLabels(), (QStringList{QStringLiteral("My jobs"), QStringLiteral("Settings")}));
    }
};

// The moc include has to follow the class, because Q_OBJECT is used in a source file and the
// generated code needs the full definition.
QTEST_MAIN(ShellTest)
#include "shell_test.moc"
