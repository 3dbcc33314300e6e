// The Windows installer and the program it installs, under Wine, used as a person uses
// them: installed silently, started to the sign-in screen, signed in against the demo
// server on this computer, a write kept through a kill, a second start handed over, a
// plain SQLite refused, the system's dark setting followed, uninstalled with the user's
// data kept, and at last uninstalled with /PURGE, which takes the data too. Runs from
// scripts/test-windows (WRENHAVEN_WINDOWS_BUILD names the cross-built tree, WINEPREFIX a
// throwaway Wine prefix) under Xvfb; pictures of what it saw go to
// build-windows/screenshots/.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "support/demo_server.h"
#include "support/driven_program.h"

namespace {

const QString wine = QStringLiteral("/usr/lib/wine/wine64");
const QString techEmail = QStringLiteral("tech@wrenhaven.demo");
// Under Wine a screen takes longer to answer than here.
constexpr int wineWait = 60'000;

QString tabbed(const QStringList &words)
{
    return words.join(QLatin1Char('\t'));
}

QString windowsBuild()
{
    return qEnvironmentVariable("WRENHAVEN_WINDOWS_BUILD");
}

// A Windows command under Wine, waited for; its standard output. `runner` is how it is
// started: Wine itself, or scripts/wine-run for a program of the build tree, which finds
// its libraries through the path that script sets.
QString runWindows(const QStringList &command, int *exitCode = nullptr, int timeoutMs = 120'000,
                   const QString &runner = wine)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(runner, command);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// "C:\..." as a path on this computer.
QString unixPath(const QString &windowsPath)
{
    return runWindows({QStringLiteral("winepath"), QStringLiteral("-u"), windowsPath});
}

// What the Credential Store holds for Wrenhaven, one name a line (or "clean" / "found: …"
// for a scan). The probe must have run: an empty answer from a probe that never started
// would look like an empty store.
QString credentialProbe(const QStringList &args, bool *ran)
{
    const QString probe = QDir(windowsBuild()).filePath(QStringLiteral("bin/credential_probe.exe"));
    const QString runner = QDir(windowsBuild()).filePath(QStringLiteral("../scripts/wine-run"));
    int code = -1;
    const QString answer = runWindows(QStringList{probe} + args, &code, 120'000, runner);
    *ran = code == 0;
    return answer;
}

QString registryValue(const QString &key, const QString &value)
{
    const QString answer = runWindows({QStringLiteral("reg"), QStringLiteral("query"), key, QStringLiteral("/v"), value});
    const auto match = QRegularExpression(QStringLiteral("%1\\s+REG_\\w+\\s+(.*)").arg(QRegularExpression::escape(value))).match(answer);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

QString shot(const QString &name)
{
    const QString folder = QDir(windowsBuild()).filePath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    const QString file = QDir(folder).filePath(name + QStringLiteral(".png"));
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
    return file;
}

// The mean brightness of a picture, 0 (black) to 1 (white).
double brightness(const QString &file)
{
    QProcess convert;
    convert.start(QStringLiteral("convert"), {file, QStringLiteral("-colorspace"), QStringLiteral("Gray"),
                                              QStringLiteral("-format"), QStringLiteral("%[fx:mean]"), QStringLiteral("info:")});
    convert.waitForFinished();
    return QString::fromLatin1(convert.readAllStandardOutput()).toDouble();
}

// The installed program under Wine, steered through its test input.
std::unique_ptr<DrivenProgram> startUnderWine(const QString &exe, const QStringList &args, bool driven = true,
                                              bool readErrors = false)
{
    auto program = std::make_unique<DrivenProgram>(wine, QStringList{exe} + args, driven, readErrors);
    program->setAnswerTimeout(60'000);
    return program;
}

} // namespace

class InstalledProgramTest : public QObject
{
    Q_OBJECT

    DemoServer _server;
    QString _installDir; // as Windows names it
    QString _exe;        // wrenhaven.exe, as Windows names it
    QString _profile;    // the user's profile folder, on this computer
    QString _dataFolder; // the program's data folder, on this computer

    // Runs the one installer of the build with /S, as a garage's IT would.
    static bool installSilently()
    {
        const QDir packages(windowsBuild() + QStringLiteral("/packages"));
        const QStringList installers = packages.entryList({QStringLiteral("wrenhaven-*.exe")}, QDir::Files);
        if (installers.size() != 1) {
            qWarning("expected one installer in %s, found %lld", qPrintable(packages.path()), qsizetype(installers.size()));
            return false;
        }
        int code = -1;
        runWindows({packages.filePath(installers.first()), QStringLiteral("/S")}, &code);
        return code == 0;
    }

    std::unique_ptr<DrivenProgram> start(bool driven = true, bool readErrors = false)
    {
        return startUnderWine(_exe, {QStringLiteral("--server"), _server.url()}, driven, readErrors);
    }

    bool signIn(DrivenProgram &program, const QString &email)
    {
        if (!program.await(tabbed({QStringLiteral("find"), QStringLiteral("emailField")}), QStringLiteral("yes"), 90'000))
            return false;
        for (const auto &[field, typed] :
             {std::pair{QStringLiteral("emailField"), email}, std::pair{QStringLiteral("passwordField"), DemoServer::passwordOf(email)}}) {
            if (!program.await(tabbed({QStringLiteral("click"), field}), QStringLiteral("ok"), wineWait)
                || !program.await(tabbed({QStringLiteral("type"), typed}), QStringLiteral("ok"), wineWait))
                return false;
        }
        return program.await(tabbed({QStringLiteral("click"), QStringLiteral("signInButton")}), QStringLiteral("ok"), wineWait);
    }

private slots:
    void initTestCase()
    {
        if (windowsBuild().isEmpty() || qEnvironmentVariableIsEmpty("WINEPREFIX"))
            QSKIP("run from scripts/test-windows, which names the Windows build and a Wine prefix");
        QVERIFY(_server.start());
        const QString profile = runWindows({QStringLiteral("cmd"), QStringLiteral("/c"), QStringLiteral("echo %USERPROFILE%")});
        _profile = unixPath(profile);
        QVERIFY2(QDir(_profile).exists(), qPrintable(profile));
    }

    // A per-user installation, silent as a garage's IT would roll it out: no administrator
    // rights, under the user's local programs, listed with its uninstaller.
    void installsSilentlyForThisUser()
    {
        QVERIFY(installSilently());

        const QString key = QStringLiteral(R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Wrenhaven)");
        const QString uninstaller = registryValue(key, QStringLiteral("UninstallString")).remove(QLatin1Char('"'));
        QVERIFY2(uninstaller.endsWith(QStringLiteral("\\Uninstall.exe")), qPrintable(uninstaller));
        QCOMPARE(registryValue(key, QStringLiteral("DisplayName")), QStringLiteral("Wrenhaven"));
        _installDir = uninstaller.section(QLatin1Char('\\'), 0, -2);
        QVERIFY2(_installDir.contains(QStringLiteral("\\AppData\\Local\\Programs\\Wrenhaven")), qPrintable(_installDir));
        _exe = _installDir + QStringLiteral("\\bin\\wrenhaven.exe");
        QVERIFY(QFile::exists(unixPath(_exe)));
        QVERIFY(QFile::exists(unixPath(_installDir + QStringLiteral("\\bin\\sqlite3.dll"))));
        const QString menu = _profile + QStringLiteral("/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Wrenhaven");
        QVERIFY2(QFile::exists(menu + QStringLiteral("/Wrenhaven.lnk")), qPrintable(menu));
        _dataFolder = _profile + QStringLiteral("/AppData/Local/Wrenhaven/Wrenhaven");
    }

    // Starts to the sign-in screen, signs in, and keeps its secrets in the Credential
    // Store, its settings in the registry and its data encrypted.
    void signsInAndKeepsEverythingWhereWindowsWantsIt()
    {
        auto program = start();
        QVERIFY(program->await(tabbed({QStringLiteral("find"), QStringLiteral("emailField")}), QStringLiteral("yes"), 90'000));
        QCOMPARE(program->ask(tabbed({QStringLiteral("size"), QStringLiteral("1000"), QStringLiteral("760")})), QStringLiteral("ok"));
        QTest::qWait(1000);
        shot(QStringLiteral("windows-sign-in-light"));
        QVERIFY(signIn(*program, techEmail));
        QVERIFY(program->await(tabbed({QStringLiteral("find"), QStringLiteral("operationRow")}), QStringLiteral("yes"), wineWait));
        QTest::qWait(1500);
        shot(QStringLiteral("windows-technician-light"));

        bool ran = false;
        const QString names = credentialProbe({QStringLiteral("list")}, &ran);
        QVERIFY(ran);
        QVERIFY2(names.contains(QStringLiteral("Wrenhaven/db.key")) && names.contains(QStringLiteral("Wrenhaven/device.token")),
                 qPrintable(names));
        const QString scan = credentialProbe({QStringLiteral("scan"), QStringLiteral("C:\\users")}, &ran);
        QVERIFY(ran);
        QCOMPARE(scan, QStringLiteral("clean"));

        const QString settings = QStringLiteral(R"(HKCU\Software\Wrenhaven\Wrenhaven)");
        QCOMPARE(registryValue(settings, QStringLiteral("session.user")), techEmail);
        QFile database(_dataFolder + QStringLiteral("/wrenhaven.db"));
        QVERIFY2(database.open(QIODevice::ReadOnly), qPrintable(database.fileName()));
        const QByteArray head = database.read(16);
        QCOMPARE(head.size(), 16);
        QVERIFY(head != QByteArray("SQLite format 3\0", 16));
    }

    // A write made with the server away survives a kill and a restart and is sent once,
    // when the server is back; a second start meanwhile hands over to the running copy.
    void aWriteSurvivesAKillAndIsSentOnce()
    {
        _server.stop();
        {
            auto program = start();
            QVERIFY(program->await(tabbed({QStringLiteral("find"), QStringLiteral("operationStart")}), QStringLiteral("yes"), 90'000));
            QVERIFY(program->await(tabbed({QStringLiteral("click"), QStringLiteral("operationStart")}), QStringLiteral("ok"), wineWait));
            QVERIFY(program->await(QStringLiteral("pending"), QStringLiteral("1 0"), wineWait));
            program->kill();
        }
        auto program = start();
        QVERIFY(program->await(QStringLiteral("pending"), QStringLiteral("1 0"), 90'000));

        QVERIFY(start(false)->awaitExit(0, 60'000));
        QVERIFY(program->await(QStringLiteral("fronted"), QStringLiteral("1"), wineWait));

        QVERIFY(_server.restart());
        QVERIFY(program->await(QStringLiteral("pending"), QStringLiteral("0 0"), 90'000));
        const QJsonArray writes = _server.writes();
        QCOMPARE(writes.size(), 1);
        QCOMPARE(writes.first().toObject().value(QStringLiteral("outcome")).toString(), QStringLiteral("acted"));
    }

    // The system's dark setting gives the dark theme, and the light one the light theme.
    void followsTheSystemsDarkSetting_data()
    {
        QTest::addColumn<int>("appsUseLightTheme");
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << 0 << true;
        QTest::newRow("light") << 1 << false;
    }

    void followsTheSystemsDarkSetting()
    {
        QFETCH(int, appsUseLightTheme);
        QFETCH(bool, dark);
        runWindows({QStringLiteral("reg"), QStringLiteral("add"),
                    QStringLiteral(R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize)"),
                    QStringLiteral("/v"), QStringLiteral("AppsUseLightTheme"), QStringLiteral("/t"), QStringLiteral("REG_DWORD"),
                    QStringLiteral("/d"), QString::number(appsUseLightTheme), QStringLiteral("/f")});
        auto program = start();
        QVERIFY(program->await(tabbed({QStringLiteral("find"), QStringLiteral("operationRow")}), QStringLiteral("yes"), 90'000));
        QCOMPARE(program->ask(tabbed({QStringLiteral("size"), QStringLiteral("1000"), QStringLiteral("760")})), QStringLiteral("ok"));
        QTest::qWait(1500);
        const double seen = brightness(shot(QStringLiteral("windows-technician-%1").arg(QLatin1String(QTest::currentDataTag()))));
        QVERIFY2(dark ? seen < 0.35 : seen > 0.6, qPrintable(QString::number(seen)));
    }

    // A plain SQLite in SQLCipher's place: start-up stops on its failure screen, and the
    // database is not touched.
    void refusesAPlainSqlite()
    {
        const QString installed = unixPath(_installDir + QStringLiteral("\\bin\\sqlite3.dll"));
        const QString kept = installed + QStringLiteral(".sqlcipher");
        const QString databasePath = _dataFolder + QStringLiteral("/wrenhaven.db");
        QFile database(databasePath);
        QVERIFY(database.open(QIODevice::ReadOnly));
        const QByteArray before = database.readAll();
        database.close();
        QVERIFY(QFile::rename(installed, kept));
        QVERIFY(QFile::copy(QDir(windowsBuild()).filePath(QStringLiteral("tests/windows/plain/sqlite3.dll")), installed));

        {
            auto program = start(false, true);
            QVERIFY(program->awaitError(QStringLiteral("plain SQLite library"), 90'000));
            // The test input answers only once the services exist, which they never do
            // here: the failure screen is known by its picture, a window on the black
            // screen where there was none.
            QDeadlineTimer shown(wineWait);
            while (brightness(shot(QStringLiteral("windows-plain-sqlite-refused"))) < 0.03 && !shown.hasExpired())
                QTest::qWait(500);
            QVERIFY(!shown.hasExpired());
            QVERIFY(program->running()); // the failure screen stays until it is closed
        }
        QVERIFY(database.open(QIODevice::ReadOnly));
        QVERIFY(database.readAll() == before);
        database.close();
        QVERIFY(QFile::remove(installed));
        QVERIFY(QFile::rename(kept, installed));
    }

    // Uninstalled silently: the program goes, the user's data, settings and secrets stay.
    void uninstallKeepsTheUsersData()
    {
        int code = -1;
        runWindows({_installDir + QStringLiteral("\\Uninstall.exe"), QStringLiteral("/S")}, &code);
        QCOMPARE(code, 0);
        // The uninstaller goes on from a copy of itself; wait for the program to be gone.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(unixPath(_exe)), 60'000);
        QTRY_VERIFY_WITH_TIMEOUT(registryValue(QStringLiteral(R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Wrenhaven)"),
                                               QStringLiteral("UninstallString"))
                                     .isEmpty(),
                                 30'000);
        QVERIFY(QFile::exists(_dataFolder + QStringLiteral("/wrenhaven.db")));
        QCOMPARE(registryValue(QStringLiteral(R"(HKCU\Software\Wrenhaven\Wrenhaven)"), QStringLiteral("session.user")), techEmail);
        bool ran = false;
        const QString names = credentialProbe({QStringLiteral("list")}, &ran);
        QVERIFY(ran);
        QVERIFY2(names.contains(QStringLiteral("Wrenhaven/db.key")), qPrintable(names));
    }

    // Asked for with /PURGE, the uninstall takes the data, the settings and the secrets too.
    void purgeRemovesTheUsersDataToo()
    {
        QVERIFY(installSilently());
        int code = -1;
        QVERIFY(QFile::exists(unixPath(_exe)));
        runWindows({_installDir + QStringLiteral("\\Uninstall.exe"), QStringLiteral("/S"), QStringLiteral("/PURGE")}, &code);
        QCOMPARE(code, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(unixPath(_exe)), 60'000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(_dataFolder), 30'000);
        QVERIFY(registryValue(QStringLiteral(R"(HKCU\Software\Wrenhaven\Wrenhaven)"), QStringLiteral("session.user")).isEmpty());
        bool ran = false;
        const QString names = credentialProbe({QStringLiteral("list")}, &ran);
        QVERIFY(ran);
        QVERIFY2(names.isEmpty(), qPrintable(names));
    }

    void cleanupTestCase() { _server.stop(); }
};

QTEST_MAIN(InstalledProgramTest)
#include "installed_program_test.moc"
