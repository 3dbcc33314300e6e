/*
 * Checks where the main window opens, first as a calculation and then through the program's own
 * start-up. The table hands WindowPlacement::placed a stored rectangle and a list of screens, so
 * two-screen cases need no second screen. The other tests go through QSettings under
 * WindowPlacement::geometryKey: one closes the window and starts again, the other stores a place
 * far outside and then starts. Both get their window from startProgram and windowOf.
 */
#include "app/bootstrap.h"
#include "app/window_placement.h"
#include "support/wait.h"
#include "ui/ui_environment.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>
#include <QTest>

namespace {
std::unique_ptr<Startup> startProgram()
{
    auto startup = std::make_unique<Startup>();
    TestSupport::wait(startup->start());
    return startup;
}

QQuickWindow *windowOf(const Startup &startup)
{
    // Null when there is no engine, nothing was loaded or the first root is no window; callers
    // check before using it.
    const auto roots = startup.engine() ? startup.engine()->rootObjects() : QList<QObject *>();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
}
} // namespace

// The main window opens at the size and place it was closed with, and always where
// a person can see and grab it.
class WindowPlacementTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private slots:
    void initTestCase() { useOwnDataFolders(_dir); }

    void placed_data()
    {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<QRect>("expected");

        const QRect laptop(0, 0, 1920, 1040);
        const QRect right(1920, 0, 1280, 984);
        const QList<QRect> one{laptop};
        const QList<QRect> two{laptop, right};

        // An empty rectangle in gives an empty one out: there is no place to restore.
        QTest::newRow("nothing stored") << QRect() << one << QRect();
        QTest::newRow("on the screen") << QRect(130, 90, 800, 600) << one << QRect(130, 90, 800, 600);
        QTest::newRow("on the second screen") << QRect(2000, 100, 900, 700) << two << QRect(2000, 100, 900, 700);
        QTest::newRow("partly off the bottom right, top edge shows")
            << QRect(1700, 900, 800, 600) << one << QRect(1700, 900, 800, 600);
        // Centred on the remaining screen with its size kept: (1920 - 900) / 2 = 510 and (1040 -
        // 700) / 2 = 170.
        QTest::newRow("second screen unplugged") << QRect(2000, 100, 900, 700) << one << QRect(510, 170, 900, 700);
        QTest::newRow("title bar above the screen") << QRect(100, -200, 800, 600) << one << QRect(560, 220, 800, 600);
        // From 1850 to the screen's edge at 1920 only 70 pixels show, so the window is centred;
        // the row starting at 1700 shows 220 and stays.
        QTest::newRow("only a sliver of the top edge shows")
            << QRect(1850, 100, 800, 600) << one << QRect(560, 220, 800, 600);
        // Cut to the 1280 by 984 of the second screen and kept there, not moved to the first.
        QTest::newRow("larger than the screen it was on")
            << QRect(1920, 0, 1600, 1200) << two << QRect(1920, 0, 1280, 984);
        QTest::newRow("larger than any screen left") << QRect(3000, 0, 2400, 1600) << one << QRect(0, 0, 1920, 1040);
    }

    void placed()
    {
        QFETCH(QRect, saved);
        QFETCH(QList<QRect>, screens);
        QFETCH(QRect, expected);
        QCOMPARE(WindowPlacement::placed(saved, screens, screens.first()), expected);
    }

    void reopensWhereItWasClosed()
    {
        QSettings().remove(QLatin1String(WindowPlacement::geometryKey));
        const QRect place(130, 90, 820, 610);
        {
            auto startup = startProgram();
            QQuickWindow *window = windowOf(*startup);
            QVERIFY(window);
            QVERIFY(QTest::qWaitForWindowExposed(window));
            window->setGeometry(place);
            // The window system may apply a new geometry later, so the test waits for it before
            // closing, which is when the place is to be stored.
            QTRY_COMPARE(window->geometry(), place);
            window->close();
        }
        QCOMPARE(QSettings().value(QLatin1String(WindowPlacement::geometryKey)).toRect(), place);

        auto startup = startProgram();
        QQuickWindow *window = windowOf(*startup);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->geometry(), place);
    }

    void aPlaceOffEveryScreenOpensOnTheScreen()
    {
        QSettings().setValue(QLatin1String(WindowPlacement::geometryKey), QRect(6000, 4000, 820, 610));
        auto startup = startProgram();
        QQuickWindow *window = windowOf(*startup);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // The size survives and only the position changes, which needs a screen with at least 820
        // by 610 available.
        QCOMPARE(window->size(), QSize(820, 610));
        QVERIFY2(screen.contains(window->geometry()), qPrintable(QStringLiteral("%1,%2 on %3x%4")
                                                                     .arg(window->x()).arg(window->y())
                                                                     .arg(screen.width()).arg(screen.height())));
    }
};

QTEST_MAIN(WindowPlacementTest)
#include "window_placement_test.moc"
