// Loads SQLite the way the program does, from the folder this executable is in, and
// prints which library it got, or why it got none.
#include "core/platform/process.h"
#include "core/state_error.h"
#include "data/db/local_db.h"
#include "data/db/sqlite.h"

#include <QCoreApplication>

#include <cstdio>

#include <windows.h>

int main(int argc, char *argv[])
{
    restrictProcessDefaults();
    QCoreApplication app(argc, argv);
    try {
        LocalDb::installLoader();
        (void)SqliteLibrary::api();
        wchar_t path[MAX_PATH] = {};
        ::GetModuleFileNameW(::GetModuleHandleW(L"sqlite3.dll"), path, MAX_PATH);
        std::printf("loaded %s\n", qPrintable(QString::fromWCharArray(path)));
    } catch (const StateError &error) {
        std::printf("refused: %s\n", qPrintable(error.message()));
    }
    return 0;
}
