#include "data/db/local_db.h"

#include "core/runtime/debug_log.h"
#include "core/state_error.h"
#include "core/platform/private_files.h"
#include "core/platform/process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <atomic>

namespace {

// How long a statement waits for the other connection's commit before it fails.
const QString busyTimeout = QStringLiteral("PRAGMA busy_timeout = 10000;");

const QString plainLibraryMessage = QStringLiteral(
    "Opened a plain SQLite library, not SQLCipher — the local database would be unencrypted. Refusing to continue.");

QString executableDir()
{
    return QFileInfo(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()).absolutePath();
}

} // namespace

QString LocalDb::newKey()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

void LocalDb::installLoader()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    SqliteLibrary::registerLoader(SqliteLibrary::Os::windows, &LocalDb::_openWindows);
    SqliteLibrary::registerLoader(SqliteLibrary::Os::linux, &LocalDb::_openLinux);
}

std::unique_ptr<QLibrary> LocalDb::_openWindows()
{
    const QString name = QStringLiteral("sqlite3.dll");
    // Full paths only, the program's folder first: a bare name would let Windows look
    // in the current folder and on PATH, where anyone could plant a library.
    QStringList candidates{QDir(executableDir()).filePath(name)};
    if (const QString system = systemLibraryFolder(); !system.isEmpty())
        candidates << QDir(system).filePath(name);
    auto library = SqliteLibrary::loadFirst(candidates);
    if (!library)
        throw StateError(QStringLiteral("sqlite3.dll (the SQLCipher build) is not beside the app."),
                         FailureCause::sqlcipherMissing);
    return library;
}

std::unique_ptr<QLibrary> LocalDb::_openLinux()
{
    const QString name = QStringLiteral("libsqlcipher.so.0");
    const QDir dir(executableDir());
    auto library = SqliteLibrary::loadFirst({dir.filePath(QStringLiteral("lib/") + name), dir.filePath(name), name});
    if (!library)
        throw StateError(QStringLiteral("No SQLCipher library found next to the executable."),
                         FailureCause::sqlcipherMissing);
    return library;
}

QString LocalDb::folder()
{
    // The same folder as AppDataLocation on Linux; on Windows the local, not the
    // roaming, part of the profile: this database belongs to this device.
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

bool LocalDb::dataExists()
{
    const QString path = QDir(folder()).filePath(QLatin1String(fileName));
    // A log without its file still holds data that a new key could never read.
    return !folder().isEmpty()
        && (QFileInfo::exists(path) || QFileInfo::exists(path + QLatin1String("-wal"))
            || QFileInfo::exists(path + QLatin1String("-shm")));
}

void LocalDb::_refuseLoneLog(const QString &path)
{
    const QFileInfo file(path);
    if (file.exists() && file.size() > 0)
        return;
    // A new database here would take up the log, and SQLite would then overwrite the
    // only copy of the writes in it. The log is the user's data until somebody decides.
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString companion = path + QLatin1String(suffix);
        if (!QFileInfo::exists(companion))
            continue;
        throw StateError(QStringLiteral("The local data in %1 has %2 but its database file %3 is %4.")
                             .arg(QDir::toNativeSeparators(file.absolutePath()), QFileInfo(companion).fileName(),
                                  file.fileName(), file.exists() ? QStringLiteral("empty") : QStringLiteral("missing")),
                         FailureCause::databaseMissing);
    }
}

QString LocalDb::_path()
{
    const QString dir = folder();
    makePrivateFolder(dir);
    return QDir(dir).filePath(QLatin1String(fileName));
}

std::unique_ptr<LocalDb> LocalDb::open(const QString &key)
{
    installLoader();
    (void)SqliteLibrary::api();
    return openAt(_path(), key);
}

std::unique_ptr<LocalDb> LocalDb::openAt(const QString &path, const QString &key)
{
    installLoader();
    (void)SqliteLibrary::api();
    _refuseLoneLog(path);
    // What a migration cut off left beside the file: the file itself is still whole.
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(rekeyedSuffix) + QLatin1String(suffix));
    KeyForm form = _rawCapable(key) ? KeyForm::raw : KeyForm::passphrase;
    if (QFileInfo(path).size() > 0) {
        form = _proveKey(path, key);
        if (form == KeyForm::passphrase && _rawCapable(key) && _adoptRawKey(path, key))
            form = KeyForm::raw;
    }
    // SQLite gives the log and the shared-memory file the mode of the database file.
    keepFilePrivate(path, true);
    for (const char *suffix : {"-wal", "-shm"})
        keepFilePrivate(path + QLatin1String(suffix), false);
    auto connection = SqliteConnection::open(path);
    _unlock(*connection, key, form);
    _assertEncrypted(*connection);
    _configure(*connection);
    // Made just now, if they were missing, with the database's mode: a file the
    // program could not make private (another owner's) would pass its mode on.
    for (const char *suffix : {"-wal", "-shm"})
        keepFilePrivate(path + QLatin1String(suffix), false);
    std::unique_ptr<LocalDb> db(new LocalDb(std::move(connection)));
    db->_watchLog();
    db->_migrate();
    _proveWritable(*db->_db, path);
    // The counts cost one pass over the outbox's index (tens of milliseconds with a
    // hundred thousand writes waiting). Here, with the key being derived anyway, they
    // land before the window shows anything to work with, instead of on the first
    // step that needs them.
    db->_countOutbox();
    db->_startCheckpointer(path, key, form);
    return db;
}

// The second connection: it only copies the write-ahead log into the file. A passive
// checkpoint takes no lock that the main connection waits for, so reads and writes on
// the UI thread go on while it runs. Its syncs are the full ones, as for the outbox.
class LocalDb::Checkpointer : public QObject
{
public:
    explicit Checkpointer(std::unique_ptr<SqliteConnection> db)
        : _db(std::move(db))
    {
    }

    // Coalesces requests: one run copies whatever the log holds by then.
    void request()
    {
        if (_requested.exchange(true))
            return;
        QMetaObject::invokeMethod(this, [this] { _run(); }, Qt::QueuedConnection);
    }

    void run(std::function<void(SqliteConnection &)> work)
    {
        QMetaObject::invokeMethod(this, [this, work = std::move(work)] { work(*_db); }, Qt::QueuedConnection);
    }

private:
    void _run()
    {
        _requested = false;
        try {
            // The key is derived here, on first use, rather than on the UI thread.
            _db->exec(QStringLiteral("PRAGMA synchronous = FULL; PRAGMA wal_checkpoint(PASSIVE);"));
        } catch (const SqliteError &error) {
            // The main connection still copies the log itself once it grows large.
            if (!_reported) {
                _reported = true;
                debugLog(QStringLiteral("the database log cannot be copied in the background (%1).")
                             .arg(QString::fromUtf8(error.what())));
            }
        }
    }

    std::unique_ptr<SqliteConnection> _db;
    std::atomic<bool> _requested = false;
    bool _reported = false;
};

LocalDb::LocalDb(std::unique_ptr<SqliteConnection> db)
    : _db(std::move(db))
{
}

LocalDb::~LocalDb()
{
    if (_checkpointThread) {
        // Answers still on their way to the file go in first.
        waitForBackground();
        _checkpointThread->quit();
        _checkpointThread->wait();
        delete _checkpointer;
    }
}

void LocalDb::_startCheckpointer(const QString &path, const QString &key, KeyForm form)
{
    auto connection = SqliteConnection::open(path);
    _unlock(*connection, key, form);
    connection->exec(busyTimeout);
    _checkpointThread = std::make_unique<QThread>();
    _checkpointThread->setObjectName(QStringLiteral("wrenhaven-checkpoint"));
    _checkpointer = new Checkpointer(std::move(connection));
    _checkpointer->moveToThread(_checkpointThread.get());
    // Not below normal priority: a copier starved while the UI thread writes (a drain
    // deleting an entry per answer) lets the log reach the main connection's own limit,
    // and then that connection copies it inside a commit (45 ms on the UI thread).
    _checkpointThread->start(QThread::NormalPriority);
}

void LocalDb::_watchLog()
{
    // Whichever statement makes the log grow (a cache write, a long queue written in one
    // go, a drain deleting an entry per answer), the copier is asked once it holds about
    // a megabyte. Left to itself, this connection would copy it only at its limit, inside
    // the commit that crossed it: with ten thousand writes queued, a drain met that
    // about a thousand answers in (24-27 ms on the UI thread).
    _db->onCommit([this](int logPages) {
        if (logPages >= copyInBackgroundAt)
            checkpointSoon();
        // The safety net, as before: a copier that cannot keep up (or cannot run at all)
        // never lets the log grow without end.
        if (logPages >= copyHereAt)
            _db->copyLog();
    });
}

void LocalDb::checkpointSoon() const
{
    if (_checkpointer)
        _checkpointer->request();
}

void LocalDb::inBackground(std::function<void(SqliteConnection &)> work) const
{
    if (_checkpointer)
        _checkpointer->run(std::move(work));
}

void LocalDb::waitForBackground() const
{
    if (_checkpointer)
        QMetaObject::invokeMethod(_checkpointer, [] {}, Qt::BlockingQueuedConnection);
}

void LocalDb::_countOutbox()
{
    try {
        // The writes of nobody in particular: the ones an outbox without an owner lists.
        const auto rows = _db->query(QStringLiteral(
            "SELECT (SELECT COUNT(*) FROM outbox WHERE server IS NULL AND owner_id IS NULL AND state = 'pending'),"
            " (SELECT COUNT(*) FROM outbox WHERE server IS NULL AND owner_id IS NULL AND state = 'failed');"));
        _countsAtOpen = CountsAtOpen{{rows.first().value(0).toInt(), rows.first().value(1).toInt()}, _db->totalChanges(), _dataVersion()};
    } catch (const SqliteError &) {
        // A file of a later version may shape the table differently: the outbox then
        // counts for itself, and reports what it finds.
    }
}

qint64 LocalDb::_dataVersion() const
{
    // Moves when another connection commits; this connection's own changes are in
    // its total of changes.
    return _db->query(QStringLiteral("PRAGMA data_version;")).first().value(0).toLongLong();
}

std::optional<LocalDb::OutboxCounts> LocalDb::outboxCountsAtOpen() const
{
    if (!_countsAtOpen || _countsAtOpen->changes != _db->totalChanges() || _countsAtOpen->dataVersion != _dataVersion())
        return std::nullopt;
    return _countsAtOpen->counts;
}

void LocalDb::relaxed(const std::function<void(SqliteConnection &)> &work) const
{
    // In WAL mode NORMAL skips the sync at commit only; the log is still synced before
    // it is copied into the file, so a power cut can lose these rows but never damage
    // the file. A later fully synced commit makes them durable too.
    _db->exec(QStringLiteral("PRAGMA synchronous = NORMAL;"));
    try {
        work(*_db);
    } catch (...) {
        _db->exec(QStringLiteral("PRAGMA synchronous = FULL;"));
        throw;
    }
    _db->exec(QStringLiteral("PRAGMA synchronous = FULL;"));
    checkpointSoon();
}

LocalDb::KeyForm LocalDb::_proveKey(const QString &path, const QString &key)
{
    if (_rawCapable(key)) {
        try {
            _tryKey(path, key, KeyForm::raw);
            return KeyForm::raw;
        } catch (const SqliteError &error) {
            // Not the raw form: a file from before, or the wrong key, which the
            // passphrase form then fails on as it always did.
            constexpr int notADatabase = 26;
            if ((error.code() & 0xff) != notADatabase)
                throw;
        }
    }
    _tryKey(path, key, KeyForm::passphrase);
    return KeyForm::passphrase;
}

void LocalDb::_tryKey(const QString &path, const QString &key, KeyForm form)
{
    // Opening an existing file for writing with a wrong key is not harmless: the
    // connection still takes up the write-ahead log and, when it closes, copies it
    // into the file and deletes it. So the key is first tried read-only. A plain
    // read-only connection would still create or rewrite the shared-memory index, so
    // the file is opened as immutable: no locks, no log, no index, nothing written.
    // Page 1, which the key must decrypt, is always in the file itself.
    QUrl url = QUrl::fromLocalFile(path);
    url.setQuery(QStringLiteral("mode=ro&immutable=1"));
    auto connection = SqliteConnection::open(url.toString(QUrl::FullyEncoded), SqliteConnection::readOnly | SqliteConnection::uri);
    _unlock(*connection, key, form);
    _assertEncrypted(*connection);
    try {
        (void)connection->query(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
    } catch (const SqliteError &error) {
        // A copy of the log into the file that a kill cut short leaves the file part old,
        // part new until the log is read again, which this connection does not do. Its
        // pages were decrypted all the same (with a wrong key the first page already
        // fails, as "not a database"), so the key is proven.
        constexpr int corrupt = 11;
        if ((error.code() & 0xff) != corrupt || QFileInfo(path + QLatin1String("-wal")).size() == 0)
            throw;
    }
}

void LocalDb::_proveWritable(SqliteConnection &db, const QString &path)
{
    // SQLite opens a file it may not write read-only without a word, and reads go on
    // working: the first sign would be a write the user is told was saved, or an
    // accepted one that cannot be taken off the queue. So one write is made now and
    // rolled back.
    try {
        db.exec(QStringLiteral("BEGIN IMMEDIATE; CREATE TABLE wrenhaven_write_probe (x);"));
    } catch (const SqliteError &error) {
        try {
            db.exec(QStringLiteral("ROLLBACK;"));
        } catch (const SqliteError &) {
            // No transaction was begun.
        }
        constexpr int readOnly = 8;
        if ((error.code() & 0xff) != readOnly)
            throw;
        throw StateError(QStringLiteral("The local database %1 can be read but not changed (%2).")
                             .arg(QDir::toNativeSeparators(path), QString::fromUtf8(error.what())),
                         FailureCause::databaseReadOnly);
    }
    db.exec(QStringLiteral("ROLLBACK;"));
}

bool LocalDb::_adoptRawKey(const QString &path, const QString &key)
{
    const QString rekeyed = path + QLatin1String(rekeyedSuffix);
    // A file made read-only on purpose stays as it is, and so does its key form.
    if (!QFileInfo(path).isWritable())
        return false;
    try {
        {
            auto old = SqliteConnection::open(path);
            _unlock(*old, key, KeyForm::passphrase);
            old->exec(busyTimeout);
            // Everything into the file itself: the copy is made from it, and no log of the
            // old form may be left to be read into the new one.
            const auto copied = old->query(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
            if (!copied.isEmpty() && copied.first().value(0).toInt() != 0)
                return false;
            const int version = old->query(QStringLiteral("PRAGMA user_version;")).first().value(0).toInt();
            // Made here, empty, so that it is private from the start.
            keepFilePrivate(rekeyed, true);
            QString quoted = rekeyed;
            quoted.replace(QLatin1Char('\''), QLatin1String("''"));
            old->exec(QStringLiteral("ATTACH DATABASE '%1' AS rekeyed KEY \"x'%2'\";").arg(quoted, key));
            old->exec(QStringLiteral("PRAGMA rekeyed.synchronous = FULL;"));
            (void)old->query(QStringLiteral("SELECT sqlcipher_export('rekeyed');"));
            // The export copies tables and rows, not the schema's version.
            old->exec(QStringLiteral("PRAGMA rekeyed.user_version = %1;").arg(version));
            old->exec(QStringLiteral("DETACH DATABASE rekeyed;"));
        }
        // The last connection closed has removed the log; one still there (another
        // connection on the file) could hold writes the copy lacks, and would be read
        // into the new file as if it were its own.
        if (QFileInfo(path + QLatin1String("-wal")).size() > 0) {
            QFile::remove(rekeyed);
            return false;
        }
        _tryKey(rekeyed, key, KeyForm::raw);
        replaceFile(rekeyed, path);
        return true;
    } catch (const std::exception &error) {
        debugLog(QStringLiteral("the database could not be moved to its faster key form yet (%1); it opens as before.")
                     .arg(QString::fromUtf8(error.what())));
        for (const char *suffix : {"", "-journal"})
            QFile::remove(rekeyed + QLatin1String(suffix));
        return false;
    }
}

bool LocalDb::_rawCapable(const QString &key)
{
    // By hand: a file may be opened on a worker thread, and a regular expression used
    // there faults as the thread ends on Windows builds.
    return key.size() == 64
        && std::all_of(key.begin(), key.end(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

void LocalDb::_unlock(SqliteConnection &db, const QString &key, KeyForm form)
{
    if (form == KeyForm::raw) {
        // 64 hex digits and nothing else (_rawCapable): the cipher's key itself.
        db.exec(QStringLiteral("PRAGMA key = \"x'%1'\";").arg(key));
        return;
    }
    // The key is our own hex text, but a doubled quote keeps any stored text from
    // ending the literal early.
    QString quoted = key;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    db.exec(QStringLiteral("PRAGMA key = '%1';").arg(quoted));
}

void LocalDb::_assertEncrypted(SqliteConnection &db)
{
    const auto rows = db.query(QStringLiteral("PRAGMA cipher_version;"));
    if (rows.isEmpty() || rows.first().value(0).toString().isEmpty()) {
        db.close();
        throw StateError(plainLibraryMessage, FailureCause::sqlcipherMissing);
    }
}

void LocalDb::_configure(SqliteConnection &db)
{
    // The first statement that reads the file: a wrong key fails here.
    db.exec(QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;"));
    // A write the user is told is saved must survive a power cut.
    const auto rows = db.query(QStringLiteral("PRAGMA synchronous;"));
    if (rows.isEmpty() || rows.first().value(0).toInt() < 2)
        db.exec(QStringLiteral("PRAGMA synchronous = FULL;"));
    // SQLCipher does not encrypt temporary files, so keep them off the disk.
    db.exec(QStringLiteral("PRAGMA temp_store = MEMORY;"));
    // Two connections write (this one, and the background one keeping answers): one
    // waits for the other's commit instead of failing.
    db.exec(busyTimeout);
    // The log is copied into the file in the background (checkpointSoon). Copying it
    // here, at the commit that crosses the default 1,000 pages, would put the copy and
    // its syncs inside whichever statement crossed it: with a 1 MB answer in the cache,
    // nearly every one. This connection still copies it when it grows far beyond that
    // (and LocalDb::_watchLog takes this over once the connection is a LocalDb's).
    db.exec(QStringLiteral("PRAGMA wal_autocheckpoint = 8192;"));
}

void LocalDb::_migrate()
{
    const auto rows = _db->query(QStringLiteral("PRAGMA user_version;"));
    const int version = rows.isEmpty() ? 0 : rows.first().value(0).toInt();
    if (version >= schemaVersion)
        return;
    // Each step and its version number commit together, so a migration cut off part way
    // simply runs its step again on the next open.
    _db->exec(QStringLiteral("BEGIN IMMEDIATE;"));
    try {
        if (version < 1) {
            _db->exec(QStringLiteral(
                "CREATE TABLE IF NOT EXISTS outbox ("
                " id TEXT PRIMARY KEY,"
                " method TEXT NOT NULL,"
                " args TEXT NOT NULL,"
                " label TEXT NOT NULL,"
                " state TEXT NOT NULL,"
                " error TEXT,"
                " attempts INTEGER NOT NULL DEFAULT 0,"
                " created_at TEXT NOT NULL,"
                " seq INTEGER NOT NULL);"
                "CREATE INDEX IF NOT EXISTS outbox_state ON outbox (state, seq);"
                "CREATE TABLE IF NOT EXISTS cache ("
                " key TEXT PRIMARY KEY,"
                " body TEXT NOT NULL,"
                " fetched_at TEXT NOT NULL);"));
        }
        // Who queued each write, and for which server: a write goes only with its own
        // person's token, to its own server. Entries from before have none; they go with
        // whoever signs in next, as they always did.
        bool owned = false;
        for (const SqliteRow &column : _db->query(QStringLiteral("PRAGMA table_info(outbox);")))
            owned = owned || column.value(QStringLiteral("name")).toString() == u"owner_id";
        if (!owned) {
            _db->exec(QStringLiteral("ALTER TABLE outbox ADD COLUMN owner_id TEXT;"
                                     "ALTER TABLE outbox ADD COLUMN owner_name TEXT;"
                                     "ALTER TABLE outbox ADD COLUMN server TEXT;"));
        }
        _db->exec(QStringLiteral(
            "CREATE INDEX IF NOT EXISTS outbox_owner ON outbox (server, owner_id, state, seq);"
            "CREATE TABLE IF NOT EXISTS discarded ("
            " id TEXT PRIMARY KEY,"
            " label TEXT NOT NULL,"
            " owner_name TEXT,"
            " discarded_at TEXT NOT NULL);"
            "PRAGMA user_version = 2;"));
        _db->exec(QStringLiteral("COMMIT;"));
    } catch (...) {
        _db->exec(QStringLiteral("ROLLBACK;"));
        throw;
    }
}
