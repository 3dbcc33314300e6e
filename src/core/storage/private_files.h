#pragma once

#include <QString>

// The program's folders and files on disk are for the signed-in user alone: the
// database is encrypted, but what is in the settings, and even that the files exist
// and how they grow, is nobody else's business. On Windows the per-user folders are
// private already, so these do nothing there.

// Makes the folder (and any missing parents) and gives it mode 0700.
// Throws PlatformError when it cannot be made.
void makePrivateFolder(const QString &path);

// Gives an existing file mode 0600; creates it empty first, with that mode, when
// `create` is set and it is missing. Throws PlatformError when it cannot be created.
void keepFilePrivate(const QString &path, bool create);
