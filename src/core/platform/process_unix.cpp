#include "core/platform/process.h"

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>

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

bool processIsRunning(qint64 pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 only asks: a process of another user still answers, refused.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}
