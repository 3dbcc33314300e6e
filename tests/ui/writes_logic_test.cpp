/*
 * Checks bannerView, queuedAtText and refusedTile as plain functions, with no engine, window or
 * database behind them. Qt Test runs a _data function first, then the test of the same name once
 * for each row it added, so the rows hold the rules and the test bodies only call and compare. The
 * time zone is the one piece of state the tests share: it is set before the first row is built,
 * because the expected queue times depend on it.
 */
#include "shared/widgets/refused_writes.h"
#include "shared/widgets/sync_banner.h"

#include <QTest>
#include <QTimeZone>

#include <ctime>

// A QTest column holds its values as QVariant, so BannerView has to be a known metatype before
// addColumn can take it.
Q_DECLARE_METATYPE(BannerView)

// What the sync banner says for each state of the engine, and how a refused write's
// queue time reads.
class WritesLogicTest : public QObject
{
    Q_OBJECT

    QByteArray _zoneBefore;

    // Setting TZ alone is not enough: the C library may go on using the zone it has already read
    // until tzset makes it look again.
    static void useZone(const QByteArray &zone)
    {
        qputenv("TZ", zone);
        tzset();
    }

private slots:
    void initTestCase()
    {
        // Has to be read before useZone overwrites it.
        _zoneBefore = qgetenv("TZ");
        // London is level with UTC in winter and an hour ahead in summer, so a summer time given
        // in UTC shows whether a conversion took place.
        useZone("Europe/London");
    }

    void cleanupTestCase() { useZone(_zoneBefore); }

    void bannerFollowsTheEngine_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("pending");
        QTest::addColumn<int>("failed");
        QTest::addColumn<BannerView>("view");

        using G = BannerView::Ground;
        const QString offline = QStringLiteral("Offline — working on this device");
        QTest::newRow("online, nothing to say") << true << 0 << 0 << BannerView{};
        // Counts below zero never come from a table, but "above 0" is the rule, not "not 0".
        QTest::newRow("online, counts not above zero") << true << -1 << -1 << BannerView{};
        QTest::newRow("offline, nothing waiting") << false << 0 << 0 << BannerView{true, G::warning, offline, {}, false};
        // The waiting count is joined to the offline text in one status line. Send now needs both
        // a connection and something waiting, so 3 pending writes do not bring it up here.
        QTest::newRow("offline, 3 waiting: no Send now")
            << false << 3 << 0 << BannerView{true, G::warning, offline + QStringLiteral(" · 3 waiting to send"), {}, false};
        QTest::newRow("online, 3 waiting") << true << 3 << 0
                                           << BannerView{true, G::brand, QStringLiteral("3 waiting to send"), {}, true};
        // Refused writes are counted in the attention text only; the status stays empty when the
        // device is online with nothing waiting.
        QTest::newRow("online, 2 refused") << true << 0 << 2
                                           << BannerView{true, G::refusal, {}, QStringLiteral("2 need attention"), false};
        QTest::newRow("offline, refused: refusal beats warning")
            << false << 0 << 1 << BannerView{true, G::refusal, offline, QStringLiteral("1 need attention"), false};
        // The refusal ground also beats the brand ground. Send now stays, since 1 write can still
        // go out, and the two counts keep to their own texts.
        QTest::newRow("online, waiting and refused")
            << true << 1 << 4
            << BannerView{true, G::refusal, QStringLiteral("1 waiting to send"), QStringLiteral("4 need attention"), true};
        QTest::newRow("offline, waiting and refused")
            << false << 12 << 1
            << BannerView{true, G::refusal, offline + QStringLiteral(" · 12 waiting to send"),
                          QStringLiteral("1 need attention"), false};
    }

    void bannerFollowsTheEngine()
    {
        QFETCH(bool, online);
        QFETCH(int, pending);
        QFETCH(int, failed);
        QFETCH(BannerView, view);

        const BannerView got = bannerView(online, pending, failed);
        // Compared field by field, so a failure names the part that differs. The ground is checked
        // on the hidden rows too, so a hidden banner must still equal a default BannerView.
        QCOMPARE(got.visible, view.visible);
        QCOMPARE(int(got.ground), int(view.ground));
        QCOMPARE(got.statusText, view.statusText);
        QCOMPARE(got.attentionText, view.attentionText);
        QCOMPARE(got.showSendNow, view.showSendNow);
    }

    // An accepted write stuck in the queue: the engine has stopped sending, and the
    // banner must say so even when nothing else would show it.
    void bannerSaysSendingHasStopped_data()
    {
        QTest::addColumn<int>("pending");
        QTest::addColumn<QString>("status");
        const QString stopped = QStringLiteral("Sending stopped: this device could not take a sent write off its queue. Restart Wrenhaven");
        QTest::newRow("the stuck write alone") << 1 << stopped + QStringLiteral(" · 1 waiting to send");
        // With a count of 0 the " · … waiting to send" part is left out altogether, not shown as
        // 0.
        QTest::newRow("nothing counted") << 0 << stopped;
    }

    void bannerSaysSendingHasStopped()
    {
        QFETCH(int, pending);
        QFETCH(QString, status);
        // Online with no refusals, so the last argument alone has to turn the banner to the
        // refusal ground and, with 0 pending, make it visible at all.
        const BannerView got = bannerView(true, pending, 0, true);
        QVERIFY(got.visible);
        QCOMPARE(int(got.ground), int(BannerView::Ground::refusal));
        QCOMPARE(got.statusText, status);
    }

    // A fault of the queue's own file is named for what it is, with what to do about it.
    void bannerNamesAFaultOfTheQueue_data()
    {
        QTest::addColumn<SyncEngine::QueueFault>("fault");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("sendNow");
        // The test body passes this same path to bannerView as a literal of its own; change both
        // together or the texts no longer match.
        const QString folder = QStringLiteral("/home/tom/.local/share/Wrenhaven/Wrenhaven");
        // Both rows run online with 2 writes pending, so the fault alone decides about Send now:
        // hidden for a full disk, where sending starts again by itself, and shown for a damaged
        // queue.
        QTest::newRow("full disk") << SyncEngine::QueueFault::diskFull
                                   << QStringLiteral("Sending paused: the disk is full. Free some space on the disk that holds %1; "
                                                     "sending starts again by itself once there is room. · 2 waiting to send")
                                          .arg(folder)
                                   << false;
        QTest::newRow("damaged") << SyncEngine::QueueFault::damaged
                                 << QStringLiteral("Sending stopped: the list of writes waiting on this device is damaged. The "
                                                   "local data in %1 is damaged. Restore the files wrenhaven.db* in that folder "
                                                   "from a backup; or, to start over with empty local data, move them out of "
                                                   "that folder (writes in them that were not sent yet are lost). Then start "
                                                   "Wrenhaven again. · 2 waiting to send")
                                        .arg(folder)
                                 << true;
    }
    void bannerNamesAFaultOfTheQueue()
    {
        QFETCH(SyncEngine::QueueFault, fault);
        QFETCH(QString, status);
        QFETCH(bool, sendNow);
        const BannerView got = bannerView(true, 2, 0, true, fault, QStringLiteral("/home/tom/.local/share/Wrenhaven/Wrenhaven"));
        QVERIFY(got.visible);
        QCOMPARE(int(got.ground), int(BannerView::Ground::refusal));
        QCOMPARE(got.statusText, status);
        QCOMPARE(got.showSendNow, sendNow);
    }

    void queueTimeReadsInLocalTime_data()
    {
        QTest::addColumn<QDateTime>("createdAt");
        QTest::addColumn<QString>("text");

        const QTimeZone london("Europe/London");
        // The 870 milliseconds are cut off, not rounded: 07:04:09.870 reads 07:04:09, not
        // 07:04:10.
        QTest::newRow("padded, no fraction")
            << QDateTime(QDate(2024, 3, 5), QTime(7, 4, 9, 870), Qt::LocalTime) << QStringLiteral("2024-03-05 07:04:09");
        QTest::newRow("24-hour clock") << QDateTime(QDate(2024, 11, 30), QTime(23, 59, 59), Qt::LocalTime)
                                       << QStringLiteral("2024-11-30 23:59:59");
        QTest::newRow("midnight") << QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::LocalTime)
                                  << QStringLiteral("2025-01-01 00:00:00");
        // A time held in another zone is shown as the device's clock read it.
        QTest::newRow("from UTC in summer") << QDateTime(QDate(2024, 7, 1), QTime(13, 5, 9), QTimeZone::utc())
                                            << QStringLiteral("2024-07-01 14:05:09");
        // The date has to be converted along with the time: 23:30 UTC on 30 June is 00:30 on 1
        // July in London.
        QTest::newRow("from UTC across midnight") << QDateTime(QDate(2024, 6, 30), QTime(23, 30), QTimeZone::utc())
                                                  << QStringLiteral("2024-07-01 00:30:00");
        // The year is padded to four digits, so 999 reads 0999. The named zone is the one TZ was
        // set to, so the clock time stays 04:05:06.
        QTest::newRow("four-digit year") << QDateTime(QDate(999, 2, 3), QTime(4, 5, 6), london)
                                         << QStringLiteral("0999-02-03 04:05:06");
    }

    void queueTimeReadsInLocalTime()
    {
        QFETCH(QDateTime, createdAt);
        QFETCH(QString, text);
        QCOMPARE(queuedAtText(createdAt), text);
    }

    void tileCarriesAnErrorOnlyWhenThereIsOne()
    {
        const QDateTime at(QDate(2024, 3, 5), QTime(7, 4, 9), Qt::LocalTime);
        OutboxOp op{QStringLiteral("3b0c6f43-5b8e-4c7e-9a53-2f1d7e0a9c11"), QStringLiteral("m.x"), {},
                    QStringLiteral("Delivered · MA70 TRS"), at, QStringLiteral("This run is already delivered.")};
        // The whole map is compared, so a key beyond these four, such as one for "m.x", would
        // fail. The extra brackets keep the macro from splitting the braced list at its commas.
        QCOMPARE(refusedTile(op),
                 (QVariantMap{{QStringLiteral("id"), op.id},
                              {QStringLiteral("label"), QStringLiteral("Delivered · MA70 TRS")},
                              {QStringLiteral("queuedAt"), QStringLiteral("2024-03-05 07:04:09")},
                              {QStringLiteral("error"), QStringLiteral("This run is already delivered.")}}));

        // Without a reason the key must be missing, not present with an empty text.
        op.error.reset();
        QVERIFY(!refusedTile(op).contains(QStringLiteral("error")));
    }
};

// Starts a QCoreApplication only, so the test needs no display. The .moc include below is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(WritesLogicTest)
#include "writes_logic_test.moc"
