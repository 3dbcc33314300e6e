#include "core/storage/secret_store.h"
#include "core/storage/secure_store.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_LINUX
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

#ifdef Q_OS_LINUX
// The folder as one the program may read but not change: root ignores a mode, so for
// root a read-only bind mount in a mount namespace of this process's own (which the
// programs it starts share).
bool makeReadOnly(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::geteuid() != 0)
        return ::chmod(native.constData(), 0500) == 0;
    static bool ownNamespace = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return ownNamespace && ::mount(native.constData(), native.constData(), nullptr, MS_BIND, nullptr) == 0
        && ::mount(nullptr, native.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

void makeWritableAgain(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::geteuid() == 0)
        ::umount2(native.constData(), MNT_DETACH);
    else
        ::chmod(native.constData(), 0700);
}
#endif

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

    // A killed copy left its lock, and the folder cannot be changed, so the lock cannot
    // be taken over: nothing runs, so the folder's own problem is what start-up names.
    void aLockLeftInAFolderThatCannotBeChangedIsNotAnOpenCopy()
    {
#ifndef Q_OS_LINUX
        QSKIP("the folder is made read-only the Linux way");
#else
        auto first = std::make_unique<DrivenProgram>(true, true);
        QVERIFY(first->awaitUp());
        first->kill();
        first.reset();
        QVERIFY(QFile::exists(QDir(dataFolder()).filePath(QStringLiteral("wrenhaven.lock"))));
        if (!makeReadOnly(dataFolder()))
            QSKIP("cannot make the data folder read-only here");
        auto writable = qScopeGuard([] { makeWritableAgain(dataFolder()); });

        DrivenProgram next(false, true);
        QVERIFY2(next.awaitError(QStringLiteral("start-up failed"), 10'000), qPrintable(next.errors()));
        QVERIFY2(!next.errors().contains(QStringLiteral("already open")), qPrintable(next.errors()));
#endif
    }

    // A desktop session without a session bus: the secure storage cannot be reached, and
    // start-up says so at once, with its advice, rather than waiting out its timeout.
    void noSessionBusFailsAtOnce()
    {
#ifndef Q_OS_LINUX
        QSKIP("the session bus is the free desktops' way to the secure storage");
#else
        QTemporaryDir runtime;
        QElapsedTimer clock;
        std::unique_ptr<DrivenProgram> started;
        {
            const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
            const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
            const auto restore = qScopeGuard([&] {
                qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
                qputenv("XDG_RUNTIME_DIR", runtimeDir);
            });
            // No bus address and none in the runtime folder; the X display stays, for
            // which the bus library would start a bus of its own with no Secret Service.
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
            clock.start();
            started = std::make_unique<DrivenProgram>(false, true);
        }
        QVERIFY2(started->awaitError(QStringLiteral("start-up failed: There is no session bus (D-Bus) in this desktop session, "
                                                    "so the system's secure storage cannot be reached."),
                                     15'000),
                 qPrintable(started->errors()));
        QVERIFY2(clock.elapsed() < 10'000, qPrintable(QString::number(clock.elapsed())));
#endif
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
