#include "core/state_error.h"
#include "core/storage/secure_store.h"
#include "data/db/cache_owner.h"
#include "data/db/local_db.h"
#include "data/db/read_cache.h"
#include "data/sync/outbox.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "support/slowdown.h"
#include "support/wait.h"

namespace {

QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

QStringList schema(LocalDb &db)
{
    QStringList names;
    for (const auto &row : db.db().query(QStringLiteral("SELECT type, name FROM sqlite_master ORDER BY name")))
        names.append(row.value(QStringLiteral("type")).toString() + QLatin1Char(' ') + row.value(QStringLiteral("name")).toString());
    return names;
}

int userVersion(LocalDb &db)
{
    return db.db().query(QStringLiteral("PRAGMA user_version")).first().value(0).toInt();
}

const QStringList fullSchema{QStringLiteral("table cache"),        QStringLiteral("sqlite_autoindex_cache_1"),
                             QStringLiteral("table discarded"),    QStringLiteral("sqlite_autoindex_discarded_1"),
                             QStringLiteral("table outbox"),       QStringLiteral("index outbox_owner"),
                             QStringLiteral("index outbox_state"), QStringLiteral("index sqlite_autoindex_outbox_1")};

} // namespace

// Real SQLCipher, real files.
class LocalDbTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString key = LocalDb::newKey();

    [[nodiscard]] QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }

private slots:
    void newFileIsEncryptedWithTheCurrentSchema()
    {
        const QString file = path("new.db");
        {
            auto db = LocalDb::openAt(file, key);
            QCOMPARE(userVersion(*db), LocalDb::schemaVersion);
            const QStringList names = schema(*db);
            QVERIFY2(names.contains(QStringLiteral("table outbox")) && names.contains(QStringLiteral("table cache"))
                         && names.contains(QStringLiteral("index outbox_state")),
                     qPrintable(names.join(u", ")));
            db->db().execute(QStringLiteral("INSERT INTO cache (key, body, fetched_at) VALUES (?, ?, ?)"),
                             {QStringLiteral("m"), QStringLiteral("[1]"), QStringLiteral("2026-01-01T00:00:00.000")});
            const auto options = db->db().query(QStringLiteral("PRAGMA journal_mode"));
            QCOMPARE(options.first().value(0).toString(), QStringLiteral("wal"));
            QCOMPARE(db->db().query(QStringLiteral("PRAGMA foreign_keys")).first().value(0).toInt(), 1);
            QCOMPARE(db->db().query(QStringLiteral("PRAGMA synchronous")).first().value(0).toInt(), 2);
            QCOMPARE(db->db().query(QStringLiteral("PRAGMA temp_store")).first().value(0).toInt(), 2);
        }
        QFile raw(file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(raw.read(16) != QByteArray("SQLite format 3\0", 16));

        // Reopening with the same key changes nothing and keeps the data.
        auto again = LocalDb::openAt(file, key);
        QCOMPARE(userVersion(*again), LocalDb::schemaVersion);
        QCOMPARE(schema(*again).size(), fullSchema.size());
        QCOMPARE(again->db().query(QStringLiteral("SELECT body FROM cache WHERE key = ?"), {QStringLiteral("m")})
                     .first()
                     .value(QStringLiteral("body"))
                     .toString(),
                 QStringLiteral("[1]"));
    }

    void wrongKeyFailsAndLeavesTheFileAlone()
    {
        const QString file = path("locked.db");
        LocalDb::openAt(file, key).reset();
        const QByteArray before = fileHash(file);
        QVERIFY(!before.isEmpty());
        try {
            (void)LocalDb::openAt(file, LocalDb::newKey());
            QFAIL("a wrong key opened the database");
        } catch (const SqliteError &error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("file is encrypted or is not a database"));
        }
        QCOMPARE(fileHash(file), before);
        // And the right key still opens it.
        QCOMPARE(userVersion(*LocalDb::openAt(file, key)), LocalDb::schemaVersion);
    }

    // The random key is the cipher's key itself: no key derivation for new files, and a
    // file from before is moved to that form on its first open, keeping what it held.
    void keyFormOfNewAndOldFiles()
    {
        const auto opensAs = [this](const QString &file, bool raw) {
            QUrl url = QUrl::fromLocalFile(file);
            url.setQuery(QStringLiteral("mode=ro&immutable=1"));
            auto connection = SqliteConnection::open(url.toString(QUrl::FullyEncoded), SqliteConnection::readOnly | SqliteConnection::uri);
            connection->exec(raw ? QStringLiteral("PRAGMA key = \"x'%1'\";").arg(key) : QStringLiteral("PRAGMA key = '%1';").arg(key));
            try {
                (void)connection->query(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
                return true;
            } catch (const SqliteError &) {
                return false;
            }
        };
        const QString fresh = path("fresh.db");
        LocalDb::openAt(fresh, key).reset();
        QVERIFY(opensAs(fresh, true));
        QVERIFY(!opensAs(fresh, false));

        const QString old = path("old-form.db");
        {
            auto connection = SqliteConnection::open(old);
            connection->exec(QStringLiteral("PRAGMA key = '%1'; PRAGMA journal_mode = WAL;").arg(key));
            connection->exec(QStringLiteral("CREATE TABLE cache (key TEXT PRIMARY KEY, body TEXT NOT NULL, fetched_at TEXT NOT NULL);"
                                            "INSERT INTO cache VALUES ('kept', '[1]', '2026-01-01T00:00:00.000');"));
        }
        QVERIFY(opensAs(old, false));
        {
            auto db = LocalDb::openAt(old, key);
            QCOMPARE(db->db().query(QStringLiteral("SELECT body FROM cache WHERE key = 'kept'")).first().value(0).toString(),
                     QStringLiteral("[1]"));
            QCOMPARE(userVersion(*db), LocalDb::schemaVersion);
        }
        QVERIFY(opensAs(old, true));
        QVERIFY(!opensAs(old, false));
        QVERIFY(!QFileInfo::exists(old + QLatin1String(LocalDb::rekeyedSuffix)));
        QCOMPARE(schema(*LocalDb::openAt(old, key)).size(), fullSchema.size());
    }

    // A kill in the middle of copying the log into the file leaves the file part new, part
    // old, and the log that completes it. The key check, which does not read the log, must
    // not take that for a damaged file or a wrong key.
    void aCopyOfTheLogCutShortStillOpens()
    {
        const QString file = path("torn.db");
        const QString snapshot = path("torn-snapshot.db");
        const QString copied = path("torn-copied.db");
        {
            auto db = LocalDb::openAt(file, key);
            Outbox outbox(*db);
            db->db().exec(QStringLiteral("BEGIN;"));
            for (int n = 0; n < 3000; ++n)
                outbox.enqueue({{QStringLiteral("note"), QStringLiteral("note %1").arg(n)}}, QStringLiteral("Note"), QStringLiteral("m"));
            db->db().exec(QStringLiteral("COMMIT;"));
        }
        {
            // The change only in the log, as a program killed before left it.
            auto writer = SqliteConnection::open(file);
            writer->exec(QStringLiteral("PRAGMA key = \"x'%1'\"; PRAGMA wal_autocheckpoint = 0;").arg(key));
            writer->execute(QStringLiteral("UPDATE outbox SET label = ?;"), {QStringLiteral("Note, changed in the log")});
            for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
                QFile::remove(snapshot + suffix);
                QVERIFY(QFile::copy(file + suffix, snapshot + suffix));
            }
        }
        // The whole copy, made on a second snapshot; then the first half of its pages in
        // place of the old ones, as a copy in page order stops part way.
        QVERIFY(QFile::copy(snapshot, copied) && QFile::copy(snapshot + QStringLiteral("-wal"), copied + QStringLiteral("-wal")));
        {
            auto connection = SqliteConnection::open(copied);
            connection->exec(QStringLiteral("PRAGMA key = \"x'%1'\"; PRAGMA wal_checkpoint(TRUNCATE);").arg(key));
        }
        QFile whole(copied);
        QFile torn(snapshot);
        QVERIFY(whole.open(QIODevice::ReadOnly) && torn.open(QIODevice::ReadWrite));
        const qint64 half = torn.size() / 2 / 1024 * 1024;
        QCOMPARE(torn.write(whole.read(half)), half);
        torn.close();

        auto db = LocalDb::openAt(snapshot, key);
        QCOMPARE(db->db().query(QStringLiteral("SELECT count(*) FROM outbox WHERE label = 'Note, changed in the log'")).first().value(0).toInt(), 3000);
        QCOMPARE(db->db().query(QStringLiteral("PRAGMA integrity_check")).first().value(0).toString(), QStringLiteral("ok"));
    }

    void migrationHonoursStoredVersion_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("tablesPresent");
        QTest::addColumn<int>("expectedVersion");
        QTest::addColumn<int>("expectedObjects");
        QTest::newRow("interrupted first migration") << 0 << true << 2 << 8;
        QTest::newRow("newer schema left alone") << 3 << false << 3 << 1;
    }
    void migrationHonoursStoredVersion()
    {
        QFETCH(int, version);
        QFETCH(bool, tablesPresent);
        QFETCH(int, expectedVersion);
        QFETCH(int, expectedObjects);
        const QString file = dir.filePath(QStringLiteral("v%1.db").arg(version));
        {
            auto db = LocalDb::openAt(file, key);
            if (!tablesPresent)
                db->db().exec(QStringLiteral("DROP TABLE outbox; DROP TABLE cache; DROP TABLE discarded; CREATE TABLE later (x);"));
            db->db().exec(QStringLiteral("PRAGMA user_version = %1;").arg(version));
        }
        auto db = LocalDb::openAt(file, key);
        QCOMPARE(userVersion(*db), expectedVersion);
        QCOMPARE(schema(*db).size(), expectedObjects);
    }

    void keyWithQuoteCannotBreakOutOfThePragma()
    {
        // A doubled quote keeps the whole text as the passphrase.
        const QString odd = QStringLiteral("x'; ATTACH DATABASE 'evil.db' AS e; --");
        const QString file = path("quote.db");
        LocalDb::openAt(file, odd).reset();
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("evil.db"))));
        QCOMPARE(userVersion(*LocalDb::openAt(file, odd)), LocalDb::schemaVersion);
        QVERIFY_THROWS_EXCEPTION(SqliteError, (void)LocalDb::openAt(file, QStringLiteral("x")));
    }

    void newKeyIs64LowercaseHexCharacters()
    {
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString k = LocalDb::newKey();
            QVERIFY2(hex.match(k).hasMatch(), qPrintable(k));
            seen.insert(k);
        }
        QCOMPARE(seen.size(), 200);
    }

    void defaultPathIsInTheUserDataFolder()
    {
#ifdef Q_OS_WIN
        // The local part of the profile: this device's data does not roam with the user.
        const QString file = LocalDb::_path();
        QCOMPARE(file, QDir::homePath() + QStringLiteral("/AppData/Local/Wrenhaven/Wrenhaven/wrenhaven.db"));
#else
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("xdg/deeper")).toUtf8());
        const QString file = LocalDb::_path();
        QCOMPARE(file, dir.filePath(QStringLiteral("xdg/deeper/Wrenhaven/Wrenhaven/wrenhaven.db")));
#endif
        QVERIFY(QFileInfo(file).dir().exists());
    }

    void missingLibraryCandidatesGiveNothing()
    {
        QVERIFY(!SqliteLibrary::loadFirst({dir.filePath(QStringLiteral("nope/libsqlcipher.so.0")), QStringLiteral("libnothing-here.so.9")}));
    }

    // Rows stored by earlier versions (text, in any JSON form) read back as before, and
    // what put stores now is the same compact text.
    void cacheRowsReadAsStoredText_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("written");
        const QJsonObject run{{QStringLiteral("plate"), QStringLiteral("MA70 TRS")}, {QStringLiteral("note"), QStringLiteral("Café — ünï")}};
        QTest::newRow("object") << "{\"note\":\"Café — ünï\",\"plate\":\"MA70 TRS\"}" << QJsonValue(run)
                                << "{\"note\":\"Café — ünï\",\"plate\":\"MA70 TRS\"}";
        QTest::newRow("array with space") << " [ 1, {\"a\": [] } ]\n" << QJsonValue(QJsonArray{1, QJsonObject{{QStringLiteral("a"), QJsonArray()}}})
                                          << "[1,{\"a\":[]}]";
        QTest::newRow("null") << "null" << QJsonValue(QJsonValue::Null) << "null";
        QTest::newRow("number") << "42.5" << QJsonValue(42.5) << "42.5";
        QTest::newRow("text") << "\"a \\\"quoted\\\" line\"" << QJsonValue(QStringLiteral("a \"quoted\" line")) << "\"a \\\"quoted\\\" line\"";
        QTest::newRow("false") << "false" << QJsonValue(false) << "false";
    }
    void cacheRowsReadAsStoredText()
    {
        QFETCH(QString, stored);
        QFETCH(QJsonValue, value);
        QFETCH(QString, written);
        auto db = LocalDb::openAt(path("cache-text.db"), key);
        ReadCache cache(*db);
        db->db().execute(QStringLiteral("INSERT OR REPLACE INTO cache (key, body, fetched_at) VALUES (?, ?, ?)"),
                         {QStringLiteral("old"), stored, QStringLiteral("2026-03-29T01:30:00.000")});
        const std::optional<CachedRead> old = cache.get(QStringLiteral("old"));
        QVERIFY(old);
        QCOMPARE(old->body, value);
        QVERIFY(old->fetchedAt.isValid());

        cache.put(QStringLiteral("new"), value);
        const SqliteRow row = db->db().query(QStringLiteral("SELECT body, typeof(body) AS kind FROM cache WHERE key = 'new'")).first();
        QCOMPARE(row.value(QStringLiteral("kind")).toString(), QStringLiteral("text"));
        QCOMPARE(row.value(QStringLiteral("body")).toString(), written);
        QCOMPARE(cache.get(QStringLiteral("new"))->body, value);
    }

    void damagedCacheRowFailsTheRead()
    {
        auto db = LocalDb::openAt(path("cache-damaged.db"), key);
        db->db().execute(QStringLiteral("INSERT INTO cache (key, body, fetched_at) VALUES ('m', '{\"a\": ', '2026-01-01T00:00:00.000')"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)ReadCache(*db).get(QStringLiteral("m")));
    }

    // The cache may skip the wait for the disk; the outbox on the same connection never.
    void cacheWritesLeaveTheOutboxFullySynced()
    {
        const QString file = path("durable.db");
        auto db = LocalDb::openAt(file, key);
        ReadCache cache(*db);
        const auto synchronous = [&] { return db->db().query(QStringLiteral("PRAGMA synchronous")).first().value(0).toInt(); };
        cache.put(QStringLiteral("m"), QJsonArray{1});
        QCOMPARE(synchronous(), 2);

        // Also when the cache write fails: another connection holds the write lock.
        auto locker = LocalDb::openAt(file, key);
        locker->db().exec(QStringLiteral("BEGIN EXCLUSIVE"));
        QVERIFY_THROWS_EXCEPTION(SqliteError, cache.put(QStringLiteral("m"), QJsonArray{2}));
        locker->db().exec(QStringLiteral("COMMIT"));
        QCOMPARE(synchronous(), 2);
        Outbox(*db).enqueue({{QStringLiteral("note"), QStringLiteral("x")}}, QStringLiteral("Note"), QStringLiteral("m.add"));
        QCOMPARE(synchronous(), 2);
        QCOMPARE(cache.get(QStringLiteral("m"))->body, QJsonValue(QJsonArray{1}));
    }

    // Large answers go into the log at every read; the log is copied into the file in
    // the background, so it stays near the size of one answer instead of growing to
    // the point where a statement on this connection would copy it.
    void theLogIsCopiedInTheBackground()
    {
        const QString file = path("log.db");
        auto db = LocalDb::openAt(file, key);
        ReadCache cache(*db);
        const QByteArray answer = "[\"" + QByteArray(1'000'000, 'x') + "\"]";
        for (int i = 0; i < 12; ++i) {
            cache.putText(QStringLiteral("runs"), answer);
            QTest::qWait(200 * testSlowdown());
        }
        const qint64 log = QFileInfo(file + QStringLiteral("-wal")).size();
        QVERIFY2(log < 4'000'000, qPrintable(QString::number(log)));
        QCOMPARE(cache.get(QStringLiteral("runs"))->body.toArray().first().toString().size(), 1'000'000);
    }

    // Not only cache writes grow the log: a long queue written in one go does too (and a
    // drain, deleting an entry per answer). The copier is asked whichever statement grew
    // it, so none here ever copies it inside its own commit.
    void theLogIsCopiedInTheBackgroundWhateverGrewIt()
    {
        const QString file = path("queue-log.db");
        auto db = LocalDb::openAt(file, key);
        Outbox outbox(*db);
        const qint64 before = QFileInfo(file).size();
        db->db().exec(QStringLiteral("BEGIN;"));
        for (int i = 0; i < 10'000; ++i)
            outbox.enqueue({{QStringLiteral("note"), QStringLiteral("note number %1 of a long queue").arg(i)}},
                           QStringLiteral("Note · MA70 TRS"), QStringLiteral("m.add"));
        db->db().exec(QStringLiteral("COMMIT;"));
        const qint64 log = QFileInfo(file + QStringLiteral("-wal")).size();
        QVERIFY2(log > 2'000'000, qPrintable(QString::number(log)));
        // The copy lands in the database file itself.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() > before + 2'000'000, 10'000 * testSlowdown());
        QCOMPARE(outbox.pendingCount(), 10'000);
    }

    // Statements are kept prepared from one use to the next. One that stopped at the first
    // of several rows must not keep its read open: the log could then never be copied
    // whole, and would grow while it stayed open.
    void aStatementKeptForLaterHoldsNothingOpen()
    {
        const QString file = path("kept.db");
        auto db = LocalDb::openAt(file, key);
        Outbox outbox(*db);
        for (int i = 0; i < 3; ++i)
            outbox.enqueue({{QStringLiteral("note"), QString::number(i)}}, QStringLiteral("Note"), QStringLiteral("m.add"));
        int seen = 0;
        QVERIFY(db->db().readFirstRow(QStringLiteral("SELECT id FROM outbox ORDER BY seq;"), {},
                                      [&](const SqliteRowView &) { ++seen; }));
        QCOMPARE(seen, 1);
        auto other = LocalDb::openAt(file, key);
        const SqliteRow copied = other->db().query(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);")).first();
        QCOMPARE(copied.value(0).toInt(), 0); // not kept from finishing by a reader
        QCOMPARE(outbox.pending().size(), 3);
    }

    // The cache is emptied when anyone but its owner signs in; the outbox stays.
    void cacheOwnerDecidesWhetherTheCacheIsEmptied_data()
    {
        QTest::addColumn<QString>("owner"); // "": none recorded
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("emptied");
        const QString driver = QStringLiteral("driver@garage.test");
        const QString garage = QStringLiteral("https://garage.test");
        const QString owner = CacheOwner::of(driver, garage);
        QTest::newRow("same user, same server") << owner << driver << garage << false;
        QTest::newRow("another user") << owner << "driver2@garage.test" << garage << true;
        QTest::newRow("same user, another server") << owner << driver << "https://other.test" << true;
        QTest::newRow("no owner recorded") << "" << driver << garage << true;
        // Server and user run together would read the same for both.
        QTest::newRow("same letters, split elsewhere") << CacheOwner::of(QStringLiteral("y"), QStringLiteral("https://g.test/x"))
                                                       << "xy" << "https://g.test/" << true;
    }
    void cacheOwnerDecidesWhetherTheCacheIsEmptied()
    {
        QFETCH(QString, owner);
        QFETCH(QString, user);
        QFETCH(QString, server);
        QFETCH(bool, emptied);
        auto store = TestSupport::wait(SecureStore::open());
        if (owner.isEmpty())
            TestSupport::wait(store->secrets().remove(QLatin1String(SecureStore::cacheOwnerKey)));
        else
            TestSupport::wait(store->setCacheOwner(owner));
        auto db = LocalDb::openAt(path("owned.db"), key);
        db->db().exec(QStringLiteral("DELETE FROM cache; DELETE FROM outbox;"));
        ReadCache cache(*db);
        cache.put(QStringLiteral("runs"), QJsonArray{QStringLiteral("MOV-0001")});
        Outbox outbox(*db);
        outbox.enqueue({{QStringLiteral("movement"), QStringLiteral("MOV-0001")}}, QStringLiteral("On the way"), QStringLiteral("m.start"));

        QCOMPARE(TestSupport::wait(CacheOwner::claim(*store, cache, user, server)), emptied);
        QCOMPARE(cache.get(QStringLiteral("runs")).has_value(), !emptied);
        QCOMPARE(outbox.pendingCount(), 1);
        QCOMPARE(TestSupport::wait(store->cacheOwner()), CacheOwner::of(user, server));
        // Signing out does not forget whose answers these are.
        TestSupport::wait(store->clearSession());
        QCOMPARE(TestSupport::wait(store->cacheOwner()), CacheOwner::of(user, server));
        // Nowhere in the clear: not in the preferences file.
        QSettings prefs;
        for (const QString &k : prefs.allKeys())
            QVERIFY2(!prefs.value(k).toString().contains(user), qPrintable(k));
    }

    void installLoaderTwiceIsHarmless()
    {
        LocalDb::installLoader();
        LocalDb::installLoader();
        QCOMPARE(userVersion(*LocalDb::openAt(path("twice.db"), key)), LocalDb::schemaVersion);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Wrenhaven"));
    QCoreApplication::setApplicationName(QStringLiteral("Wrenhaven"));
    LocalDbTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "local_db_test.moc"
