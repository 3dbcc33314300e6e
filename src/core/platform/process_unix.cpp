#include "core/platform/process.h"

#include <QDir>

#include <sys/stat.h>

void restrictProcessDefaults()
{
    // Only ever stricter than the umask the program was started with.
    ::umask(::umask(0) | 077);
}

LibraryLocations sqlcipherLocations(const QString &programFolder)
{
    const QString name = QStringLiteral("libsqlcipher.so.0");
    const QDir dir(programFolder);
    // The bare name last: the system's library folders, as the dynamic loader finds them.
    return {{dir.filePath(QStringLiteral("lib/") + name), dir.filePath(name), name},
            QStringLiteral("No SQLCipher library found next to the executable.")};
}

QString secretEntryName(const QString &, const QString &key)
{
    return key;
}
