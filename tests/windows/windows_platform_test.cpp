#include "core/platform/private_files.h"
#include "core/storage/secret_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "support/demo_server.h"
#include "support/wait.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <wincred.h>

namespace {

const QString systemSid = QStringLiteral("S-1-5-18");

QString sidText(PSID sid)
{
    wchar_t *text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return {};
    const QString result = QString::fromWCharArray(text);
    ::LocalFree(text);
    return result;
}

QString currentUserSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    char buffer[256];
    DWORD size = 0;
    const bool ok = ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    ::CloseHandle(token);
    return ok ? sidText(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid) : QString();
}

struct Access
{
    bool read = false;
    QStringList allowed; // the accounts the access list grants anything to
};

Access accessOf(const QString &path)
{
    Access access;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    if (::GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor)
        != ERROR_SUCCESS)
        return access;
    access.read = dacl != nullptr;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (!::GetAce(dacl, i, &ace))
            continue;
        const auto *header = static_cast<ACE_HEADER *>(ace);
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE)
            access.allowed << sidText(&static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart);
    }
    ::LocalFree(descriptor);
    access.allowed.removeDuplicates();
    access.allowed.sort();
    return access;
}

// Lets everyone do anything in the folder, and in all that is made in it from now on.
bool grantToEveryone(const QString &path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)(A;OICI;FA;;;SY)", SDDL_REVISION_1,
                                                                &descriptor, nullptr))
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    const DWORD result = ::SetNamedSecurityInfoW(native.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                                 nullptr, dacl, nullptr);
    ::LocalFree(descriptor);
    return result == ERROR_SUCCESS;
}

// Runs the probe from a folder of its own, in `workingFolder`, with `pathFolder` first on
// PATH, and returns what it printed.
QString probeSqlite(const QString &programFolder, const QString &workingFolder, const QString &pathFolder)
{
    const QString probe = QDir(programFolder).filePath(QStringLiteral("sqlite_probe.exe"));
    if (!QFile::exists(probe) && !QFile::copy(QStringLiteral(SQLITE_PROBE), probe))
        return QStringLiteral("could not copy the probe");
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       QDir::toNativeSeparators(pathFolder) + QLatin1Char(';') + environment.value(QStringLiteral("PATH")));
    process.setProcessEnvironment(environment);
    process.start(probe, {});
    if (!process.waitForFinished(60'000))
        return QStringLiteral("the probe did not finish");
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

} // namespace

class WindowsPlatformTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("WrenhavenTest"));
        QCoreApplication::setApplicationName(QStringLiteral("WindowsPlatformTest"));
    }

    // A sqlite3.dll in the current folder or on PATH is never loaded (anyone who can
    // write there could plant one); the program's own folder is where it comes from.
    void sqlcipherComesOnlyFromTheProgramsFolder()
    {
        QTemporaryDir program;
        QTemporaryDir planted;
        QVERIFY(QFile::copy(QStringLiteral(PLAIN_SQLITE), planted.filePath(QStringLiteral("sqlite3.dll"))));

        const QString refused = probeSqlite(program.path(), planted.path(), planted.path());
        QCOMPARE(refused, QStringLiteral("refused: sqlite3.dll (the SQLCipher build) is not beside the app."));

        QVERIFY(QFile::copy(QStringLiteral(SQLCIPHER_DLL), program.filePath(QStringLiteral("sqlite3.dll"))));
        const QString loaded = probeSqlite(program.path(), planted.path(), planted.path());
        QCOMPARE(loaded, QStringLiteral("loaded ") + QDir::toNativeSeparators(program.filePath(QStringLiteral("sqlite3.dll"))));
    }

    // Folders the program makes grant this user and the system alone, even under a
    // parent that passes rights on to everyone, and pass that on to the files made in them.
    void foldersAndFilesMadeHereAreThisUsersAlone()
    {
        QTemporaryDir base;
        const QString everyone = QStringLiteral("S-1-1-0");
        QVERIFY(grantToEveryone(base.path()));
        const QString plain = base.filePath(QStringLiteral("plain"));
        QVERIFY(QDir().mkpath(plain));
        QVERIFY2(accessOf(plain).allowed.contains(everyone), "a folder made the plain way takes the parent's rights");

        const QString outer = base.filePath(QStringLiteral("Wrenhaven"));
        const QString inner = outer + QStringLiteral("/Wrenhaven");
        makePrivateFolder(inner);
        QStringList expected{currentUserSid(), systemSid};
        QVERIFY(!expected.first().isEmpty());
        expected.sort();
        for (const QString &folder : {outer, inner}) {
            const Access access = accessOf(folder);
            QVERIFY2(access.read, qPrintable(folder));
            QCOMPARE(access.allowed, expected);
        }
        const QString file = inner + QStringLiteral("/wrenhaven.db");
        keepFilePrivate(file, true);
        QVERIFY(QFile::exists(file));
        QCOMPARE(accessOf(file).allowed, expected);

        // An existing file is left as it is, contents and all.
        QFile written(file);
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write("kept");
        written.close();
        keepFilePrivate(file, true);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("kept"));
    }

    // The Credential Store is one list for every program: the secrets are under the
    // program's name there, not under bare names another program could also use.
    void secretsAreUnderTheProgramsNameInTheCredentialStore()
    {
        const std::unique_ptr<SecretStore> store = TestSupport::wait(SecretStore::open(std::chrono::seconds(30)));
        QVERIFY(store);
        const QString key = QStringLiteral("windows-test.secret");
        TestSupport::wait(store->write(key, QStringLiteral("value-1")));

        PCREDENTIALW credential = nullptr;
        QVERIFY(::CredReadW(L"Wrenhaven/windows-test.secret", CRED_TYPE_GENERIC, 0, &credential));
        const QByteArray blob(reinterpret_cast<const char *>(credential->CredentialBlob), int(credential->CredentialBlobSize));
        ::CredFree(credential);
        QCOMPARE(blob, QByteArray("value-1"));
        QVERIFY(!::CredReadW(L"windows-test.secret", CRED_TYPE_GENERIC, 0, &credential));

        QCOMPARE(TestSupport::wait(store->read(key)), std::optional<QString>(QStringLiteral("value-1")));
        TestSupport::wait(store->remove(key));
        QVERIFY(!::CredReadW(L"Wrenhaven/windows-test.secret", CRED_TYPE_GENERIC, 0, &credential));
    }

    // Windows cannot remove a file another process holds open: a --reset that could
    // not start afresh says so and stops, instead of serving the old data as new.
    void demoServerResetRefusesAFileInUse()
    {
        DemoServer server;
        QVERIFY(server.start());
        server.stop();
        QFile held(server.dataFile());
        QVERIFY(held.open(QIODevice::ReadOnly));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("demo server did not start")));
        QVERIFY(!server.start({QStringLiteral("--reset")}));
        held.close();
        QVERIFY(server.start({QStringLiteral("--reset")}));
        server.stop();
    }
};

QTEST_GUILESS_MAIN(WindowsPlatformTest)
#include "windows_platform_test.moc"
