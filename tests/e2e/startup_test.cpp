#include "app/bootstrap.h"
#include "core/config/env.h"
#include "core/storage/secret_store.h"
#include "data/db/local_db.h"

#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "support/wait.h"

namespace {

QByteArray fileHash(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

QString databasePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/wrenhaven.db");
}

std::optional<QString> storedKey()
{
    auto secrets = TestSupport::wait(SecretStore::open());
    return TestSupport::wait(secrets->read(QStringLiteral("db.key")));
}

void forgetKey()
{
    auto secrets = TestSupport::wait(SecretStore::open());
    TestSupport::wait(secrets->remove(QStringLiteral("db.key")));
}

std::unique_ptr<Startup> runStartup()
{
    auto startup = std::make_unique<Startup>();
    TestSupport::wait(startup->start());
    return startup;
}

QObject *root(const Startup &startup)
{
    const auto roots = startup.engine()->rootObjects();
    return roots.isEmpty() ? nullptr : roots.first();
}

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dataHome;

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

private slots:
    void initTestCase()
    {
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        configureApplication();
        Env::setCurrent(Env::prod);
        forgetKey();
    }

#if defined(STARTUP_SCENARIO_NORMAL)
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
        QCOMPARE(LocalDb::openAt(databasePath(), *key)->db().query(QStringLiteral("PRAGMA user_version")).first().value(0).toInt(), 1);
    }

    void secondStartReusesKey()
    {
        const auto key = storedKey();
        auto startup = runStartup();
        QCOMPARE(startup->state(), Startup::State::running);
        QCOMPARE(storedKey(), key);
    }

    void lostKeyShowsFailureAndLeavesFileUntouched()
    {
        const QByteArray before = fileHash(databasePath());
        QVERIFY(!before.isEmpty());
        forgetKey();

        for (int attempt = 0; attempt < 2; ++attempt) {
            auto startup = runStartup();
            QCOMPARE(startup->state(), Startup::State::failed);
            QCOMPARE(failureScreenText(*startup), QStringLiteral("file is encrypted or is not a database"));
            QCOMPARE(fileHash(databasePath()), before);
            // A new key is kept, as start-up never deletes a stored one.
            QVERIFY(storedKey().has_value());
        }
    }

    void envIsProductionAfterStartUp() { QCOMPARE(Env::current().label(), QStringLiteral("Production")); }
#elif defined(STARTUP_SCENARIO_PLAIN)
    void plainSqliteIsRefusedAndNothingIsCreated()
    {
        auto startup = runStartup();
        QCOMPARE(startup->state(), Startup::State::failed);
        QCOMPARE(failureScreenText(*startup),
                 QStringLiteral("Bad state: Opened a plain SQLite library, not SQLCipher — the local database would be "
                                "unencrypted. Refusing to continue."));
        // The loaded library here is plain SQLite, so it can read the file as it is.
        auto connection = SqliteConnection::open(databasePath());
        QCOMPARE(connection->query(QStringLiteral("SELECT name FROM sqlite_master")).size(), 0);
    }
#elif defined(STARTUP_SCENARIO_NOLIB)
    void missingSqlcipherShowsFailure()
    {
        auto startup = runStartup();
        QCOMPARE(startup->state(), Startup::State::failed);
        QCOMPARE(failureScreenText(*startup), QStringLiteral("Bad state: No SQLCipher library found next to the executable."));
        QVERIFY(!QFile::exists(databasePath()));
    }
#endif
};

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
