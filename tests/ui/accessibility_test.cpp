#include "app/services.h"
#include "app_harness.h"
#include "core/storage/secure_store.h"
#include "shared/theme/contrast.h"
#include "support/demo_server.h"
#include "support/wait.h"
#include "ui_environment.h"

#include <QAccessible>
#include <QColor>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

QAccessibleInterface *accessibleOf(QQuickItem *item)
{
    return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
}

// Every visible item under root whose accessible role and name are these.
void collectAccessible(QQuickItem *root, QAccessible::Role role, const QString &name, QList<QQuickItem *> &found)
{
    for (QQuickItem *child : root->childItems()) {
        if (!AppHarness::shown(child))
            continue;
        QAccessibleInterface *accessible = accessibleOf(child);
        if (accessible && accessible->role() == role && accessible->text(QAccessible::Name) == name)
            found.append(child);
        collectAccessible(child, role, name, found);
    }
}

// What a screen reader finds in the window, walking the accessible tree down from it as
// a screen reader does: every shown object's role and name, and whether it claims to be
// a focus stop.
struct Spoken
{
    QAccessible::Role role;
    QString name;
    bool focusable;
};

QList<Spoken> spoken(QQuickWindow *window)
{
    QList<Spoken> found;
    QList<QAccessibleInterface *> pending{QAccessible::queryAccessibleInterface(window)};
    while (!pending.isEmpty()) {
        QAccessibleInterface *accessible = pending.takeFirst();
        if (!accessible || accessible->state().invisible)
            continue;
        found.append({accessible->role(), accessible->text(QAccessible::Name), bool(accessible->state().focusable)});
        for (int i = 0; i < accessible->childCount(); ++i)
            pending.append(accessible->child(i));
    }
    return found;
}

// The static texts among them: their names, and those of them that claim to be focusable.
struct StaticTexts
{
    QStringList names;
    QStringList focusable;
};

StaticTexts staticTexts(QQuickWindow *window)
{
    StaticTexts found;
    for (const Spoken &each : spoken(window)) {
        if (each.role != QAccessible::StaticText)
            continue;
        found.names.append(each.name);
        if (each.focusable)
            found.focusable.append(each.name);
    }
    return found;
}

// The roles of the shown objects of that name.
QList<QAccessible::Role> rolesNamed(QQuickWindow *window, const QString &name)
{
    QList<QAccessible::Role> roles;
    for (const Spoken &each : spoken(window))
        if (each.name == name)
            roles.append(each.role);
    return roles;
}

// A tooltip on show with this text beside `entry` (to its right, level with it, so it
// hides no other entry): a popup's item holding a text item that says it.
bool tooltipShowsBeside(QQuickWindow *window, const QString &text, const QQuickItem *entry)
{
    const QRectF entryRect = entry->mapRectToScene(entry->boundingRect());
    QList<QQuickItem *> pending{window->contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        const QRectF tipRect = item->mapRectToScene(item->boundingRect());
        if (QByteArray(item->metaObject()->className()).contains("PopupItem") && AppHarness::shown(item)
            && tipRect.left() >= entryRect.right() && tipRect.center().y() > entryRect.top()
            && tipRect.center().y() < entryRect.bottom()) {
            QList<QQuickItem *> inside{item};
            while (!inside.isEmpty()) {
                QQuickItem *each = inside.takeFirst();
                if (each->property("text").toString() == text && AppHarness::shown(each))
                    return true;
                inside.append(each->childItems());
            }
        }
        pending.append(item->childItems());
    }
    return false;
}

} // namespace

// The program driven from the keyboard alone, and what a screen reader is told: names,
// roles, descriptions, selection and the messages that appear by themselves.
class AccessibilityTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    DemoServer _demo;
    std::unique_ptr<AppHarness> _app;

    // Keys go to the active window, as they would on a desktop.
    void activate() const
    {
        _app->window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(_app->window()));
    }

    void startSignedOut(const QString &siteUrl)
    {
        AppHarness::store({siteUrl, std::nullopt, std::nullopt, {}});
        _app = std::make_unique<AppHarness>();
        QVERIFY(_app->start({900, 760}));
        activate();
        QTRY_VERIFY(_app->showing(QStringLiteral("loginScreen")));
    }

    // Signed in with every destination; the stored server is the build's default, which
    // does not answer here, so no screen's read can sign the device out.
    void startShell(int width)
    {
        AppHarness::store({std::nullopt, QStringLiteral("grace@garage.test"), QStringLiteral("Grace Liu"),
                           {QStringLiteral("System Manager")}});
        _app = std::make_unique<AppHarness>();
        QVERIFY(_app->start({width, 760}));
        activate();
        QTRY_VERIFY(_app->showing(QStringLiteral("homeShell")));
    }

    // Signed in at the demo server as one of its users.
    void startAs(const QString &email, const QString &role, const QString &page)
    {
        AppHarness::store({_demo.url(), email, email, {role}});
        TestSupport::wait(TestSupport::wait(SecureStore::open())->setToken(_demo.signIn(email)));
        _app = std::make_unique<AppHarness>();
        QVERIFY(_app->start({900, 760}));
        activate();
        QTRY_COMPARE_WITH_TIMEOUT(_app->pageName(), page, 10'000);
    }

    [[nodiscard]] QQuickItem *focused() const { return _app->window()->activeFocusItem(); }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        QTest::keyClick(_app->window(), key, modifiers);
    }
    void type(const QString &text) const
    {
        for (const QChar c : text)
            QTest::keyClick(_app->window(), c.toLatin1());
    }
    [[nodiscard]] QString errorShown() const
    {
        return _app->showing(QStringLiteral("errorBox")) ? _app->find(QStringLiteral("errorText"))->property("text").toString()
                                                          : QString();
    }
    [[nodiscard]] QObject *theme() const
    {
        QQmlExpression expression(qmlContext(_app->window()), _app->window(), QStringLiteral("GarageTheme"));
        return expression.evaluate().value<QObject *>();
    }
    [[nodiscard]] static bool ringShows(QQuickItem *control)
    {
        const QList<QQuickItem *> rings = AppHarness::findAll(control, QStringLiteral("focusRing"));
        return std::any_of(rings.begin(), rings.end(), [](QQuickItem *ring) { return AppHarness::shown(ring); });
    }

private slots:
    void initTestCase()
    {
        useOwnDataFolders(_dir);
        QVERIFY(_demo.start());
        // As with a screen reader running: items take up their accessible roles.
        QAccessible::setActive(true);
    }

    void cleanup() { _app.reset(); }

    void signInByKeyboardAlone_data()
    {
        QTest::addColumn<int>("stepsBack");
        QTest::newRow("Enter in Email") << 2;
        QTest::newRow("Enter in Password") << 1;
        QTest::newRow("Enter in Name this device") << 0;
    }

    // The screen opens in Email; Tab goes down the form; Enter in any field signs in.
    void signInByKeyboardAlone()
    {
        QFETCH(int, stepsBack);
        startSignedOut(_demo.url());
        if (QTest::currentTestFailed())
            return;

        QTRY_COMPARE(focused(), _app->input(QStringLiteral("emailField")));
        type(QStringLiteral("admin@wrenhaven.demo"));
        press(Qt::Key_Tab);
        QCOMPARE(focused(), _app->input(QStringLiteral("passwordField")));
        type(QStringLiteral("admin-demo"));
        press(Qt::Key_Tab);
        QCOMPARE(focused(), _app->input(QStringLiteral("deviceNameField")));
        for (int i = 0; i < stepsBack; ++i)
            press(Qt::Key_Tab, Qt::ShiftModifier);
        press(Qt::Key_Return);

        QTRY_VERIFY_WITH_TIMEOUT(_app->showing(QStringLiteral("homeShell")), 10'000);
        QCOMPARE(_app->services().store().user(), QStringLiteral("admin@wrenhaven.demo"));
    }

    // Enter in Email while the password is empty goes on to Password, with nothing said
    // against it yet; Enter there, still empty, gives the check's message, read out as the
    // field's description, and the keyboard stays in the field that needs it.
    void enterOnAnIncompleteFormGoesToTheField()
    {
        startSignedOut(_demo.url());
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(focused(), _app->input(QStringLiteral("emailField")));
        type(QStringLiteral("tech@wrenhaven.demo"));
        press(Qt::Key_Return);

        QQuickItem *password = _app->input(QStringLiteral("passwordField"));
        QTRY_COMPARE(focused(), password);
        QCOMPARE(_app->find(QStringLiteral("passwordField"))->property("problem").toString(), QString());
        QCOMPARE(accessibleOf(password)->text(QAccessible::Description), QString());

        press(Qt::Key_Return);
        QTRY_COMPARE(accessibleOf(password)->text(QAccessible::Description), QStringLiteral("Enter your password"));
        QCOMPARE(focused(), password);
        QVERIFY(!_app->find(QStringLiteral("loginScreen"))->findChild<QObject *>(QStringLiteral("loginController"))->property("busy").toBool());
        QVERIFY(_app->showing(QStringLiteral("loginScreen")));
    }

    // Tab reaches the buttons, each shows its ring, and Space and Enter both press them.
    void buttonsTakeTheKeyboard()
    {
        startSignedOut(_demo.url());
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(focused(), _app->input(QStringLiteral("emailField")));
        QQuickItem *signIn = _app->find(QStringLiteral("signInButton"));
        QQuickItem *toggle = _app->find(QStringLiteral("serverToggle"));
        QVERIFY(!ringShows(signIn));

        for (int i = 0; i < 3; ++i)
            press(Qt::Key_Tab);
        QCOMPARE(focused(), signIn);
        QVERIFY(ringShows(signIn));
        press(Qt::Key_Space); // sends the empty form: its checks answer
        QTRY_COMPARE(_app->find(QStringLiteral("emailField"))->property("problem").toString(),
                     QStringLiteral("Enter your email"));

        _app->input(QStringLiteral("deviceNameField"))->forceActiveFocus(Qt::TabFocusReason);
        press(Qt::Key_Tab);
        press(Qt::Key_Tab);
        QCOMPARE(focused(), toggle);
        QVERIFY(ringShows(toggle));
        QVERIFY(!ringShows(signIn));
        press(Qt::Key_Return);
        QTRY_VERIFY(_app->showing(QStringLiteral("serverField")));
        press(Qt::Key_Enter);
        QTRY_VERIFY(!_app->showing(QStringLiteral("serverField")));
    }

    // What a screen reader finds on the sign-in screen.
    void signInControlsHaveNamesAndRoles()
    {
        startSignedOut(_demo.url());
        if (QTest::currentTestFailed())
            return;
        struct Expected
        {
            QQuickItem *item;
            QAccessible::Role role;
            QString name;
        };
        const Expected expected[] = {
            {_app->input(QStringLiteral("emailField")), QAccessible::EditableText, QStringLiteral("Email")},
            {_app->input(QStringLiteral("deviceNameField")), QAccessible::EditableText, QStringLiteral("Name this device")},
            {_app->find(QStringLiteral("signInButton")), QAccessible::Button, QStringLiteral("Sign in")},
            {_app->find(QStringLiteral("serverToggle")), QAccessible::Button, QStringLiteral("Change server")},
        };
        for (const Expected &each : expected) {
            QAccessibleInterface *accessible = accessibleOf(each.item);
            QVERIFY2(accessible, qPrintable(each.name));
            QCOMPARE(accessible->role(), each.role);
            QCOMPARE(accessible->text(QAccessible::Name), each.name);
        }
        // Qt 6.4's own interface drops a password field's name and gives out what was
        // typed; the program's own names it and gives out the dots.
        QAccessibleInterface *password = accessibleOf(_app->input(QStringLiteral("passwordField")));
        QCOMPARE(password->role(), QAccessible::EditableText);
        QVERIFY(password->state().passwordEdit);
        QCOMPARE(password->text(QAccessible::Name), QStringLiteral("Password"));
        _app->typeInto(QStringLiteral("passwordField"), QStringLiteral("tech-demo"));
        QTRY_COMPARE(password->textInterface()->characterCount(), 9);
        QCOMPARE(password->textInterface()->text(0, 9), QString(9, QChar(0x2022)));
        QCOMPARE(password->text(QAccessible::Value), QString(9, QChar(0x2022)));
        // Plain text is read, never a focus stop of its own; the lines that name and
        // explain a field are read with the field, not as text beside it.
        const StaticTexts texts = staticTexts(_app->window());
        QVERIFY2(!texts.names.contains(QStringLiteral("Email")), qPrintable(texts.names.join(u'|')));
        QVERIFY2(!texts.names.contains(QStringLiteral("What you would call it if you had to switch it off remotely")),
                 qPrintable(texts.names.join(u'|')));
        QVERIFY2(texts.focusable.isEmpty(), qPrintable(texts.focusable.join(u'|')));
        QCOMPARE(accessibleOf(_app->input(QStringLiteral("deviceNameField")))->text(QAccessible::Description),
                 QStringLiteral("What you would call it if you had to switch it off remotely"));
        QList<QQuickItem *> headings;
        collectAccessible(_app->window()->contentItem(), QAccessible::Heading, QStringLiteral("Wrenhaven"), headings);
        QCOMPARE(headings.size(), 1);
    }

    void failedSignInNamesTheAddress_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("tried");

        // A typo in the scheme: the address becomes "https://htps://…" and leads nowhere.
        QTest::newRow("no connection") << "htps://127.0.0.1:1" << "admin-demo" << "https://htps://127.0.0.1:1";
        QTest::newRow("nothing at that address (404)") << "%1/garage" << "admin-demo" << "%1/garage";
        // The server was found and answered: its message is the whole story.
        QTest::newRow("wrong password") << "%1" << "not-the-password" << "";
    }

    // The error box says where the sign-in went, is an alert, and reads in both themes.
    void failedSignInNamesTheAddress()
    {
        QFETCH(QString, server);
        QFETCH(QString, password);
        QFETCH(QString, tried);
        server.replace(QStringLiteral("%1"), _demo.url());
        tried.replace(QStringLiteral("%1"), _demo.url());
        startSignedOut(_demo.url());
        if (QTest::currentTestFailed())
            return;

        _app->click(QStringLiteral("serverToggle"));
        _app->typeInto(QStringLiteral("serverField"), server);
        _app->typeInto(QStringLiteral("emailField"), QStringLiteral("admin@wrenhaven.demo"));
        _app->typeInto(QStringLiteral("passwordField"), password);
        _app->pressEnter();

        QTRY_VERIFY_WITH_TIMEOUT(!errorShown().isEmpty(), 20'000);
        const QString error = errorShown();
        if (tried.isEmpty()) {
            QCOMPARE(error, QStringLiteral("Incorrect email or password."));
        } else {
            QVERIFY2(error.endsWith(QStringLiteral("\nAddress tried: ") + tried), qPrintable(error));
            QVERIFY(!error.startsWith(QStringLiteral("\n")));
        }

        QQuickItem *errorText = _app->find(QStringLiteral("errorText"));
        QCOMPARE(accessibleOf(errorText)->role(), QAccessible::AlertMessage);
        QCOMPARE(accessibleOf(errorText)->text(QAccessible::Name), error);

        // The colours actually drawn: the box's tint over the card, the text on that.
        QObject *garageTheme = theme();
        QVERIFY(garageTheme);
        const bool wasDark = garageTheme->property("dark").toBool();
        for (const bool dark : {false, true}) {
            garageTheme->setProperty("dark", dark);
            const auto *card = _app->find(QStringLiteral("loginCard"))->property("background").value<QQuickItem *>();
            const QColor ground = Contrast::over(_app->find(QStringLiteral("errorBox"))->property("color").value<QColor>(),
                                                 card->property("color").value<QColor>());
            const double ratio = Contrast::ratio(errorText->property("color").value<QColor>(), ground);
            QVERIFY2(ratio >= Contrast::textMinimum,
                     qPrintable(QStringLiteral("%1: %2:1").arg(dark ? "dark" : "light").arg(ratio, 0, 'f', 2)));
        }
        garageTheme->setProperty("dark", wasDark);
    }

    void navigationByKeys_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("next");
        QTest::addColumn<int>("previous");
        QTest::addColumn<bool>("tooltips");

        QTest::newRow("rail, icons only") << 900 << int(Qt::Key_Down) << int(Qt::Key_Up) << true;
        QTest::newRow("extended rail") << 1200 << int(Qt::Key_Down) << int(Qt::Key_Up) << false;
        QTest::newRow("bottom bar") << 600 << int(Qt::Key_Right) << int(Qt::Key_Left) << false;
    }

    // Tab stops once in the navigation, at the selected entry; the arrows move along it,
    // round at the ends; Enter and Space open the destination with the focus, and the
    // keyboard goes on into it.
    void navigationByKeys()
    {
        QFETCH(int, width);
        QFETCH(int, next);
        QFETCH(int, previous);
        QFETCH(bool, tooltips);
        startShell(width);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(_app->navigationLabels().size(), 5);

        const auto focusedEntry = [this]() -> QString {
            QQuickItem *item = focused();
            return item && item->objectName() == QLatin1String("navigationEntry") ? item->property("text").toString()
                                                                                : QString();
        };
        for (int i = 0; i < 40 && focusedEntry().isEmpty(); ++i)
            press(Qt::Key_Tab);
        QCOMPARE(focusedEntry(), QStringLiteral("Arrival"));
        QVERIFY(ringShows(focused()));
        if (tooltips)
            QTRY_VERIFY(tooltipShowsBeside(_app->window(), QStringLiteral("Arrival"), focused()));

        // Qt 6.4 announces every AbstractButton as a button, whatever role it is given;
        // the entry's name and its selection are what a screen reader gets.
        QAccessibleInterface *arrival = accessibleOf(focused());
        QCOMPARE(arrival->text(QAccessible::Name), QStringLiteral("Arrival"));
        QVERIFY(arrival->state().selected);

        press(Qt::Key(next));
        QCOMPARE(focusedEntry(), QStringLiteral("My jobs"));
        QVERIFY(ringShows(focused()));
        QVERIFY(!accessibleOf(focused())->state().selected);
        QCOMPARE(_app->selectedLabel(), QStringLiteral("Arrival")); // moving is not choosing
        if (tooltips)
            QTRY_VERIFY(tooltipShowsBeside(_app->window(), QStringLiteral("My jobs"), focused()));

        // The keyboard goes on into the screen opened, which starts at its first control,
        // and Shift+Tab comes back to the navigation at the entry now selected.
        const auto backToNavigation = [&] {
            for (int i = 0; i < 10 && focusedEntry().isEmpty(); ++i)
                press(Qt::Key_Tab, Qt::ShiftModifier);
        };
        const auto inScreen = [&](const QString &page) {
            QQuickItem *screen = _app->find(page);
            return focused() && screen && screen->isAncestorOf(focused());
        };
        press(Qt::Key_Return);
        QTRY_COMPARE(_app->pageName(), QStringLiteral("technicianScreen"));
        QCOMPARE(_app->selectedLabel(), QStringLiteral("My jobs"));
        QTRY_VERIFY_WITH_TIMEOUT(inScreen(QStringLiteral("technicianScreen")), 10'000);
        backToNavigation();
        QCOMPARE(focusedEntry(), QStringLiteral("My jobs"));
        QVERIFY(accessibleOf(focused())->state().selected);
        QVERIFY(!arrival->state().selected);

        press(Qt::Key(next));
        press(Qt::Key_Space);
        QTRY_COMPARE(_app->pageName(), QStringLiteral("driverScreen"));
        QTRY_VERIFY_WITH_TIMEOUT(inScreen(QStringLiteral("driverScreen")), 10'000);
        backToNavigation();
        QCOMPARE(focusedEntry(), QStringLiteral("My runs"));

        // Back past the first entry to the last.
        for (int i = 0; i < 3; ++i)
            press(Qt::Key(previous));
        QCOMPARE(focusedEntry(), QStringLiteral("Settings"));
        press(Qt::Key_Enter);
        QTRY_COMPARE(_app->pageName(), QStringLiteral("settingsScreen"));

        // Out of the navigation and back: the stop is the selected entry.
        press(Qt::Key_Tab);
        QVERIFY(focusedEntry().isEmpty());
        press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focusedEntry(), QStringLiteral("Settings"));

        // A click elsewhere in the navigation: the focus, and its ring, go with the
        // selection instead of staying on the entry left behind.
        QQuickItem *settings = focused();
        QQuickItem *jobs = nullptr;
        for (QQuickItem *entry : AppHarness::findAll(_app->window()->contentItem(), QStringLiteral("navigationEntry")))
            if (AppHarness::shown(entry) && entry->property("text").toString() == QLatin1String("My jobs"))
                jobs = entry;
        QVERIFY(jobs);
        _app->click(jobs);
        QTRY_COMPARE(_app->pageName(), QStringLiteral("technicianScreen"));
        QTRY_VERIFY_WITH_TIMEOUT(inScreen(QStringLiteral("technicianScreen")), 10'000);
        QVERIFY(!ringShows(settings));
    }

    // The outcome of a search is read with the search field, as its description, and
    // not again as text of its own.
    void searchOutcomeIsTheFieldsDescription()
    {
        startAs(QStringLiteral("advisor@wrenhaven.demo"), QStringLiteral("Service Advisor"), QStringLiteral("arrivalScreen"));
        if (QTest::currentTestFailed())
            return;
        _app->click(QStringLiteral("findCarButton"));
        QQuickItem *field = _app->input(QStringLiteral("searchField"));
        QTRY_VERIFY(field && field->hasActiveFocus());
        _app->typeInto(QStringLiteral("searchField"), QStringLiteral("ZZ99 NOPE"));
        _app->pressEnter();

        const QString outcome = QStringLiteral("No car matches that.");
        QTRY_VERIFY_WITH_TIMEOUT(_app->showing(QStringLiteral("searchMessage")), 10'000);
        QCOMPARE(_app->find(QStringLiteral("searchMessage"))->property("text").toString(), outcome);
        QCOMPARE(accessibleOf(field)->text(QAccessible::Description), outcome);
        // The sheet's heading: the tree read does reach the sheet.
        QVERIFY(rolesNamed(_app->window(), QStringLiteral("Find a car")).contains(QAccessible::Heading));
        QCOMPARE(rolesNamed(_app->window(), outcome), QList<QAccessible::Role>());
    }

    // A dialog's field: its label is its name, the check's message its description,
    // neither read again as text of its own.
    void dialogProblemIsTheFieldsDescription()
    {
        startAs(QStringLiteral("driver@wrenhaven.demo"), QStringLiteral("Driver"), QStringLiteral("driverScreen"));
        if (QTest::currentTestFailed())
            return;
        QQuickItem *complete = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((complete = _app->find(QStringLiteral("runComplete"))) && AppHarness::shown(complete), 10'000);
        _app->click(complete);
        QTRY_VERIFY(_app->showing(QStringLiteral("askDialogAccept")));
        QQuickItem *line = _app->find(QStringLiteral("askDialogLine"));
        QTRY_VERIFY(line->hasActiveFocus());
        type(QStringLiteral("48 210"));
        press(Qt::Key_Return);

        QTRY_VERIFY(_app->showing(QStringLiteral("askDialogProblem")));
        const QString problem = _app->find(QStringLiteral("askDialogProblem"))->property("text").toString();
        QVERIFY(!problem.isEmpty());
        QCOMPARE(accessibleOf(line)->text(QAccessible::Description), problem);
        QCOMPARE(rolesNamed(_app->window(), QStringLiteral("Odometer")), QList<QAccessible::Role>{QAccessible::Heading});
        QCOMPARE(rolesNamed(_app->window(), QStringLiteral("Kilometres on the clock")),
                 QList<QAccessible::Role>{QAccessible::EditableText});
        QCOMPARE(rolesNamed(_app->window(), problem), QList<QAccessible::Role>());
    }

    // The page title is a heading; the brief message is an alert; plain text is no
    // focus stop.
    void shellHeadingsAndMessages()
    {
        startShell(900);
        if (QTest::currentTestFailed())
            return;


        QList<QQuickItem *> headings;
        collectAccessible(_app->window()->contentItem(), QAccessible::Heading, QStringLiteral("Arrival"), headings);
        QCOMPARE(headings.size(), 1);

        auto *messages = _app->window()->property("briefMessages").value<QObject *>();
        QVERIFY(messages);
        QMetaObject::invokeMethod(messages, "show", Q_ARG(QString, QStringLiteral("Saved.")));
        QQuickItem *bar = _app->find(QStringLiteral("briefMessageBar"));
        QTRY_VERIFY(AppHarness::shown(bar));
        QCOMPARE(accessibleOf(bar)->role(), QAccessible::AlertMessage);
        QCOMPARE(accessibleOf(bar)->text(QAccessible::Name), QStringLiteral("Saved."));

        // This device is mostly text: all of it read, none of it a focus stop.
        for (QQuickItem *entry : AppHarness::findAll(_app->window()->contentItem(), QStringLiteral("navigationEntry")))
            if (AppHarness::shown(entry) && entry->property("text").toString() == QLatin1String("Settings"))
                _app->click(entry);
        QTRY_COMPARE(_app->pageName(), QStringLiteral("settingsScreen"));
        const StaticTexts texts = staticTexts(_app->window());
        QVERIFY2(texts.names.contains(QStringLiteral("Grace Liu")), qPrintable(texts.names.join(u'|')));
        QVERIFY2(texts.focusable.isEmpty(), qPrintable(texts.focusable.join(u'|')));
    }
};

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
