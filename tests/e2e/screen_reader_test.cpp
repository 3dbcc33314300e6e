#include "core/storage/secure_store.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include "support/demo_server.h"
#include "support/driven_program.h"
#include "support/wait.h"

// Glib's headers use `signals` as a name, which Qt defines as a keyword.
#undef signals
#include <atspi/atspi.h>

#include <memory>
#include <optional>
#include <utility>

namespace {

QString tabbed(std::initializer_list<QString> words)
{
    return QStringList(words).join(QLatin1Char('\t'));
}

// Takes a string libatspi hands over, and frees it.
QString taken(gchar *text)
{
    const QString copy = QString::fromUtf8(text ? text : "");
    g_free(text);
    return copy;
}

// One object of the tree as a screen reader reads it.
struct Node
{
    QString role;
    QString name;
    QString description;
    bool focusable = false;
    bool showing = false;
    QString text; // the text interface's content, for editable text
};

// An object a screen reader must find: its role, its name and, when given, its description.
struct Expected
{
    Expected(QString role, QString name, QString description = {})
        : role(std::move(role)), name(std::move(name)), description(std::move(description))
    {
    }
    QString role;
    QString name;
    QString description;
};

QString describe(const Node &node)
{
    return QStringLiteral("[%1] \"%2\" (%3)%4")
        .arg(node.role, node.name, node.description, node.focusable ? QStringLiteral(" focusable") : QString());
}

// Takes a string libatspi hands over, and frees it; notes a failed call.
QString taken(gchar *text, GError *error, bool &complete)
{
    if (error) {
        complete = false;
        g_error_free(error);
    }
    return taken(text);
}

// Reads the tree under accessible into nodes; false when a call failed on the way (an
// object gone meanwhile, an answer too slow), so that the reading is not to be trusted.
bool collect(AtspiAccessible *accessible, QList<Node> &nodes, int depth = 0)
{
    if (!accessible || depth > 60)
        return accessible != nullptr;
    bool complete = true;
    GError *error = nullptr;
    Node node;
    node.role = taken(atspi_accessible_get_role_name(accessible, &error), error, complete);
    error = nullptr;
    node.name = taken(atspi_accessible_get_name(accessible, &error), error, complete);
    error = nullptr;
    node.description = taken(atspi_accessible_get_description(accessible, &error), error, complete);
    if (AtspiStateSet *states = atspi_accessible_get_state_set(accessible)) {
        node.focusable = atspi_state_set_contains(states, ATSPI_STATE_FOCUSABLE);
        node.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        g_object_unref(states);
    }
    if (node.role.endsWith(QLatin1String("text")) && node.role != QLatin1String("static text")) {
        if (AtspiText *text = atspi_accessible_get_text_iface(accessible)) {
            error = nullptr;
            node.text = taken(atspi_text_get_text(text, 0, -1, &error), error, complete);
            g_object_unref(text);
        }
    }
    nodes.append(node);
    error = nullptr;
    const gint count = atspi_accessible_get_child_count(accessible, &error);
    if (error) {
        g_error_free(error);
        return false;
    }
    for (gint i = 0; i < count; ++i) {
        error = nullptr;
        AtspiAccessible *child = atspi_accessible_get_child_at_index(accessible, i, &error);
        if (error) {
            g_error_free(error);
            complete = false;
        }
        complete = collect(child, nodes, depth + 1) && complete;
        if (child)
            g_object_unref(child);
    }
    return complete;
}

} // namespace

// The real program read through the accessibility bus (AT-SPI), as a screen reader on a
// Linux desktop reads it: the sign-in screen and a technician's jobs against the demo
// server. What Qt answers inside the program is checked by accessibility_test; this is
// what reaches a screen reader after the bridge.
class ScreenReaderTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    DemoServer _server;
    std::unique_ptr<DrivenProgram> _program;

    // The program's application object on the accessibility bus, once it has registered.
    AtspiAccessible *_application()
    {
        AtspiAccessible *desktop = atspi_get_desktop(0);
        AtspiAccessible *found = nullptr;
        const gint count = atspi_accessible_get_child_count(desktop, nullptr);
        for (gint i = 0; i < count && !found; ++i) {
            AtspiAccessible *application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (application && qint64(atspi_accessible_get_process_id(application, nullptr)) == _program->processId())
                found = application;
            else if (application)
                g_object_unref(application);
        }
        g_object_unref(desktop);
        return found;
    }

    // The showing part of the tree as it is now, read afresh (not from libatspi's cache);
    // empty until a whole reading succeeds.
    QList<Node> _tree(bool showingOnly = true)
    {
        QList<Node> nodes;
        if (AtspiAccessible *application = _application()) {
            atspi_accessible_clear_cache(application);
            if (!collect(application, nodes))
                nodes.clear();
            g_object_unref(application);
        }
        if (!showingOnly)
            return nodes;
        QList<Node> showing;
        for (const Node &node : std::as_const(nodes))
            if (node.showing)
                showing.append(node);
        return showing;
    }

    // Reads the tree until it holds an object of this role and name; the last reading.
    QList<Node> _treeWith(const QString &role, const QString &name)
    {
        QDeadlineTimer deadline(30'000);
        QList<Node> nodes;
        while (!deadline.hasExpired() && _program->running()) {
            nodes = _tree();
            if (std::any_of(nodes.begin(), nodes.end(), [&](const Node &node) { return node.role == role && node.name == name; }))
                return nodes;
            QTest::qWait(100);
        }
        for (const Node &node : std::as_const(nodes))
            qInfo("%s", qPrintable(describe(node)));
        qWarning("no [%s] \"%s\" in the tree", qPrintable(role), qPrintable(name));
        return {};
    }

    static std::optional<Node> _find(const QList<Node> &nodes, const QString &role, const QString &name)
    {
        for (const Node &node : nodes)
            if (node.role == role && node.name == name)
                return node;
        return std::nullopt;
    }

    static qsizetype _indexOf(const QList<Node> &nodes, const QString &role, const QString &name)
    {
        for (qsizetype i = 0; i < nodes.size(); ++i)
            if (nodes.at(i).role == role && nodes.at(i).name == name)
                return i;
        return -1;
    }

    // Each expected object (role, name and, when given, description) missing from nodes.
    static QStringList _missing(const QList<Node> &nodes, const QList<Expected> &expected)
    {
        QStringList missing;
        for (const Expected &each : expected) {
            const std::optional<Node> found = _find(nodes, each.role, each.name);
            if (!found)
                missing.append(QStringLiteral("missing: [%1] \"%2\" (%3)").arg(each.role, each.name, each.description));
            else if (!each.description.isEmpty() && found->description != each.description)
                missing.append(QStringLiteral("described otherwise: ") + describe(*found));
        }
        return missing;
    }

    // Plain text is read, never a stop of its own: each label, static text or
    // paragraph that is focusable.
    static QStringList _textFocusStops(const QList<Node> &nodes)
    {
        QStringList stops;
        for (const Node &node : nodes)
            if ((node.role == u"label" || node.role == u"static" || node.role == u"paragraph") && node.focusable)
                stops.append(QStringLiteral("focus stop: ") + describe(node));
        return stops;
    }

    // Each text that stands beside a field as a label of its own when it is the field's
    // name or description.
    static QStringList _loose(const QList<Node> &nodes, const QStringList &fieldTexts)
    {
        QStringList loose;
        for (const Node &node : nodes)
            if ((node.role == u"label" || node.role == u"alert") && fieldTexts.contains(node.name))
                loose.append(QStringLiteral("apart from its field: ") + describe(node));
        return loose;
    }

private slots:
    void initTestCase()
    {
        qputenv("XDG_DATA_HOME", _dir.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", _dir.filePath(QStringLiteral("config")).toUtf8());
        // What a desktop with a screen reader running tells Qt.
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        QVERIFY(_server.start());
        {
            auto store = TestSupport::wait(SecureStore::open());
            TestSupport::wait(store->clearSession());
            TestSupport::wait(store->setSiteUrl(_server.url()));
        }
        QCOMPARE(atspi_init(), 0);
        // Generous, for a loaded machine: a call that times out only makes a reading
        // be taken again.
        atspi_set_timeout(10'000, 30'000);
        _program = std::make_unique<DrivenProgram>();
        QVERIFY(_program->await(tabbed({QStringLiteral("find"), QStringLiteral("emailField")}), QStringLiteral("yes"), 60'000));
    }

    // Every field named, the password field too; the line under a field, and a check's
    // message, is its description, not a label of its own; text is no focus stop.
    void signInScreen()
    {
        QList<Node> nodes = _treeWith(QStringLiteral("push button"), QStringLiteral("Sign in"));
        QVERIFY(!nodes.isEmpty());

        const QString helper = QStringLiteral("What you would call it if you had to switch it off remotely");
        QStringList problems = _missing(nodes, {
                                                   {QStringLiteral("heading"), QStringLiteral("Wrenhaven")},
                                                   {QStringLiteral("text"), QStringLiteral("Email")},
                                                   {QStringLiteral("password text"), QStringLiteral("Password")},
                                                   {QStringLiteral("text"), QStringLiteral("Name this device"), helper},
                                                   {QStringLiteral("push button"), QStringLiteral("Sign in")},
                                                   {QStringLiteral("push button"), QStringLiteral("Change server")},
                                               });
        problems += _loose(nodes, {QStringLiteral("Email"), QStringLiteral("Password"), QStringLiteral("Name this device"), helper});
        problems += _textFocusStops(nodes);
        for (const Node &node : std::as_const(nodes))
            if ((node.focusable || node.role.endsWith(QLatin1String("text"))) && node.role != u"scroll bar"
                && node.name.isEmpty())
                problems.append(QStringLiteral("no name: ") + describe(node));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));

        // An empty form sent: each check's message becomes its field's description.
        QVERIFY(_program->await(tabbed({QStringLiteral("click"), QStringLiteral("signInButton")}), QStringLiteral("ok")));
        QDeadlineTimer deadline(30'000);
        std::optional<Node> email;
        std::optional<Node> password;
        do {
            nodes = _tree();
            email = _find(nodes, QStringLiteral("text"), QStringLiteral("Email"));
            password = _find(nodes, QStringLiteral("password text"), QStringLiteral("Password"));
            if (email && password && !password->description.isEmpty())
                break;
            QTest::qWait(100);
        } while (!deadline.hasExpired());
        problems = _missing(nodes, {
                                       {QStringLiteral("text"), QStringLiteral("Email"), QStringLiteral("Enter your email")},
                                       {QStringLiteral("password text"), QStringLiteral("Password"),
                                        QStringLiteral("Enter your password")},
                                   });
        problems += _loose(nodes, {QStringLiteral("Enter your email"), QStringLiteral("Enter your password")});
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // Signing in as a technician: the password's text on the bus is the dots on screen,
    // never what was typed. Then the technician's jobs: the page's heading, the
    // navigation, the jobs (list items) and their buttons, all named; the text on them no
    // focus stop.
    void myJobs()
    {
        QVERIFY(_program->await(tabbed({QStringLiteral("click"), QStringLiteral("emailField")}), QStringLiteral("ok")));
        QVERIFY(_program->await(tabbed({QStringLiteral("type"), QStringLiteral("tech@wrenhaven.demo")}), QStringLiteral("ok")));
        // What was typed stays off the bus: the field's text is the dots on screen.
        QVERIFY(_program->await(tabbed({QStringLiteral("click"), QStringLiteral("passwordField")}), QStringLiteral("ok")));
        QVERIFY(_program->await(tabbed({QStringLiteral("type"), QStringLiteral("tech-demo")}), QStringLiteral("ok")));
        QDeadlineTimer deadline(30'000);
        QString shown;
        do {
            const QList<Node> nodes = _tree();
            const auto password = std::find_if(nodes.begin(), nodes.end(),
                                               [](const Node &node) { return node.role == u"password text"; });
            shown = password != nodes.end() ? password->text : QString();
            if (shown.size() == 9)
                break;
            QTest::qWait(100);
        } while (!deadline.hasExpired());
        QCOMPARE(shown, QString(9, QChar(0x2022)));
        QVERIFY(_program->await(tabbed({QStringLiteral("click"), QStringLiteral("signInButton")}), QStringLiteral("ok")));
        QVERIFY(_program->await(tabbed({QStringLiteral("find"), QStringLiteral("jobCard")}), QStringLiteral("yes"), 60'000));

        const QList<Node> nodes = _treeWith(QStringLiteral("push button"), QStringLiteral("Add a note"));
        QVERIFY(!nodes.isEmpty());
        QStringList problems = _missing(nodes, {
                                                   {QStringLiteral("heading"), QStringLiteral("My jobs")},
                                                   {QStringLiteral("list"), QStringLiteral("My jobs")},
                                                   {QStringLiteral("page tab"), QStringLiteral("My jobs")},
                                                   {QStringLiteral("push button"), QStringLiteral("Refresh")},
                                                   {QStringLiteral("push button"), QStringLiteral("Pause")},
                                                   {QStringLiteral("push button"), QStringLiteral("Start")},
                                               });
        // Each job is a list item named by its plate, around its text and buttons.
        problems += _missing(nodes, {
                                        {QStringLiteral("list item"), QStringLiteral("MA70 TRS")},
                                        {QStringLiteral("list item"), QStringLiteral("SN66 JVA")},
                                    });
        problems += _textFocusStops(nodes);
        for (const Node &node : nodes)
            if ((node.role == u"push button" || node.role == u"page tab") && node.name.isEmpty())
                problems.append(QStringLiteral("no name: ") + describe(node));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // The technician's note: the dialog is named by its title; its tree runs title,
    // field, buttons; the field's help line is its description; the one-line field it
    // does not show is not there at all.
    void noteDialog()
    {
        QVERIFY(_program->await(tabbed({QStringLiteral("click"), QStringLiteral("addNote"), QStringLiteral("MA70 TRS")}),
                                QStringLiteral("ok")));
        const QList<Node> nodes = _treeWith(QStringLiteral("heading"), QStringLiteral("Note on this job"));
        QVERIFY(!nodes.isEmpty());
        const QString title = QStringLiteral("Note on this job");
        QStringList problems = _missing(nodes, {
                                                   {QStringLiteral("dialog"), title},
                                                   {QStringLiteral("text"), title, QStringLiteral("What the advisor needs to know")},
                                                   {QStringLiteral("push button"), QStringLiteral("Cancel")},
                                                   {QStringLiteral("push button"), QStringLiteral("Save")},
                                               });
        problems += _loose(nodes, {QStringLiteral("What the advisor needs to know")});
        const qsizetype heading = _indexOf(nodes, QStringLiteral("heading"), title);
        const qsizetype field = _indexOf(nodes, QStringLiteral("text"), title);
        const qsizetype cancel = _indexOf(nodes, QStringLiteral("push button"), QStringLiteral("Cancel"));
        const qsizetype save = _indexOf(nodes, QStringLiteral("push button"), QStringLiteral("Save"));
        if (!(heading < field && field < cancel && field < save))
            problems.append(QStringLiteral("out of order: heading %1, field %2, Cancel %3, Save %4")
                                    .arg(heading).arg(field).arg(cancel).arg(save));
        int fields = 0;
        for (const Node &node : _tree(false))
            fields += node.role == u"text" && node.name == title ? 1 : 0;
        if (fields != 1)
            problems.append(QStringLiteral("%1 fields named \"%2\" in the tree").arg(fields).arg(title));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        QVERIFY(_program->await(tabbed({QStringLiteral("key"), QStringLiteral("Escape")}), QStringLiteral("ok")));
        // Closed once its exit transition has ended: until then the modal dialog takes every click.
        QVERIFY(_program->await(tabbed({QStringLiteral("find"), QStringLiteral("askDialogCancel")}), QStringLiteral("no")));
    }

    // This device: its heading, every control named, the scroll bar no focus stop, and
    // its text no focus stop either.
    void thisDevice()
    {
        QVERIFY(_program->await(tabbed({QStringLiteral("click"), QStringLiteral("navigationEntry"), QStringLiteral("Settings")}),
                                QStringLiteral("ok")));
        const QList<Node> nodes = _treeWith(QStringLiteral("heading"), QStringLiteral("This device"));
        QVERIFY(!nodes.isEmpty());
        QStringList problems = _textFocusStops(nodes);
        for (const Node &node : nodes) {
            if (node.role == u"scroll bar" && node.focusable)
                problems.append(QStringLiteral("focus stop: ") + describe(node));
            if ((node.role == u"push button" || node.role == u"page tab") && node.name.isEmpty())
                problems.append(QStringLiteral("no name: ") + describe(node));
            if (node.name.endsWith(QLatin1String(", ")) || node.name.endsWith(QLatin1Char(',')))
                problems.append(QStringLiteral("trailing separator: ") + describe(node));
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // Reception: the arrival queue's tiles are list items a screen reader can focus;
    // after a reload without one of the cars, that car is gone from what it reads, and
    // the tree holds as many shown tiles as are drawn. The car search's sheet is named
    // by its title.
    void arrivalQueueAndCarSearch()
    {
        _program.reset();
        const QString advisor = QStringLiteral("advisor@wrenhaven.demo");
        const QString token = _server.signIn(advisor);
        {
            auto store = TestSupport::wait(SecureStore::open());
            TestSupport::wait(store->setSession(advisor, QStringLiteral("Amelia Hart"), {QStringLiteral("Service Advisor")},
                                                QStringLiteral("reader-device")));
            TestSupport::wait(store->setToken(token));
        }
        _program = std::make_unique<DrivenProgram>();
        QVERIFY(_program->await(tabbed({QStringLiteral("find"), QStringLiteral("visitTile")}), QStringLiteral("yes"), 60'000));

        const QString queue = QStringLiteral("wrenhaven.garage_reception.arrival.queue");
        const DemoServer::Reply reply = _server.call(queue, {}, token);
        QCOMPARE(reply.status, 200);
        QJsonArray visits = reply.body.value(QStringLiteral("message")).toArray();
        QVERIFY(visits.size() > 2);
        const QJsonObject gone = visits.takeAt(1).toObject();
        const QString gonePlate = gone.value(QStringLiteral("plate_number")).toString();
        QVERIFY(!gonePlate.isEmpty());

        const auto tiles = [](const QList<Node> &nodes) {
            QStringList names;
            for (const Node &node : nodes)
                if (node.role == u"list item")
                    names.append(node.name);
            return names;
        };
        QList<Node> nodes = _treeWith(QStringLiteral("list"), QStringLiteral("Arrival"));
        QStringList shown = tiles(nodes);
        QCOMPARE(shown.size(), int(visits.size()) + 1);
        QStringList problems;
        for (const Node &node : nodes) {
            if (node.role == u"list item" && !node.focusable)
                problems.append(QStringLiteral("not focusable: ") + describe(node));
            if (node.name.endsWith(QLatin1String(", ")))
                problems.append(QStringLiteral("trailing separator: ") + describe(node));
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));

        // The server's next answer lacks one car.
        _server.script({{QStringLiteral("method"), queue},
                        {QStringLiteral("body"), QJsonObject{{QStringLiteral("message"), visits}}},
                        {QStringLiteral("times"), 50}});
        QVERIFY(_program->await(tabbed({QStringLiteral("click"), QStringLiteral("refreshButton")}), QStringLiteral("ok")));
        QDeadlineTimer deadline(30'000);
        do {
            nodes = _tree();
            shown = tiles(nodes);
            if (shown.size() == visits.size())
                break;
            QTest::qWait(100);
        } while (!deadline.hasExpired());
        QCOMPARE(shown.size(), int(visits.size()));
        for (const QString &name : std::as_const(shown))
            QVERIFY2(!name.startsWith(gonePlate), qPrintable(name));

        QVERIFY(_program->await(tabbed({QStringLiteral("click"), QStringLiteral("findCarButton")}), QStringLiteral("ok")));
        nodes = _treeWith(QStringLiteral("heading"), QStringLiteral("Find a car"));
        problems = _missing(nodes, {
                                       {QStringLiteral("dialog"), QStringLiteral("Find a car")},
                                       {QStringLiteral("text"), QStringLiteral("Plate, phone or name")},
                                       {QStringLiteral("push button"), QStringLiteral("Search")},
                                   });
        for (const Node &node : nodes)
            if (node.role == u"scroll bar" && node.focusable)
                problems.append(QStringLiteral("focus stop: ") + describe(node));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        _server.clear();
    }

    void cleanupTestCase()
    {
        _program.reset();
        _server.stop();
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Wrenhaven"));
    QCoreApplication::setApplicationName(QStringLiteral("Wrenhaven"));
    ScreenReaderTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "screen_reader_test.moc"
