#pragma once

#include <QString>
#include <stdexcept>

// What a person can do about a failure depends on where it came from, not on how the
// platform worded it; start-up turns the cause into one line of advice.
enum class FailureCause {
    unknown,
    secureStorage,     // the OS secure storage is missing, locked or does not answer
    keyMissing,        // local data exists but its key is gone from the secure storage
    diskFull,
    folderNotWritable, // a folder of the program's own cannot be created or written
    sqlcipherMissing,  // no SQLCipher library, or a plain SQLite one in its place
    databaseMissing,   // the database's log or index lies there without the database
    databaseReadOnly,  // the database can be read but not changed
    databaseDamaged,   // SQLite finds the file malformed
    keyMismatch,       // the stored key does not open the file, or its first page is damaged
    diskError,         // the disk failed a read or a write (full, removed, failing)
};

// A check of the program's own failed. Its text reads "Bad state: " and the message.
class StateError : public std::runtime_error
{
public:
    explicit StateError(const QString &message, FailureCause cause = FailureCause::unknown);

    [[nodiscard]] QString message() const { return _message; }
    [[nodiscard]] FailureCause cause() const { return _cause; }

private:
    QString _message;
    FailureCause _cause;
};

// A platform service (secure storage, preferences, file locations) failed; the text
// is the platform's own description.
class PlatformError : public std::runtime_error
{
public:
    // `folder`: the folder of the program's own that was being made or written, if any.
    explicit PlatformError(const QString &description, FailureCause cause = FailureCause::unknown,
                           const QString &folder = {});

    [[nodiscard]] FailureCause cause() const { return _cause; }
    [[nodiscard]] QString folder() const { return _folder; }

private:
    FailureCause _cause;
    QString _folder;
};

// The text a failure is shown and logged with.
[[nodiscard]] QString describeFailure(const std::exception &error);
