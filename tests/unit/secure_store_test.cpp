/*
 * Exercises the store that splits a sign-in between the keystore and the settings file, through
 * writes, fresh opens and clears. One store instance is shared by the test functions; it is opened
 * once the application names are set, then emptied and replaced before each of them runs.
 * Asynchronous calls are driven to their result by TestSupport::wait, so the test slots stay
 * ordinary functions. Persistence is judged through a second instance opened beside the first, or
 * by reading QSettings directly.
 */
#include "core/config/build_info.h"
#include "core/storage/secure_store.h"

#include <QCoreApplication>
#include <QTest>

#include "support/wait.h"

// Runs against the real Secret Service of the test session and a real settings file.
class SecureStoreTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<SecureStore> store;

    QCoro::Task<> wipe()
    {
        co_await store->clearSession();
        // clearSession() leaves the database key in place, so the key has to be removed by name or
        // it would carry over into the next test.
        co_await store->secrets().remove(QStringLiteral("db.key"));
        // This also drops the site URL, which clearSession() keeps.
        QSettings().clear();
        QSettings().sync();
        // Reopen so the facade's loaded copy matches the emptied file.
        store = co_await SecureStore::open();
    }

private slots:
    void initTestCase()
    {
        // Both names must be set before the store is opened or wipe() runs: a default-constructed
        // QSettings picks its file from them, and wipe() clears that file.
        QCoreApplication::setOrganizationName(QStringLiteral("WrenhavenTest"));
        QCoreApplication::setApplicationName(QStringLiteral("SecureStoreTest"));
        store = TestSupport::wait(SecureStore::open());
        QVERIFY(store);
        // With another backend the run stops here, since QTest runs no test function after a
        // failed initTestCase().
        QCOMPARE(store->secrets().backend(), SecretBackend::keystore);
    }

    // QTest calls this before each data row too, so rows of setSiteUrl() never see each other's
    // URL or session.
    void init() { TestSupport::wait(wipe()); }

    void secretsWriteReadDelete()
    {
        const SecretStore &secrets = store->secrets();
        QCOMPARE(TestSupport::wait(secrets.read(QStringLiteral("test.secret"))), std::nullopt);
        TestSupport::wait(secrets.write(QStringLiteral("test.secret"), QStringLiteral("s3cr3t ünïcode")));
        QCOMPARE(TestSupport::wait(secrets.read(QStringLiteral("test.secret"))), QStringLiteral("s3cr3t ünïcode"));
        TestSupport::wait(secrets.remove(QStringLiteral("test.secret")));
        QCOMPARE(TestSupport::wait(secrets.read(QStringLiteral("test.secret"))), std::nullopt);
        // Deleting what is not there is no error.
        TestSupport::wait(secrets.remove(QStringLiteral("test.secret")));
    }

    void nothingStoredGivesDefaults()
    {
        QCOMPARE(store->siteUrl(), QString::fromUtf8(BuildInfo::defaultServerUrl));
        QCOMPARE(TestSupport::wait(store->token()), std::nullopt);
        QCOMPARE(TestSupport::wait(store->dbKey()), std::nullopt);
        QCOMPARE(store->user(), std::nullopt);
        QCOMPARE(store->roles(), QStringList());
        // Clearing an empty store is fine too.
        TestSupport::wait(store->clearSession());
    }

    void sessionRoundTripsAndClearSessionKeepsUrlAndKey()
    {
        // The URL goes first, because storing a different server drops the token and the user.
        TestSupport::wait(store->setSiteUrl(QStringLiteral("https://garage.test")));
        TestSupport::wait(store->setDbKey(QStringLiteral("ab").repeated(32)));
        TestSupport::wait(store->setToken(QStringLiteral("tok")));
        // The comma inside the second role shows that the list is not joined and split on commas,
        // which would give back three roles.
        const QStringList roles{QStringLiteral("Technician"), QStringLiteral("Driver, Night")};
        TestSupport::wait(store->setSession(QStringLiteral("ann@garage.test"), QStringLiteral("Ann Lee"), roles, QStringLiteral("DEV-1")));

        // What a fresh start reads back from disk.
        auto reopened = TestSupport::wait(SecureStore::open());
        QCOMPARE(reopened->user(), QStringLiteral("ann@garage.test"));
        QCOMPARE(reopened->fullName(), QStringLiteral("Ann Lee"));
        QCOMPARE(reopened->roles(), roles);
        QCOMPARE(reopened->deviceId(), QStringLiteral("DEV-1"));
        QCOMPARE(TestSupport::wait(reopened->token()), QStringLiteral("tok"));

        TestSupport::wait(store->clearSession());
        reopened = TestSupport::wait(SecureStore::open());
        // The instance that cleared must have forgotten its loaded values, and the reopened one
        // must find none on disk.
        for (auto *s : {store.get(), reopened.get()}) {
            QCOMPARE(s->user(), std::nullopt);
            QCOMPARE(s->fullName(), std::nullopt);
            QCOMPARE(s->roles(), QStringList());
            QCOMPARE(s->deviceId(), std::nullopt);
            QCOMPARE(TestSupport::wait(s->token()), std::nullopt);
            QCOMPARE(s->siteUrl(), QStringLiteral("https://garage.test"));
            QCOMPARE(TestSupport::wait(s->dbKey()), QStringLiteral("ab").repeated(32));
        }
    }

    void normalise_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare host") << "garage.test" << "https://garage.test";
        QTest::newRow("https kept") << "https://garage.test" << "https://garage.test";
        QTest::newRow("http kept") << "http://garage.test:8765/" << "http://garage.test:8765";
        // Outer spaces go before the slashes, which they would otherwise hide: "garage.test///" is
        // left, then "garage.test", then the scheme is added.
        QTest::newRow("spaces and slashes") << "  garage.test///  " << "https://garage.test";
        QTest::newRow("path kept") << "https://garage.test/erp/" << "https://garage.test/erp";
        QTest::newRow("scheme is case-sensitive") << "HTTPS://Garage.test" << "https://HTTPS://Garage.test";
        QTest::newRow("empty") << "" << "https://";
        QTest::newRow("only slashes") << " // " << "https://";
    }
    void normalise()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(SecureStore::_normalise(input), expected);
    }

    void setSiteUrl_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("entered");
        QTest::addColumn<bool>("sessionKept");
        QTest::newRow("equal after normalising") << "https://garage.test" << " garage.test/ " << true;
        QTest::newRow("different server") << "https://garage.test" << "other.test" << false;
        // The null QString means no URL is stored beforehand. siteUrl() already answers with the
        // default then, yet entering that same default counts as a change and ends the session.
        QTest::newRow("never stored, even the default") << QString() << QString::fromUtf8(BuildInfo::defaultServerUrl) << false;
    }
    void setSiteUrl()
    {
        QFETCH(QString, stored);
        QFETCH(QString, entered);
        QFETCH(bool, sessionKept);
        if (!stored.isNull())
            TestSupport::wait(store->setSiteUrl(stored));
        // The session is made after the first URL and before the second, so only the second call
        // can end it.
        TestSupport::wait(store->setToken(QStringLiteral("tok")));
        TestSupport::wait(store->setSession(QStringLiteral("ann"), QStringLiteral("Ann"), {}, QStringLiteral("D")));

        TestSupport::wait(store->setSiteUrl(entered));

        QCOMPARE(store->siteUrl(), SecureStore::_normalise(entered));
        QCOMPARE(QSettings().value(QStringLiteral("site.url")).toString(), SecureStore::_normalise(entered));
        QCOMPARE(store->user().has_value(), sessionKept);
        QCOMPARE(TestSupport::wait(store->token()).has_value(), sessionKept);
    }

    void cleanupTestCase() { TestSupport::wait(wipe()); }
};

QTEST_GUILESS_MAIN(SecureStoreTest)
#include "secure_store_test.moc"
