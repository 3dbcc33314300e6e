#include "server_db.h"

#include "demo_data.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>

#include <cerrno>
#include <cstring>
#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
// Run at every open, and IF NOT EXISTS leaves a present table as it is. A column changed here
// therefore reaches only a file made afresh.
const QStringList schema = {
    QStringLiteral("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS users (email TEXT PRIMARY KEY, full_name TEXT NOT NULL,"
                   " roles TEXT NOT NULL, password_hash TEXT NOT NULL)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS devices (id TEXT PRIMARY KEY, user TEXT NOT NULL REFERENCES users(email),"
                   " name TEXT NOT NULL, platform TEXT, app_version TEXT, token_hash TEXT NOT NULL UNIQUE,"
                   " created_at TEXT NOT NULL, revoked_at TEXT)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS vehicles (name TEXT PRIMARY KEY, plate_number TEXT, customer TEXT,"
                   " customer_name TEXT, phone TEXT, make TEXT, model TEXT)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS visits (name TEXT PRIMARY KEY, queue_position INTEGER,"
                   " plate_number TEXT, customer TEXT, vehicle_model TEXT, status TEXT NOT NULL,"
                   " arrived_at TEXT, source TEXT)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS job_cards (name TEXT PRIMARY KEY, plate_number TEXT, customer TEXT,"
                   " vehicle_model TEXT, status TEXT NOT NULL, bay INTEGER, lead_technician TEXT,"
                   " is_comeback INTEGER NOT NULL DEFAULT 0, complaint TEXT, position INTEGER NOT NULL)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS operations (name TEXT PRIMARY KEY,"
                   " job_card TEXT NOT NULL REFERENCES job_cards(name), position INTEGER NOT NULL,"
                   " description TEXT NOT NULL, status TEXT NOT NULL, technician TEXT,"
                   " is_approved INTEGER NOT NULL, actual_minutes REAL NOT NULL DEFAULT 0, running_since TEXT)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                   " job_card TEXT NOT NULL, author TEXT NOT NULL, note TEXT NOT NULL, created_at TEXT NOT NULL)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS movements (name TEXT PRIMARY KEY, driver TEXT NOT NULL,"
                   " direction TEXT NOT NULL, status TEXT NOT NULL, plate_number TEXT, customer TEXT,"
                   " customer_name TEXT, address TEXT, scheduled_from TEXT, odometer_km INTEGER,"
                   " failure_reason TEXT, finished_at TEXT)"),
    // The first accepted answer to each key, per user, so a repeated write is answered, not redone.
    QStringLiteral("CREATE TABLE IF NOT EXISTS idempotency (user TEXT NOT NULL, key TEXT NOT NULL,"
                   " method TEXT NOT NULL, args TEXT NOT NULL, status INTEGER NOT NULL, body BLOB NOT NULL,"
                   " created_at TEXT NOT NULL, PRIMARY KEY (user, key))"),
};

// reseedGarage() empties these in this order. Operations must come before job_cards, which they
// reference, or the foreign key check would fail the delete. Tables not named here, such as users
// and devices, keep their rows.
const QStringList garageTables = {QStringLiteral("notes"), QStringLiteral("operations"), QStringLiteral("job_cards"),
                                  QStringLiteral("visits"), QStringLiteral("movements"), QStringLiteral("vehicles")};

constexpr int idempotencyDays = 30;
} // namespace

std::unique_ptr<ServerDb> ServerDb::open(const QString &path, bool reset, QString *error)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    // Has to be asked before mkpath() creates the folder. Only a folder made here is closed to
    // others; one that was there already keeps its rights.
    const bool folderIsNew = !QFileInfo::exists(folder);
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create the folder %1").arg(folder);
        return nullptr;
    }
    if (folderIsNew)
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // SQLite's side files. In WAL mode committed data can still sit in the -wal file, so a reset
    // has to remove these along with the database.
    const QStringList companions = {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};
    if (reset) {
        // On Windows a file another process holds open cannot be removed: a reset that
        // silently kept the old data would be worse than none.
        for (const QString &file : QStringList{path, path + companions[0], path + companions[1], path + companions[2]}) {
            QFile existing(file);
            if (existing.exists() && !existing.remove()) {
                *error = QStringLiteral("cannot remove %1 to start afresh (%2); is another demo server using it?")
                             .arg(QDir::toNativeSeparators(file), existing.errorString());
                return nullptr;
            }
        }
    }
    // The file holds password and token hashes: only its owner may read it, whatever the
    // umask. SQLite gives its log and index the mode of the database file.
    if (!_createPrivately(path, error))
        return nullptr;
    // Side files left by an earlier run may have wider rights than the database has now.
    for (const QString &suffix : companions)
        _keepPrivate(path + suffix);

    // The name is fixed, so a process can have only one ServerDb open at a time.
    const QString connection = QStringLiteral("wrenhaven-demo-server");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (!db.open()) {
            *error = db.lastError().text();
            // The handle has to let go of the connection first; Qt warns that it is still in use
            // if removeDatabase() comes while a handle refers to it.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connection);
            return nullptr;
        }
    }
    // From here on the object owns the connection, so the early return after a DbError also closes
    // it.
    std::unique_ptr<ServerDb> server(new ServerDb(connection));
    try {
        server->exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        // SQLite keeps this setting per connection, not in the file, and ignores it inside a
        // transaction. It is therefore set at every open, ahead of the seeding.
        server->exec(QStringLiteral("PRAGMA foreign_keys=ON"));
        server->_createSchema();
        // The users are written all or not at all, which is why finding a single row is enough to
        // tell that they were seeded.
        Transaction seeding(*server);
        if (!server->exec(QStringLiteral("SELECT 1 FROM users LIMIT 1")).next())
            DemoData::seedUsers(*server);
        server->exec(QStringLiteral("DELETE FROM idempotency WHERE created_at < ?"),
                     {QDateTime::currentDateTime().addDays(-idempotencyDays).toString(Qt::ISODate)});
        // Must come before the day check: a reseed begins a transaction of its own, and SQLite
        // does not nest them.
        seeding.commit();
        server->refreshIfNewDay();
    } catch (const DbError &failure) {
        *error = QString::fromUtf8(failure.what());
        return nullptr;
    }
    return server;
}

ServerDb::ServerDb(const QString &connection) : _connection(connection) {}

ServerDb::~ServerDb()
{
    // The false keeps Qt from reopening a closed connection. The temporary handle is gone at the
    // end of this statement, but queries returned by exec() must not outlive the object.
    QSqlDatabase::database(_connection, false).close();
    QSqlDatabase::removeDatabase(_connection);
}

// The values fill the question marks in order. A returned SELECT stands before its first row, so
// callers need next() before they read. Qt allows a connection to be used only in the thread that
// made it, and that holds for every call here.
QSqlQuery ServerDb::exec(const QString &sql, const QVariantList &values)
{
    QSqlQuery query(QSqlDatabase::database(_connection, false));
    if (!query.prepare(sql))
        throw DbError(query.lastError().text().toStdString());
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw DbError(query.lastError().text().toStdString());
    return query;
}

void ServerDb::_createSchema()
{
    for (const QString &statement : schema)
        exec(statement);
}

// The usual call ends at the comparison with _day and touches no table. After a start _day is
// null, so the first call reads the stored day. As this may begin a transaction, it must not be
// called inside one.
void ServerDb::refreshIfNewDay()
{
    const QDate today = QDate::currentDate();
    if (_day == today)
        return;
    QSqlQuery stored = exec(QStringLiteral("SELECT value FROM meta WHERE key = 'day'"));
    if (stored.next() && stored.value(0).toString() == today.toString(Qt::ISODate)) {
        _day = today;
        return;
    }
    reseedGarage();
}

void ServerDb::reseedGarage()
{
    // Taken once, so the records, the stored day and _day agree even if midnight passes meanwhile.
    const QDateTime now = QDateTime::currentDateTime();
    Transaction reseeding(*this);
    for (const QString &table : garageTables)
        exec(QStringLiteral("DELETE FROM %1").arg(table));
    DemoData::seedGarage(*this, now);
    // Written in the same transaction as the records, so the stored day never vouches for a
    // half-filled garage. On a new file there is no row to update, hence INSERT OR REPLACE.
    exec(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES ('day', ?)"), {now.date().toString(Qt::ISODate)});
    reseeding.commit();
    // Set only after the commit: if something throws earlier, the old day stays and the next check
    // tries again.
    _day = now.date();
}

// When this throws, the Transaction under construction never comes to exist, so no rollback
// follows.
void ServerDb::begin()
{
    if (!QSqlDatabase::database(_connection, false).transaction())
        throw DbError("cannot begin a transaction");
}

// A throw here leaves the Transaction not done, and its destructor rolls back.
void ServerDb::commit()
{
    if (!QSqlDatabase::database(_connection, false).commit())
        throw DbError("cannot commit");
}

// The result is ignored because this runs in Transaction's destructor, where an exception would
// end the program.
void ServerDb::rollback()
{
    QSqlDatabase::database(_connection, false).rollback();
}

#ifdef Q_OS_WIN
// The user's profile folder already keeps others out.
bool ServerDb::_createPrivately(const QString &, QString *)
{
    return true;
}

void ServerDb::_keepPrivate(const QString &) {}
#else
bool ServerDb::_createPrivately(const QString &path, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    // Creates an empty file, which SQLite takes as a new database, or opens the present one
    // without touching its content. The mode counts only for a new file, so the rights of the
    // opened file are checked below.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The mask 077 picks the rights of group and others. A file with mode 0644 becomes 0600, and
    // one with 0600 is left alone.
    struct stat status {};
    // Rights are only ever taken away, never given.
    const bool ok = ::fstat(fd, &status) == 0 && ((status.st_mode & 077) == 0 || ::fchmod(fd, status.st_mode & 0700) == 0);
    // The error is read before close(), which could overwrite errno.
    if (!ok)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return ok;
}

void ServerDb::_keepPrivate(const QString &path)
{
    struct stat status {};
    const QByteArray name = QFile::encodeName(path);
    // A missing file is the normal case and simply fails stat().
    if (::stat(name.constData(), &status) == 0 && (status.st_mode & 077) != 0)
        ::chmod(name.constData(), status.st_mode & 0700);
}
#endif
