#pragma once

#include <QDate>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <memory>
#include <stdexcept>

// A statement that failed. The request that ran it is rolled back and answered "try again".
class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server's own SQLite file: schema, demo data and the day it was made for.
class ServerDb {
public:
    // With reset the file is deleted first. Returns null and fills error when it cannot open.
    [[nodiscard]] static std::unique_ptr<ServerDb> open(const QString &path, bool reset, QString *error);
    ~ServerDb();
    ServerDb(const ServerDb &) = delete;
    ServerDb &operator=(const ServerDb &) = delete;

    // Runs one statement with positional values; throws DbError when it fails.
    QSqlQuery exec(const QString &sql, const QVariantList &values = {});

    // The garage's records describe one day; a new day brings fresh ones.
    void refreshIfNewDay();
    // Fresh garage records for today; users and devices stay.
    void reseedGarage();

    void begin();
    void commit();
    void rollback();

private:
    // Creates the file readable and writable by its owner only, or takes group and other
    // rights away from one that exists.
    static bool _createPrivately(const QString &path, QString *error);
    static void _keepPrivate(const QString &path);

    explicit ServerDb(const QString &connection);
    void _createSchema();

    QString _connection;
    QDate _day;
};

// Rolls back unless committed, so every way out of a handler leaves the data whole.
class Transaction {
public:
    explicit Transaction(ServerDb &db) : _db(db) { _db.begin(); }
    ~Transaction()
    {
        if (!_done)
            _db.rollback();
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit()
    {
        _db.commit();
        _done = true;
    }

private:
    ServerDb &_db;
    bool _done = false;
};
