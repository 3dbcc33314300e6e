/*
 * Checks the app's window-free decisions by calling static functions and comparing what they
 * return: which servers allow test input, what a failure says, who is signed in, and how sign-in
 * input and answers are read. A slot ending in _data fills a table, and QTest then runs the slot
 * of the same name once per row. Within a row, QFETCH takes each column by name, so the name and
 * type there must match addColumn. The slots keep no state between them and can run in any order.
 */
#include "app/session.h"
#include "app/test_drive.h"
#include "core/network/api_error.h"
#include "features/auth/sign_in.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

// Table columns carry their values through Qt's meta-type system, so a type that addColumn and
// QFETCH use has to be known to it. The second line needs the full definition of Session.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<Session>)

// The decisions of the app frame and the sign-in that need no window.
class AppLogicTest : public QObject
{
    Q_OBJECT

private slots:
    // The test input obeys only while the server is on this computer.
    void testInputOnlyForALoopbackServer_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("obeyed");
        QTest::newRow("IPv4 loopback") << "http://127.0.0.1:8000" << true;
        QTest::newRow("anywhere in 127/8") << "http://127.4.5.6" << true;
        QTest::newRow("IPv6 loopback") << "http://[::1]:8443" << true;
        QTest::newRow("localhost") << "https://localhost" << true;
        QTest::newRow("a garage") << "https://garage.example.com" << false;
        QTest::newRow("loopback-looking name") << "http://127.0.0.1.garage.example.com" << false;
        QTest::newRow("localhost as a subdomain") << "http://localhost.example.com" << false;
        QTest::newRow("LAN") << "http://192.168.1.20:8000" << false;
        QTest::newRow("any address") << "http://0.0.0.0:8000" << false;
        QTest::newRow("nothing") << "" << false;
    }
    void testInputOnlyForALoopbackServer()
    {
        QFETCH(QString, url);
        QFETCH(bool, obeyed);
        QCOMPARE(TestDrive::isLoopbackServer(url), obeyed);
    }

    // A failure that says the server was not found names the address tried; one where
    // the server answered is its message alone.
    void failureTextNamesTheAddressWhenNothingWasFound()
    {
        // A mistyped address with two schemes. It has to come back exactly as typed, because
        // seeing the slip is what helps the user; parsing or tidying it first would hide it.
        const QString address = QStringLiteral("https://htps://garage.test");
        const QString tried = QStringLiteral("\nAddress tried: https://htps://garage.test");
        QCOMPARE(SignIn::failureText(ApiOffline(QStringLiteral("No connection")), address),
                 QStringLiteral("No connection") + tried);
        // A refusal counts as "not found" only with status 404: the same class with 417 below, or
        // with no status at all, yields the message alone.
        QCOMPARE(SignIn::failureText(ApiRefused(QStringLiteral("There is nothing at this address."), 404), address),
                 QStringLiteral("There is nothing at this address.") + tried);
        QCOMPARE(SignIn::failureText(ApiRefused(QStringLiteral("Incorrect email or password."), 417), address),
                 QStringLiteral("Incorrect email or password."));
        QCOMPARE(SignIn::failureText(ApiRefused(QStringLiteral("The server certificate was not accepted")), address),
                 QStringLiteral("The server certificate was not accepted"));
        QCOMPARE(SignIn::failureText(ApiUnauthenticated(QStringLiteral("This device has been signed out.")), address),
                 QStringLiteral("This device has been signed out."));
        // A "%1" in the message is text, not a place for the address.
        QCOMPARE(SignIn::failureText(ApiOffline(QStringLiteral("50%1 lost")), QStringLiteral("https://a")),
                 QStringLiteral("50%1 lost\nAddress tried: https://a"));
    }

    // The rows cover the three ways stored values can combine: everything there, the name missing,
    // and the user missing.
    void sessionComesFromTheStoredUser_data()
    {
        QTest::addColumn<std::optional<QString>>("user");
        QTest::addColumn<std::optional<QString>>("fullName");
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<std::optional<Session>>("session");

        const QString user = QStringLiteral("tom@garage.test");
        QTest::newRow("full") << std::optional(user) << std::optional(QStringLiteral("Tom Becker"))
                              << QStringList{QStringLiteral("Technician")}
                              << std::optional(Session(QStringLiteral("Tom Becker"), {QStringLiteral("Technician")}));
        // Without a full name the user's own id takes its place, so the session still has
        // something to display.
        QTest::newRow("no full name") << std::optional(user) << std::optional<QString>() << QStringList{}
                                      << std::optional(Session(user, {}));
        // The user decides whether there is a session at all: a stored name and roles without a
        // user give an empty optional, not a half-filled Session.
        QTest::newRow("no user") << std::optional<QString>() << std::optional(QStringLiteral("Tom Becker"))
                                 << QStringList{QStringLiteral("Technician")} << std::optional<Session>();
    }

    void sessionComesFromTheStoredUser()
    {
        QFETCH(std::optional<QString>, user);
        QFETCH(std::optional<QString>, fullName);
        QFETCH(QStringList, roles);
        QFETCH(std::optional<Session>, session);
        // Comparing the optionals covers both outcomes at once: two empty ones are equal, and two
        // filled ones are equal when their sessions are.
        QCOMPARE(Session::derive(user, fullName, roles), session);
    }

    // Roles are matched as whole strings. "Drivers" and "Drive" guard against a substring or
    // prefix match in either direction, and "driver" against ignoring case.
    void hasAnyComparesWholeNamesWithCase_data()
    {
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<QStringList>("wanted");
        QTest::addColumn<bool>("result");

        const QStringList driver{QStringLiteral("Driver")};
        QTest::newRow("equal") << QStringList{QStringLiteral("Storeman"), QStringLiteral("Driver")} << driver << true;
        QTest::newRow("other case") << QStringList{QStringLiteral("driver")} << driver << false;
        QTest::newRow("longer") << QStringList{QStringLiteral("Drivers")} << driver << false;
        QTest::newRow("shorter") << QStringList{QStringLiteral("Drive")} << driver << false;
        // Wanting none of the roles gives false, even for someone who has roles: there is no
        // wanted name that could match.
        QTest::newRow("empty list") << driver << QStringList{} << false;
        QTest::newRow("no roles") << QStringList{} << driver << false;
    }

    void hasAnyComparesWholeNamesWithCase()
    {
        QFETCH(QStringList, roles);
        QFETCH(QStringList, wanted);
        QFETCH(bool, result);
        QCOMPARE(Session(QStringLiteral("Someone"), roles).hasAny(wanted), result);
    }

    // An empty string in the problems column means the field is accepted. The three entries stand
    // in the order email, password, device name.
    void formChecks_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QStringList>("problems");

        QTest::newRow("all given") << "a@b.c" << "pw" << "Bay 3 tablet" << QStringList{"", "", ""};
        // Email and device name are judged after trimming, so blanks alone count as missing. The
        // password here is really empty; a single blank, as in the next row, is a valid one.
        QTest::newRow("blanks only") << "  \t" << "" << "   "
                                     << QStringList{"Enter your email", "Enter your password", "Give the device a name"};
        QTest::newRow("one-blank password") << "a@b.c" << " " << "x" << QStringList{"", "", ""};
    }

    void formChecks()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, device);
        QFETCH(QStringList, problems);
        // The outer parentheses are needed: the preprocessor does not treat braces as grouping, so
        // the commas in the list would otherwise split it into several macro arguments.
        QCOMPARE((QStringList{SignIn::emailProblem(email), SignIn::passwordProblem(password),
                              SignIn::deviceNameProblem(device)}),
                 problems);
    }

    // Blanks around the email and the device name are dropped, but " pw " keeps both of its own,
    // since a blank can be part of a password.
    void loginArgumentsTrimAllButThePassword()
    {
        // The build number after the plus sign is cut before the version is passed on: "1.4.0+27"
        // becomes "1.4.0".
        const QJsonObject args = SignIn::loginArguments(QStringLiteral("  tom@garage.test "), QStringLiteral(" pw "),
                                                        QStringLiteral(" Bay 3 "), QStringLiteral("Linux"),
                                                        SignIn::versionWithoutBuild(QStringLiteral("1.4.0+27")));
        QCOMPARE(args, (QJsonObject{{"usr", "tom@garage.test"},
                                    {"pwd", " pw "},
                                    {"device_name", "Bay 3"},
                                    {"platform", "Linux"},
                                    {"app_version", "1.4.0"}}));
        // An empty version stays empty.
        QCOMPARE(SignIn::versionWithoutBuild(QString()), QString());
        // Without a host name the platform's name is suggested in lower case, "Windows" giving
        // "windows". A host name that exists is kept as it is, capitals included.
        QCOMPARE(SignIn::suggestedDeviceName(QString(), QStringLiteral("Windows")), QStringLiteral("windows"));
        QCOMPARE(SignIn::suggestedDeviceName(QStringLiteral("BAY-3"), QStringLiteral("Windows")), QStringLiteral("BAY-3"));
    }

    // These answers are all acceptable. They show which parts may be missing and what then fills
    // the gap.
    void identityFromTheAnswer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("fullName");
        QTest::addColumn<QStringList>("roles");

        QTest::newRow("complete") << QByteArray(R"({"token":"t","user":"u","full_name":"Dan Okafor","roles":["Driver"],"device":"D"})")
                                  << "Dan Okafor" << QStringList{"Driver"};
        QTest::newRow("no full name") << QByteArray(R"({"token":"t","user":"u","roles":[],"device":"D"})") << "u"
                                      << QStringList{};
        // An explicit null is treated like a missing key: the full name falls back to the user and
        // the roles to an empty list.
        QTest::newRow("null full name and roles") << QByteArray(R"({"token":"t","user":"u","full_name":null,"roles":null,"device":"D"})")
                                                  << "u" << QStringList{};
        // Entries that are not strings are turned into text instead of being refused, so 7 becomes
        // "7" and true becomes "true", in the order given.
        QTest::newRow("roles as text") << QByteArray(R"({"token":"t","user":"u","roles":[7,"Driver",true],"device":"D"})")
                                       << "u" << QStringList{"7", "Driver", "true"};
        QTest::newRow("no roles") << QByteArray(R"({"token":"t","user":"u","device":"D"})") << "u" << QStringList{};
    }

    void identityFromTheAnswer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, fullName);
        QFETCH(QStringList, roles);
        const QJsonValue value = QJsonDocument::fromJson(answer).object();
        // Token and identity are read by separate calls on the same value, so each can be checked
        // on its own.
        QCOMPARE(SignIn::tokenOf(value), QStringLiteral("t"));
        const SignIn::Identity identity = SignIn::identityOf(value);
        QCOMPARE(identity.user, QStringLiteral("u"));
        QCOMPARE(identity.fullName, fullName);
        QCOMPARE(identity.roles, roles);
        QCOMPARE(identity.device, QStringLiteral("D"));
    }

    // Two flags per row, because the two readers fail independently: a missing token leaves the
    // identity readable, and a missing user or device leaves the token readable.
    void answersOfTheWrongShapeAreRefused_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("tokenReadable");
        QTest::addColumn<bool>("identityReadable");

        QTest::newRow("not an object") << QByteArray(R"(["t"])") << false << false;
        QTest::newRow("no token") << QByteArray(R"({"user":"u","device":"D"})") << false << true;
        QTest::newRow("numeric token") << QByteArray(R"({"token":5,"user":"u","device":"D"})") << false << true;
        QTest::newRow("no user") << QByteArray(R"({"token":"t","device":"D"})") << true << false;
        QTest::newRow("no device") << QByteArray(R"({"token":"t","user":"u"})") << true << false;
        // Null is accepted as a full name, but a number is not: a value of the wrong type is
        // refused, not converted.
        QTest::newRow("full name a number") << QByteArray(R"({"token":"t","user":"u","full_name":3,"device":"D"})") << true << false;
        // The list itself must be an array. Only the entries inside it are converted to text.
        QTest::newRow("roles as text") << QByteArray(R"({"token":"t","user":"u","roles":"Driver","device":"D"})") << true << false;
    }

    void answersOfTheWrongShapeAreRefused()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, tokenReadable);
        QFETCH(bool, identityReadable);
        const QJsonDocument document = QJsonDocument::fromJson(answer);
        // Calling object() on an array document would give an empty object, and the "not an
        // object" row would then test missing keys instead. Passing the array on keeps its shape.
        const QJsonValue value = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        if (tokenReadable)
            QCOMPARE(SignIn::tokenOf(value), QStringLiteral("t"));
        else
            QVERIFY_THROWS_EXCEPTION(SignIn::BadAnswer, (void)SignIn::tokenOf(value));
        // The cast to void drops the result on purpose: only the exception matters, and its type
        // has to be BadAnswer.
        if (identityReadable)
            QCOMPARE(SignIn::identityOf(value).user, QStringLiteral("u"));
        else
            QVERIFY_THROWS_EXCEPTION(SignIn::BadAnswer, (void)SignIn::identityOf(value));
    }
};

QTEST_GUILESS_MAIN(AppLogicTest)
#include "app_logic_test.moc"
