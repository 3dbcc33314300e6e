// Drives the demo server binary over real HTTP on loopback.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "support/demo_server.h"
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// Accounts the server's demo data has to contain. Their roles are listed in signIn, and the part
// before the @ also gives the password.
const QString advisor = QStringLiteral("advisor@wrenhaven.demo");
const QString technician = QStringLiteral("tech@wrenhaven.demo");
const QString driver = QStringLiteral("driver@wrenhaven.demo");
const QString driver2 = QStringLiteral("driver2@wrenhaven.demo");
const QString storeman = QStringLiteral("stores@wrenhaven.demo");
const QString manager = QStringLiteral("manager@wrenhaven.demo");
const QString admin = QStringLiteral("admin@wrenhaven.demo");
const QString supervisor = QStringLiteral("supervisor@wrenhaven.demo");
const QString owner = QStringLiteral("owner@wrenhaven.demo");

// Names of the server's methods; _call puts them after /api/method/ to form the path.
const QString login = QStringLiteral("wrenhaven.mobile.login");
const QString signOut = QStringLiteral("wrenhaven.mobile.sign_out");
const QString queue = QStringLiteral("wrenhaven.garage_reception.arrival.queue");
const QString searchOp = QStringLiteral("wrenhaven.garage_reception.arrival.search");
const QString board = QStringLiteral("wrenhaven.api.job_board");
const QString myRuns = QStringLiteral("wrenhaven.garage_reception.movements.my_runs");
const QString startRun = QStringLiteral("wrenhaven.garage_reception.movements.start");
const QString completeRun = QStringLiteral("wrenhaven.garage_reception.movements.complete");
const QString failRun = QStringLiteral("wrenhaven.garage_reception.movements.fail");
const QString myJobs = QStringLiteral("wrenhaven.garage_core.technician.my_jobs");
const QString clockOp = QStringLiteral("wrenhaven.garage_core.technician.clock");
const QString addNote = QStringLiteral("wrenhaven.garage_core.technician.add_note");

QString passwordOf(const QString &email)
{
    return email.section(QLatin1Char('@'), 0, 0) + QStringLiteral("-demo");
}

// Text that is not JSON, or whose top level is not an object, gives an empty object. Lookups in it
// then find nothing, so a bad answer shows up as a failed comparison.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// What one HTTP exchange left behind. A default Reply, with status 0, also stands for a request
// that did not finish in time.
struct Reply {
    int status = 0; // 0: no HTTP answer
    QByteArray body;
    QByteArray contentType;
    QByteArray retryAfter;

    // A successful answer carries its result under "message". The value is undefined when the body
    // has no such member or is not a JSON object.
    [[nodiscard]] QJsonValue message() const { return QJsonDocument::fromJson(body).object().value(QStringLiteral("message")); }

    // The explanation a client shows: "_server_messages" unwrapped twice, or the text after
    // the first ": " of "exception".
    [[nodiscard]] QString explanation() const
    {
        const QJsonObject root = QJsonDocument::fromJson(body).object();
        const QString wrapped = root.value(QStringLiteral("_server_messages")).toString();
        // The member is a string holding a JSON array, and its items are strings that hold JSON
        // objects again, hence two rounds of parsing. Only the first item is read.
        if (!wrapped.isEmpty()) {
            const QJsonArray outer = QJsonDocument::fromJson(wrapped.toUtf8()).array();
            return object(outer.first().toString().toUtf8()).value(QStringLiteral("message")).toString();
        }
        // Takes everything after the first separator, so "X: no" gives "no" and "X: a: b" gives
        // "a: b". Without a separator the result is empty.
        const QString exception = root.value(QStringLiteral("exception")).toString();
        return exception.section(QStringLiteral(": "), 1);
    }
};

// Finds the object whose "name" is name anywhere in a JSON answer.
QJsonObject findNamed(const QJsonValue &value, const QString &name)
{
    // Searches depth first and tests an object before its members, so an outer match wins over one
    // nested inside it. The name looked for must not be empty: an object without a name reads as
    // an empty string and would match.
    if (value.isObject()) {
        const QJsonObject o = value.toObject();
        if (o.value(QStringLiteral("name")).toString() == name)
            return o;
        for (const QJsonValue &member : o) {
            if (const QJsonObject found = findNamed(member, name); !found.isEmpty())
                return found;
        }
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray()) {
            if (const QJsonObject found = findNamed(item, name); !found.isEmpty())
                return found;
        }
    }
    // Means not found. A real match holds at least its name, so callers can tell the two apart
    // with isEmpty.
    return {};
}

// Keeps the order and any duplicates, so comparing the result with a list also checks the order of
// the records. A value that is not an array gives an empty list.
QStringList namesOf(const QJsonValue &list)
{
    QStringList names;
    for (const QJsonValue &item : list.toArray())
        names << item.toObject().value(QStringLiteral("name")).toString();
    return names;
}

} // namespace

// Drives one server process through its HTTP interface and checks answers, stored data and the log
// of writes. The slots share that process, so init resets its data before each of them; tokens are
// kept in _tokens and live on across the resets. Most refusal tests work alike: take a _snapshot,
// send the request, compare status and explanation, then require an equal _snapshot.
class DemoServerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls this before each test function and again before each row of a table, so rows
    // cannot lean on what an earlier row wrote.
    void init();
    void cleanupTestCase();

    void signIn_data();
    void signIn();
    void listReads();
    void search_data();
    void search();
    void everyCarInTheQueueIsFound();
    void writesShowInTheNextRead_data();
    void writesShowInTheNextRead();
    void ruleBreakingWritesAreRefused_data();
    void ruleBreakingWritesAreRefused();
    void repeatedKeyActsOnce();
    void notesOnlyOnJobsWithOwnOperations_data();
    void notesOnlyOnJobsWithOwnOperations();
    void keyRules_data();
    void keyRules();
    void signOutRevokesOnlyThatDevice();
    void badInputIsRefusedAndChangesNothing_data();
    void badInputIsRefusedAndChangesNothing();
    void scriptedCalls();
    void rolesDecideWhoMayCall_data();
    void rolesDecideWhoMayCall();
    void failedSignInsAreSlowedDown();
    void dataFileIsPrivateWhateverTheUmask();
    void writeLogKeepsSignedInCallsWithinBounds();
    // Has to stay the last test slot. Qt Test runs slots in the order declared, and this one
    // leaves a server without the /test routes, so the reset in init would get a 404 and fail
    // whatever came after.
    void restartKeepsKeysAndHidesControls();

private:
    void _start(const QStringList &args);
    void _stop();
    // Sends arguments as a JSON object to a named method; use _send for bodies that are not valid
    // JSON objects.
    Reply _call(const QString &method, const QJsonObject &args, const QByteArray &token, const QByteArray &verb = "POST");
    Reply _send(const QString &path, const QByteArray &body, const QByteArray &token = {}, const QByteArray &verb = "POST",
                const QString &base = {});
    // Returns a remembered token, while _signIn makes a new device each time. Tests that sign out
    // or need two devices use _signIn, so that the shared token stays valid.
    QByteArray _tokenOf(const QString &email);
    QByteArray _signIn(const QString &email, const QString &deviceName = QStringLiteral("Bench tablet"));
    // Hands back the whole reply, which the tests of refused sign-ins need; _signIn keeps just the
    // token.
    Reply _login(const QString &email, const QString &password);
    QJsonObject _snapshot();
    QJsonArray _writes();

    DemoServer _demo;
    // Base address for requests, copied from _demo after each start.
    QString _url;
    QNetworkAccessManager _network;
    // One token per e-mail, shared by the tests. An entry has to be removed once its token is
    // revoked, or later tests would be refused with 401.
    QHash<QString, QByteArray> _tokens;
};

void DemoServerTest::_start(const QStringList &args)
{
    // The address is read after the start has succeeded, and read again on a restart, because
    // requests are built from _url and not from _demo.
    QVERIFY(_demo.start(args));
    _url = _demo.url();
}

void DemoServerTest::_stop()
{
    _demo.stop();
}

void DemoServerTest::initTestCase()
{
    // The second flag opens the /test routes that init, _writes and the scripted calls depend on.
    // A server started without it answers them with 404, as the restart test shows.
    _start({QStringLiteral("--reset"), QStringLiteral("--test-controls")});
}

void DemoServerTest::init()
{
    // Each case starts from the seeded day; devices stay signed in across the reset.
    QCOMPARE(_send(QStringLiteral("/test/reset"), "{}").status, 200);
}

void DemoServerTest::cleanupTestCase()
{
    // Stops whichever process was started last; after the restart test that is the second one.
    _stop();
}

// Turns Qt's asynchronous request into a blocking one by running a local event loop until the
// reply has finished or 20 seconds have passed. Answers with an error status are returned like the
// others, with their body, because tests read the explanation from it.
Reply DemoServerTest::_send(const QString &path, const QByteArray &body, const QByteArray &token, const QByteArray &verb,
                            const QString &base)
{
    // An empty base means the shared server.
    QNetworkRequest request(QUrl((base.isEmpty() ? _url : base) + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Without a token the header is left out altogether, which is how tests play a device that is
    // not signed in.
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Wrenhaven " + token);
    // Takes the verb as text, so one path serves POST and GET. The pointer owns the reply and
    // deletes it on return, also after a timeout.
    std::unique_ptr<QNetworkReply> reply(_network.sendCustomRequest(request, verb, body));
    QEventLoop loop;
    connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop is given as the receiver, so a timer still pending when the function returns is
    // dropped together with it.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    // The loop ended through the timer. The default Reply has status 0, which no expected HTTP
    // status equals, so a hanging server fails the comparison.
    if (!reply->isFinished())
        return {};
    // The status attribute is missing when no HTTP answer came, and toInt then gives 0 as well.
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
            reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->rawHeader("Retry-After")};
}

Reply DemoServerTest::_call(const QString &method, const QJsonObject &args, const QByteArray &token, const QByteArray &verb)
{
    // Empty arguments become "{}", so the body is a JSON object even for methods that take
    // nothing.
    return _send(QStringLiteral("/api/method/") + method, QJsonDocument(args).toJson(QJsonDocument::Compact), token, verb);
}

QByteArray DemoServerTest::_signIn(const QString &email, const QString &deviceName)
{
    // Signs in with the password derived from the e-mail, and sends the platform and version a
    // client would.
    const Reply reply = _call(login,
                              {{QStringLiteral("usr"), email},
                               {QStringLiteral("pwd"), passwordOf(email)},
                               {QStringLiteral("device_name"), deviceName},
                               {QStringLiteral("platform"), QStringLiteral("Windows")},
                               {QStringLiteral("app_version"), QStringLiteral("0.1.0")}},
                              {});
    // A refused sign-in has no token, so the result is then empty and requests made with it go out
    // without the header.
    return reply.message().toObject().value(QStringLiteral("token")).toString().toLatin1();
}

Reply DemoServerTest::_login(const QString &email, const QString &password)
{
    // Sends neither platform nor version; a sign-in succeeds without them, as the 200s in
    // failedSignInsAreSlowedDown expect.
    return _call(login, {{QStringLiteral("usr"), email}, {QStringLiteral("pwd"), password}, {QStringLiteral("device_name"), QStringLiteral("Van")}},
                 {});
}

QByteArray DemoServerTest::_tokenOf(const QString &email)
{
    // Signs in at first use only. Besides saving requests, this keeps the number of devices per
    // user small.
    if (!_tokens.contains(email))
        _tokens.insert(email, _signIn(email));
    return _tokens.value(email);
}

// Everything the writes can touch, as the users themselves read it.
QJsonObject DemoServerTest::_snapshot()
{
    // Reads both drivers' runs, one technician's jobs and the job board. Two snapshots are
    // compared as whole JSON values, so a change to any field in these lists shows. Notes on jobs
    // outside the technician's list are not covered; the test about them reads the second
    // technician's list as well.
    return {{QStringLiteral("runs"), _call(myRuns, {}, _tokenOf(driver)).message()},
            {QStringLiteral("runs2"), _call(myRuns, {}, _tokenOf(driver2)).message()},
            {QStringLiteral("jobs"), _call(myJobs, {}, _tokenOf(technician)).message()},
            {QStringLiteral("board"), _call(board, {}, _tokenOf(advisor)).message()}};
}

QJsonArray DemoServerTest::_writes()
{
    // The writes come oldest first, so last() is the one just made. A missing log gives an empty
    // array.
    return object(_send(QStringLiteral("/test/writes"), {}, {}, "GET").body).value(QStringLiteral("writes")).toArray();
}

void DemoServerTest::signIn_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("deviceName");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("explanation");

    // The empty e-mail and password stand for all the demo accounts: signIn replaces them with its
    // own list and derives each password.
    QTest::newRow("every demo user") << QString() << QString() << QStringLiteral("Front desk") << 200 << QString();
    // Blanks around an e-mail and its capitals do not matter, and the answer names the user in the
    // trimmed, lower-case form.
    QTest::newRow("e-mail typed with capitals and blanks") << QStringLiteral("  Driver@Wrenhaven.DEMO ")
                                                           << QStringLiteral("driver-demo") << QStringLiteral("Van")
                                                           << 200 << QString();
    QTest::newRow("wrong password") << driver << QStringLiteral("driver-dem0") << QStringLiteral("Van") << 401
                                    << QStringLiteral("Incorrect email or password.");
    // A password is compared as typed: the blank that is forgiven around an e-mail makes a
    // password wrong.
    QTest::newRow("password with a trailing blank") << driver << QStringLiteral("driver-demo ") << QStringLiteral("Van")
                                                    << 401 << QStringLiteral("Incorrect email or password.");
    // Worded exactly like a wrong password, so the answer does not tell whether an account exists.
    QTest::newRow("unknown e-mail") << QStringLiteral("nobody@wrenhaven.demo") << QStringLiteral("driver-demo")
                                    << QStringLiteral("Van") << 401 << QStringLiteral("Incorrect email or password.");
    // The credentials are right, so the name made of blanks is the only reason, and it gets 417
    // where wrong credentials get 401.
    QTest::newRow("blank device name") << driver << QStringLiteral("driver-demo") << QStringLiteral("   ") << 417
                                       << QStringLiteral("Give the device a name.");
}

void DemoServerTest::signIn()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, deviceName);
    QFETCH(int, status);
    QFETCH(QString, explanation);

    // Pairs of user and expected role. A row that gives its own e-mail has an empty role, which
    // skips the role check further down.
    const QList<std::pair<QString, QString>> users = email.isEmpty()
        ? QList<std::pair<QString, QString>>{{QStringLiteral("advisor@wrenhaven.demo"), QStringLiteral("Service Advisor")},
                                             {QStringLiteral("tech@wrenhaven.demo"), QStringLiteral("Technician")},
                                             {QStringLiteral("driver@wrenhaven.demo"), QStringLiteral("Driver")},
                                             {QStringLiteral("stores@wrenhaven.demo"), QStringLiteral("Storeman")},
                                             {QStringLiteral("manager@wrenhaven.demo"), QStringLiteral("Branch Manager")},
                                             {QStringLiteral("admin@wrenhaven.demo"), QStringLiteral("System Manager")},
                                             {supervisor, QStringLiteral("Workshop Supervisor")},
                                             {owner, QStringLiteral("Garage Owner")}}
        : QList<std::pair<QString, QString>>{{email, QString()}};

    // Gathers the tokens of this row, to see that no two accounts are given the same one.
    QSet<QString> tokens;
    for (const auto &[user, role] : users) {
        const Reply reply = _call(login,
                                  {{QStringLiteral("usr"), user},
                                   {QStringLiteral("pwd"), password.isEmpty() ? passwordOf(user) : password},
                                   {QStringLiteral("device_name"), deviceName},
                                   {QStringLiteral("platform"), QStringLiteral("Windows")},
                                   {QStringLiteral("app_version"), QStringLiteral("0.1.0")}},
                                  {});
        QCOMPARE(reply.status, status);
        if (status != 200) {
            QCOMPARE(reply.explanation(), explanation);
            // Looks for the word anywhere in the raw body, so neither a token nor an empty field
            // of that name may come with a refusal.
            QVERIFY(!reply.body.contains("token"));
            continue;
        }
        const QJsonObject answer = reply.message().toObject();
        const QString token = answer.value(QStringLiteral("token")).toString();
        // 64 lower-case hexadecimal digits, the text form of 32 bytes.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(token).hasMatch(), qPrintable(token));
        QVERIFY(!tokens.contains(token));
        tokens.insert(token);
        QCOMPARE(answer.value(QStringLiteral("user")).toString(), user.trimmed().toLower());
        QVERIFY(!answer.value(QStringLiteral("full_name")).toString().isEmpty());
        QVERIFY(!answer.value(QStringLiteral("device")).toString().isEmpty());
        if (!role.isEmpty())
            QCOMPARE(answer.value(QStringLiteral("roles")).toArray(), QJsonArray{role});
        // The token works at once, for a list the role may read.
        const QString firstRole = answer.value(QStringLiteral("roles")).toArray().first().toString();
        // Picks a list the role can read: technicians read jobs, drivers read runs, and the
        // remaining demo roles fall back to the board.
        const QHash<QString, QString> readOfRole{{QStringLiteral("Technician"), myJobs}, {QStringLiteral("Driver"), myRuns}};
        QCOMPARE(_call(readOfRole.value(firstRole, board), {}, token.toLatin1()).status, 200);
    }
}

void DemoServerTest::listReads()
{
    // Taken before the request. The arrivals were seeded by the reset before that, so none may lie
    // after this moment.
    const QDateTime now = QDateTime::currentDateTime();
    const QJsonArray visits = _call(queue, {}, _tokenOf(advisor)).message().toArray();
    // Guards the loop below, which would pass without checking anything on an empty queue.
    QVERIFY(visits.size() >= 4);
    int waitedLong = 0;
    int overAnHour = 0;
    int unrecorded = 0;
    for (qsizetype i = 0; i < visits.size(); ++i) {
        const QJsonObject visit = visits[i].toObject();
        // Positions count from 1 and follow the order of the answer, while the index starts at 0.
        QCOMPARE(visit.value(QStringLiteral("queue_position")).toInt(), i + 1);
        QVERIFY(visit.contains(QStringLiteral("source")));
        // A visit may have no recorded arrival. It is counted and left out of the time checks, and
        // the demo data has to hold exactly one.
        if (visit.value(QStringLiteral("arrived_at")).isNull()) {
            ++unrecorded;
            continue;
        }
        const QDateTime arrived = QDateTime::fromString(visit.value(QStringLiteral("arrived_at")).toString(), Qt::ISODate);
        QVERIFY(arrived.isValid());
        QVERIFY(arrived <= now && arrived.secsTo(now) <= 3 * 3600);
        // A comparison adds 0 or 1. A visit of 3600 seconds or more counts in both sums, since it
        // has also passed the 20 minutes.
        waitedLong += arrived.secsTo(now) >= 20 * 60;
        overAnHour += arrived.secsTo(now) >= 3600;
    }
    QVERIFY(waitedLong > 0 && waitedLong < visits.size());
    QVERIFY(overAnHour > 0);
    QCOMPARE(unrecorded, 1);

    QSet<QString> statuses;
    for (const QJsonValue &job : _call(board, {}, _tokenOf(advisor)).message().toArray())
        statuses.insert(job.toObject().value(QStringLiteral("status")).toString());
    // Comparing sets requires both that each of these statuses occurs at least once and that no
    // other status does.
    QCOMPARE(statuses, (QSet<QString>{QStringLiteral("Queued"), QStringLiteral("In Progress"), QStringLiteral("Awaiting Approval"),
                                      QStringLiteral("Awaiting Parts"), QStringLiteral("Ready"),
                                      QStringLiteral("Quality Check")}));

    // Each driver reads only their own runs; between them every run is Scheduled or On the Way.
    const QJsonArray runs = _call(myRuns, {}, _tokenOf(driver)).message().toArray();
    const QJsonArray otherRuns = _call(myRuns, {}, _tokenOf(driver2)).message().toArray();
    QVERIFY(!runs.isEmpty() && !otherRuns.isEmpty());
    for (const QString &name : namesOf(otherRuns))
        QVERIFY(!namesOf(runs).contains(name));
    QSet<QString> runStates;
    for (const QJsonValue &run : runs) {
        runStates.insert(run.toObject().value(QStringLiteral("status")).toString());
        QVERIFY(!run.toObject().value(QStringLiteral("address")).toString().isEmpty());
        QVERIFY(QDateTime::fromString(run.toObject().value(QStringLiteral("scheduled_from")).toString(), Qt::ISODate).isValid());
    }
    QCOMPARE(runStates, (QSet<QString>{QStringLiteral("Scheduled"), QStringLiteral("On the Way")}));
    // An advisor may call this method but has no runs of their own, so the answer is an empty list
    // and not a refusal.
    QCOMPARE(_call(myRuns, {}, _tokenOf(advisor)).message().toArray().size(), 0);

    // Technician jobs: every job has one of the caller's operations, and holds the others' too.
    const QJsonArray jobs = _call(myJobs, {}, _tokenOf(technician)).message().toObject().value(QStringLiteral("jobs")).toArray();
    QVERIFY(!jobs.isEmpty());
    bool comeback = false, othersShown = false, unapproved = false, completed = false, running = false;
    for (const QJsonValue &job : jobs) {
        bool anyMine = false;
        // The flag is the number 1, not a JSON true. A value of another type compares unequal, so
        // a change of type would be noticed here.
        comeback |= job.toObject().value(QStringLiteral("is_comeback")) == QJsonValue(1);
        for (const QJsonValue &value : job.toObject().value(QStringLiteral("operations")).toArray()) {
            const QJsonObject operation = value.toObject();
            // Checked first because toBool gives false for a value of another type, which would
            // pass for somebody else's operation.
            QVERIFY(operation.value(QStringLiteral("mine")).isBool());
            const bool mine = operation.value(QStringLiteral("mine")).toBool();
            anyMine |= mine;
            othersShown |= !mine;
            // Counts only the caller's own operations, as the two flags below do; a colleague's
            // unapproved operation does not satisfy it.
            unapproved |= mine && operation.value(QStringLiteral("is_approved")) == QJsonValue(0);
            completed |= mine && operation.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("Completed"));
            running |= mine && !operation.value(QStringLiteral("running_since")).isNull();
        }
        // A job without an operation of the caller does not belong in this list.
        QVERIFY(anyMine);
    }
    // Each flag stands for a situation the seeded day has to contain. A false one means that the
    // demo data has lost it, even if each single job is well formed.
    QVERIFY(comeback && othersShown && unapproved && completed && running);
}

void DemoServerTest::search_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("plate without its space, lower case") << QStringLiteral("kp19xzt") << QStringList{QStringLiteral("VEH-0001")};
    // Here the query holds a space inside a partial plate; together with the row above, a plate is
    // found with its space or without.
    QTest::newRow("part of a plate with its space") << QStringLiteral("MA70 T") << QStringList{QStringLiteral("VEH-0005")};
    QTest::newRow("phone without spaces") << QStringLiteral("07700900456") << QStringList{QStringLiteral("VEH-0002")};
    // The blanks around the query are ignored, and both cars come back in this order.
    QTest::newRow("customer with two cars") << QStringLiteral(" collins ")
                                            << QStringList{QStringLiteral("VEH-0001"), QStringLiteral("VEH-0014")};
    // In an SQL LIKE pattern a percent sign matches anything, so passing the text on as a pattern
    // would return every car. Two of them are needed because a one-character search is refused for
    // its length.
    QTest::newRow("wildcards are plain characters") << QStringLiteral("%%") << QStringList{};
    QTest::newRow("no match") << QStringLiteral("ZZ99 ZZZ") << QStringList{};
}

// A receptionist looks up the car of a visit by the plate on its tile.
void DemoServerTest::everyCarInTheQueueIsFound()
{
    const QJsonArray visits = _call(queue, {}, _tokenOf(advisor)).message().toArray();
    int plates = 0;
    for (const QJsonValue &visit : visits) {
        const QJsonValue plate = visit.toObject().value(QStringLiteral("plate_number"));
        // A visit without a plate has nothing to search for.
        if (!plate.isString())
            continue;
        ++plates;
        const Reply reply = _call(searchOp, {{QStringLiteral("query"), plate}}, _tokenOf(advisor));
        QCOMPARE(reply.status, 200);
        bool found = false;
        // Other hits are allowed beside the right one, since a search may match several cars.
        for (const QJsonValue &hit : reply.message().toArray())
            found = found || hit.toObject().value(QStringLiteral("plate_number")) == plate;
        QVERIFY2(found, qPrintable(plate.toString()));
    }
    // Keeps the test from passing on a queue with few plates or none, where the loop would prove
    // little.
    QVERIFY(plates >= 6);
}

void DemoServerTest::search()
{
    QFETCH(QString, query);
    QFETCH(QStringList, names);

    const Reply reply = _call(searchOp, {{QStringLiteral("query"), query}},
                              _tokenOf(advisor));
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.message().isArray());
    // Compares lists, so a missing hit, an extra one and a different order all fail.
    QCOMPARE(namesOf(reply.message()), names);
    for (const QJsonValue &hit : reply.message().toArray()) {
        for (const char *key : {"plate_number", "customer_name", "make", "model"})
            QVERIFY(hit.toObject().contains(QLatin1String(key)));
    }
}

void DemoServerTest::writesShowInTheNextRead_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QJsonObject>("expected"); // fields of the record after the write; "<set>" means not null

    const auto movement = [](const char *name) { return QJsonObject{{QStringLiteral("movement"), QLatin1String(name)}}; };
    QJsonObject complete = movement("MOV-0002");
    complete.insert(QStringLiteral("data"), QJsonObject{{QStringLiteral("odometer_km"), 48210}});
    QJsonObject collect = movement("MOV-0003");
    // Zero is a valid reading. A server that treated it as missing would fail this row.
    collect.insert(QStringLiteral("data"), QJsonObject{{QStringLiteral("odometer_km"), 0}});
    QJsonObject fail = movement("MOV-0004");
    // The blanks and the line break around the reason are to be gone when the run is read back.
    fail.insert(QStringLiteral("reason"), QStringLiteral("  Nobody at the address\n"));
    const auto clockArgs = [](const char *job, const char *row, const char *action) {
        return QJsonObject{{QStringLiteral("job_card"), QLatin1String(job)},
                           {QStringLiteral("row_name"), QLatin1String(row)},
                           {QStringLiteral("action"), QLatin1String(action)}};
    };

    QTest::newRow("run started") << driver << startRun << movement("MOV-0001") << myRuns << QStringLiteral("MOV-0001")
                                 << QJsonObject{{QStringLiteral("status"), QStringLiteral("On the Way")}};
    // MOV-0002 is seeded as already on the way, so it can be completed without a start first.
    QTest::newRow("delivery completed") << driver << completeRun << complete << myRuns << QStringLiteral("MOV-0002")
                                        << QJsonObject{{QStringLiteral("status"), QStringLiteral("Delivered")},
                                                       {QStringLiteral("odometer_km"), 48210}};
    // The same method ends a pickup as Collected and a delivery as Delivered; the kind of run
    // decides, not the arguments.
    QTest::newRow("pickup completed") << driver << completeRun << collect << myRuns << QStringLiteral("MOV-0003")
                                      << QJsonObject{{QStringLiteral("status"), QStringLiteral("Collected")},
                                                     {QStringLiteral("odometer_km"), 0}};
    QTest::newRow("run failed") << driver << failRun << fail << myRuns << QStringLiteral("MOV-0004")
                                << QJsonObject{{QStringLiteral("status"), QStringLiteral("Failed")},
                                               {QStringLiteral("failure_reason"), QStringLiteral("Nobody at the address")}};
    // Starting the clock also moves the operation itself to In Progress.
    QTest::newRow("clock started") << technician << clockOp << clockArgs("JOB-0001", "JOB-0001-OP2", "start") << myJobs
                                   << QStringLiteral("JOB-0001-OP2")
                                   << QJsonObject{{QStringLiteral("running_since"), QStringLiteral("<set>")},
                                                  {QStringLiteral("status"), QStringLiteral("In Progress")}};
    // A paused clock has a null running_since, and its time is added to the minutes booked before.
    // The test compares those with a tolerance of two minutes, because the clock runs on until the
    // pause arrives.
    QTest::newRow("clock paused") << technician << clockOp << clockArgs("JOB-0001", "JOB-0001-OP1", "pause") << myJobs
                                  << QStringLiteral("JOB-0001-OP1")
                                  << QJsonObject{{QStringLiteral("running_since"), QJsonValue::Null},
                                                 {QStringLiteral("actual_minutes"), 65}};
    // The write names an operation but the record read back is the job: completing JOB-0005-OP1 is
    // what makes the car Ready.
    QTest::newRow("operation completed, car ready") << technician << clockOp << clockArgs("JOB-0005", "JOB-0005-OP1", "complete")
                                                    << myJobs << QStringLiteral("JOB-0005")
                                                    << QJsonObject{{QStringLiteral("status"), QStringLiteral("Ready")}};
    QTest::newRow("note kept on its job") << technician << addNote
                                          << QJsonObject{{QStringLiteral("job_card"), QStringLiteral("JOB-0003")},
                                                         {QStringLiteral("note"), QStringLiteral(" Clutch fluid low too ")}}
                                          << myJobs << QStringLiteral("JOB-0003")
                                          << QJsonObject{{QStringLiteral("notes"),
                                                          QJsonArray{QStringLiteral("Clutch fluid low too")}}};
}

void DemoServerTest::writesShowInTheNextRead()
{
    QFETCH(QString, user);
    QFETCH(QString, method);
    QFETCH(QJsonObject, args);
    QFETCH(QString, read);
    QFETCH(QString, record);
    QFETCH(QJsonObject, expected);

    // The tag differs from row to row, so each row writes under its own key, such as "key-run
    // started".
    args.insert(QStringLiteral("idempotency_key"), QStringLiteral("key-") + QString::fromLatin1(QTest::currentDataTag()));
    const Reply reply = _call(method, args, _tokenOf(user));
    QCOMPARE(reply.status, 200);

    // Reads back as the same user who wrote, through the list that user works from. The record may
    // be nested, as an operation is inside its job, hence the search by name.
    const QJsonObject after = findNamed(_call(read, {}, _tokenOf(user)).message(), record);
    QVERIFY2(!after.isEmpty(), qPrintable(record));
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QJsonValue actual = after.value(it.key());
        if (it.key() == QLatin1String("notes")) {
            // A kept note is an object with its text under "note", so the count and that text are
            // compared rather than the whole array.
            QCOMPARE(actual.toArray().size(), 1);
            QCOMPARE(actual.toArray().first().toObject().value(QStringLiteral("note")), it.value().toArray().first());
        } else if (it.key() == QLatin1String("actual_minutes")) {
            // 40 booked plus the 25 the seeded clock has been running.
            QVERIFY2(qAbs(actual.toDouble() - it.value().toDouble()) < 2, qPrintable(QString::number(actual.toDouble())));
        } else if (it.value() == QJsonValue(QStringLiteral("<set>"))) {
            // Both checks are needed: a field left out of the answer is undefined, which is not
            // the same as null.
            QVERIFY(!actual.isNull() && !actual.isUndefined());
        } else {
            QCOMPARE(actual, it.value());
        }
    }
    const QJsonArray writes = _writes();
    // Exactly one, since init emptied the log and neither sign-ins nor reads are entered in it.
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes[0].toObject().value(QStringLiteral("outcome")).toString(), QStringLiteral("acted"));
}

void DemoServerTest::ruleBreakingWritesAreRefused_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("explanation");

    // Adds the run's name to whatever other arguments a row gives. The extra object is taken by
    // value, so shared ones such as odometer stay unchanged.
    const auto run = [](const char *name, QJsonObject extra = {}) {
        extra.insert(QStringLiteral("movement"), QLatin1String(name));
        return extra;
    };
    const QJsonObject odometer{{QStringLiteral("data"), QJsonObject{{QStringLiteral("odometer_km"), 1000}}}};
    const auto clockArgs = [](const char *job, const char *row, const char *action) {
        return QJsonObject{{QStringLiteral("job_card"), QLatin1String(job)},
                           {QStringLiteral("row_name"), QLatin1String(row)},
                           {QStringLiteral("action"), QLatin1String(action)}};
    };

    QTest::newRow("start a run already on the way") << driver << startRun << run("MOV-0002")
                                                    << QStringLiteral("This run cannot be started: it is On the Way.");
    QTest::newRow("start another driver's run") << driver << startRun << run("MOV-0005")
                                                << QStringLiteral("This run is assigned to another driver.");
    QTest::newRow("start a run that does not exist") << driver << startRun << run("MOV-9999")
                                                     << QStringLiteral("There is no run MOV-9999.");
    // The reading is valid, so only the state of the run can be the reason.
    QTest::newRow("complete a run not yet started") << driver << completeRun << run("MOV-0001", odometer)
                                                    << QStringLiteral("Report this run as on the way before completing it.");
    // This run is on the way and could be completed, which leaves the reading as the reason. It is
    // a whole number, so it breaks a rule (417) and is not malformed input (400).
    QTest::newRow("negative odometer") << driver << completeRun
                                       << run("MOV-0002", {{QStringLiteral("data"), QJsonObject{{QStringLiteral("odometer_km"), -5}}}})
                                       << QStringLiteral("The odometer reading cannot be negative.");
    // A reason made of blanks and a line break counts as none.
    QTest::newRow("fail without a reason") << driver << failRun << run("MOV-0001", {{QStringLiteral("reason"), QStringLiteral(" \n ")}})
                                           << QStringLiteral("Say what happened, so the desk can rebook the run.");
    QTest::newRow("clock an unapproved operation") << technician << clockOp << clockArgs("JOB-0002", "JOB-0002-OP2", "start")
                                                   << QStringLiteral("The customer has not approved this operation yet.");
    QTest::newRow("clock another technician's operation") << technician << clockOp << clockArgs("JOB-0001", "JOB-0001-OP3", "start")
                                                          << QStringLiteral("This operation is assigned to another technician.");
    // The operation exists, but under JOB-0001. The server has to look it up within the named job
    // and not by its row name alone.
    QTest::newRow("clock an operation of another job") << technician << clockOp << clockArgs("JOB-0002", "JOB-0001-OP2", "start")
                                                       << QStringLiteral("There is no such operation on job JOB-0002.");
    QTest::newRow("start a running clock") << technician << clockOp << clockArgs("JOB-0001", "JOB-0001-OP1", "start")
                                           << QStringLiteral("The clock is already running on this operation.");
    // The counterpart of the row before the last: OP1 of this job is seeded with its clock
    // running, OP2 with it stopped.
    QTest::newRow("pause a stopped clock") << technician << clockOp << clockArgs("JOB-0001", "JOB-0001-OP2", "pause")
                                           << QStringLiteral("The clock is not running on this operation.");
    QTest::newRow("complete a completed operation") << technician << clockOp << clockArgs("JOB-0002", "JOB-0002-OP1", "complete")
                                                    << QStringLiteral("This operation is already completed.");
    QTest::newRow("blank note") << technician << addNote
                                << QJsonObject{{QStringLiteral("job_card"), QStringLiteral("JOB-0001")}, {QStringLiteral("note"), QStringLiteral("   ")}}
                                << QStringLiteral("The note is empty. Write what the advisor needs to know.");
}

void DemoServerTest::ruleBreakingWritesAreRefused()
{
    QFETCH(QString, user);
    QFETCH(QString, method);
    QFETCH(QJsonObject, args);
    QFETCH(QString, explanation);

    const QJsonObject before = _snapshot();
    // One fixed key does for all rows, because init resets the server between them.
    args.insert(QStringLiteral("idempotency_key"), QStringLiteral("refused-1"));
    const Reply reply = _call(method, args, _tokenOf(user));
    // 417 is the status for a well-formed request that breaks a rule of the garage; a malformed
    // one gets 400.
    QCOMPARE(reply.status, 417);
    QCOMPARE(reply.explanation(), explanation);
    QCOMPARE(_snapshot(), before);
    // Refused writes are entered in the log too, marked as such.
    QCOMPARE(_writes().last().toObject().value(QStringLiteral("outcome")).toString(), QStringLiteral("refused"));
}

void DemoServerTest::notesOnlyOnJobsWithOwnOperations_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("job");
    QTest::addColumn<int>("status");

    // One own operation is enough, even when others work on the same job.
    QTest::newRow("own operation beside others'") << technician << QStringLiteral("JOB-0001") << 200;
    QTest::newRow("only another technician's operations") << technician << QStringLiteral("JOB-0006") << 403;
    // Leading a job does not count; what gives the right to add a note is an operation of one's
    // own.
    QTest::newRow("led by the technician, none of their operations") << technician << QStringLiteral("JOB-0007") << 403;
    QTest::newRow("no operations at all") << technician << QStringLiteral("JOB-0008") << 403;
    // The same job that is closed to the first technician, so the refusal above comes from the
    // caller and not from the state of the job.
    QTest::newRow("the other technician's own job") << QStringLiteral("tech2@wrenhaven.demo") << QStringLiteral("JOB-0006") << 200;
}

void DemoServerTest::notesOnlyOnJobsWithOwnOperations()
{
    QFETCH(QString, user);
    QFETCH(QString, job);
    QFETCH(int, status);

    // The other technician's list shows the notes of the jobs this one may not write on.
    const auto otherJobs = [this] { return _call(myJobs, {}, _tokenOf(QStringLiteral("tech2@wrenhaven.demo"))).message(); };
    const QJsonObject before = _snapshot();
    // The snapshot shows only the first technician's jobs. A note wrongly added to JOB-0006 would
    // appear in this list instead.
    const QJsonValue otherBefore = otherJobs();
    const QJsonObject note{{QStringLiteral("job_card"), job},
                           {QStringLiteral("note"), QStringLiteral("Seen a leak on the way in")},
                           {QStringLiteral("idempotency_key"), QStringLiteral("note-") + QString::fromLatin1(QTest::currentDataTag())}};
    const Reply reply = _call(addNote, note, _tokenOf(user));

    QCOMPARE(reply.status, status);
    // The checks below are about refusals; that an accepted note is kept is tested in
    // writesShowInTheNextRead.
    if (status == 200)
        return;
    QCOMPARE(reply.explanation(), QStringLiteral("You can add notes only to jobs that carry one of your operations. "
                                                 "Ask the service advisor to pass the note on."));
    QCOMPARE(_snapshot(), before);
    QCOMPARE(otherJobs(), otherBefore);
    QCOMPARE(_writes().last().toObject().value(QStringLiteral("outcome")).toString(), QStringLiteral("refused"));
}

void DemoServerTest::repeatedKeyActsOnce()
{
    const QJsonObject note{{QStringLiteral("job_card"), QStringLiteral("JOB-0001")},
                           {QStringLiteral("note"), QStringLiteral("Customer wants the old pads")},
                           {QStringLiteral("idempotency_key"), QStringLiteral("9b1c7a52-2f4e-4f0a-9d8e-0b1f6c3e5a77")}};
    const Reply first = _call(addNote, note, _tokenOf(technician));
    QCOMPARE(first.status, 200);
    // Sent again from another device of the same user, as a drain after a lost answer would.
    const Reply again = _call(addNote, note, _signIn(technician, QStringLiteral("Second tablet")));
    QCOMPARE(again.status, 200);
    // The repeat gets the first answer byte for byte, so a client that lost that answer cannot
    // tell the difference.
    QCOMPARE(again.body, first.body);

    const QJsonObject job = findNamed(_call(myJobs, {}, _tokenOf(technician)).message(), QStringLiteral("JOB-0001"));
    // The second call was answered with 200 but added nothing.
    QCOMPARE(job.value(QStringLiteral("notes")).toArray().size(), 1);
    QStringList outcomes;
    for (const QJsonValue &write : _writes())
        outcomes << write.toObject().value(QStringLiteral("outcome")).toString();
    // The log tells the write that changed the data from the one that was only answered again.
    QCOMPARE(outcomes, (QStringList{QStringLiteral("acted"), QStringLiteral("repeat")}));

    // The same key from another user is that user's own write.
    const QJsonObject otherNote{{QStringLiteral("job_card"), QStringLiteral("JOB-0001")},
                                {QStringLiteral("note"), QStringLiteral("Pads are in stock")},
                                {QStringLiteral("idempotency_key"), note.value(QStringLiteral("idempotency_key"))}};
    // Keys are counted per user: this note has a different text under the same key, which for one
    // user alone would be a conflict.
    QCOMPARE(_call(addNote, otherNote, _tokenOf(QStringLiteral("tech2@wrenhaven.demo"))).status, 200);
    QCOMPARE(findNamed(_call(myJobs, {}, _tokenOf(technician)).message(), QStringLiteral("JOB-0001"))
                 .value(QStringLiteral("notes")).toArray().size(),
             2);
}

void DemoServerTest::keyRules_data()
{
    // Holds a JSON value rather than text, so that a row can give a key of the wrong type.
    QTest::addColumn<QJsonValue>("key");
    QTest::addColumn<QString>("firstMovement"); // empty: no first write
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("explanation");

    const QString keyMissing =
        QStringLiteral("This change came without the mark that keeps it from being recorded twice. Update Wrenhaven, or "
                       "tell the desk.");
    QTest::newRow("no key") << QJsonValue() << QString() << 400 << keyMissing;
    QTest::newRow("empty key") << QJsonValue(QString()) << QString() << 400 << keyMissing;
    // The key has to be text; a number is refused with the same words as a missing key.
    QTest::newRow("number as key") << QJsonValue(7) << QString() << 400 << keyMissing;
    // The key was spent on starting MOV-0004 and now arrives with MOV-0001. Repeating the first
    // answer would hide that the second run was not started, so this is a conflict, 409.
    QTest::newRow("key reused for another run") << QJsonValue(QStringLiteral("reused")) << QStringLiteral("MOV-0004") << 409
                                                << QStringLiteral("This idempotency key was already used for a different change.");
}

void DemoServerTest::keyRules()
{
    QFETCH(QJsonValue, key);
    QFETCH(QString, firstMovement);
    QFETCH(int, status);
    QFETCH(QString, explanation);

    // Comes before the snapshot because it does change the data; only what the second request does
    // is compared.
    if (!firstMovement.isEmpty())
        QCOMPARE(_call(startRun, {{QStringLiteral("movement"), firstMovement}, {QStringLiteral("idempotency_key"), key}},
                       _tokenOf(driver))
                     .status,
                 200);
    const QJsonObject before = _snapshot();
    QJsonObject args{{QStringLiteral("movement"), QStringLiteral("MOV-0001")}};
    if (!key.isUndefined())
        args.insert(QStringLiteral("idempotency_key"), key);
    const Reply reply = _call(startRun, args, _tokenOf(driver));
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.explanation(), explanation);
    QCOMPARE(_snapshot(), before);
}

void DemoServerTest::signOutRevokesOnlyThatDevice()
{
    // Two sign-ins of one user give two devices with tokens of their own. Neither goes into
    // _tokens, so signing one out does not disturb the shared token.
    const QByteArray desk = _signIn(advisor, QStringLiteral("Desk"));
    const QByteArray tablet = _signIn(advisor, QStringLiteral("Tablet"));
    QCOMPARE(_call(signOut, {}, desk).status, 200);

    const Reply revoked = _call(queue, {}, desk);
    QCOMPARE(revoked.status, 401);
    // A revoked token and a missing one are both 401 but are explained differently, as the check
    // below shows.
    QCOMPARE(revoked.explanation(), QStringLiteral("This device has been signed out. Sign in again."));
    QCOMPARE(_call(queue, {}, tablet).status, 200);

    const Reply noToken = _call(queue, {}, {});
    QCOMPARE(noToken.status, 401);
    QCOMPARE(noToken.explanation(), QStringLiteral("This device is not signed in. Sign in to continue."));
    // Has the form of a token, 64 hexadecimal digits, but was not issued by the server.
    QCOMPARE(_call(queue, {}, QByteArray(64, 'a')).status, 401);

    // The desk's revocation control signs out every device of the user.
    const auto revoke = [this] {
        // The fallback of -1 keeps a failed request from passing for "nothing left to revoke",
        // which is 0.
        return object(_send(QStringLiteral("/test/revoke"), R"({"user":"advisor@wrenhaven.demo"})").body)
            .value(QStringLiteral("revoked"))
            .toInt(-1);
    };
    // At least the tablet is still signed in. Earlier tests may have left more devices of the same
    // user, so the exact number is open.
    QVERIFY(revoke() >= 1);
    // Nothing is left for a second call, which shows that the first one reached all of the user's
    // devices.
    QCOMPARE(revoke(), 0);
    // The remembered token, if there was one, has just been revoked. Without this line later tests
    // would get it from _tokenOf and be refused.
    _tokens.remove(advisor);
    QCOMPARE(_call(queue, {}, tablet).status, 401);
    QCOMPARE(_call(myRuns, {}, _tokenOf(driver)).status, 200);
}

void DemoServerTest::badInputIsRefusedAndChangesNothing_data()
{
    QTest::addColumn<QString>("method");
    // Raw bytes, since _call can only produce valid JSON objects.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("explanation");

    const QString notObject = QStringLiteral("The request body must be a JSON object.");
    // What reaches a driver's screen names no field: it says what is missing, and what to do.
    const QString unreadable = QStringLiteral("This request did not say %1. Try again from the screen; if it happens "
                                              "again, tell the desk.");
    const QString notWhole = QStringLiteral("The odometer reading must be a whole number of kilometres. Report the "
                                            "handover again with the kilometres on the clock, for example 48210.");
    QTest::newRow("array body") << startRun << QByteArray("[1, 2]") << QByteArray("POST") << 400 << notObject;
    QTest::newRow("not JSON") << clockOp << QByteArray("job_card=JOB-0001") << QByteArray("POST") << 400 << notObject;
    QTest::newRow("JSON text") << addNote << QByteArray("\"note\"") << QByteArray("POST") << 400 << notObject;
    // The body ends inside the nested object, as if the connection had been cut, and counts as no
    // JSON object at all.
    QTest::newRow("cut-off JSON") << completeRun << QByteArray(R"({"movement": "MOV-0002", "data": {)") << QByteArray("POST")
                                  << 400 << notObject;
    // The request carries a key, as the rows below that write do, so that the bad argument is the
    // reason and not a missing key.
    QTest::newRow("number where text belongs") << startRun << QByteArray(R"({"movement": 2, "idempotency_key": "b1"})")
                                               << QByteArray("POST") << 400 << unreadable.arg(QStringLiteral("which run it is for in a form the server reads"));
    QTest::newRow("missing argument") << failRun << QByteArray(R"({"movement": "MOV-0001", "idempotency_key": "b2"})")
                                      << QByteArray("POST") << 400 << unreadable.arg(QStringLiteral("what happened"));
    // Digits in quotes are not converted: the reading has to be a JSON number.
    QTest::newRow("odometer as text") << completeRun
                                      << QByteArray(R"({"movement": "MOV-0002", "data": {"odometer_km": "48210"}, "idempotency_key": "b3"})")
                                      << QByteArray("POST") << 400 << notWhole;
    QTest::newRow("odometer with a fraction") << completeRun
                                              << QByteArray(R"({"movement": "MOV-0002", "data": {"odometer_km": 48210.5}, "idempotency_key": "b4"})")
                                              << QByteArray("POST") << 400 << notWhole;
    // A whole number, so it passes the check before it and is refused for its size. It does not
    // fit in 32 bits, and the explanation has to show it in plain digits, not as an exponent.
    QTest::newRow("odometer no car shows") << completeRun
                                           << QByteArray(R"({"movement": "MOV-0002", "data": {"odometer_km": 10000000000}, "idempotency_key": "b8"})")
                                           << QByteArray("POST") << 400
                                           << QStringLiteral("No car has driven 10000000000 kilometres. Check the reading on the clock "
                                                             "and report the handover again.");
    QTest::newRow("data not an object") << completeRun << QByteArray(R"({"movement": "MOV-0002", "data": 48210, "idempotency_key": "b5"})")
                                        << QByteArray("POST") << 400
                                        << QStringLiteral("This handover came without the odometer reading. Report it again with "
                                                          "the kilometres on the clock.");
    QTest::newRow("unknown clock action") << clockOp
                                          << QByteArray(R"({"job_card": "JOB-0001", "row_name": "JOB-0001-OP2", "action": "stop", "idempotency_key": "b6"})")
                                          << QByteArray("POST") << 400
                                          << QStringLiteral("The clock can only be started, paused or stopped as done. Try again from "
                                                            "the job card.");
    // The filler alone is 1024 * 1024 = 1,048,576 bytes, exactly 1 MiB, so the JSON around it
    // takes the body over the limit.
    QTest::newRow("body over 1 MiB") << addNote
                                     << QByteArray(R"({"job_card": "JOB-0001", "idempotency_key": "b7", "note": ")")
                                            + QByteArray(1024 * 1024, 'x') + QByteArray("\"}")
                                     << QByteArray("POST") << 413 << QStringLiteral("The request body is larger than 1 MiB.");
    QTest::newRow("unknown method") << QStringLiteral("wrenhaven.garage_core.technician.delete_everything") << QByteArray("{}")
                                    << QByteArray("POST") << 404
                                    << QStringLiteral("There is no method \"wrenhaven.garage_core.technician.delete_everything\".");
    // The role may read this list with POST, so only the verb is at fault.
    QTest::newRow("GET instead of POST") << myRuns << QByteArray() << QByteArray("GET") << 405
                                         << QStringLiteral("Methods are called with POST.");
    // Three characters are sent, but the blanks do not count and one is left. This is a rule about
    // a readable query, hence 417; the null below is unreadable, hence 400.
    QTest::newRow("search of one character") << searchOp << QByteArray(R"({"query": " k "})") << QByteArray("POST") << 417
                                             << QStringLiteral("Type at least 2 characters to search.");
    QTest::newRow("search without text") << searchOp << QByteArray(R"({"query": null})") << QByteArray("POST") << 400
                                         << unreadable.arg(QStringLiteral("what to search for"));
}

void DemoServerTest::badInputIsRefusedAndChangesNothing()
{
    QFETCH(QString, method);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, verb);
    QFETCH(int, status);
    QFETCH(QString, explanation);

    // Each method is called by a role that may call it: the token is never the reason.
    const QByteArray token = method.contains(QLatin1String("technician")) ? _tokenOf(technician)
        : method == searchOp                                             ? _tokenOf(advisor)
                                                                         : _tokenOf(driver);
    const QJsonObject before = _snapshot();
    // Uses _send directly, so that the body arrives as the row gives it.
    const Reply reply = _send(QStringLiteral("/api/method/") + method, body, token, verb);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.explanation(), explanation);
    // Covers the reads as well: whatever was refused, the data looks as it did before.
    QCOMPARE(_snapshot(), before);
}

void DemoServerTest::scriptedCalls()
{
    const QByteArray token = _tokenOf(driver);
    // Queues a prepared answer for the next calls of a method. Without "times" it serves a single
    // call, after which the method works normally again.
    const auto script = [this](const QByteArray &json) { QCOMPARE(_send(QStringLiteral("/test/script"), json).status, 200); };

    // A bare status gets the refusal a client can show.
    script(R"({"method": "wrenhaven.garage_reception.movements.my_runs", "times": 2, "status": 503})");
    for (int i = 0; i < 2; ++i) {
        const Reply busy = _call(myRuns, {}, token);
        QCOMPARE(busy.status, 503);
        QCOMPARE(busy.explanation(), QStringLiteral("The server is not answering yet. Try again shortly."));
    }
    // The third call is past the two that were scripted and is answered from the data.
    const Reply plain = _call(myRuns, {}, token);
    QCOMPARE(plain.status, 200);
    // The header belongs to scripts that ask for it and must not linger on normal answers.
    QVERIFY(plain.retryAfter.isEmpty());

    // An outage that says when to come back.
    script(R"({"method": "wrenhaven.garage_reception.movements.my_runs", "status": 503, "retry_after": 30})");
    const Reply later = _call(myRuns, {}, token);
    QCOMPARE(later.status, 503);
    QCOMPARE(later.retryAfter, QByteArray("30"));

    // A given body, a raw non-JSON text, any method.
    script(R"({"method": "*", "status": 200, "body": [1, "two"]})");
    // The star matches any method. The body is written out again in compact form, so the blank
    // after the comma is gone. By role a driver may not read the board, so this 200 also shows
    // that a script answers before roles are checked.
    QCOMPARE(_call(board, {}, token).body, QByteArray(R"([1,"two"])"));
    script(R"({"method": "wrenhaven.api.job_board", "status": 502, "text": "<html><body>Bad gateway</body></html>"})");
    const Reply html = _call(board, {}, token);
    QCOMPARE(html.status, 502);
    // Text is sent exactly as given and as HTML, the way a gateway in front of a server might
    // answer.
    QCOMPARE(html.body, QByteArray("<html><body>Bad gateway</body></html>"));
    QVERIFY(html.contentType.startsWith("text/html"));

    // A scripted write answer never reaches the data, and the log says so.
    const QJsonObject before = _snapshot();
    script(R"({"method": "wrenhaven.garage_reception.movements.start", "status": 417, "body": {"exception": "X: no"}})");
    const QJsonObject start{{QStringLiteral("movement"), QStringLiteral("MOV-0001")}, {QStringLiteral("idempotency_key"), QStringLiteral("s1")}};
    // The run could be started, so 417 can only come from the script.
    QCOMPARE(_call(startRun, start, token).status, 417);
    QCOMPARE(_snapshot(), before);
    const QJsonObject logged = _writes().last().toObject();
    QCOMPARE(logged.value(QStringLiteral("outcome")).toString(), QStringLiteral("scripted"));
    QCOMPARE(logged.value(QStringLiteral("idempotency_key")).toString(), QStringLiteral("s1"));
    // The log holds the key in a field of its own, so the logged arguments are the request without
    // it.
    const QJsonObject loggedArgs{{QStringLiteral("movement"), QStringLiteral("MOV-0001")}};
    QCOMPARE(logged.value(QStringLiteral("args")).toObject(), loggedArgs);

    // A stall answers as usual once the delay is over.
    script(R"({"method": "wrenhaven.garage_reception.movements.start", "delay_ms": 400})");
    QElapsedTimer timer;
    timer.start();
    // The same request with the same key as the scripted one above, and this time it acts: a
    // scripted answer does not use up the key.
    QCOMPARE(_call(startRun, start, token).status, 200);
    QVERIFY(timer.elapsed() >= 400);
    QCOMPARE(findNamed(_call(myRuns, {}, token).message(), QStringLiteral("MOV-0001")).value(QStringLiteral("status")).toString(),
             QStringLiteral("On the Way"));

    // A closed connection gives no HTTP status at all, and the server goes on serving. Qt
    // sends a request again by itself when a connection closes before any answer, so the
    // script covers every attempt; the log shows how many reached the server.
    QCOMPARE(_send(QStringLiteral("/test/clear"), "{}").status, 200);
    script(R"({"method": "wrenhaven.garage_reception.movements.start", "times": 10, "close": true})");
    // A manager of its own, so the request does not go out on a connection that _network has kept
    // open.
    QNetworkAccessManager fresh;
    QNetworkRequest request(QUrl(_url + QStringLiteral("/api/method/") + startRun));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", "Wrenhaven " + token);
    const QJsonObject failStart{{QStringLiteral("movement"), QStringLiteral("MOV-0004")}, {QStringLiteral("idempotency_key"), QStringLiteral("s2")}};
    std::unique_ptr<QNetworkReply> closed(fresh.post(request, QJsonDocument(failStart).toJson()));
    // Waits with the event loop running, which the reply needs in order to progress.
    QTRY_VERIFY_WITH_TIMEOUT(closed->isFinished(), 10000);
    QCOMPARE(closed->error(), QNetworkReply::RemoteHostClosedError);
    // An invalid attribute means that no status line was received, which a status of 0 alone would
    // not prove.
    QVERIFY(!closed->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
    const QJsonArray attempts = _writes();
    // Fewer than the ten that were scripted, so the script did not run out and no attempt got
    // through to the data.
    QVERIFY(!attempts.isEmpty() && attempts.size() < 10);
    for (const QJsonValue &attempt : attempts) {
        QCOMPARE(attempt.toObject().value(QStringLiteral("outcome")).toString(), QStringLiteral("scripted"));
        // The log uses 0 for a call that was given no HTTP answer.
        QCOMPARE(attempt.toObject().value(QStringLiteral("status")).toInt(), 0);
    }
    QCOMPARE(_send(QStringLiteral("/test/clear"), "{}").status, 200);
    // Although the request was sent, perhaps several times, the run was not started.
    QCOMPARE(findNamed(_call(myRuns, {}, token).message(), QStringLiteral("MOV-0004")).value(QStringLiteral("status")).toString(),
             QStringLiteral("Scheduled"));
    // Reuses the request with its headers and token; only the address changes.
    request.setUrl(QUrl(_url + QStringLiteral("/api/method/") + board));

    // A client that gives up during a stall leaves the server unharmed.
    script(R"({"method": "wrenhaven.api.job_board", "delay_ms": 300, "status": 200, "body": {}})");
    std::unique_ptr<QNetworkReply> abandoned(fresh.post(request, QByteArray("{}")));
    // Long enough for the request to reach the server and well short of the 300 ms stall, so the
    // client leaves in the middle of it.
    QTest::qWait(50);
    abandoned->abort();
    // Outlasts the rest of the stall, so the server has come to the point of answering a
    // connection that is gone before the next call checks on it.
    QTest::qWait(400);
    QCOMPARE(_call(myRuns, {}, token).status, 200);

    // Scripts are checked when they are queued: a count of zero, a body that is no object, a wait
    // of zero seconds and a wait without a status are each refused.
    QCOMPARE(_send(QStringLiteral("/test/script"), R"({"method": "x", "times": 0})").status, 400);
    QCOMPARE(_send(QStringLiteral("/test/script"), "[]").status, 400);
    QCOMPARE(_send(QStringLiteral("/test/script"), R"({"method": "x", "status": 503, "retry_after": 0})").status, 400);
    QCOMPARE(_send(QStringLiteral("/test/script"), R"({"method": "x", "retry_after": 5})").status, 400);
}

void DemoServerTest::rolesDecideWhoMayCall_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<bool>("allowed");

    // The client's destinations each user's role opens (its navigation table), and the
    // destination that calls each method.
    const QString arrival = QStringLiteral("Arrival"), jobs = QStringLiteral("My jobs"), runs = QStringLiteral("My runs"),
                  boardScreen = QStringLiteral("Board");
    // Adding a role or moving a screen means changing this table; the expected result of each row
    // follows from it.
    const QList<std::pair<QString, QStringList>> users = {
        {advisor, {arrival, runs, boardScreen}}, {technician, {jobs}},     {driver, {runs}},
        {storeman, {boardScreen}},               {supervisor, {arrival, jobs, boardScreen}},
        {manager, {arrival, jobs, runs, boardScreen}}, {owner, {arrival, jobs, runs, boardScreen}},
        {admin, {arrival, jobs, runs, boardScreen}},
    };
    // Writes name records that do not exist: an allowed caller meets a rule (417), never a change.
    const QJsonObject noRun{{QStringLiteral("movement"), QStringLiteral("MOV-9999")},
                            {QStringLiteral("reason"), QStringLiteral("x")},
                            {QStringLiteral("data"), QJsonObject{{QStringLiteral("odometer_km"), 1}}}};
    // Each method with the destination that calls it and arguments that are readable. The searched
    // text has two characters, the least that is accepted.
    const QList<std::tuple<QString, QString, QJsonObject>> methods = {
        {queue, arrival, {}},
        {searchOp, arrival, {{QStringLiteral("query"), QStringLiteral("KP")}}},
        {board, boardScreen, {}},
        {myRuns, runs, {}},
        {startRun, runs, noRun},
        {completeRun, runs, noRun},
        {failRun, runs, noRun},
        {myJobs, jobs, {}},
        {clockOp, jobs, {{QStringLiteral("job_card"), QStringLiteral("JOB-9999")}, {QStringLiteral("row_name"), QStringLiteral("X")}, {QStringLiteral("action"), QStringLiteral("start")}}},
        {addNote, jobs, {{QStringLiteral("job_card"), QStringLiteral("JOB-9999")}, {QStringLiteral("note"), QStringLiteral("x")}}},
    };
    // Builds a row for each pair of user and method, 8 times 10. The name joins the part before
    // the @ with the last two parts of the method, as in "driver movements.start". The storeman
    // has only the board, so "stores arrival.queue" expects a refusal.
    for (const auto &[user, screens] : users)
        for (const auto &[method, screen, args] : methods)
            QTest::addRow("%s %s", qPrintable(user.section(QLatin1Char('@'), 0, 0)), qPrintable(method.section(QLatin1Char('.'), -2)))
                << user << method << args << screens.contains(screen);
}

void DemoServerTest::rolesDecideWhoMayCall()
{
    QFETCH(QString, user);
    QFETCH(QString, method);
    QFETCH(QJsonObject, args);
    QFETCH(bool, allowed);

    const bool write = method == startRun || method == completeRun || method == failRun || method == clockOp || method == addNote;
    // Without a key an allowed write would be refused with 400, and that would hide whether the
    // role was let through.
    if (write)
        args.insert(QStringLiteral("idempotency_key"), QStringLiteral("roles-1"));
    const Reply reply = _call(method, args, _tokenOf(user));
    if (allowed) {
        // For a write, 417 is the sign of access: the call passed the role check and then met a
        // record that does not exist.
        QCOMPARE(reply.status, write ? 417 : 200);
        return;
    }
    QCOMPARE(reply.status, 403);
    // Only the beginning and the end are fixed; the part between depends on the method called.
    QVERIFY2(reply.explanation().startsWith(QStringLiteral("Your role does not give access to ")), qPrintable(reply.explanation()));
    QVERIFY(reply.explanation().endsWith(QStringLiteral(". Ask a manager if you need it.")));
    if (write) {
        // A write turned away because of the role is still entered in the log, with the user who
        // tried it.
        const QJsonObject logged = _writes().last().toObject();
        QCOMPARE(logged.value(QStringLiteral("outcome")).toString(), QStringLiteral("refused"));
        QCOMPARE(logged.value(QStringLiteral("status")).toInt(), 403);
        QCOMPARE(logged.value(QStringLiteral("user")).toString(), user);
    }
}

void DemoServerTest::failedSignInsAreSlowedDown()
{
    // Per e-mail: a few wrong passwords are answered as such; then every try waits, the right
    // password included, while other accounts from the same address sign in as usual.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(_login(driver2, QStringLiteral("guess-%1").arg(i)).status, 401);
    // The sixth try has the right password and is held back all the same, so a guess that happens
    // to be right is not confirmed during the wait.
    const Reply held = _login(driver2, passwordOf(driver2));
    QCOMPARE(held.status, 429);
    QCOMPARE(held.explanation(), QStringLiteral("Too many failed sign-ins. Try again in 2 seconds."));
    QVERIFY(!held.body.contains("token"));
    // The wait belongs to the e-mail: another account signs in at once from the same address.
    QCOMPARE(_login(technician, passwordOf(technician)).status, 200);
    // Just over the 2 seconds that the answer asked for.
    QTest::qWait(2100);
    QCOMPARE(_login(driver2, passwordOf(driver2)).status, 200);
    // The success forgave the e-mail: the next wrong password is heard at once.
    QCOMPARE(_login(driver2, QStringLiteral("guess")).status, 401);

    // Per address: guesses spread over many e-mails are slowed down just the same.
    QCOMPARE(_send(QStringLiteral("/test/reset"), "{}").status, 200);
    // Each e-mail fails only once, far from its own limit, so what builds up is the count for the
    // address they share.
    for (int i = 0; i < 20; ++i)
        QCOMPARE(_login(QStringLiteral("guess%1@wrenhaven.demo").arg(i), QStringLiteral("password")).status, 401);
    // This account has no failures of its own; the address alone holds it back.
    const Reply address = _login(technician, passwordOf(technician));
    QCOMPARE(address.status, 429);
    QCOMPARE(address.explanation(), QStringLiteral("Too many failed sign-ins. Try again in 1 second."));
    QCOMPARE(_send(QStringLiteral("/test/reset"), "{}").status, 200);
    // The reset lifts the wait, which lets the next test sign in.
    QCOMPARE(_login(technician, passwordOf(technician)).status, 200);
}

void DemoServerTest::writeLogKeepsSignedInCallsWithinBounds()
{
    // Far longer than what the log keeps of a text, yet accepted as a note.
    const QString longNote(100'000, QLatin1Char('n'));
    const QJsonObject note{{QStringLiteral("job_card"), QStringLiteral("JOB-0001")},
                           {QStringLiteral("note"), longNote},
                           {QStringLiteral("idempotency_key"), QStringLiteral("log-1")}};

    // Callers without a valid token are refused and not kept, however large their request.
    QJsonObject huge = note;
    // Stays below the 1 MiB limit for a body, so the refusals that follow are about the token and
    // not the size.
    huge.insert(QStringLiteral("note"), QString(900'000, QLatin1Char('h')));
    QCOMPARE(_call(addNote, huge, {}).status, 401);
    QCOMPARE(_call(addNote, huge, QByteArray(64, 'a')).status, 401);
    _send(QStringLiteral("/test/script"), R"({"method": "wrenhaven.garage_core.technician.add_note", "status": 503})");
    // The script answers a caller without a token too, since scripts come before the sign-in
    // check.
    QCOMPARE(_call(addNote, huge, {}).status, 503);
    // None of the three was kept, not even the scripted one, although a scripted write with a
    // valid token is logged.
    QCOMPARE(_writes().size(), 0);

    // A signed-in caller's long texts are kept cut; arguments too many to keep, as the start of their text.
    QCOMPARE(_call(addNote, note, _tokenOf(technician)).status, 200);
    QJsonObject wide = note;
    wide.insert(QStringLiteral("note"), QStringLiteral("wide"));
    // A new key, because reusing the first one for a different note would be a conflict.
    wide.insert(QStringLiteral("idempotency_key"), QStringLiteral("log-2"));
    // Each of these values is tiny, so cutting long texts would not help here; it is their number
    // that makes the arguments too large to keep.
    for (int i = 0; i < 2000; ++i)
        wide.insert(QStringLiteral("extra%1").arg(i), i);
    QCOMPARE(_call(addNote, wide, _tokenOf(technician)).status, 200);
    const QJsonArray kept = _writes();
    QCOMPARE(kept.size(), 2);
    const QString keptNote = kept[0].toObject().value(QStringLiteral("args")).toObject().value(QStringLiteral("note")).toString();
    // The first 256 characters and an ellipsis (U+2026) as the sign that more followed, 257 in
    // all.
    QCOMPARE(keptNote, longNote.left(256) + QChar(0x2026));
    const QJsonObject keptWide = kept[1].toObject().value(QStringLiteral("args")).toObject();
    // The arguments are replaced as a whole by this single member, so none of the original names
    // is left as a key.
    QCOMPARE(keptWide.keys(), QStringList{QStringLiteral("cut")});
    QCOMPARE(keptWide.value(QStringLiteral("cut")).toString().size(), 1025);

    // The log keeps the latest 5,000 writes: many refused writes, pipelined on one connection.
    QCOMPARE(_send(QStringLiteral("/test/clear"), "{}").status, 200);
    // Ten more than the log holds, so ten entries have to be dropped.
    const int count = 5010;
    // Refused for want of a key, which changes no data but still makes a log entry. That makes it
    // a cheap way to fill the log.
    const QByteArray body = R"({"job_card": "JOB-0001", "note": "no key"})";
    // Written by hand as HTTP text. The length must match the body exactly, or the server would
    // take the start of the next request at the wrong place. HTTP/1.1 keeps a connection open by
    // default, so all copies can follow one another.
    const QByteArray request = "POST /api/method/" + addNote.toLatin1() + " HTTP/1.1\r\nHost: test\r\nAuthorization: Wrenhaven "
        + _tokenOf(technician) + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body;
    QTcpSocket socket;
    const QUrl url(_url);
    socket.connectToHost(url.host(), quint16(url.port()));
    QVERIFY(socket.waitForConnected(5000));
    // Sends all the requests without waiting for answers. What the socket has buffered goes out
    // while the loop below waits on it.
    socket.write(request.repeated(count));
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    // Counts in everything received so far, so a status line split between two reads is found once
    // its second half arrives. The time limit ends the loop if answers stay away.
    while (received.count("HTTP/1.1 400 ") < count && timer.elapsed() < 30'000) {
        socket.waitForReadyRead(100);
        received += socket.readAll();
    }
    // Each request was answered, so the numbers below are about the log and not about lost
    // requests.
    QCOMPARE(received.count("HTTP/1.1 400 "), count);
    const QJsonObject log = object(_send(QStringLiteral("/test/writes"), {}, {}, "GET").body);
    const QJsonArray writes = log.value(QStringLiteral("writes")).toArray();
    QCOMPARE(writes.size(), 5000);
    // 5010 - 5000 = 10 entries fell out.
    QCOMPARE(log.value(QStringLiteral("dropped")).toInt(), count - 5000);
    // Numbering starts from 1 after the clear and does not shift when entries drop out: 1 to 10
    // are gone, so the oldest kept is 11 and the newest 5010.
    QCOMPARE(writes.first().toObject().value(QStringLiteral("seq")).toInt(), count - 5000 + 1);
    QCOMPARE(writes.last().toObject().value(QStringLiteral("seq")).toInt(), count);
}

void DemoServerTest::restartKeepsKeysAndHidesControls()
{
    // Fetched before the restart and used again after it, which is what shows that the device
    // stays signed in.
    const QByteArray token = _tokenOf(driver);
    const QJsonObject start{{QStringLiteral("movement"), QStringLiteral("MOV-0001")},
                            {QStringLiteral("idempotency_key"), QStringLiteral("across-restart")}};
    const Reply first = _call(startRun, start, token);
    QCOMPARE(first.status, 200);

    // Without the flag the routes do not exist; the data, devices and keys outlive the process.
    _stop();
    // No flags at all: leaving out the reset keeps the data, and leaving out the test controls
    // closes their routes. The process stays like this for the rest of the run.
    _start({});
    QCOMPARE(_send(QStringLiteral("/test/writes"), {}, {}, "GET").status, 404);
    QCOMPARE(_send(QStringLiteral("/test/reset"), "{}").status, 404);
    const Reply again = _call(startRun, start, token);
    QCOMPARE(again.status, 200);
    // The server recognises the key from before the restart and repeats its answer. Without that
    // memory it would refuse, since the run is already on the way.
    QCOMPARE(again.body, first.body);
}

void DemoServerTest::dataFileIsPrivateWhateverTheUmask()
{
#ifndef Q_OS_UNIX
    QSKIP("file modes and the umask are Unix's; on Windows the data lives in the user's own profile");
#else
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder does not exist yet, so the server has to create it as well; its mode is checked
    // at the end.
    const QString fresh = dir.filePath(QStringLiteral("new/garage.sqlite"));
    // A file an older server left readable by everyone.
    const QString older = dir.filePath(QStringLiteral("older.sqlite"));
    {
        // Lives only in this block, so the process has ended before the file's mode is changed and
        // another server opens it.
        DemoServer first;
        QVERIFY(first.start({QStringLiteral("--reset"), QStringLiteral("--data"), older}));
    }
    // Adds read access for group and others: a file at 0600 becomes 0644.
    QVERIFY(QFile::setPermissions(older, QFile::permissions(older) | QFile::ReadGroup | QFile::ReadOther));

    // Child processes inherit the umask. With 0 nothing is masked out, so the modes seen later are
    // those the server asked for or set itself.
    const mode_t saved = ::umask(0);
    DemoServer created;
    DemoServer reopened;
    // The result is kept instead of checked here, because a failing QVERIFY would return before
    // the umask is restored and leave it at 0 for the tests that follow.
    const bool started = created.start({QStringLiteral("--reset"), QStringLiteral("--data"), fresh})
        && reopened.start({QStringLiteral("--data"), older});
    ::umask(saved);
    QVERIFY(started);
    // Writes make the log and the index.
    QVERIFY(!created.signIn(technician).isEmpty());
    // Both servers stay running until the end of the test: SQLite normally removes the log and the
    // index when the last connection closes.
    QVERIFY(!reopened.signIn(technician).isEmpty());

    const auto modeOf = [](const QString &path) {
        struct stat status {};
        // The mask leaves only the permission bits. A file that cannot be read gives -1, so a
        // missing one fails the comparison too.
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
    };
    // Checks the database and the two files SQLite keeps beside it in write-ahead mode, for the
    // new file and the older one. The message prints the mode in octal, with -1 for a missing
    // file.
    for (const QString &file : {fresh, older})
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QVERIFY2(modeOf(file + suffix) == 0600, qPrintable(QStringLiteral("%1%2: %3").arg(file, suffix).arg(modeOf(file + suffix), 0, 8)));
    // A folder needs the execute bit to be entered, so private means 0700 here and 0600 for the
    // files.
    QCOMPARE(modeOf(dir.filePath(QStringLiteral("new"))), 0700);
#endif
}

// Needs an event loop for the network but no windows, so the test also runs without a display.
QTEST_GUILESS_MAIN(DemoServerTest)
#include "demo_server_test.moc"
