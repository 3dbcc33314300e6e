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

QString systemLibraryFolder()
{
    wchar_t system[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return QDir::fromNativeSeparators(QString::fromWCharArray(system, int(length)));
}

QString secretEntryName(const QString &service, const QString &key)
{
    return service + QLatin1Char('/') + key;
}

void letAnotherProcessComeForward()
{
    ::AllowSetForegroundWindow(ASFW_ANY);
}

bool processIsRunning(qint64 pid)
{
    if (pid <= 0)
        return false;
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
}
