#include "app/services.h"
#include "app_harness.h"
#include "core/storage/secure_store.h"
#include "data/db/local_db.h"
#include "data/sync/sync_engine.h"
#include "shared/widgets/brief_messages.h"
#include "support/demo_server.h"
#include "support/wait.h"
#include "ui_environment.h"

#include <QColor>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickItem>
#include <QTest>

namespace {

const QString driver = QStringLiteral("driver@wrenhaven.demo");
const QString technician = QStringLiteral("tech@wrenhaven.demo");

} // namespace

// The driver's runs and the technician's jobs in the real program against the demo
// server: reports pressed on the cards, online, offline and refused.
class FloorTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    DemoServer _demo;
    QHash<QString, QString> _tokens;
    std::unique_ptr<AppHarness> _app;
    QList<ShownMessage> _shown;

    void startAs(const QString &user, const QString &role, const QString &page)
    {
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(LocalDb::_path() + suffix);
        AppHarness::store({_demo.url(), user, user, {role}});
        TestSupport::wait(TestSupport::wait(SecureStore::open())->setToken(_tokens.value(user)));
        _app = std::make_unique<AppHarness>();
        QVERIFY(_app->start({900, 760}));
        QTRY_COMPARE(_app->pageName(), page);
        _shown.clear();
        _app->recordMessages(this, _shown);
    }

    [[nodiscard]] SyncEngine &engine() const { return _app->services().sync(); }

    // The card on show whose title reads `title`.
    [[nodiscard]] QQuickItem *card(const QString &cardName, const QString &titleName, const QString &title) const
    {
        for (QQuickItem *item : AppHarness::findAll(_app->window()->contentItem(), cardName)) {
            const QQuickItem *heading = AppHarness::findAll(item, titleName).value(0);
            if (AppHarness::shown(item) && heading && heading->property("text").toString() == title)
                return item;
        }
        return nullptr;
    }
    [[nodiscard]] QQuickItem *run(const QString &plate) const
    {
        return card(QStringLiteral("runCard"), QStringLiteral("runPlate"), plate);
    }
    [[nodiscard]] QQuickItem *job(const QString &plate) const
    {
        return card(QStringLiteral("jobCard"), QStringLiteral("jobPlate"), plate);
    }
    [[nodiscard]] QQuickItem *operation(const QString &description) const
    {
        return card(QStringLiteral("operationRow"), QStringLiteral("operationDescription"), description);
    }
    // The part of that name shown within the item, or null.
    [[nodiscard]] static QQuickItem *part(QQuickItem *item, const QString &name)
    {
        if (!item)
            return nullptr;
        for (QQuickItem *candidate : AppHarness::findAll(item, name))
            if (AppHarness::shown(candidate))
                return candidate;
        return nullptr;
    }
    [[nodiscard]] static QString textIn(QQuickItem *item, const QString &name)
    {
        QQuickItem *found = part(item, name);
        return found ? found->property("text").toString() : QString();
    }

    // Scrolls the list until the item is in view, then clicks it.
    void press(QQuickItem *item)
    {
        QVERIFY2(item, "nothing to press");
        QQuickItem *list = _app->find(QStringLiteral("recordList"));
        if (list && list->isAncestorOf(item)) {
            const qreal y = item->mapToItem(list, QPointF()).y();
            if (y < 0 || y + item->height() > list->height()) {
                list->setProperty("contentY", list->property("contentY").toReal() + y - 16);
                QTest::qWait(50);
            }
        }
        // The brief message lies over the bottom of the window for its four seconds.
        QQuickItem *bar = _app->find(QStringLiteral("briefMessageBar"));
        if (bar && AppHarness::shown(bar)
            && item->mapRectToScene(item->boundingRect()).intersects(bar->mapRectToScene(bar->boundingRect())))
            QTRY_VERIFY_WITH_TIMEOUT(!AppHarness::shown(bar), 8'000);
        _app->click(item);
    }

    void type(const QString &text) const
    {
        for (const QChar c : text)
            QTest::keyClick(_app->window(), c.toLatin1());
    }

    // Opens the card's dialog, types the answer and presses the accepting button.
    void answer(QQuickItem *button, const QString &typed)
    {
        press(button);
        QTRY_VERIFY(_app->showing(QStringLiteral("askDialogAccept")));
        QTest::qWait(300); // the opening transition
        // Typed only once the field has the keyboard: on a busy machine the dialog takes
        // longer to open than any fixed wait.
        const auto fieldHasFocus = [this] {
            for (const QString &name : {QStringLiteral("askDialogLine"), QStringLiteral("askDialogArea")}) {
                QQuickItem *field = _app->find(name);
                if (AppHarness::shown(field) && field->hasActiveFocus())
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(fieldHasFocus(), 10'000);
        for (const QChar c : typed) {
            if (c == QLatin1Char('\n'))
                QTest::keyClick(_app->window(), Qt::Key_Return);
            else
                QTest::keyClick(_app->window(), c.toLatin1());
        }
        const QPointer<QQuickItem> accept = _app->find(QStringLiteral("askDialogAccept"));
        _app->click(accept);
        // Closed when its exit transition has ended, not when it has faded out: until
        // then the modal dialog still takes every click, and the next press is lost.
        QTRY_VERIFY(!accept || !accept->isVisible());
    }

    // The writes the garage received, as method tail, arguments and outcome.
    [[nodiscard]] QStringList writes()
    {
        QStringList seen;
        for (const QJsonValue &write : _demo.writes()) {
            const QJsonObject entry = write.toObject();
            seen.append(entry.value(QStringLiteral("method")).toString().section(QLatin1Char('.'), -1) + QLatin1Char(' ')
                        + QString::fromUtf8(QJsonDocument(entry.value(QStringLiteral("args")).toObject())
                                                .toJson(QJsonDocument::Compact))
                        + QLatin1Char(' ') + entry.value(QStringLiteral("outcome")).toString());
        }
        return seen;
    }

    // Every write fails as if the server were gone, until the scripts are cleared.
    void serverAway() { _demo.script({{QStringLiteral("method"), QStringLiteral("*")}, {QStringLiteral("status"), 503}, {QStringLiteral("times"), 50}}); }

private slots:
    void initTestCase()
    {
        useOwnDataFolders(_dir);
        QVERIFY(_demo.start());
        for (const QString &user : {driver, technician}) {
            _tokens.insert(user, _demo.signIn(user));
            QVERIFY(!_tokens.value(user).isEmpty());
        }
    }

    void init()
    {
        // A test that stopped the server and failed before starting it again.
        if (_demo.processId() == 0)
            QVERIFY(_demo.restart());
        _demo.control(QStringLiteral("reset"));
    }
    void cleanup() { _app.reset(); }

    void aDriverGoesOnTheWayAndDelivers()
    {
        startAs(driver, QStringLiteral("Driver"), QStringLiteral("driverScreen"));
        QTRY_VERIFY_WITH_TIMEOUT(run(QStringLiteral("RV14 NMT")), 10'000);
        QQuickItem *card = run(QStringLiteral("RV14 NMT"));
        QCOMPARE(textIn(card, QStringLiteral("runStatus")), QStringLiteral("Scheduled"));
        QVERIFY(textIn(card, QStringLiteral("runDirection")).startsWith(QStringLiteral("Deliver to ")));
        QVERIFY(!part(card, QStringLiteral("runComplete")));

        press(part(card, QStringLiteral("runStart")));
        QTRY_COMPARE(textIn(run(QStringLiteral("RV14 NMT")), QStringLiteral("runStatus")), QStringLiteral("On the Way"));
        card = run(QStringLiteral("RV14 NMT"));
        QCOMPARE(textIn(card, QStringLiteral("runComplete")), QStringLiteral("Delivered"));
        QVERIFY(!part(card, QStringLiteral("runStart")));

        // An unreadable reading keeps the dialog open with the reason under the field,
        // and sends nothing; the corrected reading then goes.
        _shown.clear();
        press(part(card, QStringLiteral("runComplete")));
        QTRY_VERIFY(_app->showing(QStringLiteral("askDialogAccept")));
        QTest::qWait(300); // the opening transition
        type(QStringLiteral("48 210"));
        _app->click(_app->find(QStringLiteral("askDialogAccept")));
        QTRY_VERIFY(_app->showing(QStringLiteral("askDialogProblem")));
        QCOMPARE(_app->find(QStringLiteral("askDialogProblem"))->property("text").toString(),
                 QStringLiteral("Enter the reading in whole kilometres, for example 48210."));
        QTest::qWait(300); // time for a wrongly closing dialog's exit transition and a write
        QVERIFY(_app->showing(QStringLiteral("askDialogAccept")));
        QVERIFY(_shown.isEmpty());
        QCOMPARE(writes().size(), 1);
        // A reading no car shows is a slip of the finger: said so, with the bound.
        QTest::keyClick(_app->window(), Qt::Key_A, Qt::ControlModifier);
        type(QStringLiteral("10000000000"));
        _app->click(_app->find(QStringLiteral("askDialogAccept")));
        QTRY_COMPARE(_app->find(QStringLiteral("askDialogProblem"))->property("text").toString(),
                     QStringLiteral("Enter the reading in whole kilometres, at most 1999999."));
        QVERIFY(_app->showing(QStringLiteral("askDialogAccept")));
        // Enter in the field is checked the same way.
        QTest::keyClick(_app->window(), Qt::Key_A, Qt::ControlModifier);
        type(QStringLiteral("-5"));
        QVERIFY(!_app->showing(QStringLiteral("askDialogProblem")));
        QTest::keyClick(_app->window(), Qt::Key_Return);
        QTRY_VERIFY(_app->showing(QStringLiteral("askDialogProblem")));
        QVERIFY(_app->showing(QStringLiteral("askDialogAccept")));
        QTest::keyClick(_app->window(), Qt::Key_A, Qt::ControlModifier);
        type(QStringLiteral(" 48210 "));
        const QPointer<QQuickItem> accept = _app->find(QStringLiteral("askDialogAccept"));
        _app->click(accept);
        QTRY_VERIFY(!accept || !accept->isVisible());
        QTRY_COMPARE(textIn(run(QStringLiteral("RV14 NMT")), QStringLiteral("runStatus")), QStringLiteral("Delivered"));
        QVERIFY(!part(run(QStringLiteral("RV14 NMT")), QStringLiteral("runFail")));
        QVERIFY(!_shown.isEmpty());
        QCOMPARE(_shown.first().text, QStringLiteral("Saved."));
        QCOMPARE(writes(), (QStringList{
                               QStringLiteral(R"(start {"movement":"MOV-0004"} acted)"),
                               QStringLiteral(R"(complete {"data":{"odometer_km":48210},"movement":"MOV-0004"} acted)"),
                           }));
    }

    void aTechnicianClocksAnOperationAndLeavesANote()
    {
        startAs(technician, QStringLiteral("Technician"), QStringLiteral("technicianScreen"));
        const QString fluid = QStringLiteral("Brake fluid change");
        QTRY_VERIFY_WITH_TIMEOUT(operation(fluid), 10'000);
        // Other technicians' work is not drawn; an unapproved one is locked.
        QVERIFY(!operation(QStringLiteral("Inspect rear brakes")));
        QVERIFY(part(operation(QStringLiteral("Replace ignition coil pack")), QStringLiteral("operationLocked")));

        press(part(operation(fluid), QStringLiteral("operationStart")));
        QTRY_VERIFY(part(operation(fluid), QStringLiteral("operationPause")));
        QVERIFY(!part(operation(fluid), QStringLiteral("operationStart")));
        press(part(operation(fluid), QStringLiteral("operationPause")));
        QTRY_VERIFY(part(operation(fluid), QStringLiteral("operationStart")));
        QVERIFY(textIn(operation(fluid), QStringLiteral("operationDetail")).startsWith(QStringLiteral("Paused")));
        press(part(operation(fluid), QStringLiteral("operationComplete")));
        QTRY_VERIFY(part(operation(fluid), QStringLiteral("operationDone")));
        QVERIFY(!part(operation(fluid), QStringLiteral("operationComplete")));

        // A note of spaces sends nothing; a note is sent trimmed.
        QQuickItem *job = operation(fluid)->parentItem();
        while (job && job->objectName() != QStringLiteral("jobCard"))
            job = job->parentItem();
        QVERIFY(job);
        QVERIFY(part(job, QStringLiteral("addNote")));
        // A note of spaces keeps the dialog open and says it needs text.
        press(part(job, QStringLiteral("addNote")));
        QTRY_VERIFY(_app->showing(QStringLiteral("askDialogArea")));
        QTRY_VERIFY_WITH_TIMEOUT(_app->find(QStringLiteral("askDialogArea"))->hasActiveFocus(), 10'000);
        type(QStringLiteral("   "));
        _app->click(_app->find(QStringLiteral("askDialogAccept")));
        QTRY_VERIFY(_app->showing(QStringLiteral("askDialogProblem")));
        QCOMPARE(_app->find(QStringLiteral("askDialogProblem"))->property("text").toString(),
                 QStringLiteral("The note is empty. Write what the advisor needs to know."));
        QTest::qWait(300); // time for a wrongly closing dialog's exit transition and a write
        const QPointer<QQuickItem> accept = _app->find(QStringLiteral("askDialogAccept"));
        QVERIFY(AppHarness::shown(accept));
        _app->click(_app->find(QStringLiteral("askDialogCancel")));
        // Closed once its exit transition has ended: until then it takes every click.
        QTRY_VERIFY(!accept || !accept->isVisible());
        answer(part(job, QStringLiteral("addNote")), QStringLiteral("  Rear pads low "));
        QTRY_COMPARE(writes().size(), 4);
        const QStringList sent = writes();
        QVERIFY2(sent.at(0).startsWith(QStringLiteral(R"(clock {"action":"start","job_card":"JOB-0001","row_name":)")), qPrintable(sent.at(0)));
        QVERIFY(sent.at(1).startsWith(QStringLiteral(R"(clock {"action":"pause")")));
        QVERIFY(sent.at(2).startsWith(QStringLiteral(R"(clock {"action":"complete")")));
        QCOMPARE(sent.at(3), QStringLiteral(R"(add_note {"job_card":"JOB-0001","note":"Rear pads low"} acted)"));
        for (const QString &write : sent)
            QVERIFY2(write.endsWith(QStringLiteral(" acted")), qPrintable(write));
        QTRY_VERIFY(!_shown.isEmpty() && _shown.last().text == QStringLiteral("Saved."));
    }

    // Done from the keyboard asks first, however the focus got there: Escape sends nothing
    // and gives the focus back to Done, the confirming button sends it, and once the
    // operation is done the focus stays on its card. (A click goes at once:
    // aTechnicianClocksAnOperationAndLeavesANote.)
    void doneFromTheKeyboardAsksFirst()
    {
        startAs(technician, QStringLiteral("Technician"), QStringLiteral("technicianScreen"));
        const QString fluid = QStringLiteral("Brake fluid change");
        QTRY_VERIFY_WITH_TIMEOUT(part(operation(fluid), QStringLiteral("operationComplete")), 10'000);
        QQuickItem *done = part(operation(fluid), QStringLiteral("operationComplete"));
        _app->window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(_app->window()));
        for (int i = 0; i < 60 && _app->window()->activeFocusItem() != done; ++i)
            QTest::keyClick(_app->window(), Qt::Key_Tab);
        QCOMPARE(_app->window()->activeFocusItem(), done);

        QTest::keyClick(_app->window(), Qt::Key_Return);
        QTRY_VERIFY(_app->showing(QStringLiteral("completeOperationConfirm")));
        QTest::qWait(300); // the opening transition, and time for a wrong write to go
        QVERIFY(writes().isEmpty());
        QTest::keyClick(_app->window(), Qt::Key_Escape);
        QTRY_VERIFY(!_app->showing(QStringLiteral("completeOperationConfirm")));
        QTRY_COMPARE(_app->window()->activeFocusItem(), done);
        QVERIFY(writes().isEmpty());

        // Focus given by a pointer, no ring on show: a key press still asks.
        _app->find(QStringLiteral("refreshButton"))->forceActiveFocus(Qt::TabFocusReason);
        done->forceActiveFocus(Qt::MouseFocusReason);
        QVERIFY(!done->property("visualFocus").toBool());
        QTest::keyClick(_app->window(), Qt::Key_Space);
        QTRY_VERIFY(_app->showing(QStringLiteral("completeOperationConfirm")));
        QTest::qWait(300);
        QVERIFY(writes().isEmpty());
        _app->click(QStringLiteral("completeOperationConfirm"));
        QTRY_COMPARE(writes().size(), 1);
        QVERIFY2(writes().at(0).startsWith(QStringLiteral(R"(clock {"action":"complete","job_card":"JOB-0001")")),
                 qPrintable(writes().at(0)));
        QTRY_VERIFY(part(operation(fluid), QStringLiteral("operationDone")));
        QTRY_VERIFY(_app->window()->activeFocusItem());
        QTRY_COMPARE(_app->window()->activeFocusItem()->objectName(), QStringLiteral("jobCard"));
    }

    // A keyboard-only walk of each role's list at a narrow and a wide window: Tab reaches
    // the last card's control and scrolls it into view above the bottom bar; a reload
    // that changes another record leaves the focus on the same control; the control's
    // dialog opened with Enter and closed with Escape gives the focus back to it; the
    // Tab chain around it is the same after all that.
    void keyboardWalk_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("cardName");
        QTest::addColumn<QString>("titleName");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("dialogPart");
        // The other record the server changes while the focus rests.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QJsonObject>("args");

        const QJsonObject startRun{{QStringLiteral("movement"), QStringLiteral("MOV-0001")},
                                   {QStringLiteral("idempotency_key"), QStringLiteral("walk-start-MOV-0001")}};
        for (const QSize size : {QSize(600, 760), QSize(1200, 760)}) {
            const QByteArray wide = QByteArray::number(size.width());
            QTest::newRow("driver " + wide) << driver << QStringLiteral("Driver") << QStringLiteral("driverScreen") << size
                                            << QStringLiteral("runCard") << QStringLiteral("runPlate") << QStringLiteral("RV14 NMT")
                                            << QStringLiteral("runFail") << QStringLiteral("askDialogArea")
                                            << QStringLiteral("wrenhaven.garage_reception.movements.start") << startRun;
            QTest::newRow("technician " + wide) << technician << QStringLiteral("Technician") << QStringLiteral("technicianScreen") << size
                                                << QStringLiteral("jobCard") << QStringLiteral("jobPlate") << QStringLiteral("GJ69 WUE")
                                                << QStringLiteral("addNote") << QStringLiteral("askDialogArea")
                                                << QString() << QJsonObject();
        }
    }

    void keyboardWalk()
    {
        QFETCH(QString, user);
        QFETCH(QString, role);
        QFETCH(QString, page);
        QFETCH(QSize, size);
        QFETCH(QString, cardName);
        QFETCH(QString, titleName);
        QFETCH(QString, title);
        QFETCH(QString, control);
        QFETCH(QString, dialogPart);
        QFETCH(QString, method);
        QFETCH(QJsonObject, args);

        startAs(user, role, page);
        _app->window()->resize(size);
        _app->window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(_app->window()));
        QTRY_VERIFY_WITH_TIMEOUT(card(cardName, titleName, QStringLiteral("HT12 OPS")) || job(QStringLiteral("MA70 TRS")), 10'000);
        QQuickItem *list = _app->find(QStringLiteral("recordList"));
        QVERIFY(list);

        const auto focusedInTarget = [&] {
            QQuickItem *focused = _app->window()->activeFocusItem();
            QQuickItem *target = card(cardName, titleName, title);
            return focused && target && target->isAncestorOf(focused) && focused->objectName() == control ? focused : nullptr;
        };
        // One press a frame, as a person types: the list makes the rows it scrolls to
        // when it next lays itself out.
        for (int i = 0; i < 120 && !focusedInTarget(); ++i) {
            QTest::keyClick(_app->window(), Qt::Key_Tab);
            QTest::qWait(16);
        }
        QPointer<QQuickItem> focused = focusedInTarget();
        QVERIFY2(focused, "Tab never reached the last card's control");

        // In view: inside the list, and above the bottom bar where there is one.
        const auto inView = [&] {
            const QRectF box = focused->mapRectToScene(focused->boundingRect());
            const QRectF shown = list->mapRectToScene(list->boundingRect());
            QQuickItem *bar = _app->find(QStringLiteral("navigationBar"));
            const qreal floor = bar && AppHarness::shown(bar) ? bar->mapToScene({0, 0}).y() : _app->window()->height();
            const qreal room = std::min(shown.bottom(), floor) - shown.top();
            // A card taller than the list can show shows from its top.
            if (box.height() > room)
                return std::abs(box.top() - shown.top()) <= 16;
            return shown.contains(box) && box.bottom() <= floor;
        };
        QTRY_VERIFY(inView());

        // Another record changes on the server, and the list reloads.
        if (!method.isEmpty())
            QCOMPARE(_demo.call(method, args, _tokens.value(user)).status, 200);
        QObject *controller = _app->find(page)->findChild<QObject *>(QStringLiteral("asyncListController"));
        QVERIFY(controller);
        QMetaObject::invokeMethod(controller, "refresh");
        QTRY_VERIFY(!controller->property("reading").toBool());
        if (!method.isEmpty())
            QTRY_COMPARE(textIn(card(cardName, titleName, QStringLiteral("HT12 OPS")), QStringLiteral("runStatus")), QStringLiteral("On the Way"));
        QTest::qWait(200);
        QCOMPARE(_app->window()->activeFocusItem(), focused.data());
        QVERIFY(focusedInTarget());

        // Its dialog: Enter opens it, Escape closes it, the focus comes back.
        QTest::keyClick(_app->window(), Qt::Key_Return);
        QTRY_VERIFY(_app->showing(dialogPart));
        QTest::qWait(300); // the opening transition
        QTest::keyClick(_app->window(), Qt::Key_Escape);
        QTRY_VERIFY(!_app->showing(dialogPart));
        QTRY_COMPARE(_app->window()->activeFocusItem(), focused.data());
        QVERIFY(focused->property("visualFocus").toBool());

        // The chain inside its card holds: one step back and one on lands on it again.
        QTest::keyClick(_app->window(), Qt::Key_Backtab);
        QTRY_VERIFY(_app->window()->activeFocusItem() != focused.data());
        QTest::keyClick(_app->window(), Qt::Key_Tab);
        QTRY_COMPARE(_app->window()->activeFocusItem(), focused.data());
        QVERIFY(inView());

        // The arrows from record to record: Home to the first card, Down to the next,
        // End to the last, Up back to the one before it; each card is brought into view.
        const auto focusedCardTitle = [&]() -> QString {
            QQuickItem *item = _app->window()->activeFocusItem();
            return item && item->objectName() == cardName ? textIn(item, titleName) : QString();
        };
        QTest::keyClick(_app->window(), Qt::Key_Home);
        QTRY_VERIFY(!focusedCardTitle().isEmpty());
        const QString firstTitle = focusedCardTitle();
        QTest::keyClick(_app->window(), Qt::Key_Down);
        QTRY_VERIFY(!focusedCardTitle().isEmpty() && focusedCardTitle() != firstTitle);
        // A card reached by the arrows is in view from its heading down.
        const auto headingInView = [&] {
            focused = part(_app->window()->activeFocusItem(), titleName);
            return focused && inView();
        };
        QTest::keyClick(_app->window(), Qt::Key_End);
        QTRY_COMPARE(focusedCardTitle(), title);
        QTRY_VERIFY(headingInView());
        QTest::keyClick(_app->window(), Qt::Key_Up);
        QTRY_VERIFY(!focusedCardTitle().isEmpty() && focusedCardTitle() != title);
        QTRY_VERIFY(headingInView());
        QVERIFY(writes().size() <= 1);
    }

    // The lock of an unapproved operation explains itself to the keyboard (Tab reaches
    // it) and to a finger held on it, not only to a mouse hovering over it.
    void theLockExplainsItselfWithoutAMouse()
    {
        startAs(technician, QStringLiteral("Technician"), QStringLiteral("technicianScreen"));
        const QString coil = QStringLiteral("Replace ignition coil pack");
        QTRY_VERIFY_WITH_TIMEOUT(part(operation(coil), QStringLiteral("operationLocked")), 10'000);
        QQuickItem *lock = part(operation(coil), QStringLiteral("operationLocked"));
        QObject *tip = lock->findChild<QObject *>(QStringLiteral("lockTip"));
        QVERIFY(tip);
        QVERIFY(!tip->property("visible").toBool());

        _app->window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(_app->window()));
        for (int i = 0; i < 60 && _app->window()->activeFocusItem() != lock; ++i)
            QTest::keyClick(_app->window(), Qt::Key_Tab);
        QCOMPARE(_app->window()->activeFocusItem(), lock);
        QTRY_VERIFY(tip->property("visible").toBool());
        QCOMPARE(tip->property("text").toString(), QStringLiteral("Waiting for the customer to approve"));
        QTest::keyClick(_app->window(), Qt::Key_Tab);
        QTRY_VERIFY(!tip->property("visible").toBool());

        // A finger held on it; a touch never hovers.
        QQuickItem *list = _app->find(QStringLiteral("recordList"));
        const qreal y = lock->mapToItem(list, QPointF()).y();
        if (y < 0 || y + lock->height() > list->height())
            list->setProperty("contentY", list->property("contentY").toReal() + y - 16);
        QPointingDevice *finger = QTest::createTouchDevice();
        const QPoint at = lock->mapToScene(QPointF(lock->width() / 2, lock->height() / 2)).toPoint();
        QTest::touchEvent(_app->window(), finger).press(0, at, _app->window());
        QTRY_VERIFY(tip->property("visible").toBool());
        QTest::touchEvent(_app->window(), finger).release(0, at, _app->window());
        QVERIFY(tip->property("visible").toBool()); // still there to be read
    }

    // Offline the presses are kept: each card says what waits, keeps its controls, and
    // the writes reach the garage in the order pressed, each once, when it is back.
    void reportsMadeOfflineWaitOnTheirCards()
    {
        startAs(driver, QStringLiteral("Driver"), QStringLiteral("driverScreen"));
        QTRY_VERIFY_WITH_TIMEOUT(run(QStringLiteral("HT12 OPS")), 10'000);
        serverAway();

        press(part(run(QStringLiteral("HT12 OPS")), QStringLiteral("runStart")));
        QTRY_COMPARE(textIn(run(QStringLiteral("HT12 OPS")), QStringLiteral("outboxLine")),
                     QStringLiteral("Waiting to send: On the way"));
        QTRY_VERIFY(!_shown.isEmpty());
        QCOMPARE(_shown.last().text,
                 QStringLiteral("No connection — the run is saved on this device and will be sent automatically."));
        answer(part(run(QStringLiteral("LD65 UYT")), QStringLiteral("runFail")), QStringLiteral("Customer cancelled\n"));
        QTRY_COMPARE(textIn(run(QStringLiteral("LD65 UYT")), QStringLiteral("outboxLine")),
                     QStringLiteral("Waiting to send: Couldn't do it"));
        // The card keeps what the server last said.
        QVERIFY(part(run(QStringLiteral("HT12 OPS")), QStringLiteral("runStart")));
        QCOMPARE(textIn(run(QStringLiteral("HT12 OPS")), QStringLiteral("runStatus")), QStringLiteral("Scheduled"));
        QVERIFY(!textIn(run(QStringLiteral("EK15 RTY")), QStringLiteral("outboxLine")).size());

        _demo.clear();
        _app->click(QStringLiteral("refreshButton"));
        // At once, not with the retry 20 seconds after the last attempt.
        QTRY_VERIFY_WITH_TIMEOUT(engine().pendingCount() == 0, 5'000);
        QCOMPARE(writes(), (QStringList{
                               QStringLiteral(R"(start {"movement":"MOV-0001"} acted)"),
                               QStringLiteral(R"(fail {"movement":"MOV-0003","reason":"Customer cancelled"} acted)"),
                           }));
        QTRY_VERIFY(textIn(run(QStringLiteral("HT12 OPS")), QStringLiteral("outboxLine")).isEmpty());
        QTRY_VERIFY(textIn(run(QStringLiteral("LD65 UYT")), QStringLiteral("outboxLine")).isEmpty());
    }

    // The technician's clock and a note with the server stopped: kept, listed as waiting
    // on the job's card while its rows keep their controls. When the server is back, the
    // Refresh that reaches it sends them at once, in the order pressed, each once; the one
    // the server refuses is said on its card in the refusal colour and in the banner.
    void aTechniciansWorkWaitsWhileTheServerIsStopped()
    {
        startAs(technician, QStringLiteral("Technician"), QStringLiteral("technicianScreen"));
        const QString pads = QStringLiteral("Replace front brake pads and discs");
        const QString fluid = QStringLiteral("Brake fluid change");
        QTRY_VERIFY_WITH_TIMEOUT(operation(fluid), 10'000);
        QVERIFY(part(operation(pads), QStringLiteral("operationPause")));
        _demo.stop();

        press(part(operation(pads), QStringLiteral("operationPause")));
        QTRY_VERIFY(!_shown.isEmpty());
        QCOMPARE(_shown.last().text,
                 QStringLiteral("No connection — the change is saved on this device and will be sent automatically."));
        press(part(operation(fluid), QStringLiteral("operationStart")));
        press(part(operation(fluid), QStringLiteral("operationComplete")));
        answer(part(job(QStringLiteral("MA70 TRS")), QStringLiteral("addNote")), QStringLiteral("Rear pads low"));
        // The row still offers Start: pressed again, it is one the server will refuse.
        press(part(operation(fluid), QStringLiteral("operationStart")));
        QTRY_COMPARE(textIn(job(QStringLiteral("MA70 TRS")), QStringLiteral("outboxLine")),
                 QStringLiteral("Waiting to send: Pause · %1, Start · %2, Done · %2, Note on MA70 TRS · “Rear pads low”, Start · %2")
                         .arg(pads, fluid));
        QCOMPARE(engine().pendingCount(), 5);
        QVERIFY(part(operation(pads), QStringLiteral("operationPause")));
        QVERIFY(part(operation(fluid), QStringLiteral("operationStart")));
        QVERIFY(textIn(job(QStringLiteral("SN66 JVA")), QStringLiteral("outboxLine")).isEmpty());

        QVERIFY(_demo.restart());
        _app->click(QStringLiteral("refreshButton"));
        // Far sooner than the retry 20 seconds after the last attempt.
        QTRY_VERIFY_WITH_TIMEOUT(engine().pendingCount() == 0, 5'000);
        const QStringList sent = writes();
        QCOMPARE(sent.size(), 5);
        QVERIFY2(sent.at(0).startsWith(QStringLiteral(R"(clock {"action":"pause","job_card":"JOB-0001")")), qPrintable(sent.at(0)));
        QVERIFY2(sent.at(1).startsWith(QStringLiteral(R"(clock {"action":"start","job_card":"JOB-0001")")), qPrintable(sent.at(1)));
        QVERIFY2(sent.at(2).startsWith(QStringLiteral(R"(clock {"action":"complete","job_card":"JOB-0001")")), qPrintable(sent.at(2)));
        QCOMPARE(sent.at(3), QStringLiteral(R"(add_note {"job_card":"JOB-0001","note":"Rear pads low"} acted)"));
        QVERIFY2(sent.at(4).startsWith(QStringLiteral(R"(clock {"action":"start","job_card":"JOB-0001")")), qPrintable(sent.at(4)));
        for (int i = 0; i < 4; ++i)
            QVERIFY2(sent.at(i).endsWith(QStringLiteral(" acted")), qPrintable(sent.at(i)));
        QVERIFY2(sent.at(4).endsWith(QStringLiteral(" refused")), qPrintable(sent.at(4)));

        const QString refusedLine = QStringLiteral("Refused: Start · %1 — This operation is already completed.").arg(fluid);
        QTRY_COMPARE(textIn(job(QStringLiteral("MA70 TRS")), QStringLiteral("outboxLine")), refusedLine);
        QCOMPARE(part(job(QStringLiteral("MA70 TRS")), QStringLiteral("outboxLine"))->property("color").value<QColor>(),
                 QColor(0xB3, 0x40, 0x2F));
        QTRY_VERIFY(_app->showing(QStringLiteral("syncBannerAttention")));
        QCOMPARE(_app->find(QStringLiteral("syncBannerAttention"))->property("text").toString(),
                 QStringLiteral("1 need attention"));
        // The next reload shows what the server made of the rest.
        _app->click(QStringLiteral("refreshButton"));
        QTRY_VERIFY(part(operation(fluid), QStringLiteral("operationDone")));
    }

    // Tab leaves the reason's field for the dialog's buttons and Shift+Tab comes back,
    // with no tab typed; Ctrl+Enter sends the reason, as the button does.
    void tabLeavesAMultiLineField()
    {
        startAs(driver, QStringLiteral("Driver"), QStringLiteral("driverScreen"));
        QTRY_VERIFY_WITH_TIMEOUT(run(QStringLiteral("LD65 UYT")), 10'000);
        press(part(run(QStringLiteral("LD65 UYT")), QStringLiteral("runFail")));
        QTRY_VERIFY(_app->showing(QStringLiteral("askDialogAccept")));
        QQuickItem *area = _app->find(QStringLiteral("askDialogArea"));
        QTRY_VERIFY(area->hasActiveFocus());
        // Nothing but blanks is not a reason: the dialog stays and says what it needs.
        type(QStringLiteral("  "));
        QTest::keyClick(_app->window(), Qt::Key_Return, Qt::ControlModifier);
        QTRY_VERIFY(_app->showing(QStringLiteral("askDialogProblem")));
        QCOMPARE(_app->find(QStringLiteral("askDialogProblem"))->property("text").toString(),
                 QStringLiteral("Say what happened, so the desk can rebook the run."));
        QVERIFY(_app->showing(QStringLiteral("askDialogAccept")));
        QTest::keyClick(_app->window(), Qt::Key_A, Qt::ControlModifier);
        type(QStringLiteral("Car blocked"));

        QTest::keyClick(_app->window(), Qt::Key_Tab);
        QTRY_VERIFY(_app->find(QStringLiteral("askDialogCancel"))->hasActiveFocus());
        QCOMPARE(area->property("text").toString(), QStringLiteral("Car blocked"));
        QTest::keyClick(_app->window(), Qt::Key_Tab, Qt::ShiftModifier);
        QTRY_VERIFY(area->hasActiveFocus());
        QTest::keyClick(_app->window(), Qt::Key_Tab, Qt::ShiftModifier);
        QTRY_VERIFY(_app->find(QStringLiteral("askDialogAccept"))->hasActiveFocus());
        QCOMPARE(area->property("text").toString(), QStringLiteral("Car blocked"));

        _app->find(QStringLiteral("askDialogArea"))->forceActiveFocus();
        QTest::keyClick(_app->window(), Qt::Key_End, Qt::ControlModifier);
        type(QStringLiteral(" in"));
        QTest::keyClick(_app->window(), Qt::Key_Return); // a new line, not a send
        QVERIFY(_app->showing(QStringLiteral("askDialogAccept")));
        QTest::keyClick(_app->window(), Qt::Key_Return, Qt::ControlModifier);
        QTRY_COMPARE(writes(), QStringList{QStringLiteral(R"(fail {"movement":"MOV-0003","reason":"Car blocked in"} acted)")});
    }

    // A refusal is said at once on the refusal colour, stays on the card and in the banner.
    void aRefusalShowsItsMessage()
    {
        startAs(driver, QStringLiteral("Driver"), QStringLiteral("driverScreen"));
        QTRY_VERIFY_WITH_TIMEOUT(run(QStringLiteral("EK15 RTY")), 10'000);
        // The garage refuses a reading the dialog takes: the server has the last word.
        const QString reason = QStringLiteral("The odometer reading is below the last one recorded.");
        const QString inner = QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("message"), reason}}).toJson(QJsonDocument::Compact));
        _demo.script({{QStringLiteral("method"), QStringLiteral("wrenhaven.garage_reception.movements.complete")},
                      {QStringLiteral("status"), 417},
                      {QStringLiteral("body"), QJsonObject{{QStringLiteral("_server_messages"),
                                                            QString::fromUtf8(QJsonDocument(QJsonArray{inner}).toJson(QJsonDocument::Compact))}}}});
        answer(part(run(QStringLiteral("EK15 RTY")), QStringLiteral("runComplete")), QStringLiteral("12"));
        QTRY_VERIFY(!_shown.isEmpty());
        QCOMPARE(_shown.last().text, reason);
        QCOMPARE(_shown.last().tone, BriefMessages::Tone::Refusal);
        QTRY_COMPARE(textIn(run(QStringLiteral("EK15 RTY")), QStringLiteral("outboxLine")),
                     QStringLiteral("Refused: Delivered — ") + reason);
        QTRY_VERIFY(_app->showing(QStringLiteral("syncBannerAttention")));
        QCOMPARE(_app->find(QStringLiteral("syncBannerAttention"))->property("text").toString(),
                 QStringLiteral("1 need attention"));
        QCOMPARE(textIn(run(QStringLiteral("EK15 RTY")), QStringLiteral("runStatus")), QStringLiteral("On the Way"));
    }

    // A refused Delivered, then a Delivered the garage takes: the card no longer shows the
    // refusal as the run's state. It tells of an earlier attempt and offers to drop it,
    // which the banner counts until then.
    void aLaterAcceptedReportLeavesTheRefusalAsAnEarlierAttempt()
    {
        startAs(driver, QStringLiteral("Driver"), QStringLiteral("driverScreen"));
        QTRY_VERIFY_WITH_TIMEOUT(run(QStringLiteral("EK15 RTY")), 10'000);
        _demo.script({{QStringLiteral("method"), QStringLiteral("wrenhaven.garage_reception.movements.complete")},
                      {QStringLiteral("status"), 417},
                      {QStringLiteral("body"), QJsonObject{{QStringLiteral("exception"), QStringLiteral("ValidationError: The reading is too high.")}}}});
        answer(part(run(QStringLiteral("EK15 RTY")), QStringLiteral("runComplete")), QStringLiteral("99999"));
        QTRY_COMPARE(textIn(run(QStringLiteral("EK15 RTY")), QStringLiteral("outboxLine")),
                     QStringLiteral("Refused: Delivered — The reading is too high."));
        QVERIFY(!AppHarness::shown(part(run(QStringLiteral("EK15 RTY")), QStringLiteral("discardEarlier"))));

        answer(part(run(QStringLiteral("EK15 RTY")), QStringLiteral("runComplete")), QStringLiteral("12"));
        QTRY_COMPARE(textIn(run(QStringLiteral("EK15 RTY")), QStringLiteral("outboxLine")),
                     QStringLiteral("An earlier attempt was refused: Delivered — The reading is too high."));
        QTRY_VERIFY(AppHarness::shown(part(run(QStringLiteral("EK15 RTY")), QStringLiteral("discardEarlier"))));
        QCOMPARE(_app->services().sync().failedCount(), 1);

        press(part(run(QStringLiteral("EK15 RTY")), QStringLiteral("discardEarlier")));
        QTRY_VERIFY(_app->showing(QStringLiteral("discardEarlierConfirm")));
        QTest::qWait(300); // the opening transition
        _app->click(QStringLiteral("discardEarlierConfirm"));
        QTRY_COMPARE(_app->services().sync().failedCount(), 0);
        QTRY_COMPARE(textIn(run(QStringLiteral("EK15 RTY")), QStringLiteral("outboxLine")), QString());
        QTRY_VERIFY(!_app->showing(QStringLiteral("syncBannerAttention")));
    }
};

QTEST_MAIN(FloorTest)
#include "floor_test.moc"
