// What a sign-in is checked against: the stored password hashes, and the rules that slow
// down guessing, on a clock the test moves by hand.
#include "credentials.h"
#include "sign_in_throttle.h"

#include <QTest>

namespace {

// In order: the failures that bring the first wait, that first wait and the longest one, both in
// milliseconds. The 20th failure from one address therefore costs one second.
const SignInThrottle::Rules perAddress{20, 1000, 300'000};
const SignInThrottle::Rules perEmail{5, 2000, 300'000};
// 900,000 ms, three times the longest wait, so sitting out a full wait does not also wipe the
// failure count.
constexpr qint64 forgetAfter = 15 * 60'000;

const QString address = QStringLiteral("192.0.2.7");
const QString email = QStringLiteral("driver@wrenhaven.demo");

// One attempt that is let through and fails at once; false when it had to wait.
bool failOnce(SignInThrottle &throttle, const QString &from, const QString &who, qint64 now)
{
    // An answer of 0 does more than give permission: the attempt is now in flight and counts until
    // settle() is called. A refused attempt reserves nothing, so leaving here without settling is
    // correct.
    if (throttle.admit(from, who, now) != 0)
        return false;
    throttle.settle(from, who, false, now);
    return true;
}

} // namespace

// Each throttle test builds its own SignInThrottle and hands it plain numbers as the time, so the
// tests share no state and never sleep. The clock runs in milliseconds while admit() answers in
// whole seconds, hence the factor of 1000 wherever a wait is added to it.
class SignInChecksTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot first and then the test of the same name once per row. The column
    // names must match the QFETCH names there.
    void passwordsAreCheckedAgainstPbkdf2_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("matches");

        // PBKDF2-HMAC-SHA256 of "password" with the salt "salt": one round, and 4,096.
        const QString oneRound = QStringLiteral("pbkdf2-sha256$1$c2FsdA==$") + QString::fromLatin1(
            QByteArray::fromHex("120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b").toBase64());
        // A stored password has four parts split by "$": scheme, rounds, salt and key, the last
        // two in Base64. The known keys are in hex and are converted to fit.
        const QString manyRounds = QStringLiteral("pbkdf2-sha256$4096$c2FsdA==$") + QString::fromLatin1(
            QByteArray::fromHex("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a").toBase64());
        QTest::newRow("known key, one round") << oneRound << QStringLiteral("password") << true;
        QTest::newRow("known key, 4096 rounds") << manyRounds << QStringLiteral("password") << true;
        QTest::newRow("one letter off") << manyRounds << QStringLiteral("passwore") << false;
        QTest::newRow("empty password") << manyRounds << QString() << false;
        // Only the scheme name changes; rounds, salt and key still fit the password, so a check
        // that ignored the name would wrongly accept this row.
        QTest::newRow("another scheme") << QString(manyRounds).replace(QStringLiteral("sha256"), QStringLiteral("sha1"))
                                        << QStringLiteral("password") << false;
        QTest::newRow("rounds not a number") << QString(manyRounds).replace(QStringLiteral("4096"), QStringLiteral("x"))
                                             << QStringLiteral("password") << false;
        QTest::newRow("missing part") << QStringLiteral("pbkdf2-sha256$4096$c2FsdA==") << QStringLiteral("password") << false;
        // Hashed once and used by both rows below, so the text hashPassword() writes must be
        // readable by verifyPassword(), whatever salt and rounds it holds.
        const QString fresh = Credentials::hashPassword(QStringLiteral("tech-demo"));
        QTest::newRow("made here") << fresh << QStringLiteral("tech-demo") << true;
        QTest::newRow("made here, wrong") << fresh << QStringLiteral("tech-dem0") << false;
    }

    void passwordsAreCheckedAgainstPbkdf2()
    {
        QFETCH(QString, stored);
        QFETCH(QString, password);
        QFETCH(bool, matches);
        QCOMPARE(Credentials::verifyPassword(password, stored), matches);
    }

    void waitsDoubleAfterTheFreeFailures_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<qint64>("waitSeconds"); // right after the last failure

        QTest::newRow("four") << 4 << qint64(0);
        QTest::newRow("five") << 5 << qint64(2);
        QTest::newRow("six") << 6 << qint64(4);
        QTest::newRow("eight") << 8 << qint64(16);
        // Doubling from 2 seconds at the fifth failure gives 256 at the twelfth; the thirteenth
        // would give 512 and is held at 300, as are all later ones.
        QTest::newRow("capped at five minutes") << 30 << qint64(300);
    }

    void waitsDoubleAfterTheFreeFailures()
    {
        QFETCH(int, failures);
        QFETCH(qint64, waitSeconds);

        SignInThrottle throttle(perAddress, perEmail, forgetAfter, 1000);
        qint64 now = 1'000'000;
        for (int i = 0; i < failures; ++i) {
            // Each failure comes as soon as the one before allows; a distinct address per
            // attempt keeps the address rule out of it.
            const QString from = QStringLiteral("192.0.2.%1").arg(i);
            // Either way exactly one attempt is in flight at settle(): the first call admitted it,
            // or it was refused and the call after the wait did.
            if (const qint64 wait = throttle.admit(from, email, now); wait > 0) {
                now += wait * 1000;
                QCOMPARE(throttle.admit(from, email, now), qint64(0));
            }
            throttle.settle(from, email, false, now);
        }
        QCOMPARE(throttle.admit(QStringLiteral("198.51.100.1"), email, now), waitSeconds);
        if (waitSeconds > 0) {
            // One millisecond early still answers 1, since the remaining time is rounded up to a
            // full second. These refusals leave nothing in flight, or the next line would be
            // refused too.
            QCOMPARE(throttle.admit(address, email, now + waitSeconds * 1000 - 1), qint64(1));
            QCOMPARE(throttle.admit(address, email, now + waitSeconds * 1000), qint64(0));
        }
    }

    void attemptsInFlightCountAsFailures()
    {
        SignInThrottle throttle(perAddress, perEmail, forgetAfter, 1000);
        // A burst of checks sent together gets the free tries and no more.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(throttle.admit(address, email, 0), qint64(0));
        QCOMPARE(throttle.admit(address, email, 0), qint64(1));
        for (int i = 0; i < 5; ++i)
            throttle.settle(address, email, false, 10);
        // The wait runs from the time of settling, not of admission: 10 + 2,000 ms makes 2,010 the
        // first moment a new attempt passes.
        QCOMPARE(throttle.admit(address, email, 10), qint64(2));
        // Past the free tries only one attempt at a time is checked.
        QCOMPARE(throttle.admit(address, email, 2010), qint64(0));
        QCOMPARE(throttle.admit(address, email, 2010), qint64(1));
    }

    void successForgivesTheEmailButNotTheAddress()
    {
        SignInThrottle throttle(perAddress, perEmail, forgetAfter, 1000);
        for (int i = 0; i < 19; ++i)
            QVERIFY(failOnce(throttle, address, QStringLiteral("guess%1@x").arg(i), 0));
        // Four failures from other addresses bring the e-mail to one below its limit without
        // adding to the 19 of the shared address.
        for (int i = 0; i < 4; ++i)
            QVERIFY(failOnce(throttle, QStringLiteral("203.0.113.%1").arg(i), email, 0));
        QCOMPARE(throttle.admit(address, email, 0), qint64(0));
        throttle.settle(address, email, true, 0);
        // The e-mail starts afresh; the address still carries its 19 failures.
        for (int i = 0; i < 4; ++i)
            QVERIFY(failOnce(throttle, QStringLiteral("203.0.113.%1").arg(i), email, 0));
        // The 20th failure of the address, under an unused e-mail, so the one-second wait that
        // follows can only come from the address rule.
        QVERIFY(failOnce(throttle, address, QStringLiteral("one-more@x"), 0));
        QCOMPARE(throttle.admit(address, QStringLiteral("another@x"), 0), qint64(1));
    }

    void failuresAreForgottenAfterAQuietSpell()
    {
        SignInThrottle throttle(perAddress, perEmail, forgetAfter, 1000);
        // Five minutes between failures outlasts every wait reached here (32 seconds after the
        // ninth) yet stays below forgetAfter, so all nine add up.
        for (int i = 0; i < 9; ++i)
            QVERIFY(failOnce(throttle, QStringLiteral("192.0.2.%1").arg(i), email, i * 300'000));
        QVERIFY(throttle.admit(address, email, 8 * 300'000) > 0);
        // The 32-second wait would be over by now in any case. What proves the forgetting is the
        // last check: a tenth failure would have brought a wait of 64 seconds.
        QCOMPARE(throttle.admit(address, email, 8 * 300'000 + forgetAfter), qint64(0));
        throttle.settle(address, email, false, 8 * 300'000 + forgetAfter);
        // One fresh failure, not the tenth.
        QCOMPARE(throttle.admit(address, email, 8 * 300'000 + forgetAfter), qint64(0));
    }

    void trackingStaysBounded()
    {
        SignInThrottle throttle(perAddress, perEmail, forgetAfter, 1000);
        for (int i = 0; i < 20'000; ++i)
            failOnce(throttle, QStringLiteral("10.%1.%2.1").arg(i / 256).arg(i % 256), QStringLiteral("guess%1@x").arg(i), i);
        // Every attempt brought a new address and a new e-mail, so the limit of 1000 given to the
        // throttle allows 1000 records of each kind.
        QVERIFY2(throttle.tracked() <= 2000, qPrintable(QString::number(throttle.tracked())));
        // The newest records are the ones kept.
        for (int i = 0; i < 4; ++i)
            QVERIFY(failOnce(throttle, QStringLiteral("198.51.100.%1").arg(i), QStringLiteral("guess19999@x"), 20'000));
        // Four failures alone would be free. Being refused shows that the one from the loop's last
        // round, at 19,999 ms, was kept and made this the fifth.
        QVERIFY(throttle.admit(QStringLiteral("198.51.100.9"), QStringLiteral("guess19999@x"), 20'000) > 0);
    }
};

QTEST_APPLESS_MAIN(SignInChecksTest)
#include "sign_in_checks_test.moc"
