#pragma once

#include "data/db/sqlite.h"

#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

// The one encrypted database of the process: the outbox and the read cache.
class LocalDb
{
public:
    static constexpr int schemaVersion = 2;
    // Pages in the write-ahead log at which the background connection is asked to copy it
    // into the file, and at which this connection copies it itself, inside a commit.
    static constexpr int copyInBackgroundAt = 1000;
    static constexpr int copyHereAt = 8192;
    static constexpr const char *fileName = "wrenhaven.db";
    // Beside the database while a file of the old key form is copied into the new one.
    static constexpr const char *rekeyedSuffix = "-rekeyed";

    // How the key unlocks a file. The key is 32 random bytes, so it is used as the
    // cipher's key as it is (raw); files made before were unlocked with it as a
    // passphrase, through 64,000 rounds of key derivation on every connection, and are
    // copied into the raw form the first time they are opened.
    enum class KeyForm { raw, passphrase };

    // 32 bytes from the system's secure generator as 64 lowercase hex digits.
    [[nodiscard]] static QString newKey();

    // Loads SQLCipher, opens (or creates) wrenhaven.db in the per-user data folder,
    // unlocks it with the key, refuses a plain SQLite library, and migrates.
    [[nodiscard]] static std::unique_ptr<LocalDb> open(const QString &key);
    // The same on a file of the caller's choice (tools, tests and benchmarks).
    [[nodiscard]] static std::unique_ptr<LocalDb> openAt(const QString &path, const QString &key);

    // The per-user folder that holds the database; nothing is created.
    [[nodiscard]] static QString folder();
    // Whether the database (or its log) is already on disk in that folder.
    [[nodiscard]] static bool dataExists();

    // Registers the per-system loaders; only the first call in a process does anything.
    static void installLoader();

    ~LocalDb();
    LocalDb(const LocalDb &) = delete;
    LocalDb &operator=(const LocalDb &) = delete;

    [[nodiscard]] SqliteConnection &db() const { return *_db; }

    // Runs statements whose loss in a power cut costs nothing (answers the server can
    // give again) without waiting for the disk. The file cannot be damaged by it, and
    // every other statement stays fully synced.
    void relaxed(const std::function<void(SqliteConnection &)> &work) const;

    // Has the write-ahead log copied into the file soon, on a connection and a thread
    // of its own, so that no statement here waits for that copy and its syncs.
    void checkpointSoon() const;

    // Runs work on the background connection, on its own thread, one job at a time in
    // the order given: long reads that must not hold up the UI thread. The log lets it
    // read while this connection writes; it sees what was committed when each of its
    // statements began. The work must catch its own failures.
    void inBackground(std::function<void(SqliteConnection &)> work) const;
    // Returns once the work given to the background connection so far is done.
    void waitForBackground() const;

    // The numbers of pending and refused outbox entries without an owner, counted while
    // the file was opened; none once any row has changed since, on this connection or another.
    struct OutboxCounts
    {
        int pending = 0;
        int failed = 0;
    };
    [[nodiscard]] std::optional<OutboxCounts> outboxCountsAtOpen() const;

    [[nodiscard]] static QString _path();
    [[nodiscard]] static std::unique_ptr<QLibrary> _openWindows();
    [[nodiscard]] static std::unique_ptr<QLibrary> _openLinux();

private:
    class Checkpointer;

    explicit LocalDb(std::unique_ptr<SqliteConnection> db);
    void _startCheckpointer(const QString &path, const QString &key, KeyForm form);

    // Fails, having touched nothing, when a log or index lies beside a database file
    // that is missing or empty.
    static void _refuseLoneLog(const QString &path);
    // Fails unless a write transaction can begin; rolls it back.
    static void _proveWritable(SqliteConnection &db, const QString &path);
    // Fails, having written nothing, unless the key opens the existing file; says in
    // which form it does.
    [[nodiscard]] static KeyForm _proveKey(const QString &path, const QString &key);
    static void _tryKey(const QString &path, const QString &key, KeyForm form);
    // Copies a file of the passphrase form into the raw form and puts the copy in its
    // place. A kill at any moment leaves one of the two whole under the file's name.
    // False, with the file left as it was, when it cannot be done now.
    static bool _adoptRawKey(const QString &path, const QString &key);
    static void _unlock(SqliteConnection &db, const QString &key, KeyForm form);
    // Whether the key can be the cipher's key as it is: 64 hex digits, as newKey makes.
    [[nodiscard]] static bool _rawCapable(const QString &key);
    static void _assertEncrypted(SqliteConnection &db);
    static void _configure(SqliteConnection &db);
    void _migrate();
    void _countOutbox();
    void _watchLog();
    [[nodiscard]] qint64 _dataVersion() const;

    std::unique_ptr<SqliteConnection> _db;
    std::unique_ptr<QThread> _checkpointThread;
    Checkpointer *_checkpointer = nullptr; // lives on that thread
    struct CountsAtOpen
    {
        OutboxCounts counts;
        qint64 changes = 0;
        qint64 dataVersion = 0;
    };
    std::optional<CountsAtOpen> _countsAtOpen;
};
