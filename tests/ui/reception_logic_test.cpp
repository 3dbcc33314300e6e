/*
 * Pins down, row by row, the text and flags that ArrivalFormat and BoardFormat produce from server
 * records, and needs no window or server. Qt Test calls each _data slot first, then runs the slot
 * of the same name once for every row, where QFETCH reads the columns back by name and type.
 * Records start as JSON text so that null, missing and empty fields reach the formatters as they
 * would from a parsed answer. Anything that depends on time is measured against one constant noon,
 * passed in as an argument, so results do not change with the day of the run.
 */
#include "features/arrival/arrival_format.h"
#include "features/board/board_format.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

namespace {

// A record as QML hands it over: the server's JSON object as a QVariantMap.
QVariantMap record(const QByteArray &json)
{
    // Text that does not parse gives an empty map rather than an error, so a typo in a row's JSON
    // shows up as a record with every field missing.
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

// A fixed clock: noon local time.
const QDateTime now(QDate(2026, 3, 14), QTime(12, 0));

// The same moment, less some seconds, as the server writes it (no zone: local time).
QString localStamp(qint64 secondsBefore)
{
    // For a local time, Qt::ISODate writes whole seconds and no offset: 3900 seconds before noon
    // becomes 2026-03-14T10:55:00. Reading it back as local time therefore gives exactly the same
    // moment.
    return now.addSecs(-secondsBefore).toString(Qt::ISODate);
}

} // namespace

// The decisions of the arrival tiles, the car search's rows and the workshop board.
class ReceptionLogicTest : public QObject
{
    Q_OBJECT

private slots:
    void waitingTime_data()
    {
        // Row values must have exactly the column's type, hence the qint64 casts below: a plain
        // int would fail Qt Test's type check.
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("longWait");
        QTest::newRow("45 s") << qint64(45) << QStringLiteral("0m") << false;
        // One second either side of the long-wait limit: 1199 seconds is still a short wait, 1200
        // is a long one. The text is cut down to whole minutes, never rounded up.
        QTest::newRow("19:59") << qint64(19 * 60 + 59) << QStringLiteral("19m") << false;
        QTest::newRow("20:00") << qint64(20 * 60) << QStringLiteral("20m") << true;
        QTest::newRow("59:59") << qint64(59 * 60 + 59) << QStringLiteral("59m") << true;
        QTest::newRow("60 min") << qint64(60 * 60) << QStringLiteral("1h 0m") << true;
        QTest::newRow("65 min") << qint64(65 * 60) << QStringLiteral("1h 5m") << true;
        QTest::newRow("120 min") << qint64(120 * 60) << QStringLiteral("2h 0m") << true;
        // Hours are not folded into days: 93839 seconds is 26 hours with 239 seconds left, which
        // gives 3 minutes, and the last 59 seconds are dropped.
        QTest::newRow("26 h 3 min 59 s") << qint64(26 * 3600 + 3 * 60 + 59) << QStringLiteral("26h 3m") << true;
    }
    void waitingTime()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QFETCH(bool, longWait);
        QCOMPARE(ArrivalFormat::shortWait(seconds), text);
        QCOMPARE(ArrivalFormat::longWait(seconds), longWait);

        // The same through a visit that arrived that long before the clock.
        const QVariantMap visit{{QStringLiteral("status"), QStringLiteral("Waiting")},
                                {QStringLiteral("arrived_at"), localStamp(seconds)},
                                {QStringLiteral("source"), QVariant()}};
        // The stamp holds whole seconds, so the wait worked out from the visit equals the row's
        // seconds and must give the same text and the same flag as the direct calls above. The
        // null source adds nothing after the time.
        QCOMPARE(ArrivalFormat::detailLine(visit, now), QStringLiteral("Waiting · ") + text);
        QCOMPARE(ArrivalFormat::flagged(visit, now), longWait);
    }

    void arrivalTimes_data()
    {
        QTest::addColumn<QVariant>("arrivedAt");
        QTest::addColumn<qint64>("secondsBeforeNow"); // -1: no arrival time
        // Below zero means that no time is expected; the test turns the sign into the expected
        // has_value().
        const qint64 none = -1;
        QTest::newRow("local, no zone") << QVariant(QStringLiteral("2026-03-14T11:35:00")) << qint64(25 * 60);
        // From 11:35:00.500 to noon is 1499.5 seconds, and secsTo drops the fraction, leaving
        // 1499. The row fails if the milliseconds are lost in reading, since that would give 1500.
        QTest::newRow("milliseconds") << QVariant(QStringLiteral("2026-03-14T11:35:00.500")) << qint64(25 * 60 - 1);
        // Derived from the local noon instead of written out, so the row names the same moment
        // whatever time zone the machine is in.
        const QDateTime utc = now.addSecs(-90 * 60).toUTC();
        QTest::newRow("UTC, Z") << QVariant(utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"))) << qint64(90 * 60);
        // ISODate adds the offset for a time with a fixed zone, so this text ends in +02:00.
        // Ignoring the offset would shift the result by hours on a machine in another zone.
        const QDateTime plusTwo = now.addSecs(-5 * 60).toTimeZone(QTimeZone(2 * 3600));
        QTest::newRow("offset +02:00") << QVariant(plusTwo.toString(Qt::ISODate)) << qint64(5 * 60);
        QTest::newRow("null") << QVariant() << none;
        QTest::newRow("empty") << QVariant(QString()) << none;
        QTest::newRow("not a time") << QVariant(QStringLiteral("yesterday")) << none;
        // Has the right shape but month 13 and day 40, so it must count as no arrival time and not
        // roll over into a later date.
        QTest::newRow("date out of range") << QVariant(QStringLiteral("2026-13-40T10:00:00")) << none;
    }
    void arrivalTimes()
    {
        QFETCH(QVariant, arrivedAt);
        QFETCH(qint64, secondsBeforeNow);
        const auto time = ArrivalFormat::arrivalTime(arrivedAt);
        QCOMPARE(time.has_value(), secondsBeforeNow >= 0);
        // Rows without a time end at the check above; reading an empty optional here would be
        // undefined.
        if (time)
            QCOMPARE(time->secsTo(now), secondsBeforeNow);
    }

    void visitTiles_data()
    {
        QTest::addColumn<QVariantMap>("visit");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("plate");
        QTest::addColumn<QString>("customerLine");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("flagged");
        const QString arrived = localStamp(65 * 60);
        QTest::newRow("everything")
            << record(QStringLiteral(R"({"queue_position": 3, "plate_number": "KP19 XZT", "customer": "Sarah Collins",
                      "vehicle_model": "Ford Focus", "status": "Waiting", "arrived_at": "%1", "source": "Walk-in"})")
                          .arg(arrived).toUtf8())
            << "3" << "KP19 XZT" << "Sarah Collins · Ford Focus" << "Waiting · 1h 5m · Walk-in" << true;
        // Any status but Waiting is followed by the word "waiting" before the time, where "Waiting
        // · 1h 5m" needs no second one. The empty model leaves no dangling separator after the
        // customer.
        QTest::newRow("another status keeps the word")
            << record(QStringLiteral(R"({"queue_position": 1, "plate_number": "A2", "customer": "Jo", "vehicle_model": "",
                      "status": "Checked In", "arrived_at": "%1"})").arg(arrived).toUtf8())
            << "1" << "A2" << "Jo" << "Checked In · waiting 1h 5m" << true;
        // A customer of nothing but spaces counts as absent, and with no status the line starts at
        // the wait itself.
        QTest::newRow("no status, empty source")
            << record(QStringLiteral(R"({"queue_position": 2, "plate_number": "A3", "customer": "  ", "vehicle_model": "Kia",
                      "status": null, "arrived_at": "%1", "source": ""})").arg(arrived).toUtf8())
            << "2" << "A3" << "Kia" << "waiting 1h 5m" << true;
        // The queue position may come as a number or as text. Without an arrival time there is no
        // wait to show and the visit is not flagged.
        QTest::newRow("position as text, no source")
            << record(R"({"queue_position": "7", "plate_number": "A1", "status": "Waiting", "source": null})")
            << "7" << "A1" << "" << "Waiting" << false;
        // The two placeholders differ: an en dash for the badge, an em dash for the plate.
        QTest::newRow("missing position and plate")
            << record(R"({"customer": "Arthur Bell", "vehicle_model": null, "status": "Waiting", "arrived_at": ""})")
            << "–" << "—" << "Arthur Bell" << "Waiting" << false;
        // JSON null must act like a missing field, and an unreadable arrival drops only the wait,
        // so the source still follows the status.
        QTest::newRow("null position and plate, unreadable arrival, source kept")
            << record(R"({"queue_position": null, "plate_number": null, "customer": null, "vehicle_model": "Fiat 500",
                      "status": "Waiting", "arrived_at": "soon", "source": "Phone booking"})")
            << "–" << "—" << "Fiat 500" << "Waiting · Phone booking" << false;
    }
    void visitTiles()
    {
        QFETCH(QVariantMap, visit);
        QFETCH(QString, badge);
        QFETCH(QString, plate);
        QFETCH(QString, customerLine);
        QFETCH(QString, detail);
        QFETCH(bool, flagged);
        QCOMPARE(ArrivalFormat::badge(visit), badge);
        QCOMPARE(ArrivalFormat::plate(visit), plate);
        QCOMPARE(ArrivalFormat::customerLine(visit), customerLine);
        QCOMPARE(ArrivalFormat::detailLine(visit, now), detail);
        QCOMPARE(ArrivalFormat::flagged(visit, now), flagged);
    }

    void searchHits_data()
    {
        QTest::addColumn<QVariantMap>("hit");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("everything")
            << record(R"({"name": "VEH-0001", "plate_number": "KP19 XZT", "customer_name": "Sarah Collins",
                      "make": "Ford", "model": "Focus"})")
            << "KP19 XZT" << "Sarah Collins · Ford Focus";
        // The title falls back to the record's name when the plate is null or missing.
        QTest::newRow("no plate: the name")
            << record(R"({"name": "VEH-0012", "plate_number": null, "customer_name": "Arthur Bell", "make": "Land Rover",
                      "model": null})")
            << "VEH-0012" << "Arthur Bell · Land Rover";
        QTest::newRow("make without model, no trailing space")
            << record(R"({"name": "VEH-0020", "make": "Dacia"})") << "VEH-0020" << "Dacia";
        // The model is shown only after a make, so "Fabia" is left out and the customer stands
        // alone.
        QTest::newRow("no make: the model alone is not shown")
            << record(R"({"name": "VEH-0021", "plate_number": "XY1", "customer_name": "Jo", "make": null, "model": "Fabia"})")
            << "XY1" << "Jo";
        QTest::newRow("nothing but a plate") << record(R"({"plate_number": "XY2"})") << "XY2" << "";
    }
    void searchHits()
    {
        QFETCH(QVariantMap, hit);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QCOMPARE(ArrivalFormat::hitTitle(hit), title);
        QCOMPARE(ArrivalFormat::hitSubtitle(hit), subtitle);
    }

    // The foot joins bay and technician, with the separator only when both are there.
    void jobTiles_data()
    {
        QTest::addColumn<QVariantMap>("job");
        QTest::addColumn<QString>("plate");
        QTest::addColumn<QString>("customer");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("foot");
        QTest::newRow("everything")
            << record(R"({"plate_number": "MA70 TRS", "customer": "Helen Park", "status": "In Progress", "bay": 1,
                      "lead_technician": "Tom Becker"})")
            << "MA70 TRS" << "Helen Park" << "In Progress" << "Bay 1 · Tom Becker";
        QTest::newRow("bay without technician") << record(R"({"plate_number": "A1", "status": "Ready", "bay": 3})")
                                                << "A1" << "" << "Ready" << "Bay 3";
        QTest::newRow("technician without bay")
            << record(R"({"plate_number": "A2", "status": "Queued", "bay": null, "lead_technician": "Priya"})")
            << "A2" << "" << "Queued" << "Priya";
        // A missing status comes out as the text "null", not as a dash or an empty string; the
        // colour table below has a row for that same text.
        QTest::newRow("nothing: dash, null status, empty foot") << record("{}") << "—" << "" << "null" << "";
        QTest::newRow("null plate and status")
            << record(R"({"plate_number": null, "customer": null, "status": null, "lead_technician": null})")
            << "—" << "" << "null" << "";
    }
    void jobTiles()
    {
        QFETCH(QVariantMap, job);
        QFETCH(QString, plate);
        QFETCH(QString, customer);
        QFETCH(QString, status);
        QFETCH(QString, foot);
        QCOMPARE(BoardFormat::plate(job), plate);
        QCOMPARE(BoardFormat::customer(job), customer);
        QCOMPARE(BoardFormat::status(job), status);
        QCOMPARE(BoardFormat::footLine(job), foot);
    }

    void statusColours_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QRgb>("colour");
        // Colours are 0xAARRGGBB, and the comparison includes the alpha byte, so each must be
        // fully opaque.
        QTest::newRow("Awaiting Approval") << "Awaiting Approval" << QRgb(0xFFB3402F);
        QTest::newRow("Awaiting Parts") << "Awaiting Parts" << QRgb(0xFFB3402F);
        QTest::newRow("In Progress") << "In Progress" << QRgb(0xFFFF8B0E);
        QTest::newRow("Ready") << "Ready" << QRgb(0xFF1A6B45);
        QTest::newRow("Closed") << "Closed" << QRgb(0xFF0E3D5C);
        QTest::newRow("Queued") << "Queued" << QRgb(0xFF0E3D5C);
        QTest::newRow("missing (null)") << "null" << QRgb(0xFF0E3D5C);
        // Statuses match exactly: a different case or a trailing space falls through to the colour
        // shared by Closed, Queued and unknown texts.
        QTest::newRow("lower case") << "in progress" << QRgb(0xFF0E3D5C);
        QTest::newRow("trailing space") << "Ready " << QRgb(0xFF0E3D5C);
    }
    void statusColours()
    {
        QFETCH(QString, status);
        QFETCH(QRgb, colour);
        QCOMPARE(BoardFormat::statusColour(status).rgba(), colour);
    }

    void columns_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("1600") << 1600.0 << 4;
        QTest::newRow("1400") << 1400.0 << 4;
        // Each limit (1400, 1000, 640) belongs to the wider layout. The half pixel shows that the
        // width is compared as it is: rounded to 1400 first, it would give 4 columns.
        QTest::newRow("1399.5") << 1399.5 << 3;
        QTest::newRow("1000") << 1000.0 << 3;
        QTest::newRow("999") << 999.0 << 2;
        QTest::newRow("640") << 640.0 << 2;
        QTest::newRow("639") << 639.0 << 1;
        QTest::newRow("320") << 320.0 << 1;
    }
    void columns()
    {
        QFETCH(qreal, width);
        QFETCH(int, columns);
        QCOMPARE(BoardFormat::columnsFor(width), columns);
    }
};

// Runs on a QCoreApplication, so no display is needed; QColor is a plain value and works without a
// GUI application.
QTEST_GUILESS_MAIN(ReceptionLogicTest)
#include "reception_logic_test.moc"
