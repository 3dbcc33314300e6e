#include "core/platform/process.h"

#include <sys/stat.h>

void restrictProcessDefaults()
{
    // Only ever stricter than the umask the program was started with.
    ::umask(::umask(0) | 077);
}

QString systemLibraryFolder()
{
    return {};
}

QString secretEntryName(const QString &, const QString &key)
{
    return key;
}

void letAnotherProcessComeForward() {}
