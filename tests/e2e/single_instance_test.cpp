#include "core/storage/secret_store.h"
#include "core/storage/secure_store.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "support/wait.h"

namespace {

// The real program; with `driven`, steered through its test input (WRENHAVEN_TEST_DRIVE).
class Program
{
public:
    explicit Program(bool driven)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (driven)
            environment.insert(QStringLiteral("WRENHAVEN_TEST_DRIVE"), QStringLiteral("1"));
        _process.setProcessEnvironment(environment);
        _process.start(QStringLiteral(WRENHAVEN_PROGRAM), {});
        _process.waitForStarted();
    }
    ~Program() { kill(); }

    [[nodiscard]] bool running() const { return _process.state() == QProcess::Running; }

    QString ask(const QString &command)
    {
        if (!running())
            return QStringLiteral("gone");
        _process.write((command + QLatin1Char('\n')).toUtf8());
        QDeadlineTimer deadline(10'000);
        while (!_process.canReadLine() && !deadline.hasExpired() && running())
            _process.waitForReadyRead(50);
        return QString::fromUtf8(_process.readLine()).trimmed();
    }

    // True once start-up has handed over to the app (the outbox can be counted).
    bool awaitUp()
    {
        QDeadlineTimer deadline(20'000);
        while (!deadline.hasExpired() && running()) {
            if (ask(QStringLiteral("pending")).contains(QLatin1Char(' ')))
                return true;
            QTest::qWait(20);
        }
        return false;
    }

    // True when the program ended by itself with this exit code.
    bool awaitExit(int code)
    {
        if (!_process.waitForFinished(20'000))
            return false;
        return _process.exitStatus() == QProcess::NormalExit && _process.exitCode() == code;
    }

    // Waits for a line on the error output that holds the text.
    bool awaitError(const QString &text)
    {
        QDeadlineTimer deadline(20'000);
        while (!deadline.hasExpired() && running()) {
            _errors += _process.readAllStandardError();
            if (QString::fromUtf8(_errors).contains(text))
                return true;
            _process.waitForReadyRead(50);
        }
        return false;
    }

    void kill()
    {
        if (_process.state() == QProcess::NotRunning)
            return;
        _process.kill(); // SIGKILL: nothing of the program's own runs after it
        _process.waitForFinished(5'000);
    }

private:
    QProcess _process;
    QByteArray _errors;
};

QString dataFolder()
{
    return QDir(QString::fromUtf8(qgetenv("XDG_DATA_HOME"))).filePath(QStringLiteral("Wrenhaven/Wrenhaven"));
}

std::optional<QString> storedKey()
{
    auto secrets = TestSupport::wait(SecretStore::open());
    return TestSupport::wait(secrets->read(QStringLiteral("db.key")));
}

} // namespace

// Two real copies of the program on one data folder: the second must give way to the
// first, and a first copy that was killed must never keep the next one out.
class SingleInstanceTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private slots:
    void initTestCase()
    {
        qputenv("XDG_DATA_HOME", _dir.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", _dir.filePath(QStringLiteral("config")).toUtf8());
        // The test input obeys only while the server is on this computer; none needs to answer.
        auto store = TestSupport::wait(SecureStore::open());
        TestSupport::wait(store->clearSession());
        TestSupport::wait(store->setSiteUrl(QStringLiteral("http://127.0.0.1:9")));
    }

    void aSecondStartBringsTheFirstToTheFrontAndEnds()
    {
        Program first(true);
        QVERIFY(first.awaitUp());
        QCOMPARE(first.ask(QStringLiteral("fronted")), QStringLiteral("0"));

        Program second(false);
        QVERIFY(second.awaitExit(0));
        QCOMPARE(first.ask(QStringLiteral("fronted")), QStringLiteral("1"));
        QVERIFY(first.running());
    }

    void aKilledCopyNeverKeepsTheNextOut()
    {
        auto first = std::make_unique<Program>(true);
        QVERIFY(first->awaitUp());
        first->kill();
        first.reset();
        QVERIFY(QFile::exists(QDir(dataFolder()).filePath(QStringLiteral("wrenhaven.lock"))));

        Program next(true);
        QVERIFY(next.awaitUp());
        // And it is the one a later start now gives way to.
        Program later(false);
        QVERIFY(later.awaitExit(0));
        QCOMPARE(next.ask(QStringLiteral("fronted")), QStringLiteral("1"));
    }

    // A copy holds the folder but does not answer (here: this test holds its lock).
    void aCopyThatCannotBeReachedIsNamedAndNothingIsTouched()
    {
        const QByteArray sharedData = qgetenv("XDG_DATA_HOME");
        QTemporaryDir other;
        qputenv("XDG_DATA_HOME", other.path().toUtf8());
        QVERIFY(QDir().mkpath(dataFolder()));
        QLockFile held(QDir(dataFolder()).filePath(QStringLiteral("wrenhaven.lock")));
        QVERIFY(held.tryLock(0));
        const std::optional<QString> key = storedKey();

        Program second(false);
        qputenv("XDG_DATA_HOME", sharedData);
        QVERIFY(second.awaitError(QStringLiteral("Wrenhaven is already open on this computer.")));
        QVERIFY(second.running()); // its window says so until it is closed
        QCOMPARE(QDir(other.path() + QStringLiteral("/Wrenhaven/Wrenhaven")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("wrenhaven.lock")});
        QCOMPARE(storedKey(), key);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The program's own names, so that the settings written here are the ones it reads.
    QCoreApplication::setOrganizationName(QStringLiteral("Wrenhaven"));
    QCoreApplication::setApplicationName(QStringLiteral("Wrenhaven"));
    SingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "single_instance_test.moc"
