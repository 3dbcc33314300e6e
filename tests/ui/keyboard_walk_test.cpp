#include "app/services.h"
#include "app_harness.h"
#include "core/storage/secure_store.h"
#include "data/db/local_db.h"
#include "support/demo_server.h"
#include "support/wait.h"
#include "ui_environment.h"

#include <QFile>
#include <QPointer>
#include <QQuickItem>
#include <QTest>

// Each role's work screen driven from the keyboard alone, in a narrow and a wide window,
// against the demo server: where the focus starts, the order Tab and Shift+Tab take
// through the records, where the focus goes when a pressed control is replaced, and
// the focused control kept in sight while the sync banner grows under it.
class KeyboardWalkTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    DemoServer _demo;
    QHash<QString, QString> _tokens;
    std::unique_ptr<AppHarness> _app;

    void startAs(const QString &user, const QString &role, QSize size)
    {
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(LocalDb::_path() + suffix);
        AppHarness::store({_demo.url(), user, user, {role}});
        if (!_tokens.contains(user))
            _tokens.insert(user, _demo.signIn(user));
        TestSupport::wait(TestSupport::wait(SecureStore::open())->setToken(_tokens.value(user)));
        _app = std::make_unique<AppHarness>();
        QVERIFY(_app->start(size));
        // Keys go to the active window, as on a desktop.
        _app->window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(_app->window()));
    }

    [[nodiscard]] QQuickItem *focused() const { return _app->window()->activeFocusItem(); }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        QTest::keyClick(_app->window(), key, modifiers);
        // One press a frame, as a person types.
        QTest::qWait(16);
    }
    [[nodiscard]] QQuickItem *list() const { return _app->find(QStringLiteral("recordList")); }
    [[nodiscard]] QQuickItem *grid() const { return _app->find(QStringLiteral("recordGrid")); }

    // The row of the list that holds the item, or null.
    [[nodiscard]] QQuickItem *slotOf(QQuickItem *item) const
    {
        QQuickItem *content = list() ? list()->property("contentItem").value<QQuickItem *>() : nullptr;
        for (QQuickItem *at = item; at && content; at = at->parentItem())
            if (at->parentItem() == content)
                return at;
        return nullptr;
    }
    // Which record of the list holds the item, -1 for none.
    [[nodiscard]] int recordOf(QQuickItem *item) const
    {
        QQuickItem *slot = slotOf(item);
        if (!slot)
            return -1;
        int index = -1;
        QMetaObject::invokeMethod(list(), "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, slot->x() + 1),
                                  Q_ARG(qreal, slot->y() + 1));
        return index;
    }
    [[nodiscard]] static bool ringShows(QQuickItem *item)
    {
        if (!item)
            return false;
        const QList<QQuickItem *> rings = AppHarness::findAll(item, QStringLiteral("focusRing"));
        return std::any_of(rings.begin(), rings.end(), [](QQuickItem *ring) { return AppHarness::shown(ring); });
    }
    // Whether the ring of the card around a control shows too, as if two things had the focus.
    [[nodiscard]] static bool cardRingShows(QQuickItem *control)
    {
        for (QQuickItem *card = control ? control->parentItem() : nullptr; card; card = card->parentItem()) {
            for (QQuickItem *ring : AppHarness::findAll(card, QStringLiteral("focusRing")))
                if (ring->property("control").value<QQuickItem *>() == card && AppHarness::shown(ring))
                    return true;
        }
        return false;
    }

    // Wholly inside the view, above anything over its foot.
    [[nodiscard]] bool inView(QQuickItem *item, QQuickItem *view) const
    {
        if (!item || !view)
            return false;
        const QRectF box = item->mapRectToScene(item->boundingRect());
        QRectF shown = view->mapRectToScene(view->boundingRect());
        QQuickItem *bar = _app->find(QStringLiteral("briefMessageBar"));
        if (AppHarness::shown(bar))
            shown.setBottom(std::min(shown.bottom(), bar->mapToScene({0, 0}).y()));
        // A card taller than the view shows from its top.
        if (box.height() > shown.height())
            return std::abs(box.top() - shown.top()) <= 16;
        return shown.adjusted(-1, -1, 1, 1).contains(box);
    }

    // A stop of the Tab chain: the record, what took the focus, and whether it showed so.
    struct Stop
    {
        int record;
        QString name;
        bool ring;
    };

    // The brief message risen to where it stays, and the screen settled under it.
    void risen() const
    {
        QQuickItem *bar = _app->find(QStringLiteral("briefMessageBar"));
        QVERIFY(bar);
        QTRY_VERIFY(AppHarness::shown(bar) && bar->opacity() == 1.0);
        QTRY_COMPARE(bar->property("anchors").value<QObject *>()->property("bottomMargin").toReal(), 16.0);
        QTest::qWait(200);
    }

    // One walk of the list by Tab: each stop, until the focus leaves the list.
    [[nodiscard]] QList<Stop> tabThrough(Qt::KeyboardModifiers modifiers)
    {
        QList<Stop> stops;
        for (int i = 0; i < 200; ++i) {
            press(Qt::Key_Tab, modifiers);
            const int record = recordOf(focused());
            if (record < 0)
                break;
            stops.append({record, focused()->objectName(),
                          focused()->property("visualFocus").toBool() && ringShows(focused()) && !cardRingShows(focused())});
        }
        return stops;
    }

private slots:
    void initTestCase()
    {
        useOwnDataFolders(_dir);
        QVERIFY(_demo.start());
    }

    void init()
    {
        // A walk that stopped the server and failed before starting it again.
        if (_demo.processId() == 0)
            QVERIFY(_demo.restart());
        _demo.control(QStringLiteral("reset"));
    }
    void cleanup() { _app.reset(); }

    void walk_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("role");
        // The destination opened after signing in, when not the first.
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("page");
        // The item a record holds the focus in, when no control of it has it.
        QTest::addColumn<QString>("recordName");
        // A control pressed from the keyboard and the ones that take its place in turn.
        QTest::addColumn<QStringList>("successors");

        for (const QSize size : {QSize(600, 760), QSize(1200, 760)}) {
            const QByteArray wide = " " + QByteArray::number(size.width());
            QTest::newRow("technician" + wide)
                    << size << QStringLiteral("tech@wrenhaven.demo") << QStringLiteral("Technician") << QString()
                    << QStringLiteral("technicianScreen") << QStringLiteral("jobCard")
                    << QStringList{QStringLiteral("operationStart"), QStringLiteral("operationPause"), QStringLiteral("operationStart")};
            QTest::newRow("driver" + wide)
                    << size << QStringLiteral("driver@wrenhaven.demo") << QStringLiteral("Driver") << QString()
                    << QStringLiteral("driverScreen") << QStringLiteral("runCard")
                    << QStringList{QStringLiteral("runStart"), QStringLiteral("runComplete")};
            QTest::newRow("advisor at reception" + wide)
                    << size << QStringLiteral("advisor@wrenhaven.demo") << QStringLiteral("Service Advisor") << QString()
                    << QStringLiteral("arrivalScreen") << QStringLiteral("visitTile") << QStringList();
            QTest::newRow("supervisor at the board" + wide)
                    << size << QStringLiteral("supervisor@wrenhaven.demo") << QStringLiteral("Workshop Supervisor")
                    << QStringLiteral("Board") << QStringLiteral("boardScreen") << QStringLiteral("recordGrid") << QStringList();
        }
    }

    void walk()
    {
        QFETCH(QSize, size);
        QFETCH(QString, user);
        QFETCH(QString, role);
        QFETCH(QString, destination);
        QFETCH(QString, page);
        QFETCH(QString, recordName);
        QFETCH(QStringList, successors);

        startAs(user, role, size);
        if (QTest::currentTestFailed())
            return;
        if (!destination.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(_app->pageName() != QString(), 10'000);
            for (QQuickItem *entry : AppHarness::findAll(_app->window()->contentItem(), QStringLiteral("navigationEntry")))
                if (AppHarness::shown(entry) && entry->property("text").toString() == destination)
                    _app->click(entry);
        }
        QTRY_COMPARE_WITH_TIMEOUT(_app->pageName(), page, 10'000);

        // Signed in, or the screen changed: the keyboard starts at the first record.
        if (recordName == QLatin1String("recordGrid")) {
            QTRY_VERIFY_WITH_TIMEOUT(grid() && grid()->hasActiveFocus(), 10'000);
            QCOMPARE(grid()->property("currentIndex").toInt(), 0);
            // The board is one Tab stop: out of it and back.
            press(Qt::Key_Tab);
            QVERIFY(!grid()->hasActiveFocus());
            press(Qt::Key_Tab, Qt::ShiftModifier);
            QTRY_VERIFY(grid()->hasActiveFocus());
            // The tile reached at the end stays in sight as the banner grows over it.
            press(Qt::Key_End);
            QTRY_VERIFY(inView(grid()->property("currentItem").value<QQuickItem *>(), grid()));
            _demo.stop();
            QMetaObject::invokeMethod(_app->find(page)->findChild<QObject *>(QStringLiteral("asyncListController")), "refresh");
            QTRY_VERIFY_WITH_TIMEOUT(_app->showing(QStringLiteral("syncBannerStatus")), 10'000);
            QTRY_VERIFY(inView(grid()->property("currentItem").value<QQuickItem *>(), grid()));
            QMetaObject::invokeMethod(_app->messages(), "show", Q_ARG(QString, QStringLiteral("Saved.")));
            risen();
            QVERIFY(inView(grid()->property("currentItem").value<QQuickItem *>(), grid()));
            QVERIFY(_demo.restart());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(focused() && focused()->objectName() == recordName, 10'000);
        QCOMPARE(recordOf(focused()), 0);
        const int count = list()->property("count").toInt();
        QVERIFY(count > 2);

        // The list makes its rows as it scrolls to them, and reuses them: walked to its
        // end and back, it holds them in another order than the screen's.
        press(Qt::Key_End);
        QTRY_COMPARE(recordOf(focused()), count - 1);
        QVERIFY(ringShows(focused()));
        press(Qt::Key_Home);
        QTRY_COMPARE(recordOf(focused()), 0);
        QCOMPARE(focused()->objectName(), recordName);
        QVERIFY(ringShows(focused()));

        // Tab from the first card goes through the records in their order on screen, a
        // record's controls before the next record's, and then out of the list.
        const QList<Stop> forward = tabThrough(Qt::NoModifier);
        QVERIFY(!forward.isEmpty());
        QVERIFY(recordOf(focused()) < 0);
        QVERIFY(focused());
        for (int i = 1; i < forward.size(); ++i)
            QVERIFY2(forward.at(i).record == forward.at(i - 1).record || forward.at(i).record == forward.at(i - 1).record + 1,
                     qPrintable(QStringLiteral("stop %1 is in record %2, after record %3")
                                        .arg(i).arg(forward.at(i).record).arg(forward.at(i - 1).record)));
        QCOMPARE(forward.last().record, count - 1);
        for (const Stop &stop : forward)
            QVERIFY2(stop.ring, qPrintable(stop.name));

        // Shift+Tab comes back in at the last record's last stop and takes the same
        // stops in reverse, out at the first record.
        const QList<Stop> back = tabThrough(Qt::ShiftModifier);
        QList<Stop> expected(forward.rbegin(), forward.rend());
        // Tiles have no controls: going back ends on the first tile, where forward began.
        if (recordName == QLatin1String("visitTile"))
            expected.append({0, recordName, true});
        QCOMPARE(back.size(), expected.size());
        for (int i = 0; i < back.size(); ++i) {
            QCOMPARE(back.at(i).record, expected.at(i).record);
            QCOMPARE(back.at(i).name, expected.at(i).name);
            QVERIFY2(back.at(i).ring, qPrintable(back.at(i).name));
        }
        QVERIFY(recordOf(focused()) < 0);

        // A control pressed from the keyboard that gives way to another: the focus goes to
        // the one in its place, with its ring.
        if (!successors.isEmpty()) {
            QQuickItem *control = nullptr;
            for (QQuickItem *each : AppHarness::findAll(list(), successors.first()))
                if (AppHarness::shown(each) && (!control || recordOf(each) < recordOf(control)))
                    control = each;
            QVERIFY2(control, qPrintable(successors.first()));
            control->forceActiveFocus(Qt::TabFocusReason);
            QTRY_COMPARE(focused(), control);
            const int record = recordOf(control);
            for (int i = 1; i < successors.size(); ++i) {
                const int writes = int(_demo.writes().size());
                press(Qt::Key_Return);
                QTRY_VERIFY_WITH_TIMEOUT(int(_demo.writes().size()) > writes, 10'000);
                QTRY_VERIFY_WITH_TIMEOUT(focused() && focused()->objectName() == successors.at(i), 10'000);
                QCOMPARE(recordOf(focused()), record);
                QVERIFY(focused()->property("visualFocus").toBool());
                QVERIFY(ringShows(focused()));
            }
            // Done, confirmed: nothing takes its place, and its card holds the focus with
            // the ring on show.
            if (successors.first() == QLatin1String("operationStart")) {
                press(Qt::Key_Tab);
                QTRY_COMPARE(focused()->objectName(), QStringLiteral("operationComplete"));
                press(Qt::Key_Return);
                QTRY_VERIFY(_app->showing(QStringLiteral("completeOperationConfirm")));
                QTest::qWait(300); // the opening transition
                _app->click(QStringLiteral("completeOperationConfirm"));
                QTRY_VERIFY_WITH_TIMEOUT(focused() && focused()->objectName() == recordName, 10'000);
                QCOMPARE(recordOf(focused()), record);
                QTRY_VERIFY(ringShows(focused()));
            }
        }

        // The last record's last control, in sight at the foot of the list; the sync
        // banner grows under it, and it is brought back into sight above the banner.
        if (recordOf(focused()) < 0)
            press(Qt::Key_Tab);
        QTRY_VERIFY(recordOf(focused()) >= 0);
        press(Qt::Key_End);
        QTRY_COMPARE(recordOf(focused()), count - 1);
        QQuickItem *card = focused();
        QQuickItem *last = card;
        for (int i = 0; i < 20; ++i) {
            press(Qt::Key_Tab);
            if (recordOf(focused()) != count - 1)
                break;
            last = focused();
        }
        // Out past it, and back in (a reload meanwhile may have handed the row on).
        const QString lastName = last->objectName();
        press(Qt::Key_Tab, Qt::ShiftModifier);
        QTRY_VERIFY(recordOf(focused()) == count - 1 && focused()->objectName() == lastName);
        last = focused();
        QTRY_VERIFY(inView(last, list()));
        _demo.stop();
        QMetaObject::invokeMethod(_app->find(page)->findChild<QObject *>(QStringLiteral("asyncListController")), "refresh");
        QTRY_VERIFY_WITH_TIMEOUT(_app->showing(QStringLiteral("syncBannerStatus")), 10'000);
        QCOMPARE(focused(), last);
        QTRY_VERIFY(inView(last, list()));
        // A brief message rises over the foot of the list: the control goes above it too.
        QMetaObject::invokeMethod(_app->messages(), "show", Q_ARG(QString, QStringLiteral("Saved.")));
        risen();
        QVERIFY(inView(last, list()));
        QVERIFY(_demo.restart());
    }
};

QTEST_MAIN(KeyboardWalkTest)
#include "keyboard_walk_test.moc"
