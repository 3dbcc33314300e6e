#pragma once

#include <QString>
#include <QStringList>

// The program's folders and files on disk are for the signed-in user alone: the
// database is encrypted, but what is in the settings, and even that the files exist
// and how they grow, is nobody else's business. On Unix that is mode 0700 / 0600; on
// Windows an access list that grants this user (and the system) alone, set on the
// folders and files the program makes, and passed on to what others (SQLite) make in them.

// Makes the folder (and any missing parents) private to this user.
// Throws PlatformError when it cannot be made.
void makePrivateFolder(const QString &path);

// Keeps an existing file private (Unix: mode 0600, never adding a right); creates it
// empty and private first when `create` is set and it is missing. Throws PlatformError
// when it cannot be created.
void keepFilePrivate(const QString &path, bool create);

// The folders on the way to `absolutePath` (itself included) that do not exist yet,
// outermost first: each system's makePrivateFolder makes them its own way.
[[nodiscard]] QStringList missingFolders(const QString &absolutePath);

// Puts the file `from` in the place of `to` in one step, and on the disk before it
// returns: at no moment, power cut included, is there neither the old file nor the
// whole new one under that name. Throws PlatformError when it cannot.
void replaceFile(const QString &from, const QString &to);
