#include "app/bootstrap.h"
#include "app/services.h"
#include "app/startup_advice.h"
#include "core/config/env.h"
#include "core/storage/secret_store.h"
#include "data/db/local_db.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <csignal>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/wait.h"

namespace {

const QStringList databaseFiles{QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};

QByteArray fileHash(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

QString databasePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/wrenhaven.db");
}

// The database with its log and index as they lie on disk: which exist, and their bytes.
QStringList databaseState()
{
    QStringList state;
    for (const QString &suffix : databaseFiles) {
        const QString path = databasePath() + suffix;
        state << suffix + QLatin1Char(' ')
                + (QFile::exists(path) ? QString::fromLatin1(fileHash(path).toHex()) : QStringLiteral("absent"));
    }
    return state;
}

void removeDatabase()
{
    for (const QString &suffix : databaseFiles)
        QFile::remove(databasePath() + suffix);
}

std::optional<QString> storedKey()
{
    auto secrets = TestSupport::wait(SecretStore::open());
    return TestSupport::wait(secrets->read(QStringLiteral("db.key")));
}

void storeKey(const QString &key)
{
    auto secrets = TestSupport::wait(SecretStore::open());
    TestSupport::wait(secrets->write(QStringLiteral("db.key"), key));
}

void forgetKey()
{
    auto secrets = TestSupport::wait(SecretStore::open());
    TestSupport::wait(secrets->remove(QStringLiteral("db.key")));
}

std::unique_ptr<Startup> runStartup(std::chrono::milliseconds secureStorageTimeout = SecretStore::defaultTimeout)
{
    auto startup = std::make_unique<Startup>();
    startup->setSecureStorageTimeout(secureStorageTimeout);
    TestSupport::wait(startup->start());
    return startup;
}

QObject *root(const Startup &startup)
{
    if (!startup.engine())
        return nullptr;
    const auto roots = startup.engine()->rootObjects();
    return roots.isEmpty() ? nullptr : roots.first();
}

[[maybe_unused]] int modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

[[maybe_unused]] QString octal(int mode)
{
    return QString::number(mode, 8);
}

// Makes an existing file readable but not writable for this process, as a restore
// owned by another user leaves it. Root writes whatever the mode says, so there the
// file is bound over itself read-only, in a mount namespace of this thread's own.
// Returns false when neither works here.
[[maybe_unused]] bool makeReadOnly(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::geteuid() != 0)
        return ::chmod(native.constData(), 0400) == 0;
    static bool ownNamespace = ::unshare(CLONE_NEWNS) == 0
        && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return ownNamespace && ::mount(native.constData(), native.constData(), nullptr, MS_BIND, nullptr) == 0
        && ::mount(nullptr, native.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

[[maybe_unused]] void makeWritableAgain(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::geteuid() == 0)
        ::umount2(native.constData(), MNT_DETACH);
    else
        ::chmod(native.constData(), 0600);
}

} // namespace

// What every setup below shares: a data folder of its own, and the failure screen read
// as a person sees it.
class StartupTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dataHome;

protected:

    // Checks the failure screen as a person would see it, and returns its text.
    static QString failureScreenText(const Startup &startup)
    {
        auto *window = qobject_cast<QQuickWindow *>(root(startup));
        if (!window || window->objectName() != QStringLiteral("startupFailure"))
            return QStringLiteral("<no failure screen>");
        [&] {
            QCOMPARE(window->color(), QColor(0x0E, 0x3D, 0x5C));
            auto *title = window->findChild<QQuickItem *>(QStringLiteral("failureTitle"));
            QVERIFY(title);
            QCOMPARE(title->property("text").toString(), QStringLiteral("Wrenhaven could not start"));
            QCOMPARE(title->property("font").value<QFont>().pointSize(), 22);
            QVERIFY(title->property("font").value<QFont>().bold());
            auto *text = window->findChild<QQuickItem *>(QStringLiteral("failureText"));
            QVERIFY(text);
            QCOMPARE(text->property("font").value<QFont>().pointSize(), 14);
            const QColor colour = text->property("color").value<QColor>();
            QVERIFY2(qAbs(colour.alphaF() - 0.7) < 0.01, qPrintable(QString::number(colour.alphaF())));
            auto *sign = window->findChild<QQuickItem *>(QStringLiteral("errorSign"));
            QVERIFY(sign);
            QCOMPARE(sign->width(), 48.0);
            // Nothing to press: no control of any kind on the screen.
            for (auto *item : window->contentItem()->findChildren<QQuickItem *>())
                QVERIFY2(!item->inherits("QQuickControl"), item->metaObject()->className());
        }();
        return window->findChild<QQuickItem *>(QStringLiteral("failureText"))->property("text").toString();
    }

    // The one line under the failure text, as shown; empty when not shown.
    static QString failureScreenAdvice(const Startup &startup)
    {
        auto *advice = root(startup) ? root(startup)->findChild<QQuickItem *>(QStringLiteral("failureAdvice")) : nullptr;
        return advice && advice->isVisible() ? advice->property("text").toString() : QString();
    }

private slots:
    void initTestCase()
    {
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (dataHome.path() + QStringLiteral("/config")).toUtf8());
        // The usual mask: files come out private because the program makes them so.
        ::umask(022);
        configureApplication();
        Env::setCurrent(Env::prod);
        forgetKey();
    }

};

// The usual machine: SQLCipher beside the program, the session's keyring.
class NormalStartupTest : public StartupTest
{
    Q_OBJECT

private slots:
    // First of all, so that it is the program that makes every folder of its own.
    void everythingMadeUnderAnOpenUmaskIsPrivate()
    {
        ::umask(0);
        auto restore = qScopeGuard([] { ::umask(022); });
        const QString dataFolder = QFileInfo(databasePath()).absolutePath();
        const QString settingsFolder = QFileInfo(QSettings().fileName()).absolutePath();
        QVERIFY(!QFile::exists(QFileInfo(dataFolder).absolutePath()));
        QVERIFY(!QFile::exists(QFileInfo(settingsFolder).absolutePath()));
        {
            auto startup = runStartup();
            QCOMPARE(startup->state(), Startup::State::running);
            QMap<QString, int> expected{{QFileInfo(dataFolder).absolutePath(), 0700},
                                        {dataFolder, 0700},
                                        {QFileInfo(settingsFolder).absolutePath(), 0700},
                                        {settingsFolder, 0700},
                                        {QSettings().fileName(), 0600}};
            for (const QString &suffix : databaseFiles)
                expected.insert(databasePath() + suffix, 0600);
            for (auto it = expected.cbegin(); it != expected.cend(); ++it)
                QVERIFY2(modeOf(it.key()) == it.value(), qPrintable(it.key() + QLatin1Char(' ') + octal(modeOf(it.key()))));
        }
        // The rest start from a machine that never ran the program.
        removeDatabase();
        forgetKey();
    }

    void firstStartCreatesKeyAndEncryptedDatabase()
    {
        QVERIFY(!QFile::exists(databasePath()));
        auto startup = runStartup();
        QCOMPARE(startup->state(), Startup::State::running);
        // Nobody has signed in on a new machine: the sign-in screen comes first.
        QCOMPARE(root(*startup)->objectName(), QStringLiteral("wrenhavenApp"));
        QTRY_VERIFY(root(*startup)->findChild<QQuickItem *>(QStringLiteral("loginScreen")));

        const auto key = storedKey();
        QVERIFY(key.has_value());
        QCOMPARE(key->size(), 64);
        QFile file(databasePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.read(16) != QByteArray("SQLite format 3\0", 16));
        // The stored key is the one that opens it.
        QCOMPARE(LocalDb::openAt(databasePath(), *key)->db().query(QStringLiteral("PRAGMA user_version")).first().value(0).toInt(),
                 LocalDb::schemaVersion);
    }

    void filesAreForTheUserAlone_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("mode");
        QTest::newRow("data folder") << QFileInfo(databasePath()).absolutePath() << 0700;
        QTest::newRow("database") << databasePath() << 0600;
        QTest::newRow("log") << databasePath() + QStringLiteral("-wal") << 0600;
        QTest::newRow("index") << databasePath() + QStringLiteral("-shm") << 0600;
        QTest::newRow("settings") << QSettings().fileName() << 0600;
    }

    void filesAreForTheUserAlone()
    {
        QFETCH(QString, path);
        QFETCH(int, mode);
        // While the program runs, all of them exist.
        auto startup = runStartup();
        QCOMPARE(startup->state(), Startup::State::running);
        QCOMPARE(QString::number(modeOf(path), 8), QString::number(mode, 8));
    }

    void permissionsAreOnlyEverTightened_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("folder others may read") << true << 0755 << 0700;
        QTest::newRow("folder kept from writes") << true << 0500 << 0500;
        QTest::newRow("database others may read") << false << 0644 << 0600;
        QTest::newRow("database kept from writes") << false << 0400 << 0400;
    }

    // Taking rights away is the program's to do; giving them back is not.
    void permissionsAreOnlyEverTightened()
    {
        QFETCH(bool, folder);
        QFETCH(int, before);
        QFETCH(int, after);
        (void)runStartup();
        const QString path = folder ? QFileInfo(databasePath()).absolutePath() : databasePath();
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(before)) == 0);
        auto restore = qScopeGuard([&] { ::chmod(QFile::encodeName(path).constData(), folder ? 0700 : 0600); });
        (void)runStartup(); // as root it runs; otherwise a folder or file it may not write stops it
        QCOMPARE(octal(modeOf(path)), octal(after));
    }

    void secondStartReusesKey()
    {
        const auto key = storedKey();
        auto startup = runStartup();
        QCOMPARE(startup->state(), Startup::State::running);
        QCOMPARE(storedKey(), key);
    }

    void wrongKeyLeavesDatabaseLogAndIndexUntouched_data()
    {
        QTest::addColumn<bool>("withIndex");
        QTest::newRow("log and index") << true;
        QTest::newRow("log without index") << false;
    }

    // As after the program was killed: the last writes are only in the log.
    void wrongKeyLeavesDatabaseLogAndIndexUntouched()
    {
        QFETCH(bool, withIndex);
        removeDatabase();
        const QString key = LocalDb::newKey();
        QTemporaryDir snapshot;
        {
            auto db = LocalDb::openAt(databasePath(), key);
            db->db().execute(QStringLiteral("INSERT INTO cache (key, body, fetched_at) VALUES ('kept', '[]', '2026-01-01T00:00:00.000')"));
            for (const QString &suffix : databaseFiles)
                QVERIFY(QFile::copy(databasePath() + suffix, snapshot.filePath(QStringLiteral("db") + suffix)));
        }
        removeDatabase();
        for (const QString &suffix : databaseFiles) {
            if (suffix != QLatin1String("-shm") || withIndex)
                QVERIFY(QFile::copy(snapshot.filePath(QStringLiteral("db") + suffix), databasePath() + suffix));
        }
        QVERIFY(QFileInfo(databasePath() + QStringLiteral("-wal")).size() > 0);
        const QStringList before = databaseState();

        storeKey(LocalDb::newKey());
        auto startup = runStartup();
        QCOMPARE(startup->state(), Startup::State::failed);
        QCOMPARE(failureScreenText(*startup), QStringLiteral("file is encrypted or is not a database"));
        QCOMPARE(failureScreenAdvice(*startup), startupAdvice(FailureCause::keyMismatch, LocalDb::folder()));
        QCOMPARE(databaseState(), before);
        startup.reset();
        QCOMPARE(databaseState(), before);

        // Nothing was lost: the right key finds the write that was only in the log.
        storeKey(key);
        auto recovered = runStartup();
        QCOMPARE(recovered->state(), Startup::State::running);
        QCOMPARE(recovered->services()->db().db().query(QStringLiteral("SELECT count(*) FROM cache WHERE key = 'kept'")).first().value(0).toInt(), 1);
    }

    void damagedFirstPageSaysWhatToDo()
    {
        (void)runStartup();
        QFile file(databasePath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(100));
        QVERIFY(file.write(QByteArray(64, '\x5a')) == 64);
        file.close();
        const QStringList before = databaseState();
        auto startup = runStartup();
        QCOMPARE(startup->state(), Startup::State::failed);
        QCOMPARE(failureScreenText(*startup), QStringLiteral("file is encrypted or is not a database"));
        QCOMPARE(failureScreenAdvice(*startup), startupAdvice(FailureCause::keyMismatch, LocalDb::folder()));
        QVERIFY(failureScreenAdvice(*startup).contains(QStringLiteral("does not open wrenhaven.db")));
        QCOMPARE(databaseState(), before);
        removeDatabase();
    }

    void loneLogOrIndexIsDataAndNothingChanges_data()
    {
        QTest::addColumn<QString>("companion");
        QTest::addColumn<bool>("emptyDatabase");
        QTest::addColumn<bool>("keyStored");
        QTest::newRow("log, no database") << QStringLiteral("-wal") << false << true;
        QTest::newRow("log, empty database") << QStringLiteral("-wal") << true << true;
        QTest::newRow("index, no database") << QStringLiteral("-shm") << false << true;
        QTest::newRow("index, empty database") << QStringLiteral("-shm") << true << true;
        QTest::newRow("index, no database, no key") << QStringLiteral("-shm") << false << false;
    }

    // As a restore that brought back the log but not the file: the log holds the only
    // copy of the last writes, and a new database would take it over.
    void loneLogOrIndexIsDataAndNothingChanges()
    {
        QFETCH(QString, companion);
        QFETCH(bool, emptyDatabase);
        QFETCH(bool, keyStored);
        removeDatabase();
        const QString key = LocalDb::newKey();
        QTemporaryDir snapshot;
        {
            auto db = LocalDb::openAt(databasePath(), key);
            db->db().execute(QStringLiteral("INSERT INTO outbox (id, method, args, label, state, created_at, seq) "
                                            "VALUES ('a', 'm', '{}', 'Note', 'pending', '2026-01-01T00:00:00.000', 1)"));
            QVERIFY(QFile::copy(databasePath() + companion, snapshot.filePath(QStringLiteral("kept"))));
        }
        removeDatabase();
        QVERIFY(QFile::copy(snapshot.filePath(QStringLiteral("kept")), databasePath() + companion));
        if (emptyDatabase) {
            QFile empty(databasePath());
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        if (keyStored)
            storeKey(key);
        else
            forgetKey();
        const QStringList before = databaseState();

        auto startup = runStartup();
        QCOMPARE(startup->state(), Startup::State::failed);
        const QString folder = QDir::toNativeSeparators(LocalDb::folder());
        if (keyStored) {
            QCOMPARE(failureScreenText(*startup),
                     QStringLiteral("Bad state: The local data in %1 has wrenhaven.db%2 but its database file wrenhaven.db is %3.")
                         .arg(folder, companion, emptyDatabase ? QStringLiteral("empty") : QStringLiteral("missing")));
            QCOMPARE(failureScreenAdvice(*startup), startupAdvice(FailureCause::databaseMissing, LocalDb::folder()));
            QCOMPARE(storedKey(), key);
        } else {
            QCOMPARE(failureScreenAdvice(*startup), startupAdvice(FailureCause::keyMissing, LocalDb::folder()));
            QVERIFY(!storedKey().has_value());
        }
        startup.reset();
        QCOMPARE(databaseState(), before);
        removeDatabase();
        storeKey(key);
    }

    // A file the program may read but not change (a restore owned by another user):
    // without a word, every write would fail later, after the user was told it was saved.
    void readOnlyDatabaseStopsStartUpWithAdvice()
    {
        removeDatabase();
        (void)runStartup();
        QVERIFY(QFile::exists(databasePath()));
        // Restored open to all, and the program cannot change that now: the log and
        // index that SQLite makes with the file's mode must still be private.
        QVERIFY(::chmod(QFile::encodeName(databasePath()).constData(), 0644) == 0);
        if (!makeReadOnly(databasePath()))
            QSKIP("cannot make the database read-only here");
        auto writable = qScopeGuard([] { makeWritableAgain(databasePath()); });
        auto startup = runStartup();
        QCOMPARE(startup->state(), Startup::State::failed);
        QCOMPARE(failureScreenText(*startup),
                 QStringLiteral("Bad state: The local database %1 can be read but not changed (attempt to write a readonly database).")
                     .arg(QDir::toNativeSeparators(databasePath())));
        QCOMPARE(failureScreenAdvice(*startup), startupAdvice(FailureCause::databaseReadOnly, LocalDb::folder()));
        QVERIFY(QFile::exists(databasePath() + QStringLiteral("-shm")));
        for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            const QString path = databasePath() + suffix;
            QVERIFY2(!QFile::exists(path) || (modeOf(path) & 077) == 0, qPrintable(suffix + QLatin1Char(' ') + octal(modeOf(path))));
        }
        startup.reset();
        writable.dismiss();
        makeWritableAgain(databasePath());
        QCOMPARE(runStartup()->state(), Startup::State::running);
        QCOMPARE(octal(modeOf(databasePath())), octal(0600));
    }

    void lostKeyShowsFailureAndLeavesFileUntouched()
    {
        // A start with the key in place leaves a database behind.
        (void)runStartup();
        const QStringList before = databaseState();
        QVERIFY(QFile::exists(databasePath()));
        forgetKey();

        for (int attempt = 0; attempt < 2; ++attempt) {
            auto startup = runStartup();
            QCOMPARE(startup->state(), Startup::State::failed);
            QCOMPARE(failureScreenText(*startup),
                     QStringLiteral("Bad state: The key for the existing local data in %1 is missing from the secure storage.")
                         .arg(QDir::toNativeSeparators(LocalDb::folder())));
            QCOMPARE(failureScreenAdvice(*startup), startupAdvice(FailureCause::keyMissing, LocalDb::folder()));
            QCOMPARE(databaseState(), before);
            // No new key hides the loss: the next start finds none either.
            QVERIFY(!storedKey().has_value());
        }
    }

    void adviceByCause_data()
    {
        QTest::addColumn<int>("cause");
        QTest::addColumn<QString>("advice");
        const QString folder = QStringLiteral("/home/ana/.local/share/Wrenhaven/Wrenhaven");
        QTest::newRow("secure storage") << int(FailureCause::secureStorage)
                                        << QStringLiteral("Make sure the system's secure storage is running and unlocked (on "
                                                          "Linux, the login keyring), then start Wrenhaven again.");
        QTest::newRow("disk full") << int(FailureCause::diskFull)
                                   << QStringLiteral("Free some space on the disk that holds %1, then start Wrenhaven again.").arg(folder);
        QTest::newRow("folder") << int(FailureCause::folderNotWritable)
                                << QStringLiteral("Make sure your user account can create and change files in %1, then "
                                                  "start Wrenhaven again.").arg(folder);
        QTest::newRow("database missing")
            << int(FailureCause::databaseMissing)
            << QStringLiteral("Put wrenhaven.db back in %1 beside the files it left (from a backup, or from where it was "
                              "moved), then start Wrenhaven again; or, to start over with empty local data, move the files "
                              "wrenhaven.db* out of that folder (writes in them that were not sent yet are lost).").arg(folder);
        QTest::newRow("read-only database")
            << int(FailureCause::databaseReadOnly)
            << QStringLiteral("Make sure your user account owns the files wrenhaven.db* in %1 and may change them (a "
                              "restore from a backup can leave them owned by another user or read-only), then start "
                              "Wrenhaven again.").arg(folder);
        QTest::newRow("malformed")
            << int(FailureCause::databaseDamaged)
            << QStringLiteral("The local data in %1 is damaged. Restore the files wrenhaven.db* in that folder from a "
                              "backup; or, to start over with empty local data, move them out of that folder (writes in "
                              "them that were not sent yet are lost). Then start Wrenhaven again.").arg(folder);
        QTest::newRow("not a database")
            << int(FailureCause::keyMismatch)
            << QStringLiteral("The key in the secure storage does not open wrenhaven.db in %1, or the start of that file "
                              "is damaged. If either was restored from a backup, restore the other from the same backup; "
                              "or, to start over with empty local data, move the files wrenhaven.db* out of that folder "
                              "(writes in them that were not sent yet are lost).").arg(folder);
        QTest::newRow("disk error")
            << int(FailureCause::diskError)
            << QStringLiteral("The disk that holds %1 could not be read or written: it may be full, removed or failing. "
                              "Free some space or check the disk, then start Wrenhaven again.").arg(folder);
        QTest::newRow("unknown") << int(FailureCause::unknown) << QString();
    }

    // How a failure from SQLite or the platform finds its advice.
    void adviceByCause()
    {
        QFETCH(int, cause);
        QFETCH(QString, advice);
        QCOMPARE(startupAdvice(FailureCause(cause), QStringLiteral("/home/ana/.local/share/Wrenhaven/Wrenhaven")), advice);
    }

    void sqliteFailuresFindTheirCause()
    {
        QCOMPARE(failureCauseOf(SqliteError(QStringLiteral("database or disk is full"), 13)), FailureCause::diskFull);
        QCOMPARE(failureCauseOf(SqliteError(QStringLiteral("unable to open database file"), 14)), FailureCause::folderNotWritable);
        QCOMPARE(failureCauseOf(SqliteError(QStringLiteral("attempt to write a readonly database"), 8 | (1 << 8))),
                 FailureCause::folderNotWritable);
        QCOMPARE(failureCauseOf(SqliteError(QStringLiteral("file is encrypted or is not a database"), 26)), FailureCause::keyMismatch);
        QCOMPARE(failureCauseOf(SqliteError(QStringLiteral("database disk image is malformed"), 11)), FailureCause::databaseDamaged);
        QCOMPARE(failureCauseOf(SqliteError(QStringLiteral("disk I/O error"), 10 | (3 << 8))), FailureCause::diskError);
        QCOMPARE(failureCauseOf(SqliteError(QStringLiteral("SQL logic error"), 1)), FailureCause::unknown);
    }

    void dataFolderThatCannotBeMadeIsNamed()
    {
        // A file where the data folder's parent should be.
        QTemporaryDir other;
        QFile blocker(other.filePath(QStringLiteral("share")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", blocker.fileName().toUtf8());
        auto startup = runStartup();
        qputenv("XDG_DATA_HOME", saved);
        QCOMPARE(startup->state(), Startup::State::failed);
        const QString folder = blocker.fileName() + QStringLiteral("/Wrenhaven/Wrenhaven");
        QVERIFY2(failureScreenText(*startup).startsWith(QStringLiteral("Could not create the folder %1").arg(folder)),
                 qPrintable(startup->failureText()));
        QCOMPARE(failureScreenAdvice(*startup), startupAdvice(FailureCause::folderNotWritable, folder));
    }

    void envIsProductionAfterStartUp() { QCOMPARE(Env::current().label(), QStringLiteral("Production")); }
};

// Only a plain SQLite beside the program: it must be refused.
class PlainSqliteStartupTest : public StartupTest
{
    Q_OBJECT

private slots:
    void plainSqliteIsRefusedAndNothingIsCreated()
    {
        auto startup = runStartup();
        QCOMPARE(startup->state(), Startup::State::failed);
        QCOMPARE(failureScreenText(*startup),
                 QStringLiteral("Bad state: Opened a plain SQLite library, not SQLCipher — the local database would be "
                                "unencrypted. Refusing to continue."));
        QCOMPARE(failureScreenAdvice(*startup), startupAdvice(FailureCause::sqlcipherMissing, {}));
        // The loaded library here is plain SQLite, so it can read the file as it is.
        auto connection = SqliteConnection::open(databasePath());
        QCOMPARE(connection->query(QStringLiteral("SELECT name FROM sqlite_master")).size(), 0);
    }
};

// No SQLCipher anywhere (without_library.sh hides the system's copy).
class NoSqlcipherStartupTest : public StartupTest
{
    Q_OBJECT

private slots:
    void missingSqlcipherShowsFailure()
    {
        auto startup = runStartup();
        QCOMPARE(startup->state(), Startup::State::failed);
        QCOMPARE(failureScreenText(*startup), QStringLiteral("Bad state: No SQLCipher library found next to the executable."));
        QCOMPARE(failureScreenAdvice(*startup),
                 QStringLiteral("Reinstall Wrenhaven, or install the SQLCipher library (on Debian and Ubuntu, the package "
                                "libsqlcipher0), then start it again."));
        QVERIFY(!QFile::exists(databasePath()));
    }
};

// The keyring here is this process's own (own_keyring.sh): it may be stopped and locked.
class OwnKeyringStartupTest : public StartupTest
{
    Q_OBJECT

private slots:
    // The key sits in a keyring that is locked, while new entries would go to one that
    // is open: reading it must not count as "no key", or a new one is stored beside it
    // and the next start after unlocking opens the data with whichever it finds.
    void lockedKeyIsNeitherReplacedNorCountedAsMissing()
    {
        auto first = runStartup();
        QCOMPARE(first->state(), Startup::State::running);
        first.reset();
        const QStringList before = databaseState();
        QCOMPARE(keyEntries(), 1);

        lockCollection(defaultCollection());
        setDefaultCollection(QStringLiteral("/org/freedesktop/secrets/collection/session"));

        auto startup = runStartup();
        QCOMPARE(startup->state(), Startup::State::failed);
        QCOMPARE(failureScreenText(*startup), QStringLiteral("The keyring of the secure storage is locked."));
        QCOMPARE(failureScreenAdvice(*startup), startupAdvice(FailureCause::secureStorage, {}));
        QCOMPARE(keyEntries(), 1);
        QCOMPARE(databaseState(), before);
    }

    // The same before there is a database: a new key beside the locked one would make
    // a database that only one of the two opens.
    void lockedKeyWithoutDatabaseWritesNothing()
    {
        removeDatabase();
        auto startup = runStartup();
        QCOMPARE(startup->state(), Startup::State::failed);
        QCOMPARE(failureScreenText(*startup), QStringLiteral("The keyring of the secure storage is locked."));
        QCOMPARE(keyEntries(), 1);
        for (const QString &suffix : databaseFiles)
            QVERIFY(!QFile::exists(databasePath() + suffix));
    }

    // Last, as a failure part-way would leave a start-up behind, waiting on the daemon.
    // (A locked keyring still answers; a stopped one does not.)
    void windowShowsAtOnceAndAHungStorageFailsInBoundedTime()
    {
        const uint daemon = secretServicePid();
        QVERIFY(daemon > 0);
        QVERIFY(::kill(pid_t(daemon), SIGSTOP) == 0);
        auto resume = qScopeGuard([daemon] { ::kill(pid_t(daemon), SIGCONT); });

        QElapsedTimer clock;
        clock.start();
        Startup startup;
        startup.setSecureStorageTimeout(std::chrono::milliseconds(3000));
        auto running = startup.start();
        // The window is there, and drawn, while start-up still waits for the storage.
        auto *window = qobject_cast<QQuickWindow *>(root(startup));
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(startup.state(), Startup::State::starting);
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        auto *opening = window->findChild<QQuickItem *>(QStringLiteral("openingText"));
        QVERIFY(opening);
        QVERIFY(opening->isVisible());
        QCOMPARE(opening->property("text").toString(), QStringLiteral("Opening secure storage…"));
        // Nothing that needs the session is there yet.
        QVERIFY(!window->findChild<QQuickItem *>(QStringLiteral("loginScreen")));

        TestSupport::wait(std::move(running));
        QCOMPARE(startup.state(), Startup::State::failed);
        // (A coarse timer may fire up to 5 % early.)
        QVERIFY2(clock.elapsed() >= 2800 && clock.elapsed() < 12'000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(failureScreenText(startup), QStringLiteral("The secure storage did not answer within 3 seconds."));
        QCOMPARE(failureScreenAdvice(startup), startupAdvice(FailureCause::secureStorage, {}));
        QVERIFY(!QFile::exists(databasePath()));

        // The call given up on still ends when the storage wakes; nothing breaks then.
        resume.dismiss();
        ::kill(pid_t(daemon), SIGCONT);
        QTest::qWait(1000);
        QCOMPARE(startup.state(), Startup::State::failed);
    }

private:
    static QDBusMessage callSecrets(const QString &path, const QString &interface, const QString &method, const QVariantList &args)
    {
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path, interface, method);
        call.setArguments(args);
        return QDBusConnection::sessionBus().call(call);
    }

    static uint secretServicePid()
    {
        const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets"));
        return pid.isValid() ? pid.value() : 0;
    }

    static QString defaultCollection()
    {
        const auto reply = callSecrets(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                                       QStringLiteral("ReadAlias"), {QStringLiteral("default")});
        return reply.arguments().isEmpty() ? QString() : qdbus_cast<QDBusObjectPath>(reply.arguments().first()).path();
    }

    static void lockCollection(const QString &collection)
    {
        const auto reply = callSecrets(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                                       QStringLiteral("Lock"), {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)})});
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

    static void setDefaultCollection(const QString &collection)
    {
        const auto reply = callSecrets(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                                       QStringLiteral("SetAlias"), {QStringLiteral("default"), QVariant::fromValue(QDBusObjectPath(collection))});
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

    // Entries of the database key anywhere in the keyring, locked or not.
    static int keyEntries()
    {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        const QMap<QString, QString> attributes{{QStringLiteral("user"), QStringLiteral("db.key")},
                                                {QStringLiteral("server"), QStringLiteral("Wrenhaven")}};
        const auto reply = callSecrets(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                                       QStringLiteral("SearchItems"), {QVariant::fromValue(attributes)});
        if (reply.arguments().size() != 2)
            return -1;
        return int(qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)).size()
                   + qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1)).size());
    }
};

// Each of the four start-up tests is this one source linked with the name of its setup
// (see CMakeLists.txt), so that it is compiled once.
extern const char *const startupScenario;

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    QTEST_SET_MAIN_SOURCE_PATH
    const QByteArray scenario(startupScenario);
    std::unique_ptr<StartupTest> test;
    if (scenario == "normal")
        test = std::make_unique<NormalStartupTest>();
    else if (scenario == "plain")
        test = std::make_unique<PlainSqliteStartupTest>();
    else if (scenario == "no-sqlcipher")
        test = std::make_unique<NoSqlcipherStartupTest>();
    else if (scenario == "own-keyring")
        test = std::make_unique<OwnKeyringStartupTest>();
    if (!test) {
        qCritical("No start-up setup is called \"%s\".", startupScenario);
        return 2;
    }
    return QTest::qExec(test.get(), argc, argv);
}
#include "startup_test.moc"
