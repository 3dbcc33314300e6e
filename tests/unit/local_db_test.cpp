#include "core/state_error.h"
#include "data/db/local_db.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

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

const QStringList fullSchema{QStringLiteral("table cache"), QStringLiteral("sqlite_autoindex_cache_1"),
                             QStringLiteral("table outbox"), QStringLiteral("index outbox_state"),
                             QStringLiteral("index sqlite_autoindex_outbox_1")};

} // namespace

// Real SQLCipher, real files.
class LocalDbTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString key = LocalDb::newKey();

    [[nodiscard]] QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }

private slots:
    void newFileIsEncryptedWithSchemaVersionOne()
    {
        const QString file = path("new.db");
        {
            auto db = LocalDb::openAt(file, key);
            QCOMPARE(userVersion(*db), 1);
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
        QCOMPARE(userVersion(*again), 1);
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
        QCOMPARE(userVersion(*LocalDb::openAt(file, key)), 1);
    }

    void migrationHonoursStoredVersion_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("tablesPresent");
        QTest::addColumn<int>("expectedVersion");
        QTest::addColumn<int>("expectedObjects");
        QTest::newRow("interrupted first migration") << 0 << true << 1 << 5;
        QTest::newRow("newer schema left alone") << 2 << false << 2 << 1;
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
                db->db().exec(QStringLiteral("DROP TABLE outbox; DROP TABLE cache; CREATE TABLE later (x);"));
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
        QCOMPARE(userVersion(*LocalDb::openAt(file, odd)), 1);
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
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("xdg/deeper")).toUtf8());
        const QString file = LocalDb::_path();
        QCOMPARE(file, dir.filePath(QStringLiteral("xdg/deeper/Wrenhaven/Wrenhaven/wrenhaven.db")));
        QVERIFY(QFileInfo(file).dir().exists());
    }

    void missingLibraryCandidatesGiveNothing()
    {
        QVERIFY(!SqliteLibrary::loadFirst({dir.filePath(QStringLiteral("nope/libsqlcipher.so.0")), QStringLiteral("libnothing-here.so.9")}));
    }

    void installLoaderTwiceIsHarmless()
    {
        LocalDb::installLoader();
        LocalDb::installLoader();
        QCOMPARE(userVersion(*LocalDb::openAt(path("twice.db"), key)), 1);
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
