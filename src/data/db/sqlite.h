#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QLibrary>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

// A failure reported by the SQLite library; the text is the library's own message.
class SqliteError : public std::runtime_error
{
public:
    explicit SqliteError(const QString &message, int code = 0);
    [[nodiscard]] int code() const { return _code; }

private:
    int _code;
};

// The part of the SQLite C API the program uses, resolved from a library loaded at
// run time (SQLCipher in practice; the caller checks which one it got).
struct SqliteApi
{
    int (*open_v2)(const char *, sqlite3 **, int, const char *);
    int (*close_v2)(sqlite3 *);
    int (*exec)(sqlite3 *, const char *, int (*)(void *, int, char **, char **), void *, char **);
    void (*free)(void *);
    int (*prepare_v2)(sqlite3 *, const char *, int, sqlite3_stmt **, const char **);
    int (*bind_text)(sqlite3_stmt *, int, const char *, int, void (*)(void *));
    int (*bind_int64)(sqlite3_stmt *, int, long long);
    int (*bind_double)(sqlite3_stmt *, int, double);
    int (*bind_null)(sqlite3_stmt *, int);
    int (*step)(sqlite3_stmt *);
    int (*column_count)(sqlite3_stmt *);
    const char *(*column_name)(sqlite3_stmt *, int);
    int (*column_type)(sqlite3_stmt *, int);
    const unsigned char *(*column_text)(sqlite3_stmt *, int);
    int (*column_bytes)(sqlite3_stmt *, int);
    long long (*column_int64)(sqlite3_stmt *, int);
    double (*column_double)(sqlite3_stmt *, int);
    int (*finalize)(sqlite3_stmt *);
    int (*reset)(sqlite3_stmt *);
    int (*clear_bindings)(sqlite3_stmt *);
    int (*changes)(sqlite3 *);
    int (*total_changes)(sqlite3 *);
    const char *(*errmsg)(sqlite3 *);
    int (*busy_timeout)(sqlite3 *, int);
    void *(*wal_hook)(sqlite3 *, int (*)(void *, sqlite3 *, const char *, int), void *);
    int (*wal_checkpoint)(sqlite3 *, const char *);
};

// Finds and loads the SQLite library once per process through the loader registered
// for the running operating system.
class SqliteLibrary
{
public:
    enum class Os { windows, linux, other };
    using Loader = std::function<std::unique_ptr<QLibrary>()>;

    static void registerLoader(Os os, Loader loader);
    [[nodiscard]] static const SqliteApi &api();
    [[nodiscard]] static Os runningOs();

    // Tries each candidate in order with deep binding and returns the first that loads;
    // null when none does.
    [[nodiscard]] static std::unique_ptr<QLibrary> loadFirst(const QStringList &candidates);
};

// One row of a query, read by column name.
class SqliteRow
{
public:
    SqliteRow(std::shared_ptr<const QStringList> columns, QVariantList values);

    [[nodiscard]] QVariant value(const QString &column) const;
    [[nodiscard]] QVariant value(int index) const { return _values.value(index); }

private:
    std::shared_ptr<const QStringList> _columns;
    QVariantList _values;
};

// The current row of a statement, read in place: text is a view of the library's own
// buffer, valid only until the statement moves on, so a large value is not copied.
class SqliteRowView
{
public:
    SqliteRowView(const SqliteApi &api, sqlite3_stmt *stmt)
        : _api(api)
        , _stmt(stmt)
    {
    }

    // The column's text as stored (UTF-8); empty for NULL. A blob's bytes as they are.
    [[nodiscard]] QByteArrayView text(int column) const;
    // Whether the column holds a blob. Ask before text(), which converts the value.
    [[nodiscard]] bool isBlob(int column) const;
    [[nodiscard]] qint64 integer(int column) const;

private:
    const SqliteApi &_api;
    sqlite3_stmt *_stmt;
};

// One open connection. Statements run synchronously on the caller's thread.
class SqliteConnection
{
public:
    enum OpenFlag { readOnly = 0x1, readWrite = 0x2, create = 0x4, uri = 0x40 };

    // Opens (and by default creates) the file; throws SqliteError on failure.
    static std::unique_ptr<SqliteConnection> open(const QString &path, int flags = readWrite | create);
    ~SqliteConnection();

    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    // Runs one or more statements that take no parameters.
    void exec(const QString &sql);
    // Runs one statement with positional parameters; returns the number of rows changed.
    // A QByteArray parameter is bound as text, taken to be UTF-8 already.
    int execute(const QString &sql, const QVariantList &params = {});
    [[nodiscard]] QList<SqliteRow> query(const QString &sql, const QVariantList &params = {});
    // Hands the first row of a query to read while it is current; false when there is none.
    bool readFirstRow(const QString &sql, const QVariantList &params, const std::function<void(const SqliteRowView &)> &read);
    // Hands each row of a query over, read in place, while it is current.
    void forEachRowView(const QString &sql, const QVariantList &params, const std::function<void(const SqliteRowView &)> &read);
    // Hands each row of a query over as it is stepped to, so only one is held at a time.
    void forEachRow(const QString &sql, const QVariantList &params, const std::function<void(const SqliteRow &)> &read);
    // Rows inserted, changed or deleted on this connection since it was opened.
    [[nodiscard]] qint64 totalChanges() const;
    // Called after every commit with the number of pages the write-ahead log then holds.
    // Replaces the library's own copying of the log into the file at a size: whoever sets
    // this decides when the log is copied.
    void onCommit(std::function<void(int logPages)> committed);
    // Copies what it can of the log into the file now, without waiting for any lock
    // (a passive checkpoint); a failure is left for the next one.
    void copyLog();

    void close();

private:
    explicit SqliteConnection(sqlite3 *db);

    // A statement for this text with the parameters bound: one kept from an earlier use,
    // or a new one. Each is in one use at a time.
    [[nodiscard]] sqlite3_stmt *_prepare(const QString &sql, const QVariantList &params);
    // Ends a use of the statement: kept for the next use of its text when rc reports
    // success, finalized and thrown as a failure otherwise.
    void _finish(const QString &sql, sqlite3_stmt *stmt, int rc);
    [[noreturn]] void _fail(int code);
    [[nodiscard]] QVariantList _values(sqlite3_stmt *stmt, int count) const;

    static int _committed(void *self, sqlite3 *db, const char *name, int logPages);

    const SqliteApi &_api;
    sqlite3 *_db;
    std::function<void(int)> _onCommit;
    // Statements prepared once and used again (reset, their parameters cleared), by their
    // text: the outbox and the drain run the same few statements over and over.
    QHash<QString, sqlite3_stmt *> _kept;
    static constexpr int keptLimit = 64;
};
