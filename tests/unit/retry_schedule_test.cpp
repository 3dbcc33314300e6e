#include "data/sync/retry_schedule.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <set>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

Q_DECLARE_METATYPE(std::chrono::milliseconds)
Q_DECLARE_METATYPE(RetrySchedule::Fault)

namespace {

const RetrySchedule::Fault broken{};
const RetrySchedule::Fault unavailable{true, std::nullopt};

RetrySchedule::Random fixed(double draw)
{
    return [draw] { return draw; };
}

QList<milliseconds> waits(RetrySchedule &schedule, const QList<RetrySchedule::Fault> &faults)
{
    QList<milliseconds> result;
    for (const RetrySchedule::Fault &fault : faults)
        result.append(schedule.afterFault(fault));
    return result;
}

} // namespace

// The waits of the drain after faults, drawn with a fixed or a seeded random source.
class RetryScheduleTest : public QObject
{
    Q_OBJECT

private slots:
    // The edges of every band: the lowest draw and the highest.
    void bandsByFault_data()
    {
        QTest::addColumn<double>("draw");
        QTest::addColumn<QList<RetrySchedule::Fault>>("faults");
        QTest::addColumn<QList<milliseconds>>("expected");

        const QList<RetrySchedule::Fault> sixBroken(6, broken);
        QTest::newRow("broken, doubling to the ceiling, top") << 1.0 << sixBroken << QList<milliseconds>{1s, 2s, 4s, 8s, 12s, 12s};
        QTest::newRow("broken, doubling to the ceiling, bottom")
            << 0.0 << sixBroken << QList<milliseconds>{500ms, 1s, 2s, 4s, 10s, 10s};
        // What every tablet heard at once is spread over the whole band from the first try.
        QTest::newRow("unavailable, bottom") << 0.0 << QList<RetrySchedule::Fault>{unavailable, unavailable, unavailable}
                                             << QList<milliseconds>{1s, 10s, 10s};
        QTest::newRow("unavailable, top") << 1.0 << QList<RetrySchedule::Fault>{unavailable, unavailable}
                                          << QList<milliseconds>{12s, 12s};
        QTest::newRow("broken after unavailable stays near the ceiling")
            << 0.0 << QList<RetrySchedule::Fault>{unavailable, broken} << QList<milliseconds>{1s, 10s};
        QTest::newRow("unavailable after broken jumps to the ceiling")
            << 1.0 << QList<RetrySchedule::Fault>{broken, unavailable} << QList<milliseconds>{1s, 12s};
        // Never sooner than asked, spread after it by as much as the wait or the ceiling.
        QTest::newRow("Retry-After, bottom") << 0.0 << QList<RetrySchedule::Fault>{{true, 30s}} << QList<milliseconds>{30s};
        QTest::newRow("Retry-After, top") << 1.0 << QList<RetrySchedule::Fault>{{true, 30s}} << QList<milliseconds>{42s};
        QTest::newRow("short Retry-After, top") << 1.0 << QList<RetrySchedule::Fault>{{false, 2s}} << QList<milliseconds>{4s};
        QTest::newRow("Retry-After shorter than the band") << 1.0 << QList<RetrySchedule::Fault>{{true, 2s}} << QList<milliseconds>{12s};
        QTest::newRow("Retry-After of zero") << 0.0 << QList<RetrySchedule::Fault>{{true, 0s}} << QList<milliseconds>{1s};
        QTest::newRow("Retry-After of a day is cut to ten minutes")
            << 0.0 << QList<RetrySchedule::Fault>{{true, 86400s}} << QList<milliseconds>{600s};
    }

    void bandsByFault()
    {
        QFETCH(double, draw);
        QFETCH(QList<RetrySchedule::Fault>, faults);
        QFETCH(QList<milliseconds>, expected);
        RetrySchedule schedule(20s, fixed(draw));
        QCOMPARE(waits(schedule, faults), expected);
    }

    // The bands are fractions of the period, so a test's short period gives short waits.
    void bandsFollowThePeriod()
    {
        RetrySchedule schedule(200ms, fixed(1.0));
        QCOMPARE(waits(schedule, {broken, broken, broken, broken, broken}), (QList<milliseconds>{10ms, 20ms, 40ms, 80ms, 120ms}));
        QCOMPARE(schedule.ceiling(), 120ms);
    }

    void resetStartsTheBandsAfresh()
    {
        RetrySchedule schedule(20s, fixed(1.0));
        (void)waits(schedule, {broken, broken, broken, unavailable});
        QCOMPARE(schedule.faults(), 4);
        schedule.reset();
        QCOMPARE(schedule.faults(), 0);
        QCOMPARE(schedule.afterFault(broken), 1s);
        schedule.reset();
        QCOMPARE(schedule.afterFault(unavailable), 12s);
    }

    // Writes left for no fault (signed out) wait most of the period, spread over its last quarter.
    void afterPassSpreadsTheLastQuarter()
    {
        RetrySchedule low(20s, fixed(0.0));
        RetrySchedule high(20s, fixed(1.0));
        QCOMPARE(low.afterPass(), 15s);
        QCOMPARE(high.afterPass(), 20s);
        QCOMPARE(high.faults(), 0);
    }

    void lockStepWaitsThePeriodWhatever()
    {
        RetrySchedule schedule = RetrySchedule::lockStep(20s);
        QCOMPARE(waits(schedule, {broken, unavailable, {true, 60s}}), (QList<milliseconds>{20s, 20s, 20s}));
        QCOMPARE(schedule.afterPass(), 20s);
    }

    // A fleet that met the same outage at the same moment: with the random source in use,
    // the first tries land all over the band, every later one in its own band, and no two
    // tablets go in step.
    void aFleetIsSpread()
    {
        std::multiset<qint64> firstSeconds;
        std::set<QList<milliseconds>> sequences;
        for (int tablet = 0; tablet < 200; ++tablet) {
            RetrySchedule schedule(20s);
            const QList<milliseconds> tries = waits(schedule, {unavailable, unavailable, broken, unavailable});
            QVERIFY(tries[0] >= 1s && tries[0] <= 12s);
            for (qsizetype i = 1; i < tries.size(); ++i)
                QVERIFY2(tries[i] >= 10s && tries[i] <= 12s, qPrintable(QString::number(tries[i].count())));
            firstSeconds.insert(tries[0].count() / 1000);
            sequences.insert(tries);
        }
        QCOMPARE(sequences.size(), size_t(200));
        // Uniform over eleven seconds: about 18 of 200 in each; in step would be 200 in one.
        for (qint64 second = 1; second < 12; ++second)
            QVERIFY2(firstSeconds.count(second) < 50, qPrintable(QString::number(second)));
    }
};

QTEST_GUILESS_MAIN(RetryScheduleTest)
#include "retry_schedule_test.moc"
