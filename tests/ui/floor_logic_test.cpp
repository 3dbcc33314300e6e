/*
 * Checks what the floor cards show and send, from a JSON record or an outbox write to the finished
 * text, arguments or colour. Most tests are tables: a _data slot fills the rows, and the slot of
 * the same name runs once for each and compares with QTEST or QCOMPARE. RunCard and JobCard make
 * labels and arguments, and outboxLines() groups queued writes by an identifier in their
 * arguments. The last two tests use a real Outbox on a temporary database, where a write is
 * enqueued, perhaps parked as refused, and then read back. The very last one also controls when
 * the database's background work may run.
 */
#include "features/driver/run_card.h"
#include "features/floor/pending_writes.h"
#include "features/settings/outbox_rows.h"
#include "shared/widgets/refused_writes.h"
#include "features/technician/job_card.h"

#include "core/network/wrenhaven_client.h"
#include "data/db/local_db.h"
#include "data/db/read_cache.h"
#include "data/sync/connectivity_monitor.h"
#include "data/sync/sync_engine.h"

#include <QJsonDocument>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QJsonObject>
#include <QTest>

namespace {

// A record as the list hands it over: the server's JSON text, decoded.
QVariantMap rec(const char *json)
{
    // Text that doesn't parse gives an empty map without an error, so a typing mistake in a row's
    // JSON behaves like a record with its fields missing. A JSON null keeps its key, which is why
    // null and missing are tested apart.
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// The error is just the reason shown after the dash. Whether a write counts as waiting or refused
// depends on the list it is put in, not on this field.
OutboxOp op(const QString &label, const char *args, std::optional<QString> error = std::nullopt)
{
    OutboxOp write;
    write.label = label;
    write.args = obj(args);
    write.error = error;
    return write;
}

} // namespace

// The decisions of the driver's run cards and the technician's job cards, from records
// as the server sends them.
class FloorLogicTest : public QObject
{
    Q_OBJECT

private slots:
    void runCardByStatusAndDirection_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QStringList>("controls");
        QTest::addColumn<bool>("pickup");
        QTest::addColumn<QString>("directionLine");

        // Shared by the rows with the status "On the Way": the direction changes the wording and
        // isPickup(), not the controls offered.
        const QStringList onTheWay{QStringLiteral("complete"), QStringLiteral("fail")};
        QTest::newRow("scheduled collection")
            << R"({"status":"Scheduled","direction":"Pickup","customer_name":"Nadia","customer":"CUST-1"})"
            << QStringList{QStringLiteral("start"), QStringLiteral("fail")} << true << QStringLiteral("Collect from Nadia");
        QTest::newRow("on the way, collection") << R"({"status":"On the Way","direction":"Pickup","customer":"CUST-1"})"
                                                << onTheWay << true << QStringLiteral("Collect from CUST-1");
        // A null customer_name falls back to the customer's identifier. When that is missing as
        // well, as in the next row, the line ends after "Deliver to " with its space.
        QTest::newRow("on the way, delivery") << R"({"status":"On the Way","direction":"Delivery","customer_name":null,"customer":"CUST-2"})"
                                              << onTheWay << false << QStringLiteral("Deliver to CUST-2");
        QTest::newRow("no direction is a delivery")
            << R"({"status":"On the Way"})" << onTheWay << false << QStringLiteral("Deliver to ");
        // The direction is compared exactly: "pickup" isn't "Pickup", so the run is treated as a
        // delivery.
        QTest::newRow("direction in another case") << R"({"status":"On the Way","direction":"pickup"})" << onTheWay
                                                   << false << QStringLiteral("Deliver to ");
        // The status is compared exactly too. The direction is still read, so the line says
        // "Collect from" although no control is offered.
        QTest::newRow("lower-case w offers nothing")
            << R"({"status":"On the way","direction":"Pickup"})" << QStringList() << true << QStringLiteral("Collect from ");
        QTest::newRow("completed offers nothing") << R"({"status":"Collected","direction":"Pickup"})" << QStringList()
                                                  << true << QStringLiteral("Collect from ");
        QTest::newRow("no status offers nothing") << R"({"direction":"Delivery"})" << QStringList() << false
                                                  << QStringLiteral("Deliver to ");
    }

    void runCardByStatusAndDirection()
    {
        QFETCH(QString, json);
        const QVariantMap run = rec(json.toUtf8().constData());
        // QTEST compares with the named column of the current row, so these columns need no QFETCH
        // of their own.
        QTEST(RunCard::controls(run), "controls");
        QTEST(RunCard::isPickup(run), "pickup");
        QTEST(RunCard::directionLine(run), "directionLine");
    }

    void promisedTime_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("shown");

        // Two steps: the T becomes a space and the fraction of a second is cut, so
        // 2024-05-03T14:30:00.000 is shown as 2024-05-03 14:30:00. The text is not converted to
        // another time zone.
        QTest::newRow("T and milliseconds") << R"({"scheduled_from":"2024-05-03T14:30:00.000"})"
                                            << QStringLiteral("Promised 2024-05-03 14:30:00");
        QTest::newRow("space and microseconds") << R"({"scheduled_from":"2024-05-03 14:30:00.000000"})"
                                                << QStringLiteral("Promised 2024-05-03 14:30:00");
        QTest::newRow("date alone") << R"({"scheduled_from":"2024-05-03"})" << QStringLiteral("Promised 2024-05-03");
        // Replacing every T would give "14:30 " at the end; the second one has to stay.
        QTest::newRow("only the first T") << R"({"scheduled_from":"2024-05-03T14:30T"})"
                                          << QStringLiteral("Promised 2024-05-03 14:30T");
        // Without a time the whole line is empty, rather than the word "Promised" standing alone.
        QTest::newRow("null") << R"({"scheduled_from":null})" << QString();
        QTest::newRow("missing") << R"({})" << QString();
    }

    void promisedTime()
    {
        QFETCH(QString, json);
        QTEST(RunCard::promisedText(rec(json.toUtf8().constData())), "shown");
    }

    // A reading is a whole number of 0 or more; anything else keeps the dialog open with
    // the one message under the field.
    void odometerEntry_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("read");
        QTest::addColumn<qint64>("km");

        QTest::newRow("plain") << QStringLiteral("48210") << true << qint64(48210);
        QTest::newRow("spaces around") << QStringLiteral(" 48210 ") << true << qint64(48210);
        QTest::newRow("zero") << QStringLiteral("0") << true << qint64(0);
        QTest::newRow("plus sign") << QStringLiteral("+7") << true << qint64(7);
        QTest::newRow("negative") << QStringLiteral("-5") << false << qint64(0);
        // Its value would be 0, which is allowed, so the minus sign itself has to be refused and
        // not just numbers below zero.
        QTest::newRow("minus zero") << QStringLiteral("-0") << false << qint64(0);
        QTest::newRow("space inside") << QStringLiteral("48 210") << false << qint64(0);
        QTest::newRow("decimal point") << QStringLiteral("48210.5") << false << qint64(0);
        QTest::newRow("decimal comma") << QStringLiteral("48210,5") << false << qint64(0);
        QTest::newRow("empty") << QString() << false << qint64(0);
        QTest::newRow("spaces only") << QStringLiteral("   ") << false << qint64(0);
        QTest::newRow("letters") << QStringLiteral("48k") << false << qint64(0);
        QTest::newRow("sign alone") << QStringLiteral("-") << false << qint64(0);
        // Twenty digits don't fit a qint64, so the conversion itself fails. The message must still
        // be the one about the bound, not the one about the form.
        QTest::newRow("too long for a number") << QStringLiteral("99999999999999999999") << false << qint64(0);
        // The bound is included: 1999999 is taken and 2000000 is not.
        QTest::newRow("highest taken") << QStringLiteral("1999999") << true << qint64(1999999);
        QTest::newRow("one more") << QStringLiteral("2000000") << false << qint64(0);
        // This one fits a qint64, so the bound has to refuse it, not a failed conversion.
        QTest::newRow("ten billion") << QStringLiteral("10000000000") << false << qint64(0);
    }

    void odometerEntry()
    {
        QFETCH(QString, typed);
        QFETCH(bool, read);
        QFETCH(qint64, km);
        const std::optional<qint64> reading = RunCard::odometerReading(typed);
        QCOMPARE(reading.has_value(), read);
        // For a refused entry there is no value to look at; the 0 in the km column of those rows
        // is a filler.
        if (read)
            QCOMPARE(*reading, km);
        // Digits that are too many get the bound; anything else, the form a reading takes.
        const bool tooHigh = QStringList{QStringLiteral("too long for a number"), QStringLiteral("one more"),
                                         QStringLiteral("ten billion")}
                                 .contains(QLatin1String(QTest::currentDataTag()));
        // odometerProblem() and odometerReading() have to agree: the message is empty exactly when
        // there is a reading. The two messages are told apart by the row's name, so a new row
        // above the bound must be added to the tooHigh list, or the test expects the message with
        // the example.
        QCOMPARE(RunCard::odometerProblem(typed),
                 read      ? QString()
                 : tooHigh ? QStringLiteral("Enter the reading in whole kilometres, at most 1999999.")
                          : QStringLiteral("Enter the reading in whole kilometres, for example 48210."));
    }

    // The three reports: the identifier goes back as received, the reading as a
    // whole number inside "data", the reason trimmed; the plate as the record has it.
    void runReports()
    {
        const QVariantMap run = rec(R"({"name":"MOV-0001","plate_number":"HT12 OPS","direction":"Pickup"})");
        QCOMPARE(RunCard::startArgs(run), obj(R"({"movement":"MOV-0001"})"));
        const QJsonObject complete = RunCard::completeArgs(run, 48210);
        QCOMPARE(complete, obj(R"({"movement":"MOV-0001","data":{"odometer_km":48210}})"));
        // Compared as bytes as well, because the text shows how the number is written: 48210,
        // without quotes or a decimal point. QJsonObject keeps its keys sorted, so "data" comes
        // before "movement" whatever the order of insertion.
        QCOMPARE(QJsonDocument(complete).toJson(QJsonDocument::Compact),
                 QByteArray(R"({"data":{"odometer_km":48210},"movement":"MOV-0001"})"));
        QCOMPARE(RunCard::failArgs(run, QStringLiteral("  Nobody home\n")),
                 obj(R"({"movement":"MOV-0001","reason":"Nobody home"})"));
        QCOMPARE(RunCard::label(QStringLiteral("start"), run), QStringLiteral("On the way · HT12 OPS"));
        // In the words of the card's buttons, the handover by its direction.
        QCOMPARE(RunCard::label(QStringLiteral("complete"), run), QStringLiteral("Collected · HT12 OPS"));
        // The action "complete" has two names: Collected for a Pickup and Delivered for a
        // Delivery.
        QCOMPARE(RunCard::label(QStringLiteral("complete"), rec(R"({"plate_number":"X1","direction":"Delivery"})")),
                 QStringLiteral("Delivered · X1"));
        QCOMPARE(RunCard::label(QStringLiteral("fail"), run), QStringLiteral("Couldn't do it · HT12 OPS"));
        // A numeric identifier stays a number.
        QCOMPARE(RunCard::startArgs(rec(R"({"name":17})")), obj(R"({"movement":17})"));
        // Missing fields: the title's dash, no address.
        QCOMPARE(RunCard::plate(rec(R"({"plate_number":null})")), QStringLiteral("—"));
        // A missing plate and a null one must both give the dash, so that a title is never blank.
        QCOMPARE(RunCard::plate(rec("{}")), QStringLiteral("—"));
        QCOMPARE(RunCard::address(rec(R"({"address":null})")), QString());
    }

    void operationFlags_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("mine");
        QTest::addColumn<bool>("approved");

        // The two flags follow different rules: "mine" counts as a JSON true, "is_approved" as the
        // number 1. The next row swaps the two forms and both flags turn false.
        QTest::newRow("mine true, approved 1") << R"({"mine":true,"is_approved":1})" << true << true;
        QTest::newRow("mine 1, approved true") << R"({"mine":1,"is_approved":true})" << false << false;
        QTest::newRow("mine false, approved 0") << R"({"mine":false,"is_approved":0})" << false << false;
        QTest::newRow("both missing") << R"({})" << false << false;
        // JSON has one number type, so 1.0 is the same as 1 and approves.
        QTest::newRow("approved 1.0") << R"({"mine":true,"is_approved":1.0})" << true << true;
        // Text isn't converted, although QVariant would make true of "true" and 1 of "1".
        QTest::newRow("approved as text") << R"({"mine":"true","is_approved":"1"})" << false << false;
    }

    void operationFlags()
    {
        QFETCH(QString, json);
        const QVariantMap operation = rec(json.toUtf8().constData());
        QTEST(JobCard::isMine(operation), "mine");
        QTEST(JobCard::isApproved(operation), "approved");
    }

    void operationRow_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<int>("side");
        QTest::addColumn<QString>("clock");

        // The enum values go into the table as int, and operationRow() casts its result the same
        // way before comparing.
        const int completed = int(JobCard::Side::completed), clock = int(JobCard::Side::clock),
                  locked = int(JobCard::Side::locked);
        // The detail line joins up to three parts with " · ": status, minutes, approval. Minutes
        // are rounded to the nearest whole and a half goes up, so 12.5 shows 13, while 12.49
        // further down shows 12.
        QTest::newRow("halves away from zero") << R"({"status":"Paused","actual_minutes":12.5,"is_approved":1,"running_since":null})"
                                               << QStringLiteral("Paused · 13 min so far") << clock << QStringLiteral("start");
        // A running_since with a value means the clock is running, so the next action is "pause";
        // null or missing gives "start".
        QTest::newRow("whole minutes, running") << R"({"status":"In Progress","actual_minutes":35,"is_approved":1,"running_since":"2024-05-03 10:00:00"})"
                                                << QStringLiteral("In Progress · 35 min so far") << clock << QStringLiteral("pause");
        QTest::newRow("just under a half") << R"({"status":"Paused","actual_minutes":12.49,"is_approved":1})"
                                           << QStringLiteral("Paused · 12 min so far") << clock << QStringLiteral("start");
        // No minutes part for null, and none for 0 in the next row: "0 min so far" must not
        // appear.
        QTest::newRow("null minutes") << R"({"status":"Pending","actual_minutes":null,"is_approved":1})"
                                      << QStringLiteral("Pending") << clock << QStringLiteral("start");
        QTest::newRow("zero minutes") << R"({"status":"Pending","actual_minutes":0,"is_approved":1})"
                                      << QStringLiteral("Pending") << clock << QStringLiteral("start");
        // A missing is_approved counts as not approved and locks the row. clockAction() doesn't
        // look at approval and still answers "start", so side() has to be asked whether the clock
        // may be offered.
        QTest::newRow("missing minutes, not approved") << R"({"status":"Pending"})"
                                                       << QStringLiteral("Pending · not approved") << locked
                                                       << QStringLiteral("start");
        QTest::newRow("approved as boolean is locked") << R"({"status":"Pending","is_approved":true})"
                                                       << QStringLiteral("Pending · not approved") << locked
                                                       << QStringLiteral("start");
        // Completion is decided before approval: the side is completed, not locked, although the
        // line still says "not approved".
        QTest::newRow("completed before approval") << R"({"status":"Completed","actual_minutes":20,"is_approved":0})"
                                                   << QStringLiteral("Completed · 20 min so far · not approved")
                                                   << completed << QStringLiteral("start");
        // An empty part is left out together with its separator, so the line begins with the
        // minutes.
        QTest::newRow("no status: no leading dot") << R"({"status":null,"actual_minutes":5,"is_approved":1})"
                                                   << QStringLiteral("5 min so far") << clock << QStringLiteral("start");
        QTest::newRow("completed wins over approval") << R"({"status":"Completed","is_approved":1})"
                                                      << QStringLiteral("Completed") << completed << QStringLiteral("start");
    }

    void operationRow()
    {
        QFETCH(QString, json);
        const QVariantMap operation = rec(json.toUtf8().constData());
        QTEST(JobCard::detailLine(operation), "detail");
        QTEST(int(JobCard::side(operation)), "side");
        QTEST(JobCard::clockAction(operation), "clock");
    }

    void jobCard()
    {
        // Four operations, of which OP-1 and OP-4 have a true "mine". OP-2 carries the number 1
        // and OP-3 nothing, so both are left out, and the order of the record is kept.
        const QVariantMap job = rec(R"({"name":"JOB-0001","plate_number":"LD65 UYT","is_comeback":1,"operations":[
            {"name":"OP-1","mine":true},{"name":"OP-2","mine":1},{"name":"OP-3"},{"name":"OP-4","mine":true}]})");
        QStringList names;
        for (const QVariant &operation : JobCard::myOperations(job))
            names.append(operation.toMap().value(QStringLiteral("name")).toString());
        QCOMPARE(names, (QStringList{QStringLiteral("OP-1"), QStringLiteral("OP-4")}));
        // A null list and a missing one both give no operations, so a caller can loop over the
        // result without a check.
        QVERIFY(JobCard::myOperations(rec(R"({"operations":null})")).isEmpty());
        QVERIFY(JobCard::myOperations(rec("{}")).isEmpty());

        // Follows the rule of is_approved, not that of "mine": the number 1 counts and a boolean
        // true doesn't.
        QVERIFY(JobCard::isComeback(job));
        QVERIFY(!JobCard::isComeback(rec(R"({"is_comeback":true})")));
        QVERIFY(!JobCard::isComeback(rec(R"({"is_comeback":0})")));

        const QVariantMap operation = rec(R"({"name":"OP-1","description":"Brake fluid change"})");
        // Two identifiers go out: the job's name as job_card and the operation's name as row_name.
        // Swapping the two records would still produce arguments, just wrong ones.
        QCOMPARE(JobCard::clockArgs(job, operation, QStringLiteral("complete")),
                 obj(R"({"job_card":"JOB-0001","row_name":"OP-1","action":"complete"})"));
        QCOMPARE(JobCard::clockLabel(QStringLiteral("complete"), operation), QStringLiteral("Done · Brake fluid change"));
        QCOMPARE(JobCard::clockLabel(QStringLiteral("start"), operation), QStringLiteral("Start · Brake fluid change"));
        QCOMPARE(JobCard::noteArgs(job, QStringLiteral("\n  Rear pads low \n")),
                 obj(R"({"job_card":"JOB-0001","note":"Rear pads low"})"));
        // Two notes on one car are told apart by their first words.
        QCOMPARE(JobCard::noteLabel(job, QStringLiteral("Rear pads low")), QStringLiteral("Note on LD65 UYT · “Rear pads low”"));
        // The line break is folded into a space and the cut falls between words, with the ellipsis
        // showing that more follows. It isn't a fixed count of words: six stay here (31
        // characters), seven in the note of oneNameForAWriteEverywhere_data() (29 characters). The
        // short note above stays whole and gets no ellipsis.
        QCOMPARE(JobCard::noteLabel(job, QStringLiteral("  Customer asks for the old parts back,\n in a bag please")),
                 QStringLiteral("Note on LD65 UYT · “Customer asks for the old parts…”"));
        QCOMPARE(JobCard::plate(rec("{}")), QStringLiteral("—"));
    }

    void statusChipColour_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QColor>("colour");

        // An arbitrary colour handed to statusChipColor(), which must come back unchanged for a
        // status without a colour of its own.
        const QColor fallback(0x11, 0x22, 0x33);
        QColor inProgress(0xFF, 0x8B, 0x0E);
        // The comparison of two QColors includes the alpha, so the expected colour needs the same
        // fraction, not just the same red, green and blue.
        inProgress.setAlphaF(0.25f);
        QColor done(0x1A, 0x6B, 0x45);
        done.setAlphaF(0.2f);
        QTest::newRow("in progress") << QStringLiteral("In Progress") << inProgress;
        QTest::newRow("ready") << QStringLiteral("Ready") << done;
        QTest::newRow("closed") << QStringLiteral("Closed") << done;
        QTest::newRow("other case") << QStringLiteral("in progress") << fallback;
        QTest::newRow("queued") << QStringLiteral("Queued") << fallback;
    }

    void statusChipColour()
    {
        QFETCH(QString, status);
        QTEST(JobCard::statusChipColor(status, QColor(0x11, 0x22, 0x33)), "colour");
    }

    // The card's line about its writes still in the outbox, matched by identifier.
    void cardLinesFromTheOutbox()
    {
        // The second write holds the same value, MOV-0001, but under job_card. It must not reach
        // the run's line, because the key is matched as well as the value.
        const QList<OutboxOp> pending{
            op(QStringLiteral("On the way · HT12 OPS"), R"({"movement":"MOV-0001"})"),
            op(QStringLiteral("Note on X"), R"({"job_card":"MOV-0001"})"),
            op(QStringLiteral("Completed · HT12 OPS"), R"({"movement":"MOV-0001","data":{"odometer_km":1}})"),
            op(QStringLiteral("On the way · RV14 NMT"), R"({"movement":"MOV-0004"})"),
        };
        const QList<OutboxOp> refused{
            op(QStringLiteral("Failed · RV14 NMT"), R"({"movement":"MOV-0004"})",
               QStringLiteral("This run cannot be reported as failed: it is Delivered.")),
            op(QStringLiteral("On the way · EK15"), R"({"movement":"MOV-0002"})"),
        };
        // With the last argument true a label is cut before the dot: "On the way · HT12 OPS"
        // becomes "On the way". Several writes of one run are joined with commas, in the order of
        // the list.
        const QVariantMap lines = outboxLines(pending, refused, QStringLiteral("movement"), true);
        QCOMPARE(lines.value(QStringLiteral("MOV-0001")).toString(),
                 QStringLiteral("Waiting to send: On the way, Completed"));
        // Refused writes come first and waiting ones on a line below, although both belong to the
        // same run. The reason follows the dash as received.
        QCOMPARE(lines.value(QStringLiteral("MOV-0004")).toString(),
                 QStringLiteral("Refused: Failed — This run cannot be reported as failed: it is Delivered.\n"
                                "Waiting to send: On the way"));
        // A refused write without a reason still gets its line, but no dash with nothing after it.
        QCOMPARE(lines.value(QStringLiteral("MOV-0002")).toString(), QStringLiteral("Refused: On the way"));
        // One entry for each run found under "movement"; the note has no such key and adds none.
        QCOMPARE(lines.size(), 3);

        // Whole labels when the card does not show what follows the dot.
        const QVariantMap jobs = outboxLines(
            {op(QStringLiteral("start · Brake fluid change"), R"({"job_card":"JOB-0001","row_name":"OP-1"})")}, {},
            QStringLiteral("job_card"), false);
        QCOMPARE(jobs, (QVariantMap{{QStringLiteral("JOB-0001"), QStringLiteral("Waiting to send: start · Brake fluid change")}}));
    }

    // A card's line in the words of its buttons, a write pressed again counted.
    void cardLineWords_data()
    {
        QTest::addColumn<QStringList>("waiting");
        QTest::addColumn<QStringList>("refused"); // what, reason, what, reason…
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("line");

        // The words of RunCard::outboxWords() replace the stored label's first part, so a write
        // queued as "Failed" reads like the button.
        QTest::newRow("couldn't do it") << QStringList{QStringLiteral("Failed")} << QStringList() << QStringLiteral("Pickup")
                                        << QStringLiteral("Waiting to send: Couldn't do it");
        QTest::newRow("pressed twice") << QStringList{QStringLiteral("On the way"), QStringLiteral("On the way")}
                                       << QStringList() << QStringLiteral("Pickup") << QStringLiteral("Waiting to send: On the way ×2");
        // The count is taken for each run of equal entries: one "On the way" stays bare and two
        // "Completed" become "Delivered ×2".
        QTest::newRow("handovers by direction, counted")
            << QStringList{QStringLiteral("On the way"), QStringLiteral("Completed"), QStringLiteral("Completed")}
            << QStringList() << QStringLiteral("Delivery") << QStringLiteral("Waiting to send: On the way, Delivered ×2");
        QTest::newRow("a collection") << QStringList{QStringLiteral("Completed")} << QStringList() << QStringLiteral("Pickup")
                                      << QStringLiteral("Waiting to send: Collected");
        // Gathering equal writes from the whole list would give "On the way ×2" and lose the order
        // in which they were made.
        QTest::newRow("only repeats in a row are counted")
            << QStringList{QStringLiteral("On the way"), QStringLiteral("Failed"), QStringLiteral("On the way")} << QStringList()
            << QStringLiteral("Pickup") << QStringLiteral("Waiting to send: On the way, Couldn't do it, On the way");
        QTest::newRow("refused in the same words")
            << QStringList{QStringLiteral("On the way")} << QStringList{QStringLiteral("Failed"), QStringLiteral("No.")}
            << QStringLiteral("Pickup") << QStringLiteral("Refused: Couldn't do it — No.\nWaiting to send: On the way");
        // A first part without an entry in the words is shown as it is, not dropped.
        QTest::newRow("a label without a word stays") << QStringList{QStringLiteral("Parked")} << QStringList()
                                                      << QStringLiteral("Pickup") << QStringLiteral("Waiting to send: Parked");
    }

    void cardLineWords()
    {
        QFETCH(QStringList, waiting);
        QFETCH(QStringList, refused);
        QFETCH(QString, direction);
        // All writes of a row share one identifier, so they end up in the single line that is
        // looked up below.
        const char *id = R"({"movement":"MOV-1"})";
        QList<OutboxOp> pending, parked;
        for (const QString &what : waiting)
            pending.append(op(what + QStringLiteral(" · HT12 OPS"), id));
        // The refused column is read in pairs: "Failed", "No." makes one write with its reason.
        // The condition i + 1 < size leaves out a last entry without a partner and skips an empty
        // list.
        for (qsizetype i = 0; i + 1 < refused.size(); i += 2)
            parked.append(op(refused.at(i) + QStringLiteral(" · HT12 OPS"), id, refused.at(i + 1)));
        // The words depend on the run's direction, so a record with that one field is enough here.
        const QVariantMap words = RunCard::outboxWords({{QStringLiteral("direction"), direction}});
        QTEST(outboxLines(pending, parked, QStringLiteral("movement"), true, words).value(QStringLiteral("MOV-1")).toString(),
              "line");
    }

    // The technician's lines keep what follows the dot; the action takes the button's word.
    void technicianLineWords()
    {
        const QVariantMap words{{QStringLiteral("start"), QStringLiteral("Start")}, {QStringLiteral("complete"), QStringLiteral("Done")}};
        const char *id = R"({"job_card":"JOB-1"})";
        // With whole labels the words still apply, but just to the part before the dot. Two equal
        // writes in a row are counted as one entry, "×2" standing after the whole label. The
        // note's first part has no entry in the words and stays.
        const QVariantMap lines = outboxLines({op(QStringLiteral("start · Brake fluid change"), id),
                                               op(QStringLiteral("start · Brake fluid change"), id),
                                               op(QStringLiteral("complete · Brake fluid change"), id),
                                               op(QStringLiteral("Note on MA70 TRS"), id)},
                                              {}, QStringLiteral("job_card"), false, words);
        QCOMPARE(lines.value(QStringLiteral("JOB-1")).toString(),
                 QStringLiteral("Waiting to send: Start · Brake fluid change ×2, Done · Brake fluid change, Note on MA70 TRS"));
    }

    // One write, one name: made by the card, it reads the same on the card (cut to the
    // button's word where the card shows the rest), on This device, in the refused list
    // and in the question before it is dropped.
    void oneNameForAWriteEverywhere_data()
    {
        // The label column is filled by the cards' own functions and "expected" holds the same
        // text written out. A change of wording therefore fails in the first check, before the
        // outbox is used.
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("idKey");
        QTest::addColumn<bool>("shortLabels");
        QTest::addColumn<QVariantMap>("words");
        QTest::addColumn<QString>("onCard");

        const QVariantMap delivery = rec(R"({"name":"MOV-0002","plate_number":"EK15 RTY","direction":"Delivery"})");
        const QVariantMap job = rec(R"({"name":"JOB-0001","plate_number":"MA70 TRS"})");
        const QVariantMap fluid = rec(R"({"name":"OP-2","description":"Brake fluid change"})");
        const QVariantMap technicianWords{{QStringLiteral("start"), QStringLiteral("Start")},
                                          {QStringLiteral("pause"), QStringLiteral("Pause")},
                                          {QStringLiteral("complete"), QStringLiteral("Done")}};
        // These arguments need just the identifier that idKey names; nothing here sends the write.
        const QString run = QStringLiteral(R"({"movement":"MOV-0002"})");
        const QString onJob = QStringLiteral(R"({"job_card":"JOB-0001","row_name":"OP-2"})");
        // The label already says "Delivered", so the words for this run must leave it as it is.
        // With short labels the plate is cut off, and "Delivered" alone is left for the card.
        QTest::newRow("delivered") << RunCard::label(QStringLiteral("complete"), delivery)
                                   << QStringLiteral("Delivered · EK15 RTY") << run << QStringLiteral("movement") << true
                                   << RunCard::outboxWords(delivery) << QStringLiteral("Delivered");
        QTest::newRow("couldn't do it") << RunCard::label(QStringLiteral("fail"), delivery)
                                        << QStringLiteral("Couldn't do it · EK15 RTY") << run << QStringLiteral("movement")
                                        << true << RunCard::outboxWords(delivery) << QStringLiteral("Couldn't do it");
        QTest::newRow("clock started") << JobCard::clockLabel(QStringLiteral("start"), fluid)
                                       << QStringLiteral("Start · Brake fluid change") << onJob << QStringLiteral("job_card")
                                       << false << technicianWords << QStringLiteral("Start · Brake fluid change");
        // No word applies to a note, so the label on the card is the very one noteLabel() made,
        // ellipsis included.
        QTest::newRow("note") << JobCard::noteLabel(job, QStringLiteral("Rear pads worn to 2 mm, discs scored — replace both"))
                              << QStringLiteral("Note on MA70 TRS · “Rear pads worn to 2 mm, discs…”") << onJob
                              << QStringLiteral("job_card") << false << technicianWords
                              << QStringLiteral("Note on MA70 TRS · “Rear pads worn to 2 mm, discs…”");
    }

    void oneNameForAWriteEverywhere()
    {
        QFETCH(QString, label);
        QFETCH(QString, args);
        QFETCH(QString, idKey);
        QFETCH(bool, shortLabels);
        QFETCH(QVariantMap, words);
        QFETCH(QString, onCard);
        QTEST(label, "expected");

        // Declared before the database, so it is destroyed after it: the file is closed before its
        // directory is removed.
        QTemporaryDir dir;
        auto db = LocalDb::openAt(dir.filePath(QStringLiteral("names.db")), LocalDb::newKey());
        Outbox outbox(*db);
        // enqueue() returns the identifier that park() needs. Parking takes the write out of the
        // waiting ones and puts it among the failed, with "No." as its reason.
        const QString id = outbox.enqueue(obj(args.toUtf8().constData()), label, QStringLiteral("wrenhaven.some.write"));
        outbox.park(id, QStringLiteral("No."));
        const QList<OutboxOp> refused = outbox.failed();
        QCOMPARE(refused.size(), 1);

        // The card.
        const QVariantMap cards = outboxLines({}, refused, idKey, shortLabels, words);
        QCOMPARE(cards.size(), 1);
        // Nothing is waiting, so the card's text is the refused line alone, for example "Refused:
        // Delivered — No."
        QCOMPARE(cards.first().toString(), QStringLiteral("Refused: %1 — No.").arg(onCard));
        // This device: the refused heading, then the write.
        OutboxRows rows;
        // Row 0 holds the heading, so the write is looked for in row 1. Its text is the full label
        // even where the card shows the short form.
        rows.setOutbox(&outbox);
        QCOMPARE(rows.data(rows.index(1), OutboxRows::KindRole).toInt(), int(OutboxRows::Failed));
        QCOMPARE(rows.data(rows.index(1), OutboxRows::TextRole).toString(), label);
        // The refused list, and the question before it is dropped.
        QCOMPARE(refusedTile(refused.first()).value(QStringLiteral("label")).toString(), label);
        QVERIFY2(discardRefusedQuestion(label).text.startsWith(QStringLiteral("“%1” will not be sent.").arg(label)),
                 qPrintable(discardRefusedQuestion(label).text));
    }

    // The lines are read on the database's background connection, never on this
    // thread; changes made while a reading waits or runs are taken up by one more.
    void cardLinesAreReadInTheBackground()
    {
        QTemporaryDir dir;
        auto db = LocalDb::openAt(dir.filePath(QStringLiteral("floor.db")), LocalDb::newKey());
        Outbox outbox(*db);
        ReadCache cache(*db);
        WrenhavenClient client(QStringLiteral("http://127.0.0.1:9"), std::nullopt);
        // The engine refers to the cache, the client and the outbox, so they are declared first
        // and outlive it. The client is there because the engine needs one; no check waits for a
        // reply from it.
        SyncEngine engine(cache, client, outbox, nullptr);
        PendingWrites writes;
        // Key and label form are set before the engine, so that readings started from then on
        // already use them.
        writes.setIdKey(QStringLiteral("movement"));
        writes.setShortLabels(true);
        writes.setEngine(&engine);
        QSignalSpy changed(&writes, &PendingWrites::linesChanged);

        // The background connection is kept busy meanwhile.
        QSemaphore busy, done;
        // The job holds the background connection until "done" is released. Both semaphores are
        // captured by reference and must outlive the job.
        db->inBackground([&](SqliteConnection &) {
            busy.release();
            done.acquire();
        });
        // Waits until the job is really running. Without this a reading might get in first, and
        // the check that the lines are still empty would depend on luck.
        busy.acquire();
        // Declared after the database and the semaphores, so it is destroyed before them. A
        // failing check returns early, and without this release the job would block for good.
        QSemaphoreReleaser release(done); // also when a check below fails
        const QString method = QStringLiteral("wrenhaven.mobile.movement.start");
        outbox.enqueue({{QStringLiteral("movement"), QStringLiteral("MOV-1")}}, QStringLiteral("On the way · HT12 OPS"), method);
        // An empty list discards nothing. The call is made for its notice, because enqueue() on
        // the outbox doesn't go through the engine.
        engine.discardFailed(QStringList()); // the engine counts again and tells its listeners
        const QString refused = outbox.enqueue({{QStringLiteral("movement"), QStringLiteral("MOV-2")}}, QStringLiteral("Failed · EK15"), method);
        outbox.park(refused, QStringLiteral("No."));
        outbox.enqueue({{QStringLiteral("movement"), QStringLiteral("MOV-1")}}, QStringLiteral("Completed · HT12 OPS"), method);
        // The second notice comes while the reading asked for by the first is still held up. It
        // must lead to one more reading, not be lost.
        engine.discardFailed(QStringList());
        // Four changes and two notices have gone by and there are still no lines, so none were
        // read on this thread.
        QVERIFY(writes.lines().isEmpty());
        // cancel() disarms the releaser and hands back the semaphore, which is then released by
        // hand. The job gets its one permit now, and the end of the scope doesn't add a second.
        release.cancel()->release();

        // MOV-1 was written before and after the first notice, and both writes must appear, in the
        // order they were queued.
        const QVariantMap expected{{QStringLiteral("MOV-1"), QStringLiteral("Waiting to send: On the way, Completed")},
                                   {QStringLiteral("MOV-2"), QStringLiteral("Refused: Failed — No.")}};
        // The result of the background reading reaches this thread through the event loop, which
        // QTRY_COMPARE keeps running while it waits.
        QTRY_COMPARE(writes.lines(), expected);
        QTest::qWait(50); // the second reading finds the same and tells nothing
        // One signal for two notices: the held-up reading ran after all the changes and found the
        // final state, so the next had nothing new to tell.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(writes.lines(), expected);

        // With nothing left, the lines go at once.
        engine.discardFailed();
        // Discarding without a list has dropped the refused write; the waiting ones are taken out
        // here as if they had been sent. The loop's op is a write and hides the helper op() above.
        for (const OutboxOp &op : outbox.pending())
            outbox.done(op.id);
        // done() changed the outbox behind the engine's back, so the engine has to give notice
        // once more.
        engine.discardFailed(QStringList());
        // A plain check without waiting: an empty outbox must clear the lines during the notice
        // itself, not after another background reading.
        QVERIFY(writes.lines().isEmpty());
    }
};

// QColor works without a window system, so a QCoreApplication is enough; its event loop serves
// qWait and QTRY_COMPARE.
QTEST_GUILESS_MAIN(FloorLogicTest)
#include "floor_logic_test.moc"
