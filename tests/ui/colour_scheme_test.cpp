/*
 * Checks how a ColourScheme turns outside values into Dark, Light or Unknown, and how it follows a
 * settings portal over D-Bus. The conversions are compared value by value; for the rest, a fake
 * portal in the same process takes the real service name on the session bus, answers or withholds
 * the answer, and sends change signals. Each of those tests publishes the fake before asking, and
 * checks preference() and the number of preferenceChanged signals while the event loop runs. The
 * test process needs a session bus on which that name is free.
 */
#include "shared/theme/colour_scheme.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
// Has to match the name in Q_CLASSINFO below: calls reach the slots under that one, and change()
// sends its signal under this one.
const QString interface = QStringLiteral("org.freedesktop.portal.Settings");

// A settings portal of today (ReadOne), of before version 2 (Read only), or one that
// takes the question and never answers.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    enum Kind { Current, Old, Silent };

    FakePortal(Kind kind, uint scheme)
        : _kind(kind)
        , _scheme(scheme)
    {
    }

    // Publishes the portal on its own connection to the session bus.
    bool publish()
    {
        // A named connection makes the portal a separate client of the bus instead of sharing the
        // default sessionBus() connection.
        _bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal")));
        // The object is registered before the name, so whoever sees the service appear also finds
        // the object there. After a failure _bus stays set, and unpublish() still cleans up.
        return _bus->isConnected() && _bus->registerObject(path, this, QDBusConnection::ExportAllSlots)
               && _bus->registerService(service);
    }

    void unpublish()
    {
        // The destructor comes here too, also for a portal that was never published, as in the "no
        // portal" row.
        if (!_bus)
            return;
        _bus->unregisterService(service);
        _bus->unregisterObject(path);
        // Our own reference goes first, because a connection stays open while a QDBusConnection
        // still refers to it. Dropping the name lets the next test's portal connect afresh under
        // it.
        _bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }

    ~FakePortal() override { unpublish(); }

    // What the desktop sends when the user switches.
    void change(const QString &ns, const QString &key, uint scheme)
    {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, QStringLiteral("SettingChanged"));
        // The value travels as a D-Bus variant; a bare uint would change the signal's signature.
        // _scheme stays as it was, so a later question still gets the value from the constructor.
        signal << ns << key << QVariant::fromValue(QDBusVariant(scheme));
        _bus->send(signal);
    }

    // Counts calls of ReadOne and Read together, including those refused or left unanswered.
    int questions = 0;

public slots:
    QDBusVariant ReadOne(const QString &ns, const QString &key, const QDBusMessage &message)
    {
        ++questions;
        if (_kind == Old) {
            // A delayed reply keeps Qt from sending the return value, so the error sent by hand is
            // the one answer the caller gets.
            message.setDelayedReply(true);
            _bus->send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                QStringLiteral("No such method")));
            return {};
        }
        return answer(ns, key, message, QVariant(_scheme));
    }

    QDBusVariant Read(const QString &ns, const QString &key, const QDBusMessage &message)
    {
        ++questions;
        // Read puts the value in one variant more.
        return answer(ns, key, message, QVariant::fromValue(QDBusVariant(_scheme)));
    }

private:
    QDBusVariant answer(const QString &ns, const QString &key, const QDBusMessage &message, const QVariant &value)
    {
        // The reply is announced as delayed and never sent, which leaves the caller to its own
        // timeout.
        if (_kind == Silent) {
            message.setDelayedReply(true);
            return {};
        }
        // Just one setting is known here; a question with another namespace or key gets NotFound.
        if (ns != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) {
            message.setDelayedReply(true);
            _bus->send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                QStringLiteral("Requested setting not found")));
            return {};
        }
        return QDBusVariant(value);
    }

    Kind _kind;
    uint _scheme;
    std::unique_ptr<QDBusConnection> _bus;
};

} // namespace

// The desktop's light or dark setting: the values the portal and the registry give,
// and the portal itself asked over a private session bus.
class ColourSchemeTest : public QObject
{
    Q_OBJECT

private slots:
    void portalValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("preference");

        QTest::newRow("1 prefers dark") << QVariant(1u) << int(ColourScheme::Dark);
        QTest::newRow("2 prefers light") << QVariant(2u) << int(ColourScheme::Light);
        QTest::newRow("0 says nothing") << QVariant(0u) << int(ColourScheme::Unknown);
        QTest::newRow("an unknown number") << QVariant(7u) << int(ColourScheme::Unknown);
        // The inner variant has to be unwrapped before the number is read: variant(variant(1)) is
        // dark, like a plain 1.
        QTest::newRow("Read's variant in a variant") << QVariant::fromValue(QDBusVariant(1u)) << int(ColourScheme::Dark);
        QTest::newRow("a signed number") << QVariant(2) << int(ColourScheme::Light);
        // QVariant could convert this text to 1, so the type has to be checked and not just the
        // converted value.
        QTest::newRow("a text") << QVariant(QStringLiteral("1")) << int(ColourScheme::Unknown);
        QTest::newRow("nothing") << QVariant() << int(ColourScheme::Unknown);
    }

    void portalValues()
    {
        QFETCH(QVariant, value);
        QFETCH(int, preference);
        QCOMPARE(int(ColourScheme::fromPortal(value)), preference);
    }

    void environmentAndRegistryValues()
    {
        QCOMPARE(ColourScheme::fromEnvironment("Dark"), ColourScheme::Dark);
        QCOMPARE(ColourScheme::fromEnvironment("light"), ColourScheme::Light);
        QCOMPARE(ColourScheme::fromEnvironment("System"), ColourScheme::Unknown);
        QCOMPARE(ColourScheme::fromEnvironment(""), ColourScheme::Unknown);

        // The sense is the reverse of a dark flag: 0 is dark and 1 is light. An absent value has
        // to be told from 0, as an empty QVariant converts to 0 and would pass for dark.
        QCOMPARE(ColourScheme::fromAppsUseLightTheme(0), ColourScheme::Dark);
        QCOMPARE(ColourScheme::fromAppsUseLightTheme(1), ColourScheme::Light);
        QCOMPARE(ColourScheme::fromAppsUseLightTheme(QVariant()), ColourScheme::Unknown);
    }

    void followsThePortal_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("ReadOne") << int(FakePortal::Current);
        QTest::newRow("Read only, before version 2") << int(FakePortal::Old);
    }

    // Asked without waiting; the answer comes, then the user switches to light.
    void followsThePortal()
    {
        QFETCH(int, kind);
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        FakePortal portal(FakePortal::Kind(kind), 1);
        QVERIFY(portal.publish());

        ColourScheme scheme(QByteArray{});
        QSignalSpy changed(&scheme, &ColourScheme::preferenceChanged);
        scheme.askPortal(2s);
        // Still Unknown straight after the call: the answer can't have been waited for inside
        // askPortal().
        QCOMPARE(scheme.preference(), ColourScheme::Unknown);
        QTRY_COMPARE(scheme.preference(), ColourScheme::Dark);
        QCOMPARE(changed.size(), 1);

        portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
        QTRY_COMPARE(scheme.preference(), ColourScheme::Light);
        // Other settings change too; they are not this one.
        portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 1);
        // Right key, wrong namespace, while the signal before has the right namespace and the
        // wrong key. Both carry 1, so taking either by mistake would turn the preference to Dark.
        portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 1);
        QTest::qWait(200);
        QCOMPARE(scheme.preference(), ColourScheme::Light);
        QCOMPARE(changed.size(), 2);
    }

    // No portal on the bus, or one that never answers: nothing changes and nothing is said.
    void withoutAnAnswerQtDecides_data()
    {
        QTest::addColumn<bool>("silentPortal");
        QTest::newRow("no portal") << false;
        QTest::newRow("a portal that never answers") << true;
    }

    void withoutAnAnswerQtDecides()
    {
        QFETCH(bool, silentPortal);
        FakePortal portal(FakePortal::Silent, 1);
        if (silentPortal)
            QVERIFY(portal.publish());
        // Set before the scheme exists, so a warning logged at any point from here on fails the
        // test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));

        ColourScheme scheme(QByteArray{});
        QSignalSpy changed(&scheme, &ColourScheme::preferenceChanged);
        scheme.askPortal(300ms);
        // Twice the timeout of 300 ms, so the checks run after the question has been given up.
        QTest::qWait(600);
        QCOMPARE(scheme.preference(), ColourScheme::Unknown);
        QCOMPARE(changed.size(), 0);
        // One question in all: a timeout, unlike UnknownMethod, doesn't lead on to Read.
        if (silentPortal)
            QCOMPARE(portal.questions, 1);
    }

    // A theme named when the program was started wins over the desktop's.
    void theEnvironmentComesFirst()
    {
        FakePortal portal(FakePortal::Current, 2);
        QVERIFY(portal.publish());

        ColourScheme scheme(QByteArray("Dark"));
        scheme.askPortal(2s);
        // The portal is asked even though the environment has decided. Waiting for the question
        // makes sure that a real answer of 2, light, competes with "Dark", and then a signal with
        // the same value.
        QTRY_COMPARE(portal.questions, 1);
        portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
        QTest::qWait(200);
        QCOMPARE(scheme.preference(), ColourScheme::Dark);
    }
};

// A QCoreApplication is enough: D-Bus and the QTRY checks need an event loop but no display.
QTEST_GUILESS_MAIN(ColourSchemeTest)
#include "colour_scheme_test.moc"
