/*
 * Answers the garage server's API calls against one SQL database. handle() looks the method up in
 * a fixed table. Sign-in takes its own asynchronous route through a worker pool, while other
 * methods go through _handleNow() and _dispatch(), which check token and role before a handler
 * runs. Handlers return JSON and report trouble by throwing Refusal, which _handleNow() turns into
 * an answer. Writes also pass through _write(), which pairs each accepted change with a key so
 * that a repeat gets the stored answer instead of a second change. Sign-in attempts share a
 * throttle and a count of pending checks.
 */
#include "garage_api.h"

#include "credentials.h"
#include "server_db.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSqlRecord>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <cmath>

namespace {

// The highest odometer reading taken, as the client's own check: beyond it a reading is
// a slip of the finger, not a car.
constexpr double maxOdometerKm = 1'999'999;

// The exception name sent with malformed(), as opposed to the plain rule texts of refuse().
const QString validation = QStringLiteral("ValidationError");

// Local time to the second, without an offset. minutesSince() parses the same form back as local
// time, so the two must change together.
QString now()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// Besides being compact, the text is stable: QJsonObject keeps its keys sorted, so two requests
// with the same arguments in a different order give equal bytes. _write() relies on that when it
// compares a repeat with the stored arguments.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// For a well-formed request that the garage's rules turn down. Throwing leaves the handler at
// once, so in a write neither the remembered answer nor the commit is reached.
[[noreturn]] void refuse(const QString &text)
{
    throw Refusal(Answer::rule(text));
}

// For a request whose shape is wrong, such as a missing argument or one of the wrong type. It
// answers 400 with an exception name, where refuse() gives a rule text.
[[noreturn]] void malformed(const QString &text)
{
    throw Refusal(Answer::exception(400, validation, text));
}

QJsonObject parseBody(const QByteArray &body)
{
    // An empty body is the smallest request a tool like curl sends; it means no arguments.
    if (body.trimmed().isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Valid JSON that is not an object, such as an array or a bare number, is turned away too,
    // since the handlers look arguments up by key.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        malformed(QStringLiteral("The request body must be a JSON object."));
    return document.object();
}

// What an argument is, in the words of the people whose screens show the refusal: the
// texts below reach a driver or a technician unchanged, so they never name a field.
QString argumentWords(const QString &key)
{
    static const QHash<QString, QString> words{
        {QStringLiteral("movement"), QStringLiteral("which run it is for")},
        {QStringLiteral("reason"), QStringLiteral("what happened")},
        {QStringLiteral("job_card"), QStringLiteral("which job it is for")},
        {QStringLiteral("row_name"), QStringLiteral("which operation it is for")},
        {QStringLiteral("action"), QStringLiteral("what to do with the clock")},
        {QStringLiteral("note"), QStringLiteral("the note's text")},
        {QStringLiteral("query"), QStringLiteral("what to search for")},
    };
    // A key without an entry still gives a whole sentence: "This request did not say everything it
    // needs." The sign-in arguments take this path.
    return words.value(key, QStringLiteral("everything it needs"));
}

// Missing and mistyped arguments get different openings but the same advice. For "reason" sent as
// a number, the text starts "This request did not say what happened in a form the server reads."
[[noreturn]] void unreadable(const QString &key, bool missing)
{
    malformed((missing ? QStringLiteral("This request did not say %1.") : QStringLiteral("This request did not say %1 in a form the server reads."))
                  .arg(argumentWords(key))
              + QStringLiteral(" Try again from the screen; if it happens again, tell the desk."));
}

// Returns the text untrimmed and accepts an empty string. Callers that need content trim it and
// test it themselves, at the point where that refusal should come in their order of checks.
QString requiredText(const QJsonObject &args, const QString &key)
{
    const QJsonValue value = args.value(key);
    // A JSON null counts as missing, the same as an absent key.
    if (value.isUndefined() || value.isNull())
        unreadable(key, true);
    if (!value.isString())
        unreadable(key, false);
    return value.toString();
}

// Absent and null both give an empty string, but a value of another type is still refused rather
// than quietly dropped.
QString optionalText(const QJsonObject &args, const QString &key)
{
    const QJsonValue value = args.value(key);
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isString())
        unreadable(key, false);
    return value.toString();
}

// SQL NULL becomes an explicit JSON null, so a column is present in the object even when it has no
// value.
QJsonValue jsonOf(const QVariant &value)
{
    return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue::fromVariant(value);
}

// Needs a query already placed on a row by next(). The column names or aliases of the SELECT
// become the JSON keys, so renaming one in the SQL changes what the client receives.
QJsonObject rowObject(const QSqlQuery &query)
{
    const QSqlRecord record = query.record();
    QJsonObject object;
    for (int i = 0; i < record.count(); ++i)
        object.insert(record.fieldName(i), jsonOf(query.value(i)));
    return object;
}

// Starts with next(), so it must be given a query that has not been stepped yet; a row read
// beforehand would be left out. No rows give an empty array, not null.
QJsonArray allRows(QSqlQuery query)
{
    QJsonArray rows;
    while (query.next())
        rows.append(rowObject(query));
    return rows;
}

// Builds a "contains" pattern in which the user's own wildcards are plain characters: 50%_a
// becomes %50\%\_a%. The SQL must say ESCAPE '\' for this to hold.
QString likePattern(const QString &text)
{
    QString escaped = text;
    // The backslash goes first. Done later, it would double the backslashes just added before %
    // and _.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('%'), QStringLiteral("\\%"))
        .replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

// Minutes since a stored start, rounded to one decimal: 95 seconds are 1.583 minutes and give 1.6.
// A start that cannot be parsed counts as no time.
double minutesSince(const QVariant &runningSince)
{
    const QDateTime start = QDateTime::fromString(runningSince.toString(), Qt::ISODate);
    if (!start.isValid())
        return 0;
    // The floor of zero matters when the system clock has been set back since the start; otherwise
    // the technician's total would shrink.
    const double minutes = std::max<qint64>(0, start.secsTo(QDateTime::currentDateTime())) / 60.0;
    return std::round(minutes * 10) / 10;
}

// How long one password check takes here, for answering unknown addresses as late as a
// wrong password would be answered.
qint64 measureOneCheckMs()
{
    QElapsedTimer timer;
    timer.start();
    (void)Credentials::verifyPassword(QStringLiteral("decoy"), Credentials::hashPassword(QStringLiteral("decoy")));
    // The timed line hashes once and verifies once, so half the elapsed time stands for one check:
    // 180 ms gives 90. The result is at least 1 even when the timer reads zero.
    return std::max<qint64>(1, timer.elapsed() / 2);
}

// Time for the throttle, counted from the first call. Unlike now(), it does not follow changes to
// the system clock, so waits neither stretch nor vanish when the clock is corrected.
qint64 monotonicMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

// Where failed sign-ins are counted: the IPv4 address, or the /64 network of an IPv6 one,
// since one IPv6 host can use a whole /64.
QString addressKey(const QHostAddress &peer)
{
    bool v4 = false;
    // Qt also converts an IPv4-mapped IPv6 address here, so a client reaching a dual-stack socket
    // is counted under the same key as over plain IPv4.
    const quint32 ipv4 = peer.toIPv4Address(&v4);
    if (v4)
        return QHostAddress(ipv4).toString();
    Q_IPV6ADDR bytes = peer.toIPv6Address();
    // Bytes 8 to 15 are the host half of the address. With them cleared, hosts in the same /64
    // share one key.
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

// Turns a wait into words and a retry value. Below two minutes it speaks in seconds, so 119 stays
// "119 seconds"; from 120 on it rounds up to whole minutes, so 120 gives 2 and 121 gives 3.
// Rounding up keeps the text from naming a time that is too early, while retryAfterSeconds carries
// the exact figure.
Answer tooManyFailures(qint64 seconds)
{
    const QString wait = seconds >= 120 ? QStringLiteral("%1 minutes").arg((seconds + 59) / 60)
        : seconds == 1                  ? QStringLiteral("1 second")
                                        : QStringLiteral("%1 seconds").arg(seconds);
    Answer answer = Answer::rule(QStringLiteral("Too many failed sign-ins. Try again in %1.").arg(wait), 429);
    answer.retryAfterSeconds = int(seconds);
    return answer;
}

// Named once because handle() compares against it as well as finding it in the table.
const QString loginMethod = QStringLiteral("wrenhaven.mobile.login");

// Who may call what: the roles of the client's screen that uses the method.
const QStringList arrivalRoles = {QStringLiteral("Service Advisor"), QStringLiteral("Branch Manager"), QStringLiteral("Garage Owner"),
                                  QStringLiteral("Workshop Supervisor"), QStringLiteral("System Manager")};
// Managers may call these methods too, but _myJobs() and _clock() still go by the caller's own
// operations. A role opens the method, not other people's work.
const QStringList myJobsRoles = {QStringLiteral("Technician"), QStringLiteral("Workshop Supervisor"), QStringLiteral("Branch Manager"),
                                 QStringLiteral("Garage Owner"), QStringLiteral("System Manager")};
const QStringList myRunsRoles = {QStringLiteral("Driver"), QStringLiteral("Service Advisor"), QStringLiteral("Branch Manager"),
                                 QStringLiteral("Garage Owner"), QStringLiteral("System Manager")};
const QStringList boardRoles = {QStringLiteral("Service Advisor"), QStringLiteral("Workshop Supervisor"), QStringLiteral("Branch Manager"),
                                QStringLiteral("Garage Owner"), QStringLiteral("Storeman"), QStringLiteral("System Manager")};

// The columns of a run as the client sees them, shared by the list and the single-run answers so
// that both have the same shape. The driver column is left out, which is why _runOfDriver() reads
// it separately.
const QString runColumns = QStringLiteral(
    "name, direction, status, plate_number, customer, customer_name, address, scheduled_from, odometer_km, failure_reason");

} // namespace

// Measuring the check happens here, so construction takes about as long as one hash and one
// verification. The pool size leaves one core out: 8 cores give 7 workers, and a single core still
// gives 1.
GarageApi::GarageApi(ServerDb &db)
    : _db(db),
      _throttle({20, 1000, 300'000}, {5, 2000, 300'000}, 15 * 60'000, 10'000),
      _checkMs(measureOneCheckMs())
{
    // One core stays free for the event loop, which answers every other call.
    _workers.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
}

GarageApi::~GarageApi()
{
    // Checks still running post back to _home; they must be over before it goes.
    _workers.clear();
    // clear() has dropped the checks that had not started, so this waits just for those already
    // running.
    _workers.waitForDone();
}

// The table that decides how a method is treated: its handler, whether it writes, whether it needs
// a token, the roles allowed, and the words that complete the role refusal. A null role list
// admits any signed-in caller, as for sign_out. Marking a method as a write makes an idempotency
// key compulsory and reports its calls to the observer.
const QHash<QString, GarageApi::Method> &GarageApi::_methods()
{
    // Built on first use and not changed afterwards, so the references handed to _handleNow() and
    // _dispatch() stay valid. The login row has a null handler and must not reach _dispatch();
    // handle() turns it off before that.
    static const QHash<QString, Method> methods = {
        {loginMethod, {nullptr, false, false, nullptr, ""}},
        {QStringLiteral("wrenhaven.mobile.sign_out"), {&GarageApi::_signOut, false, true, nullptr, ""}},
        {QStringLiteral("wrenhaven.garage_reception.arrival.queue"),
         {&GarageApi::_queue, false, true, &arrivalRoles, "the arrival queue"}},
        {QStringLiteral("wrenhaven.garage_reception.arrival.search"),
         {&GarageApi::_search, false, true, &arrivalRoles, "the car search"}},
        {QStringLiteral("wrenhaven.api.job_board"), {&GarageApi::_jobBoard, false, true, &boardRoles, "the workshop board"}},
        {QStringLiteral("wrenhaven.garage_reception.movements.my_runs"),
         {&GarageApi::_myRuns, false, true, &myRunsRoles, "collection and delivery runs"}},
        {QStringLiteral("wrenhaven.garage_reception.movements.start"),
         {&GarageApi::_startRun, true, true, &myRunsRoles, "collection and delivery runs"}},
        {QStringLiteral("wrenhaven.garage_reception.movements.complete"),
         {&GarageApi::_completeRun, true, true, &myRunsRoles, "collection and delivery runs"}},
        {QStringLiteral("wrenhaven.garage_reception.movements.fail"),
         {&GarageApi::_failRun, true, true, &myRunsRoles, "collection and delivery runs"}},
        {QStringLiteral("wrenhaven.garage_core.technician.my_jobs"),
         {&GarageApi::_myJobs, false, true, &myJobsRoles, "technician jobs"}},
        {QStringLiteral("wrenhaven.garage_core.technician.clock"),
         {&GarageApi::_clock, true, true, &myJobsRoles, "technician jobs"}},
        {QStringLiteral("wrenhaven.garage_core.technician.add_note"),
         {&GarageApi::_addNote, true, true, &myJobsRoles, "technician jobs"}},
    };
    return methods;
}

// An unknown method counts as not writing.
bool GarageApi::isWrite(const QString &method)
{
    const auto found = _methods().constFind(method);
    return found != _methods().constEnd() && found->write;
}

void GarageApi::setWriteObserver(std::function<void(const WriteRecord &)> observer)
{
    _observer = std::move(observer);
}

// Calls done before returning for everything but sign-in, whose answer may come later from a timer
// or a worker. Callers must therefore keep whatever done refers to alive beyond this call.
void GarageApi::handle(const ApiCall &call, std::function<void(const Answer &)> done)
{
    const auto found = _methods().constFind(call.method);
    if (found == _methods().constEnd()) {
        // The name comes from the request, so it is cut to 120 characters before being echoed.
        done(Answer::exception(404, QStringLiteral("NotFound"),
                               QStringLiteral("There is no method \"%1\".").arg(call.method.left(120))));
        return;
    }
    if (call.method == loginMethod) {
        _login(call, done);
        return;
    }
    done(_handleNow(call.method, *found, call));
}

// Returns the signed-in user's email, or an empty string. A database failure gives the same empty
// result as a bad token, so an empty result does not prove that the token is invalid.
QString GarageApi::userOf(const QByteArray &authorization)
{
    try {
        return _authenticate(authorization).user;
    } catch (const Refusal &) {
    } catch (const DbError &) {
    }
    return {};
}

Answer GarageApi::_handleNow(const QString &name, const Method &method, const ApiCall &call)
{
    // Filled in step by step by _dispatch() and _write(). It lives outside the try block so that
    // whatever was learnt before a refusal can still be reported.
    WriteRecord record{name, {}, {}, {}, {}, 0};
    Answer answer;
    try {
        // Runs before _dispatch() opens its transaction, and inside the try block so that a
        // database failure here also becomes a 503.
        _db.refreshIfNewDay();
        answer = _dispatch(name, method, call, record);
    } catch (const Refusal &refusal) {
        answer = refusal.answer();
    } catch (const DbError &failure) {
        qWarning().noquote() << "wrenhaven-demo-server: database failure:" << failure.what();
        answer = Answer::exception(503, QStringLiteral("ServiceUnavailable"),
                                   QStringLiteral("The garage database is busy. Try again in a moment."));
    }
    // Only signed-in callers reach the log: anyone else could fill it.
    if (method.write && _observer && !record.user.isEmpty()) {
        // A "repeat" set by _write() is kept when the answer is accepted. Refusals and database
        // failures leave _write() before it sets an outcome, and they are recorded as "refused".
        if (record.outcome.isEmpty() || !answer.accepted())
            record.outcome = answer.accepted() ? QStringLiteral("acted") : QStringLiteral("refused");
        record.status = answer.status;
        _observer(record);
    }
    return answer;
}

// The order is fixed: token, then record, then role, then body. Throws Refusal for anything turned
// down on the way and leaves the catching to _handleNow().
Answer GarageApi::_dispatch(const QString &name, const Method &method, const ApiCall &call, WriteRecord &record)
{
    // Nothing of the request is read before the caller is known.
    Caller caller;
    if (method.needsToken)
        caller = _authenticate(call.authorization);
    // Set as soon as the token is accepted, so a later refusal by role or by rule is still
    // reported under the user's name. If authentication throws, the name stays empty and nothing
    // is reported.
    record.user = caller.user;
    if (method.write && _observer) {
        // A lenient parse for the record alone. A body that is not JSON gives an empty object
        // here, and parseBody() refuses it further down, after the user has been noted.
        const QJsonObject sent = QJsonDocument::fromJson(call.body).object();
        record.idempotencyKey = sent.value(QStringLiteral("idempotency_key"));
        record.args = sent;
        record.args.remove(QStringLiteral("idempotency_key"));
    }
    // One matching role is enough.
    if (method.roles && std::none_of(caller.roles.cbegin(), caller.roles.cend(),
                                     [&](const QString &role) { return method.roles->contains(role); }))
        throw Refusal(Answer::exception(403, QStringLiteral("PermissionError"),
                                        QStringLiteral("Your role does not give access to %1. Ask a manager if you need it.")
                                            .arg(QLatin1String(method.what))));

    // Parsed after the role check, so a caller without access gets the 403 whatever the body
    // holds.
    QJsonObject args = parseBody(call.body);
    if (method.write)
        return _write(name, method, caller, std::move(args), record);

    // Handlers such as _myJobs() run several queries for one answer; the transaction spans them
    // all.
    Transaction transaction(_db);
    Answer answer = Answer::ok((this->*method.handler)(caller, args));
    transaction.commit();
    return answer;
}

// Finds the device behind a token and its user's current roles. Roles are read from the users
// table on each call, so a changed role counts from the next request without a new sign-in.
GarageApi::Caller GarageApi::_authenticate(const QByteArray &authorization)
{
    static const QByteArray scheme = "Wrenhaven ";
    // The scheme is matched with its exact case and trailing space. A header in another form gives
    // an empty token and the "not signed in" answer.
    const QByteArray token = authorization.startsWith(scheme) ? authorization.mid(scheme.size()).trimmed() : QByteArray();
    if (token.isEmpty())
        throw Refusal(Answer::exception(401, QStringLiteral("AuthenticationError"),
                                        QStringLiteral("This device is not signed in. Sign in to continue.")));
    // The lookup goes by hash, as _finishLogin() stores the token's hash and not the token. The
    // inner join also shuts out a device whose user no longer exists.
    QSqlQuery device = _db.exec(QStringLiteral("SELECT d.user, d.id, u.roles FROM devices d JOIN users u ON u.email = d.user"
                                               " WHERE d.token_hash = ? AND d.revoked_at IS NULL"),
                                {Credentials::tokenHash(token)});
    if (!device.next())
        throw Refusal(Answer::exception(401, QStringLiteral("AuthenticationError"),
                                        QStringLiteral("This device has been signed out. Sign in again.")));
    QStringList roles;
    for (const QJsonValue &role : QJsonDocument::fromJson(device.value(2).toByteArray()).array())
        roles.append(role.toString());
    return {device.value(0).toString(), device.value(1).toString(), roles};
}

// Makes a change safe to send twice. The first accepted call stores its status and body under user
// and key; a repeat with the same method and arguments gets exactly that back without running the
// handler. The same key with anything different is a 409.
Answer GarageApi::_write(const QString &name, const Method &method, const Caller &caller, QJsonObject args,
                         WriteRecord &record)
{
    // take() removes the key from the arguments, so neither the handler nor the comparison with
    // the stored text sees it.
    const QJsonValue key = args.take(QStringLiteral("idempotency_key"));
    if (!key.isString() || key.toString().trimmed().isEmpty() || key.toString().size() > 200)
        malformed(QStringLiteral("This change came without the mark that keeps it from being recorded twice. Update "
                                 "Wrenhaven, or tell the desk."));
    const QByteArray argsText = compact(args);

    // Opened before the lookup, so that the search for an earlier answer, the change and the
    // remembered answer belong to one transaction. A handler that throws skips both the INSERT and
    // the commit.
    Transaction transaction(_db);
    // Keys are looked up per user, so two users who happen to send the same key do not collide.
    QSqlQuery earlier = _db.exec(QStringLiteral("SELECT method, args, status, body FROM idempotency WHERE user = ? AND key = ?"),
                                 {caller.user, key.toString()});
    if (earlier.next()) {
        if (earlier.value(0).toString() != name || earlier.value(1).toByteArray() != argsText)
            throw Refusal(Answer::exception(409, QStringLiteral("IdempotencyKeyReused"),
                                            QStringLiteral("This idempotency key was already used for a different change.")));
        record.outcome = QStringLiteral("repeat");
        return Answer{earlier.value(2).toInt(), earlier.value(3).toByteArray()};
    }

    // Only accepted writes are remembered. A refused one changed nothing, so a repeat is judged
    // afresh: that is what lets a user send a parked write again once its cause is put right.
    Answer answer = Answer::ok((this->*method.handler)(caller, args));
    // Stored after the handler and before the commit. Committing the change first would leave a
    // gap in which a failure loses the key, and the client's retry would apply the change again.
    _db.exec(QStringLiteral("INSERT INTO idempotency (user, key, method, args, status, body, created_at)"
                            " VALUES (?, ?, ?, ?, ?, ?, ?)"),
             {caller.user, key.toString(), name, argsText, answer.status, answer.body, now()});
    transaction.commit();
    record.outcome = QStringLiteral("acted");
    return answer;
}

// Signs out all devices of a user and returns how many were still signed in; 0 also covers an
// unknown email. The email is trimmed and lowercased as in _login(), so both reach the same row.
int GarageApi::revokeUser(const QString &email)
{
    // Devices revoked earlier are left out, which keeps their first revocation time.
    return _db.exec(QStringLiteral("UPDATE devices SET revoked_at = ? WHERE user = ? AND revoked_at IS NULL"),
                    {now(), email.trimmed().toLower()})
        .numRowsAffected();
}

void GarageApi::resetGarage()
{
    // Remembered answers go with the old garage. If they stayed, a repeated key would return the
    // result of a change that the fresh data does not contain.
    _db.reseedGarage();
    _db.exec(QStringLiteral("DELETE FROM idempotency"));
    _throttle.clear();
}

// ---- sign-in and sign-out

void GarageApi::_login(const ApiCall &call, const std::function<void(const Answer &)> &done)
{
    // Declared ahead of the try block because the timer and worker callbacks below need these
    // values after it has ended.
    QJsonObject args;
    QString email;
    QString password;
    QString fullName;
    QString hash;
    QByteArray roles;
    bool known = false;
    try {
        args = parseBody(call.body);
        // Trimmed and lowercased so that " Ann@X " and "ann@x" find one account and share one
        // throttle entry. The password is taken exactly as typed.
        email = requiredText(args, QStringLiteral("usr")).trimmed().toLower();
        password = requiredText(args, QStringLiteral("pwd"));
        // The device arguments are checked here although they are used only after the password
        // matches: _finishLogin() reads them again without checks, so a wrong type has to be
        // refused now.
        const QString deviceName = requiredText(args, QStringLiteral("device_name")).trimmed();
        (void)optionalText(args, QStringLiteral("platform"));
        (void)optionalText(args, QStringLiteral("app_version"));
        if (deviceName.isEmpty())
            refuse(QStringLiteral("Give the device a name."));
        QSqlQuery user = _db.exec(QStringLiteral("SELECT full_name, roles, password_hash FROM users WHERE email = ?"), {email});
        known = user.next();
        if (known) {
            fullName = user.value(0).toString();
            roles = user.value(1).toByteArray();
            hash = user.value(2).toString();
        }
        // Only checks of real accounts wait for a worker, so only they can fill the queue.
        if (known && _pendingSignIns >= maxPendingSignIns)
            throw Refusal(Answer::exception(503, QStringLiteral("ServiceUnavailable"),
                                            QStringLiteral("The server is busy signing other devices in. Try again in a moment.")));
    } catch (const Refusal &refusal) {
        done(refusal.answer());
        return;
    } catch (const DbError &failure) {
        qWarning().noquote() << "wrenhaven-demo-server: database failure:" << failure.what();
        done(Answer::exception(503, QStringLiteral("ServiceUnavailable"),
                               QStringLiteral("The garage database is busy. Try again in a moment.")));
        return;
    }

    // Asked after the body, account and queue checks, so a malformed or "busy" request is not put
    // to the throttle. An admitted attempt goes on to one of the two branches below, and each
    // settles it with its outcome.
    const QString address = addressKey(call.peer);
    if (const qint64 wait = _throttle.admit(address, email, monotonicMs()); wait > 0) {
        done(tooManyFailures(wait));
        return;
    }

    if (!known) {
        // No password to check: the answer only waits as long as a check would take, on a
        // timer, so that its timing does not tell which addresses have accounts, and a
        // flood of made-up addresses never stands in the queue before a real sign-in.
        QTimer::singleShot(std::chrono::milliseconds(_checkMs), &_home, [this, done, address, email] {
            _throttle.settle(address, email, false, monotonicMs());
            done(Answer::rule(QStringLiteral("Incorrect email or password."), 401));
        });
        return;
    }

    // Raised here and lowered in finish. Both must stay paired, or the queue limit would slowly
    // close sign-in for everyone.
    ++_pendingSignIns;
    // Runs on the thread of _home, not in the worker, so the counter, the throttle and the
    // database are not touched from the pool. The values are captured by copy because the request
    // is gone by then.
    auto finish = [this, done, args, address, email, fullName, roles](bool matches) {
        --_pendingSignIns;
        const bool accepted = matches;
        // Settled before the device is stored: a database failure in _finishLogin() then answers
        // 503 but does not count as a wrong password.
        _throttle.settle(address, email, accepted, monotonicMs());
        if (!accepted) {
            done(Answer::rule(QStringLiteral("Incorrect email or password."), 401));
            return;
        }
        try {
            done(_finishLogin(args, email, fullName, roles));
        } catch (const DbError &failure) {
            qWarning().noquote() << "wrenhaven-demo-server: database failure:" << failure.what();
            done(Answer::exception(503, QStringLiteral("ServiceUnavailable"),
                                   QStringLiteral("The garage database is busy. Try again in a moment.")));
        }
    };
    // The worker does nothing but the slow password check, on its own copies, and posts the result
    // back as a queued call. Anything that uses the database belongs in finish instead.
    _workers.start([home = &_home, password, hash, finish] {
        const bool matches = Credentials::verifyPassword(password, hash);
        QMetaObject::invokeMethod(home, [finish, matches] { finish(matches); }, Qt::QueuedConnection);
    });
}

// Registers the device after a correct password. Each sign-in makes a new row and token, so
// signing in again leaves the user's other devices signed in.
Answer GarageApi::_finishLogin(const QJsonObject &args, const QString &email, const QString &fullName, const QByteArray &roles)
{
    const QString deviceName = args.value(QStringLiteral("device_name")).toString().trimmed();
    // The plain token exists in this answer alone; the table gets its hash, so a lost token cannot
    // be read back and the user signs in again.
    const QByteArray token = Credentials::newToken();
    // 64 random bits written as 16 hexadecimal digits, padded with zeros so that the ids have
    // equal length: the value 255 gives DEV-00000000000000ff.
    const QString device = QStringLiteral("DEV-%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    _db.exec(QStringLiteral("INSERT INTO devices (id, user, name, platform, app_version, token_hash, created_at)"
                            " VALUES (?, ?, ?, ?, ?, ?, ?)"),
             {device, email, deviceName, args.value(QStringLiteral("platform")).toString(),
              args.value(QStringLiteral("app_version")).toString(), Credentials::tokenHash(token), now()});
    return Answer::ok(QJsonObject{
        {QStringLiteral("token"), QString::fromLatin1(token)},
        {QStringLiteral("user"), email},
        {QStringLiteral("full_name"), fullName},
        {QStringLiteral("roles"), QJsonDocument::fromJson(roles).array()},
        {QStringLiteral("device"), device},
    });
}

// Revokes the calling device and no other. The method is not marked as a write, so it needs no
// idempotency key; a second call with the same token is already stopped by _authenticate() with a
// 401.
QJsonValue GarageApi::_signOut(const Caller &caller, const QJsonObject &)
{
    _db.exec(QStringLiteral("UPDATE devices SET revoked_at = ? WHERE id = ?"), {now(), caller.device});
    return QJsonObject{{QStringLiteral("device"), caller.device}, {QStringLiteral("signed_out"), true}};
}

// ---- reception

QJsonValue GarageApi::_queue(const Caller &, const QJsonObject &)
{
    return allRows(_db.exec(QStringLiteral("SELECT name, queue_position, plate_number, customer, vehicle_model, status,"
                                           " arrived_at, source FROM visits WHERE status = 'Waiting'"
                                           " ORDER BY queue_position")));
}

// Finds up to 20 vehicles by plate, phone or customer name. The two-character minimum applies
// after trimming, so blanks around a single letter do not pass.
QJsonValue GarageApi::_search(const Caller &, const QJsonObject &args)
{
    const QString text = requiredText(args, QStringLiteral("query")).trimmed();
    if (text.size() < 2)
        refuse(QStringLiteral("Type at least 2 characters to search."));
    // Plates and phone numbers are typed with and without their inner spaces.
    QString squeezed = text.toLower();
    // "AB 12 cd" becomes "ab12cd", and the SQL strips spaces from plate and phone to match. The
    // customer name is compared with its spaces kept, so "ann lee" does not have to be run
    // together.
    squeezed.remove(QLatin1Char(' '));
    return allRows(_db.exec(
        QStringLiteral("SELECT name, plate_number, customer_name, make, model FROM vehicles"
                       " WHERE replace(lower(coalesce(plate_number, '')), ' ', '') LIKE ? ESCAPE '\\'"
                       " OR replace(coalesce(phone, ''), ' ', '') LIKE ? ESCAPE '\\'"
                       " OR lower(coalesce(customer_name, '')) LIKE ? ESCAPE '\\'"
                       " ORDER BY name LIMIT 20"),
        {likePattern(squeezed), likePattern(squeezed), likePattern(text.toLower())}));
}

// Shows the jobs of the whole workshop, not just the caller's, in board order. Closed ones drop
// out, while Ready ones stay.
QJsonValue GarageApi::_jobBoard(const Caller &, const QJsonObject &)
{
    return allRows(_db.exec(QStringLiteral("SELECT name, plate_number, customer, vehicle_model, status, bay,"
                                           " lead_technician, is_comeback FROM job_cards"
                                           " WHERE status <> 'Closed' ORDER BY position")));
}

// ---- driver runs

QJsonValue GarageApi::_myRuns(const Caller &caller, const QJsonObject &)
{
    // Goes by the caller's own email even for managers, and includes finished and failed runs. The
    // name breaks ties, so runs with the same time keep a steady order.
    return allRows(_db.exec(QStringLiteral("SELECT %1 FROM movements WHERE driver = ? ORDER BY scheduled_from, name").arg(runColumns),
                            {caller.user}));
}

// Reads a run in the client's shape, with an empty object if there is none. The write handlers
// call it after their UPDATE, so the answer shows the row as stored.
QJsonObject GarageApi::_movement(const QString &name)
{
    QSqlQuery run = _db.exec(QStringLiteral("SELECT %1 FROM movements WHERE name = ?").arg(runColumns), {name});
    return run.next() ? rowObject(run) : QJsonObject();
}

// The gate for changes to a run: it must exist and be assigned to the caller, whatever the
// caller's role. Returns the run as it stands, so that the handlers can judge its status before
// changing it.
QJsonObject GarageApi::_runOfDriver(const Caller &caller, const QString &movement)
{
    QSqlQuery run = _db.exec(QStringLiteral("SELECT driver FROM movements WHERE name = ?"), {movement});
    if (!run.next())
        refuse(QStringLiteral("There is no run %1.").arg(movement.left(60)));
    if (run.value(0).toString() != caller.user)
        refuse(QStringLiteral("This run is assigned to another driver."));
    return _movement(movement);
}

// The first step of a run: Scheduled to On the Way. Any other status is refused, including a
// second start under a new key; a repeat with the same key is answered by _write() before it gets
// here.
QJsonValue GarageApi::_startRun(const Caller &caller, const QJsonObject &args)
{
    const QString name = requiredText(args, QStringLiteral("movement"));
    const QString status = _runOfDriver(caller, name).value(QStringLiteral("status")).toString();
    if (status != QLatin1String("Scheduled"))
        refuse(QStringLiteral("This run cannot be started: it is %1.").arg(status));
    _db.exec(QStringLiteral("UPDATE movements SET status = 'On the Way' WHERE name = ?"), {name});
    return _movement(name);
}

// Ends a run that is On the Way and stores the odometer reading. The shape of the reading is
// checked first, then the run's owner and status, and last whether the number is negative.
QJsonValue GarageApi::_completeRun(const Caller &caller, const QJsonObject &args)
{
    const QString name = requiredText(args, QStringLiteral("movement"));
    const QJsonValue data = args.value(QStringLiteral("data"));
    if (!data.isObject())
        malformed(QStringLiteral("This handover came without the odometer reading. Report it again with the kilometres "
                                 "on the clock."));
    const QJsonValue reading = data.toObject().value(QStringLiteral("odometer_km"));
    const double km = reading.toDouble();
    if (!reading.isDouble() || km != std::trunc(km))
        malformed(QStringLiteral("The odometer reading must be a whole number of kilometres. Report the handover again "
                                 "with the kilometres on the clock, for example 48210."));
    // The cap of 1e15 serves the message alone: a huge value such as 1e300 does not fit into
    // qint64, and converting it would be undefined.
    if (km > maxOdometerKm)
        malformed(QStringLiteral("No car has driven %1 kilometres. Check the reading on the clock and report the "
                                 "handover again.")
                      .arg(qint64(std::min(km, 1e15))));

    const QJsonObject run = _runOfDriver(caller, name);
    const QString status = run.value(QStringLiteral("status")).toString();
    if (status == QLatin1String("Scheduled"))
        refuse(QStringLiteral("Report this run as on the way before completing it."));
    if (status != QLatin1String("On the Way"))
        refuse(QStringLiteral("This run cannot be completed: it is %1.").arg(status));
    if (km < 0)
        refuse(QStringLiteral("The odometer reading cannot be negative."));
    // The direction decides the final status: a Pickup ends as Collected, any other direction as
    // Delivered.
    const bool pickup = run.value(QStringLiteral("direction")).toString() == QLatin1String("Pickup");
    _db.exec(QStringLiteral("UPDATE movements SET status = ?, odometer_km = ?, finished_at = ? WHERE name = ?"),
             {pickup ? QStringLiteral("Collected") : QStringLiteral("Delivered"), qint64(km), now(), name});
    return _movement(name);
}

// Ends a run that did not work out, from Scheduled or On the Way. A finished run cannot be failed
// afterwards. The status is judged before the empty reason, so nobody is asked to explain a run
// that cannot be changed anyway.
QJsonValue GarageApi::_failRun(const Caller &caller, const QJsonObject &args)
{
    const QString name = requiredText(args, QStringLiteral("movement"));
    const QString reason = requiredText(args, QStringLiteral("reason")).trimmed();
    const QString status = _runOfDriver(caller, name).value(QStringLiteral("status")).toString();
    if (status != QLatin1String("Scheduled") && status != QLatin1String("On the Way"))
        refuse(QStringLiteral("This run cannot be reported as failed: it is %1.").arg(status));
    if (reason.isEmpty())
        refuse(QStringLiteral("Say what happened, so the desk can rebook the run."));
    _db.exec(QStringLiteral("UPDATE movements SET status = 'Failed', failure_reason = ?, finished_at = ? WHERE name = ?"),
             {reason, now(), name});
    return _movement(name);
}

// ---- technician jobs

QJsonValue GarageApi::_myJobs(const Caller &caller, const QJsonObject &)
{
    QJsonArray jobs = allRows(_db.exec(
        QStringLiteral("SELECT name, plate_number, customer, vehicle_model, status, bay, lead_technician, is_comeback,"
                       " complaint FROM job_cards WHERE name IN (SELECT job_card FROM operations WHERE technician = ?)"
                       " ORDER BY position"),
        {caller.user}));
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        // toObject() gives a copy, so the additions below reach the answer only through the
        // assignment at the end of the loop.
        QJsonObject job = jobs[i].toObject();
        const QString name = job.value(QStringLiteral("name")).toString();
        QJsonArray operations;
        QSqlQuery rows = _db.exec(
            QStringLiteral("SELECT o.name, o.description, o.status, o.running_since, o.is_approved, o.actual_minutes,"
                           " u.full_name AS technician, o.technician = ? AS mine"
                           " FROM operations o LEFT JOIN users u ON u.email = o.technician"
                           " WHERE o.job_card = ? ORDER BY o.position"),
            {caller.user, name});
        while (rows.next()) {
            QJsonObject operation = rowObject(rows);
            // SQL delivers the comparison as 1 or 0, or as NULL for an operation without a
            // technician. This replaces it with a real JSON boolean, NULL becoming false.
            operation.insert(QStringLiteral("mine"), rows.value(QStringLiteral("mine")).toInt() == 1);
            operations.append(operation);
        }
        job.insert(QStringLiteral("operations"), operations);
        // If the author has no row in users, the note shows the stored email instead of a name.
        job.insert(QStringLiteral("notes"),
                   allRows(_db.exec(QStringLiteral("SELECT n.note, coalesce(u.full_name, n.author) AS author, n.created_at"
                                                   " FROM notes n LEFT JOIN users u ON u.email = n.author"
                                                   " WHERE n.job_card = ? ORDER BY n.id"),
                                    {name})));
        jobs[i] = job;
    }
    return QJsonObject{{QStringLiteral("jobs"), jobs}};
}

// Starts, pauses or completes one operation's clock. Time builds up in actual_minutes, while
// running_since is set just as long as the clock runs; pause and complete add the open stretch and
// clear it.
QJsonValue GarageApi::_clock(const Caller &caller, const QJsonObject &args)
{
    const QString job = requiredText(args, QStringLiteral("job_card"));
    const QString row = requiredText(args, QStringLiteral("row_name"));
    const QString action = requiredText(args, QStringLiteral("action"));
    if (action != QLatin1String("start") && action != QLatin1String("pause") && action != QLatin1String("complete"))
        malformed(QStringLiteral("The clock can only be started, paused or stopped as done. Try again from the job "
                                 "card."));

    // Both names must match, so an operation cannot be clocked through another job's card.
    QSqlQuery operation = _db.exec(QStringLiteral("SELECT technician, is_approved, status, running_since, actual_minutes"
                                                  " FROM operations WHERE name = ? AND job_card = ?"),
                                   {row, job});
    if (!operation.next())
        refuse(QStringLiteral("There is no such operation on job %1.").arg(job.left(60)));
    if (operation.value(0).toString() != caller.user)
        refuse(QStringLiteral("This operation is assigned to another technician."));
    if (operation.value(2).toString() == QLatin1String("Completed"))
        refuse(QStringLiteral("This operation is already completed."));
    if (operation.value(1).toInt() != 1)
        refuse(QStringLiteral("The customer has not approved this operation yet."));

    const QVariant runningSince = operation.value(3);
    const bool running = !runningSince.isNull();
    // With 12.5 minutes stored and the clock running for 95 seconds, this gives 12.5 + 1.6 = 14.1.
    // With the clock stopped it is the stored figure, so completing a paused operation adds
    // nothing.
    const double minutes = operation.value(4).toDouble() + (running ? minutesSince(runningSince) : 0);
    if (action == QLatin1String("start")) {
        if (running)
            refuse(QStringLiteral("The clock is already running on this operation."));
        // actual_minutes is left alone, so a start after a pause carries on from the earlier
        // total.
        _db.exec(QStringLiteral("UPDATE operations SET running_since = ?, status = 'In Progress' WHERE name = ?"), {now(), row});
        // Only a Queued card moves. A card in another status keeps it when a further operation
        // starts.
        _db.exec(QStringLiteral("UPDATE job_cards SET status = 'In Progress' WHERE name = ? AND status = 'Queued'"), {job});
    } else if (action == QLatin1String("pause")) {
        if (!running)
            refuse(QStringLiteral("The clock is not running on this operation."));
        _db.exec(QStringLiteral("UPDATE operations SET running_since = NULL, actual_minutes = ?, status = 'Paused'"
                                " WHERE name = ?"),
                 {minutes, row});
    } else {
        _db.exec(QStringLiteral("UPDATE operations SET running_since = NULL, actual_minutes = ?, status = 'Completed'"
                                " WHERE name = ?"),
                 {minutes, row});
        // The car is ready once every operation on it is done.
        _db.exec(QStringLiteral("UPDATE job_cards SET status = 'Ready' WHERE name = ? AND NOT EXISTS"
                                " (SELECT 1 FROM operations WHERE job_card = ? AND status <> 'Completed')"),
                 {job, job});
    }
    // Read back after the update so that the client gets the stored values. "mine" is true without
    // a query, because an operation of another technician was refused above.
    QSqlQuery updated = _db.exec(QStringLiteral("SELECT name, description, status, running_since, is_approved,"
                                                " actual_minutes FROM operations WHERE name = ?"),
                                 {row});
    updated.next();
    QJsonObject result = rowObject(updated);
    result.insert(QStringLiteral("mine"), true);
    return result;
}

// Adds a note to a job the caller works on. An unknown job, a job without an operation of theirs
// and an empty note are refused in that order, the second as a 403.
QJsonValue GarageApi::_addNote(const Caller &caller, const QJsonObject &args)
{
    const QString job = requiredText(args, QStringLiteral("job_card"));
    const QString note = requiredText(args, QStringLiteral("note")).trimmed();
    if (!_db.exec(QStringLiteral("SELECT 1 FROM job_cards WHERE name = ?"), {job}).next())
        refuse(QStringLiteral("There is no job %1.").arg(job.left(60)));
    // The same jobs as the caller's list of jobs: those that carry one of their operations.
    if (!_db.exec(QStringLiteral("SELECT 1 FROM operations WHERE job_card = ? AND technician = ?"), {job, caller.user}).next())
        throw Refusal(Answer::exception(403, QStringLiteral("PermissionError"),
                                        QStringLiteral("You can add notes only to jobs that carry one of your operations. "
                                                       "Ask the service advisor to pass the note on.")));
    if (note.isEmpty())
        refuse(QStringLiteral("The note is empty. Write what the advisor needs to know."));
    // Taken once, so the time in the answer is the one in the row.
    const QString created = now();
    QSqlQuery inserted = _db.exec(QStringLiteral("INSERT INTO notes (job_card, author, note, created_at) VALUES (?, ?, ?, ?)"),
                                  {job, caller.user, note, created});
    // The note's public name is made from its row id: id 7 becomes NOTE-7.
    return QJsonObject{
        {QStringLiteral("name"), QStringLiteral("NOTE-%1").arg(inserted.lastInsertId().toLongLong())},
        {QStringLiteral("job_card"), job},
        {QStringLiteral("note"), note},
        {QStringLiteral("created_at"), created},
    };
}
