#include "core/platform/process.h"

#include <QDir>

#include <windows.h>

void restrictProcessDefaults()
{
    // Libraries the program or Qt load later, and what they depend on, come from the
    // program's folder and System32 only: the current folder and PATH are out.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                               | LOAD_LIBRARY_SEARCH_USER_DIRS);
    ::SetDllDirectoryW(L"");
}

LibraryLocations sqlcipherLocations(const QString &programFolder)
{
    const QString name = QStringLiteral("sqlite3.dll");
    QStringList candidates{QDir(programFolder).filePath(name)};
    wchar_t system[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        candidates << QDir(QString::fromWCharArray(system, int(length))).filePath(name);
    // Absolute paths only: a bare name would let Windows look in the current folder
    // and on PATH.
    return {candidates, QStringLiteral("sqlite3.dll (the SQLCipher build) is not beside the app.")};
}

QString secretEntryName(const QString &service, const QString &key)
{
    return service + QLatin1Char('/') + key;
}
