// A working day on one garage tablet, in miniature. Read this first: it is the whole
// program as its users meet it. The real start-up, services and screens run in a window;
// the test only types, clicks and presses keys, and reads what is on the screen. The
// garage's server is the demo server, which keeps a log of every write it receives.
//
// The day: the service advisor signs in, sees who waits at the door and looks a car up.
// The driver signs in and sets off on a collection while the server is down; the tablet
// keeps the report and says so, and sends it by itself once the server is back. The
// technician clocks an operation and leaves a note for the advisor. Each of them signs
// out from "This device". At the end the server has received every write once, in the
// order they were made.
#include "app_harness.h"
#include "shared/widgets/brief_messages.h"
#include "support/demo_server.h"
#include "ui_environment.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QSet>
#include <QTest>

class StoryTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    DemoServer _garage;
    AppHarness _tablet;
    // Every brief message the window showed, in order.
    QList<ShownMessage> _said;
    quint16 _port = 0;

private slots:
    void initTestCase()
    {
        useOwnDataFolders(_dir);
        QVERIFY(_garage.start());
        _port = QUrl(_garage.url()).port();
        // A tablet fresh from the box, pointed at the garage's server.
        AppHarness::store({_garage.url(), {}, {}, {}});
        QVERIFY(_tablet.start({1100, 800}));
        QVERIFY(_tablet.messages());
        _tablet.recordMessages(this, _said);
    }

    // The same day on a tablet held sideways (a navigation rail) and upright (a bottom bar).
    void aWorkingDay_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("landscape") << 1100;
        QTest::newRow("portrait") << 600;
    }

    void aWorkingDay()
    {
        QFETCH(int, width);
        // Today's garage afresh, and an empty write log.
        _garage.control(QStringLiteral("reset"));
        _tablet.resize(width);
        QElapsedTimer day;
        day.start();

        // 8:00. Amelia, the service advisor, opens up.
        signIn(QStringLiteral("advisor@wrenhaven.demo"), QStringLiteral("advisor-demo"));
        QCOMPARE(_tablet.selectedLabel(), QStringLiteral("Arrival"));
        QTRY_VERIFY_WITH_TIMEOUT(cardOf(QStringLiteral("KP19 XZT")), 10'000);
        QVERIFY(sees(QStringLiteral("Sarah Collins · Ford Focus"), cardOf(QStringLiteral("KP19 XZT"))));
        // A customer rings about her Mini; Amelia looks it up by the plate.
        press(QStringLiteral("Find a car"));
        QTRY_VERIFY(sees(QStringLiteral("Plate, phone or name")));
        fillIn(QStringLiteral("Plate, phone or name"), QStringLiteral("LD65"));
        _tablet.pressEnter();
        QTRY_VERIFY_WITH_TIMEOUT(cardOf(QStringLiteral("LD65 UYT")), 10'000);
        QVERIFY(sees(QStringLiteral("Sarah Collins · Mini Cooper"), cardOf(QStringLiteral("LD65 UYT"))));
        pressEscape();
        QTRY_VERIFY(!sees(QStringLiteral("Plate, phone or name")));
        signOutOnThisDevice();

        // 9:00. Dan, the driver, takes the tablet to collect Nadia's Peugeot.
        signIn(QStringLiteral("driver@wrenhaven.demo"), QStringLiteral("driver-demo"));
        QCOMPARE(_tablet.selectedLabel(), QStringLiteral("My runs"));
        QTRY_VERIFY_WITH_TIMEOUT(cardOf(QStringLiteral("HT12 OPS")), 10'000);
        QVERIFY(sees(QStringLiteral("Scheduled"), cardOf(QStringLiteral("HT12 OPS"))));
        // The garage's server goes down just as he sets off.
        serverGoesDown();
        _said.clear();
        press(QStringLiteral("On the way"), cardOf(QStringLiteral("HT12 OPS")));
        QTRY_COMPARE(_said.value(0).text,
                     QStringLiteral("No connection — the run is saved on this device and will be sent automatically."));
        QTRY_VERIFY(sees(QStringLiteral("Offline — working on this device · 1 waiting to send")));
        QTRY_COMPARE(waitingLineOf(cardOf(QStringLiteral("HT12 OPS"))), QStringLiteral("Waiting to send: On the way"));

        // The server is back. Dan checks his list; the tablet sends the report by itself.
        serverComesBack();
        // No waiting for the 20-second retry: the tablet found the server.
        press(QStringLiteral("Refresh"));
        QTRY_VERIFY_WITH_TIMEOUT(waitingLineOf(cardOf(QStringLiteral("HT12 OPS"))).isEmpty(), 10'000);
        QTRY_VERIFY(!_tablet.showing(QStringLiteral("syncBanner")));
        press(QStringLiteral("Refresh"));
        QTRY_VERIFY_WITH_TIMEOUT(sees(QStringLiteral("On the Way"), cardOf(QStringLiteral("HT12 OPS"))), 10'000);
        QVERIFY(buttonReading(QStringLiteral("Collected"), cardOf(QStringLiteral("HT12 OPS"))));
        // Nothing waits any more, so the sign-out asks nothing.
        signOutOnThisDevice();

        // 10:00. Tom, the technician, starts on the brake fluid of Helen's BMW and leaves a
        // note for Amelia.
        signIn(QStringLiteral("tech@wrenhaven.demo"), QStringLiteral("tech-demo"));
        QCOMPARE(_tablet.selectedLabel(), QStringLiteral("My jobs"));
        const QString fluid = QStringLiteral("Brake fluid change");
        QTRY_VERIFY_WITH_TIMEOUT(operationRow(fluid), 10'000);
        press(QStringLiteral("Start"), operationRow(fluid));
        QTRY_VERIFY_WITH_TIMEOUT(buttonReading(QStringLiteral("Pause"), operationRow(fluid)), 10'000);
        QCOMPARE(_said.last().text, QStringLiteral("Saved."));
        press(QStringLiteral("Add a note"), cardOf(QStringLiteral("MA70 TRS")));
        QTRY_VERIFY(sees(QStringLiteral("Note on this job")));
        type(QStringLiteral("Rear pads are low, worth a quote"));
        press(QStringLiteral("Save"));
        QTRY_VERIFY(!sees(QStringLiteral("Note on this job")));
        QTRY_COMPARE(_said.last().text, QStringLiteral("Saved."));
        signOutOnThisDevice();

        // The end of the day, as the server saw it: every write once, in order.
        QCOMPARE(writesReceived(), (QStringList{
                                       QStringLiteral("start movement=MOV-0001 → acted"),
                                       QStringLiteral("clock action=start job_card=JOB-0001 → acted"),
                                       QStringLiteral("add_note job_card=JOB-0001 note=Rear pads are low, worth a quote → acted"),
                                   }));
        qInfo("the day took %lld ms", day.elapsed());
    }

private:
    // ---- What people do ----
    // Each step does nothing once one has failed, so the first failure is the one shown.
    [[nodiscard]] static bool dayWentWrong() { return QTest::currentTestFailed(); }

    // Types into the sign-in screen's fields and presses Enter in the password field.
    void signIn(const QString &email, const QString &password)
    {
        if (dayWentWrong())
            return;
        QTRY_VERIFY(_tablet.showing(QStringLiteral("loginScreen")));
        fillIn(QStringLiteral("Email"), email);
        fillIn(QStringLiteral("Password"), password);
        _tablet.pressEnter();
        QTRY_VERIFY_WITH_TIMEOUT(_tablet.showing(QStringLiteral("homeShell")), 10'000);
    }

    // Clicks into the field with that label and types the text in place of what it held.
    void fillIn(const QString &label, const QString &text)
    {
        if (dayWentWrong())
            return;
        QQuickItem *field = nullptr;
        for (QQuickItem *item : everything())
            if (item->property("label").toString() == label && item->property("input").isValid() && AppHarness::shown(item))
                field = item;
        QVERIFY2(field, qPrintable(QStringLiteral("no field labelled ") + label));
        _tablet.typeInto(field->objectName(), text);
    }

    // Types into the text field that has the keyboard, once one has it.
    void type(const QString &text)
    {
        if (dayWentWrong())
            return;
        QTRY_VERIFY(_tablet.window()->activeFocusItem()
                    && (_tablet.window()->activeFocusItem()->inherits("QQuickTextEdit")
                        || _tablet.window()->activeFocusItem()->inherits("QQuickTextInput")));
        for (const QChar c : text)
            QTest::keyClick(_tablet.window(), c.toLatin1());
    }

    void openDestination(const QString &label)
    {
        if (dayWentWrong())
            return;
        press(label);
        QTRY_COMPARE(_tablet.selectedLabel(), label);
    }

    // Presses the button that reads `label` (within `place`, when given), scrolling to it
    // and waiting for a brief message lying over it to go, as a person would.
    void press(const QString &label, QQuickItem *place = nullptr)
    {
        if (dayWentWrong())
            return;
        QQuickItem *button = nullptr;
        QTRY_VERIFY2((button = buttonReading(label, place)), qPrintable(QStringLiteral("no button ") + label));
        QVERIFY2(button->isEnabled(), qPrintable(label + QStringLiteral(" cannot be pressed")));
        scrollTo(button);
        QQuickItem *bar = _tablet.find(QStringLiteral("briefMessageBar"));
        const auto covered = [&] {
            return AppHarness::shown(bar)
                   && button->mapRectToScene(button->boundingRect()).intersects(bar->mapRectToScene(bar->boundingRect()));
        };
        QTRY_VERIFY_WITH_TIMEOUT(!covered(), 8'000);
        QTRY_VERIFY(!modalOver(button));
        _tablet.click(button);
    }

    void pressEscape() { QTest::keyClick(_tablet.window(), Qt::Key_Escape); }

    void signOutOnThisDevice()
    {
        if (dayWentWrong())
            return;
        openDestination(QStringLiteral("Settings"));
        QTRY_VERIFY(sees(QStringLiteral("This device")));
        press(QStringLiteral("Sign out this device"));
        QTRY_VERIFY_WITH_TIMEOUT(_tablet.showing(QStringLiteral("loginScreen")), 10'000);
    }

    // ---- What people see ----

    // Whether a text that reads exactly so is on the screen (within `place`, when given).
    [[nodiscard]] bool sees(const QString &text, QQuickItem *place = nullptr) const
    {
        return textReading(text, place) != nullptr;
    }

    // The card, tile or row on the screen whose title is that plate number.
    [[nodiscard]] QQuickItem *cardOf(const QString &plate) const
    {
        static const QSet<QString> cards{QStringLiteral("visitTile"), QStringLiteral("runCard"), QStringLiteral("jobCard"),
                                         QStringLiteral("searchHit")};
        for (QQuickItem *item = textReading(plate); item; item = item->parentItem())
            if (cards.contains(item->objectName()))
                return item;
        return nullptr;
    }

    // The operation row of the technician's that is titled so.
    [[nodiscard]] QQuickItem *operationRow(const QString &description) const
    {
        for (QQuickItem *item = textReading(description); item; item = item->parentItem())
            if (item->objectName() == QLatin1String("operationRow"))
                return item;
        return nullptr;
    }

    // ---- The garage's server ----

    void serverGoesDown() { _garage.stop(); }
    // Back at the same address, with everything it knew.
    void serverComesBack()
    {
        QVERIFY(_garage.start({QStringLiteral("--port"), QString::number(_port), QStringLiteral("--test-controls")}));
    }

    // The writes the server received: method (last word), arguments, outcome.
    [[nodiscard]] QStringList writesReceived()
    {
        QStringList seen;
        QSet<QString> keys;
        for (const QJsonValue &write : _garage.writes()) {
            const QJsonObject entry = write.toObject();
            QStringList args;
            const QJsonObject sent = entry.value(QStringLiteral("args")).toObject();
            for (auto it = sent.begin(); it != sent.end(); ++it)
                if (it.key() != QLatin1String("row_name"))
                    args.append(it.key() + QLatin1Char('=') + it.value().toVariant().toString());
            seen.append(entry.value(QStringLiteral("method")).toString().section(QLatin1Char('.'), -1) + QLatin1Char(' ')
                        + args.join(QLatin1Char(' ')) + QStringLiteral(" → ") + entry.value(QStringLiteral("outcome")).toString());
            keys.insert(entry.value(QStringLiteral("idempotency_key")).toString());
        }
        // Each write carries a key of its own.
        if (keys.size() != seen.size() || keys.contains(QString()))
            seen.append(QStringLiteral("(keys not one per write)"));
        return seen;
    }

    // ---- Finding things on the screen ----

    [[nodiscard]] QList<QQuickItem *> everything(QQuickItem *place = nullptr) const
    {
        QList<QQuickItem *> all;
        QList<QQuickItem *> todo{place ? place : _tablet.window()->contentItem()};
        while (!todo.isEmpty()) {
            QQuickItem *item = todo.takeFirst();
            all.append(item);
            todo.append(item->childItems());
        }
        return all;
    }

    [[nodiscard]] QQuickItem *textReading(const QString &text, QQuickItem *place = nullptr) const
    {
        for (QQuickItem *item : everything(place))
            if (item->property("text").toString() == text && !item->inherits("QQuickAbstractButton") && AppHarness::shown(item))
                return item;
        return nullptr;
    }

    [[nodiscard]] QQuickItem *buttonReading(const QString &label, QQuickItem *place) const
    {
        // An icon button's name is its tooltip.
        for (QQuickItem *item : everything(place))
            if (item->inherits("QQuickAbstractButton")
                && (item->property("text").toString() == label || item->property("tooltip").toString() == label)
                && AppHarness::shown(item))
                return item;
        return nullptr;
    }

    // Scrolls every list around the item until it stands clear of the list's edges.
    void scrollTo(QQuickItem *item)
    {
        for (QQuickItem *list = item->parentItem(); list; list = list->parentItem()) {
            if (!list->inherits("QQuickFlickable"))
                continue;
            const qreal y = item->mapToItem(list, QPointF()).y();
            if (y < 0 || y + item->height() > list->height()) {
                const qreal most = qMax(0.0, list->property("contentHeight").toReal() - list->height());
                const qreal to = list->property("contentY").toReal() + y - list->height() / 3;
                list->setProperty("contentY", qBound(0.0, to, most));
                QTest::qWait(50);
            }
        }
    }

    // Whether a dialog or sheet other than the button's own still holds the window. One
    // that is closing does until its last transition ends, after it has faded out.
    [[nodiscard]] bool modalOver(QQuickItem *button) const
    {
        QQuickItem *overlay = nullptr;
        for (QQuickItem *item : _tablet.window()->contentItem()->childItems())
            if (item->inherits("QQuickOverlay"))
                overlay = item;
        if (!overlay || overlay->isAncestorOf(button))
            return false;
        // Only a modal popup lays a dimmer over the window.
        for (QQuickItem *item : overlay->childItems())
            if (!item->inherits("QQuickPopupItem") && item->isVisible())
                return true;
        return false;
    }

    [[nodiscard]] QString waitingLineOf(QQuickItem *card) const
    {
        const QList<QQuickItem *> lines = AppHarness::findAll(card, QStringLiteral("outboxLine"));
        return !lines.isEmpty() && AppHarness::shown(lines.first()) ? lines.first()->property("text").toString() : QString();
    }

};

QTEST_MAIN(StoryTest)
#include "story_test.moc"
