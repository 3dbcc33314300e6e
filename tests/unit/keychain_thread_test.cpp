#include "core/storage/secret_store.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include "support/wait.h"

// Start-up opens the secure storage on a thread of its own that then ends; every later
// call comes from the UI thread. Against the real Secret Service of the test session,
// in a process whose very first keychain call is made on that other thread.
class KeychainThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void storeOpenedOnAnEndedThreadKeepsAnsweringHere()
    {
        std::unique_ptr<SecretStore> store;
        QString failure;
        QThread opener;
        QObject context;
        context.moveToThread(&opener);
        opener.start();
        QMetaObject::invokeMethod(&context, [&] {
            try {
                // Short, so that a call nobody ever runs fails instead of hanging.
                store = TestSupport::wait(SecretStore::open(std::chrono::seconds(10)));
            } catch (const std::exception &error) {
                failure = QString::fromUtf8(error.what());
            }
        }, Qt::BlockingQueuedConnection);
        opener.quit();
        opener.wait();
        QVERIFY2(store, qPrintable(failure));

        const QString key = QStringLiteral("test.thread");
        TestSupport::wait(store->write(key, QStringLiteral("written here")));
        QCOMPARE(TestSupport::wait(store->read(key)), QStringLiteral("written here"));
        TestSupport::wait(store->remove(key));
        QCOMPARE(TestSupport::wait(store->read(key)), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(KeychainThreadTest)
#include "keychain_thread_test.moc"
