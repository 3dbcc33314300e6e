#pragma once

#include <QString>

// What differs between the systems in how the program starts and loads its libraries.

// First thing in main: defaults the whole process keeps. Unix: a umask that keeps
// whatever Qt or a library makes (lock files, settings, sockets) for this user alone.
// Windows: libraries are looked for in the program's folder and the system folder
// only, never in the current folder or on PATH, where anyone could plant one.
void restrictProcessDefaults();

// The folder of the system's own libraries (System32 on Windows), for loading a
// library from there by its full path; empty on systems whose loader has no such folder.
[[nodiscard]] QString systemLibraryFolder();

// The name a secret is stored under in the OS secure storage. The Secret Service and
// the Keychain keep the service name beside the key; the Windows Credential Store has
// one flat list of names for every program, so there the service name leads the key.
[[nodiscard]] QString secretEntryName(const QString &service, const QString &key);

// Windows lets only the process the person is using bring a window to the front: a copy
// started a second time passes that right on before it asks the running copy to come
// forward. Elsewhere nothing is needed.
void letAnotherProcessComeForward();

// Whether a process with this id runs now on this computer (a lock file's holder, say).
[[nodiscard]] bool processIsRunning(qint64 pid);
