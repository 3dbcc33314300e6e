/*
 * Walks upward from a path, collecting folders until it meets one that exists.
 */
#include "core/platform/private_files.h"

#include <QFileInfo>

QStringList missingFolders(const QString &absolutePath)
{
    QStringList missing;
    for (QString at = absolutePath; !QFileInfo::exists(at); at = QFileInfo(at).absolutePath()) {
        missing.prepend(at);
        // A root is its own parent, so a missing drive would otherwise loop forever.
        if (QFileInfo(at).absolutePath() == at)
            break;
    }
    return missing;
}
