/*
 * Runs SQL through an SQLite library found and loaded while the program runs, and turns its error
 * codes into exceptions. The first connection triggers the load: the loader registered for the
 * running system supplies the library, and its functions are resolved into one table that later
 * connections share. Calls with parameters take a compiled statement from _prepare, step it, and
 * give it back through _finish, which keeps it for the next call with the same SQL text. Loaders
 * must therefore be registered before the first connection is opened.
 */
#include "data/db/sqlite.h"

#include "core/state_error.h"

#include <QHash>

namespace {

// Result codes and column types as SQLite's C interface defines them; they must match the loaded
// library's values.
constexpr int sqliteOk = 0;
constexpr int sqliteRow = 100;
constexpr int sqliteDone = 101;
constexpr int sqliteInteger = 1;
constexpr int sqliteFloat = 2;
constexpr int sqliteBlob = 4;
constexpr int sqliteNull = 5;
// Tells bind_text to copy the text before it returns, which a buffer that dies before the
// statement is stepped needs.
const auto sqliteTransient = reinterpret_cast<void (*)(void *)>(-1);

QHash<SqliteLibrary::Os, SqliteLibrary::Loader> &loaders()
{
    // A static inside the function is built on first use, so a loader registered during static
    // initialisation finds it ready.
    static QHash<SqliteLibrary::Os, SqliteLibrary::Loader> registry;
    return registry;
}

struct LoadedLibrary
{
    // Kept together with the table, whose pointers lead into this library.
    std::unique_ptr<QLibrary> library;
    SqliteApi api{};
};

template <typename Fn>
void resolve(QLibrary &library, Fn &field, const char *name)
{
    // The type is deduced from the field, so the cast follows the table's declaration; nothing
    // checks that against the library, and a wrong declaration there would only show in the call.
    field = reinterpret_cast<Fn>(library.resolve(name));
    if (!field)
        throw StateError(QStringLiteral("The SQLite library %1 has no %2.").arg(library.fileName(), QLatin1String(name)));
}

LoadedLibrary load()
{
    // The hash gives an empty function for a system without an entry, which the next test catches.
    const auto loader = loaders().value(SqliteLibrary::runningOs());
    if (!loader)
        throw StateError(QStringLiteral("No SQLite loader is registered for this operating system."));
    LoadedLibrary loaded;
    // A loader must return a library or throw, as its result is used without a test.
    loaded.library = loader();
    QLibrary &lib = *loaded.library;
    SqliteApi &api = loaded.api;
    resolve(lib, api.open_v2, "sqlite3_open_v2");
    resolve(lib, api.close_v2, "sqlite3_close_v2");
    resolve(lib, api.exec, "sqlite3_exec");
    resolve(lib, api.free, "sqlite3_free");
    resolve(lib, api.prepare_v2, "sqlite3_prepare_v2");
    resolve(lib, api.bind_text, "sqlite3_bind_text");
    resolve(lib, api.bind_int64, "sqlite3_bind_int64");
    resolve(lib, api.bind_double, "sqlite3_bind_double");
    resolve(lib, api.bind_null, "sqlite3_bind_null");
    resolve(lib, api.step, "sqlite3_step");
    resolve(lib, api.column_count, "sqlite3_column_count");
    resolve(lib, api.column_name, "sqlite3_column_name");
    resolve(lib, api.column_type, "sqlite3_column_type");
    resolve(lib, api.column_text, "sqlite3_column_text");
    resolve(lib, api.column_bytes, "sqlite3_column_bytes");
    resolve(lib, api.column_int64, "sqlite3_column_int64");
    resolve(lib, api.column_double, "sqlite3_column_double");
    resolve(lib, api.finalize, "sqlite3_finalize");
    resolve(lib, api.reset, "sqlite3_reset");
    resolve(lib, api.clear_bindings, "sqlite3_clear_bindings");
    resolve(lib, api.changes, "sqlite3_changes");
    resolve(lib, api.total_changes, "sqlite3_total_changes");
    resolve(lib, api.errmsg, "sqlite3_errmsg");
    resolve(lib, api.busy_timeout, "sqlite3_busy_timeout");
    resolve(lib, api.wal_hook, "sqlite3_wal_hook");
    resolve(lib, api.wal_checkpoint, "sqlite3_wal_checkpoint");
    return loaded;
}

} // namespace

// The message is held as UTF-8, so what() has to be read back with QString::fromUtf8. The code is
// SQLite's result code, or 0 when the connection was already closed.
SqliteError::SqliteError(const QString &message, int code)
    : std::runtime_error(message.toStdString())
    , _code(code)
{
}

void SqliteLibrary::registerLoader(Os os, Loader loader)
{
    // A second loader for the same system replaces the first, but has no effect once api() has
    // loaded a library.
    loaders().insert(os, std::move(loader));
}

SqliteLibrary::Os SqliteLibrary::runningOs()
{
#if defined(Q_OS_WIN)
    return Os::windows;
#elif defined(Q_OS_LINUX)
    return Os::linux;
#else
    return Os::other;
#endif
}

const SqliteApi &SqliteLibrary::api()
{
    // Loaded on first use; a failed load is retried on the next call.
    static std::unique_ptr<LoadedLibrary> loaded;
    // load() throws before the pointer is assigned, so no half-filled table is left behind. No
    // lock is taken here: the first load must be over before other threads call this.
    if (!loaded)
        loaded = std::make_unique<LoadedLibrary>(load());
    return loaded->api;
}

std::unique_ptr<QLibrary> SqliteLibrary::loadFirst(const QStringList &candidates)
{
    // The order is the preference: the first candidate that loads wins. Null means none did, and
    // the reasons are not passed on.
    for (const QString &candidate : candidates) {
        auto library = std::make_unique<QLibrary>(candidate);
        // Deep binding keeps SQLCipher's own symbols ahead of a plain libsqlite3 that
        // may already be in the process (Qt's SQL plugin pulls one in). AddressSanitizer
        // stops any process that asks for it (its interceptors must come first); the
        // sanitized build runs only processes without Qt's SQL plugin.
#if defined(__SANITIZE_ADDRESS__)
        library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
#else
        library->setLoadHints(QLibrary::DeepBindHint | QLibrary::ResolveAllSymbolsHint);
#endif
        if (library->load())
            return library;
    }
    return nullptr;
}

SqliteRow::SqliteRow(std::shared_ptr<const QStringList> columns, QVariantList values)
    : _columns(std::move(columns))
    , _values(std::move(values))
{
}

QVariant SqliteRow::value(const QString &column) const
{
    // The comparison is case-sensitive, and of two columns with the same name the first is
    // returned.
    const qsizetype index = _columns->indexOf(column);
    if (index < 0)
        throw std::out_of_range("no column named " + column.toStdString());
    return _values.at(index);
}

std::unique_ptr<SqliteConnection> SqliteConnection::open(const QString &path, int flags)
{
    const SqliteApi &api = SqliteLibrary::api();
    sqlite3 *db = nullptr;
    const int rc = api.open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    // SQLite usually hands back a handle even when opening fails. It carries the message and must
    // still be closed, in that order; a null handle means there was no memory for one.
    if (rc != sqliteOk) {
        const QString message = db ? QString::fromUtf8(api.errmsg(db)) : QStringLiteral("out of memory");
        if (db)
            api.close_v2(db);
        throw SqliteError(message, rc);
    }
    return std::unique_ptr<SqliteConnection>(new SqliteConnection(db));
}

SqliteConnection::SqliteConnection(sqlite3 *db)
    : _api(SqliteLibrary::api())
    , _db(db)
{
}

SqliteConnection::~SqliteConnection()
{
    close();
}

void SqliteConnection::close()
{
    // Kept statements are finalized first, because close_v2 leaves the database open behind the
    // scenes while any statement remains. Clearing both members lets close() run again from the
    // destructor.
    for (sqlite3_stmt *stmt : std::as_const(_kept))
        _api.finalize(stmt);
    _kept.clear();
    if (_db) {
        _api.close_v2(_db);
        _db = nullptr;
    }
}

void SqliteConnection::_fail(int code)
{
    throw SqliteError(_db ? QString::fromUtf8(_api.errmsg(_db)) : QStringLiteral("the database is closed"), code);
}

void SqliteConnection::exec(const QString &sql)
{
    if (!_db)
        _fail(0);
    char *error = nullptr;
    // Runs all statements in the text, one after another, and drops any rows. An error stops it
    // there, with the earlier statements already carried out.
    const int rc = _api.exec(_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != sqliteOk) {
        const QString message = error ? QString::fromUtf8(error) : QString::fromUtf8(_api.errmsg(_db));
        // The library allocated this text, so its own free must release it, after the copy into
        // the QString; a null pointer is accepted.
        _api.free(error);
        throw SqliteError(message, rc);
    }
}

sqlite3_stmt *SqliteConnection::_prepare(const QString &sql, const QVariantList &params)
{
    if (!_db)
        _fail(0);
    // Taken out, not just looked up: if a row callback runs the same SQL again, it finds nothing
    // here and compiles its own statement instead of resetting the one being stepped.
    sqlite3_stmt *stmt = _kept.take(sql);
    int rc = sqliteOk;
    if (!stmt) {
        const QByteArray utf8 = sql.toUtf8();
        // Only the first statement in the text is compiled and the rest is ignored; several at
        // once belong in exec().
        rc = _api.prepare_v2(_db, utf8.constData(), int(utf8.size()), &stmt, nullptr);
        if (rc != sqliteOk)
            _fail(rc);
    }
    for (int i = 0; i < params.size(); ++i) {
        const QVariant &param = params.at(i);
        // SQLite counts placeholders from 1, so params.at(0) goes to slot 1. A placeholder without
        // a parameter stays NULL, while a parameter too many fails the bind and throws.
        const int slot = i + 1;
        switch (param.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            rc = _api.bind_null(stmt, slot);
            break;
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            rc = _api.bind_int64(stmt, slot, param.toLongLong());
            break;
        case QMetaType::Double:
            rc = _api.bind_double(stmt, slot, param.toDouble());
            break;
        case QMetaType::QByteArray: {
            // Bound in place: the caller's list outlives the statement, and a large
            // answer is not copied once more.
            const auto *bytes = static_cast<const QByteArray *>(param.constData());
            // Bound as text whatever the bytes are; SQL that wants a blob stored has to cast it,
            // as the cache does for compressed answers.
            rc = _api.bind_text(stmt, slot, bytes->constData(), int(bytes->size()), nullptr);
            break;
        }
        default:
            if (param.isNull()) {
                rc = _api.bind_null(stmt, slot);
            } else {
                const QByteArray text = param.toString().toUtf8();
                rc = _api.bind_text(stmt, slot, text.constData(), int(text.size()), sqliteTransient);
            }
        }
        if (rc != sqliteOk)
            _finish(sql, stmt, rc);
    }
    return stmt;
}

void SqliteConnection::_finish(const QString &sql, sqlite3_stmt *stmt, int rc)
{
    if (rc == sqliteDone || rc == sqliteOk) {
        // Reset at once: a statement left on a row would hold its read open, and the
        // parameters may point into the caller's buffers.
        _api.reset(stmt);
        _api.clear_bindings(stmt);
        // With nested calls of one SQL text, the inner statement finishes first and is kept, and
        // the outer one then finds its place taken and is finalized. When the store is full the
        // newcomer goes, not an older entry.
        if (_kept.size() < keptLimit && !_kept.contains(sql))
            _kept.insert(sql, stmt);
        else
            _api.finalize(stmt);
        return;
    }
    // Read the message before finalize, which may replace it.
    const QString message = QString::fromUtf8(_api.errmsg(_db));
    _api.finalize(stmt);
    throw SqliteError(message, rc);
}

int SqliteConnection::execute(const QString &sql, const QVariantList &params)
{
    sqlite3_stmt *stmt = _prepare(sql, params);
    int rc;
    // Rows are stepped over, since a statement that returns some has not finished until it reports
    // done.
    while ((rc = _api.step(stmt)) == sqliteRow) {
    }
    _finish(sql, stmt, rc);
    // Counts the rows of the latest INSERT, UPDATE or DELETE; another kind of statement leaves the
    // earlier number standing.
    return _api.changes(_db);
}

QList<SqliteRow> SqliteConnection::query(const QString &sql, const QVariantList &params)
{
    sqlite3_stmt *stmt = _prepare(sql, params);
    const int count = _api.column_count(stmt);
    auto columns = std::make_shared<QStringList>();
    for (int i = 0; i < count; ++i)
        columns->append(QString::fromUtf8(_api.column_name(stmt, i)));

    QList<SqliteRow> rows;
    int rc;
    // All rows are copied before the statement is finished, so the caller may run anything while
    // going through them.
    while ((rc = _api.step(stmt)) == sqliteRow)
        rows.append(SqliteRow(columns, _values(stmt, count)));
    _finish(sql, stmt, rc);
    return rows;
}

QVariantList SqliteConnection::_values(sqlite3_stmt *stmt, int count) const
{
    QVariantList values;
    values.reserve(count);
    for (int i = 0; i < count; ++i) {
        switch (_api.column_type(stmt, i)) {
        case sqliteNull:
            values.append(QVariant());
            break;
        case sqliteInteger:
            values.append(QVariant(qint64(_api.column_int64(stmt, i))));
            break;
        case sqliteFloat:
            values.append(QVariant(_api.column_double(stmt, i)));
            break;
        default: {
            // Blobs come through here too and are decoded as UTF-8, which loses bytes that are not
            // valid text; a row view gives them unchanged. The text is fetched before its length,
            // as the conversion can change the length.
            const auto *text = reinterpret_cast<const char *>(_api.column_text(stmt, i));
            values.append(QVariant(QString::fromUtf8(text, _api.column_bytes(stmt, i))));
        }
        }
    }
    return values;
}

void SqliteConnection::forEachRow(const QString &sql, const QVariantList &params,
                                  const std::function<void(const SqliteRow &)> &read)
{
    sqlite3_stmt *stmt = _prepare(sql, params);
    const int count = _api.column_count(stmt);
    auto columns = std::make_shared<QStringList>();
    for (int i = 0; i < count; ++i)
        columns->append(QString::fromUtf8(_api.column_name(stmt, i)));
    int rc;
    try {
        while ((rc = _api.step(stmt)) == sqliteRow)
            read(SqliteRow(columns, _values(stmt, count)));
    } catch (...) {
        // Finalizing ends the open read without going through _finish, so the callback's own
        // exception reaches the caller.
        _api.finalize(stmt);
        throw;
    }
    _finish(sql, stmt, rc);
}

qint64 SqliteConnection::totalChanges() const
{
    // Rows changed by other connections are not counted.
    return _db ? _api.total_changes(_db) : 0;
}

void SqliteConnection::onCommit(std::function<void(int logPages)> committed)
{
    if (!_db)
        _fail(0);
    _onCommit = std::move(committed);
    // SQLite has one such hook per connection and uses it for its automatic checkpoint too, so
    // setting or removing it here turns that off: the log is then copied when copyLog() or another
    // checkpoint asks. The library keeps the plain pointer to this object.
    _api.wal_hook(_db, _onCommit ? &SqliteConnection::_committed : nullptr, _onCommit ? this : nullptr);
}

int SqliteConnection::_committed(void *self, sqlite3 *, const char *, int logPages)
{
    // Runs inside the library, after the commit and with its lock released: nothing may
    // be thrown through it.
    try {
        static_cast<SqliteConnection *>(self)->_onCommit(logPages);
    } catch (...) {
    }
    // Another code would make the committing statement report an error although its commit stands.
    return sqliteOk;
}

void SqliteConnection::copyLog()
{
    // A null name means all attached databases. This checkpoint does not wait for readers or
    // writers; what it cannot copy stays in the log for a later one, so the result is dropped.
    if (_db)
        (void)_api.wal_checkpoint(_db, nullptr);
}

QByteArrayView SqliteRowView::text(int column) const
{
    // The view points into the library's buffer and ends with the callback. A NULL column gives an
    // empty view.
    const auto *text = reinterpret_cast<const char *>(_api.column_text(_stmt, column));
    return text ? QByteArrayView(text, _api.column_bytes(_stmt, column)) : QByteArrayView();
}

bool SqliteRowView::isBlob(int column) const
{
    // Ask this before text() on the same column: once a value has been converted, its reported
    // type is no longer defined.
    return _api.column_type(_stmt, column) == sqliteBlob;
}

qint64 SqliteRowView::integer(int column) const
{
    // SQLite converts what is not an integer: NULL gives 0, and the text 12ab gives 12.
    return _api.column_int64(_stmt, column);
}

void SqliteConnection::forEachRowView(const QString &sql, const QVariantList &params,
                                      const std::function<void(const SqliteRowView &)> &read)
{
    sqlite3_stmt *stmt = _prepare(sql, params);
    int rc;
    try {
        // Nothing is copied per row, unlike forEachRow, so what the callback wants to keep it must
        // copy itself.
        while ((rc = _api.step(stmt)) == sqliteRow)
            read(SqliteRowView(_api, stmt));
    } catch (...) {
        _api.finalize(stmt);
        throw;
    }
    _finish(sql, stmt, rc);
}

bool SqliteConnection::readFirstRow(const QString &sql, const QVariantList &params,
                                    const std::function<void(const SqliteRowView &)> &read)
{
    sqlite3_stmt *stmt = _prepare(sql, params);
    const int rc = _api.step(stmt);
    if (rc != sqliteRow) {
        _finish(sql, stmt, rc);
        return false;
    }
    try {
        read(SqliteRowView(_api, stmt));
    } catch (...) {
        _api.finalize(stmt);
        throw;
    }
    // The statement still stands on its row; passing done takes the success path, whose reset
    // drops any further rows.
    _finish(sql, stmt, sqliteDone);
    return true;
}
