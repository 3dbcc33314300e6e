#include "core/storage/secret_store.h"
#include "core/storage/secure_store.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "support/driven_program.h"
#include "support/wait.h"

namespace {

QString dataFolder()
{
    return QDir(QString::fromUtf8(qgetenv("XDG_DATA_HOME"))).filePath(QStringLiteral("Wrenhaven/Wrenhaven"));
}

std::optional<QString> storedKey()
{
    auto secrets = TestSupport::wait(SecretStore::open());
    return TestSupport::wait(secrets->read(QStringLiteral("db.key")));
}

} // namespace

// Two real copies of the program on one data folder: the second must give way to the
// first, and a first copy that was killed must never keep the next one out.
class SingleInstanceTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private slots:
    void initTestCase()
    {
        qputenv("XDG_DATA_HOME", _dir.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", _dir.filePath(QStringLiteral("config")).toUtf8());
        // The test input obeys only while the server is on this computer; none needs to answer.
        auto store = TestSupport::wait(SecureStore::open());
        TestSupport::wait(store->clearSession());
        TestSupport::wait(store->setSiteUrl(QStringLiteral("http://127.0.0.1:9")));
    }

    void aSecondStartBringsTheFirstToTheFrontAndEnds()
    {
        DrivenProgram first(true, true);
        QVERIFY(first.awaitUp());
        QCOMPARE(first.ask(QStringLiteral("fronted")), QStringLiteral("0"));

        DrivenProgram second(false, true);
        QVERIFY(second.awaitExit(0));
        QCOMPARE(first.ask(QStringLiteral("fronted")), QStringLiteral("1"));
        QVERIFY(first.running());
    }

    void aKilledCopyNeverKeepsTheNextOut()
    {
        auto first = std::make_unique<DrivenProgram>(true, true);
        QVERIFY(first->awaitUp());
        first->kill();
        first.reset();
        QVERIFY(QFile::exists(QDir(dataFolder()).filePath(QStringLiteral("wrenhaven.lock"))));

        DrivenProgram next(true, true);
        QVERIFY(next.awaitUp());
        // And it is the one a later start now gives way to.
        DrivenProgram later(false, true);
        QVERIFY(later.awaitExit(0));
        QCOMPARE(next.ask(QStringLiteral("fronted")), QStringLiteral("1"));
    }

    // A copy holds the folder but does not answer (here: this test holds its lock).
    void aCopyThatCannotBeReachedIsNamedAndNothingIsTouched()
    {
        const QByteArray sharedData = qgetenv("XDG_DATA_HOME");
        QTemporaryDir other;
        qputenv("XDG_DATA_HOME", other.path().toUtf8());
        QVERIFY(QDir().mkpath(dataFolder()));
        QLockFile held(QDir(dataFolder()).filePath(QStringLiteral("wrenhaven.lock")));
        QVERIFY(held.tryLock(0));
        const std::optional<QString> key = storedKey();

        DrivenProgram second(false, true);
        qputenv("XDG_DATA_HOME", sharedData);
        QVERIFY(second.awaitError(QStringLiteral("Wrenhaven is already open on this computer.")));
        QVERIFY(second.running()); // its window says so until it is closed
        QCOMPARE(QDir(other.path() + QStringLiteral("/Wrenhaven/Wrenhaven")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("wrenhaven.lock")});
        QCOMPARE(storedKey(), key);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The program's own names, so that the settings written here are the ones it reads.
    QCoreApplication::setOrganizationName(QStringLiteral("Wrenhaven"));
    QCoreApplication::setApplicationName(QStringLiteral("Wrenhaven"));
    SingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "single_instance_test.moc"
