/*
 * Runs Guard::run on coroutines that throw after a wait, throw at once or finish normally. The
 * message handler collects Qt's output in the shared list logged, which init empties so that one
 * test's messages cannot reach the next.
 */
#include "core/runtime/guard.h"

#include <QCoroTimer>
#include <QTest>
#include <QTimer>

#include <stdexcept>

namespace {

QStringList logged;

void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    logged.append(message);
}

QCoro::Task<> failAfterWaiting(QString what)
{
    QTimer timer;
    timer.start(10);
    co_await timer;
    throw std::runtime_error(what.toStdString());
}

QCoro::Task<> finishAfterWaiting(bool *done)
{
    QTimer timer;
    timer.start(5);
    co_await timer;
    *done = true;
}

} // namespace

class GuardTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        logged.clear();
        qInstallMessageHandler(capture);
    }
    void cleanup() { qInstallMessageHandler(nullptr); }

    void failureInTimerCallbackIsLoggedOnceAndLoopGoesOn()
    {
        QTimer::singleShot(0, [] { Guard::run([]() -> QCoro::Task<> { return failAfterWaiting("timer broke"); }); });
        bool laterTimerRan = false;
        // Fires after the 10 ms wait in failAfterWaiting, so the failure is already logged when
        // the list is compared; a second message would make it differ.
        QTimer::singleShot(50, [&] { laterTimerRan = true; });

        QTRY_VERIFY(laterTimerRan);
        QCOMPARE(logged, QStringList{QStringLiteral("Wrenhaven: unhandled — timer broke")});
    }

    void failureBeforeTheTaskStartsIsCaught()
    {
        QTimer::singleShot(0, [] {
            // Without co_await or co_return this lambda is a plain function, so it throws while
            // being called, before any task exists.
            Guard::run([]() -> QCoro::Task<> { throw std::logic_error("thrown at once"); });
        });
        QTRY_COMPARE(logged, QStringList{QStringLiteral("Wrenhaven: unhandled — thrown at once")});
    }

    void successLogsNothing()
    {
        bool done = false;
        Guard::run(finishAfterWaiting(&done));
        QTRY_VERIFY(done);
        QVERIFY(logged.isEmpty());
    }
};

QTEST_GUILESS_MAIN(GuardTest)
#include "guard_test.moc"
