/*
 * Classifies a start-up exception by its dynamic type and turns the resulting cause into
 * translated advice for the user. An exception goes to failureCauseOf for the cause and to
 * failureFolderOf for the folder, and both results feed startupAdvice. The functions keep no state
 * and can be called in either order. An exception or SQLite code that is not recognised ends as
 * unknown, which gives empty advice.
 */
#include "app/startup_advice.h"

#include "data/db/sqlite.h"

#include <QCoreApplication>
#include <QDir>

namespace {

// SQLite's primary result codes that say something a person can act on.
constexpr int sqliteReadOnly = 8;
// SQLite may add detail in the higher bits of a result code, so these values are compared only
// after masking with 0xff.
constexpr int sqliteIoError = 10;
constexpr int sqliteCorrupt = 11;
constexpr int sqliteFull = 13;
constexpr int sqliteCantOpen = 14;
constexpr int sqliteNotADatabase = 26;

// Looks the text up under one fixed context, so a translation must be filed under "StartupFailure"
// to be found. Without a match the English text comes back. Callers fill in %1 after the lookup,
// which lets a translation place the folder elsewhere in the sentence.
QString tr(const char *text)
{
    return QCoreApplication::translate("StartupFailure", text);
}

} // namespace

FailureCause failureCauseOf(const std::exception &error)
{
    // The casts are on pointers, so a type that does not match gives null and the next one is
    // tried. The first two types carry their own cause; only SQLite errors need translating here.
    if (const auto *state = dynamic_cast<const StateError *>(&error))
        return state->cause();
    if (const auto *platform = dynamic_cast<const PlatformError *>(&error))
        return platform->cause();
    if (const auto *sqlite = dynamic_cast<const SqliteError *>(&error)) {
        // The low byte is the primary code. A failed write, for example, can arrive as 778, which
        // is 3 * 256 + 10, and the mask leaves 10, the I/O error.
        switch (sqlite->code() & 0xff) {
        case sqliteFull:
            return FailureCause::diskFull;
        case sqliteIoError:
            return FailureCause::diskError;
        case sqliteCorrupt:
            return FailureCause::databaseDamaged;
        case sqliteNotADatabase:
            // With a wrong key SQLCipher decrypts the header to noise, which SQLite reports as not
            // being a database. A damaged header looks the same, so the advice for this cause
            // covers both.
            return FailureCause::keyMismatch;
        case sqliteReadOnly:
        case sqliteCantOpen:
            return FailureCause::folderNotWritable;
        default:
            break;
        }
    }
    return FailureCause::unknown;
}

QString failureFolderOf(const std::exception &error, const QString &dataFolder)
{
    // A platform error may come without a folder; an empty one falls back to the data folder, so
    // the advice does not end up with a gap in its sentence.
    const auto *platform = dynamic_cast<const PlatformError *>(&error);
    return platform && !platform->folder().isEmpty() ? platform->folder() : dataFolder;
}

QString startupAdvice(FailureCause cause, const QString &folder)
{
    // Qt uses forward slashes inside; on Windows the person sees C:\Data rather than C:/Data.
    const QString shown = QDir::toNativeSeparators(folder);
    switch (cause) {
    case FailureCause::secureStorage:
        return tr("Make sure the system's secure storage is running and unlocked (on Linux, the login keyring), "
                  "then start Wrenhaven again.");
    case FailureCause::keyMissing:
        // "That folder" is not named here because missingKeyMessage, the failure text for this
        // case, already names it. Change the two texts together.
        return tr("Restore the secure storage from a backup of this user account; or, to start over with empty "
                  "local data, move the files wrenhaven.db* out of that folder (writes in them that were not sent "
                  "yet are lost).");
    case FailureCause::diskFull:
        return tr("Free some space on the disk that holds %1, then start Wrenhaven again.").arg(shown);
    case FailureCause::folderNotWritable:
        return tr("Make sure your user account can create and change files in %1, then start Wrenhaven again.")
            .arg(shown);
    case FailureCause::sqlcipherMissing:
#if defined(Q_OS_WIN)
        return tr("Reinstall Wrenhaven so that its SQLCipher build of sqlite3.dll is beside the program, "
                  "then start it again.");
#else
        return tr("Reinstall Wrenhaven, or install the SQLCipher library (on Debian and Ubuntu, the package "
                  "libsqlcipher0), then start it again.");
#endif
    case FailureCause::databaseMissing:
        return tr("Put wrenhaven.db back in %1 beside the files it left (from a backup, or from where it was moved), "
                  "then start Wrenhaven again; or, to start over with empty local data, move the files wrenhaven.db* "
                  "out of that folder (writes in them that were not sent yet are lost).")
            .arg(shown);
    case FailureCause::databaseReadOnly:
        return tr("Make sure your user account owns the files wrenhaven.db* in %1 and may change them (a restore "
                  "from a backup can leave them owned by another user or read-only), then start Wrenhaven again.")
            .arg(shown);
    case FailureCause::databaseDamaged:
        return tr("The local data in %1 is damaged. Restore the files wrenhaven.db* in that folder from a backup; "
                  "or, to start over with empty local data, move them out of that folder (writes in them that were "
                  "not sent yet are lost). Then start Wrenhaven again.")
            .arg(shown);
    case FailureCause::keyMismatch:
        return tr("The key in the secure storage does not open wrenhaven.db in %1, or the start of that file is "
                  "damaged. If either was restored from a backup, restore the other from the same backup; or, to start "
                  "over with empty local data, move the files wrenhaven.db* out of that folder (writes in them that "
                  "were not sent yet are lost).")
            .arg(shown);
    case FailureCause::diskError:
        return tr("The disk that holds %1 could not be read or written: it may be full, removed or failing. Free some "
                  "space or check the disk, then start Wrenhaven again.")
            .arg(shown);
    // The switch has no default, so a compiler that warns about unhandled enum values can point
    // out a cause added without advice.
    case FailureCause::unknown:
        break;
    }
    return {};
}

QString missingKeyMessage(const QString &dataFolder)
{
    return tr("The key for the existing local data in %1 is missing from the secure storage.")
        .arg(QDir::toNativeSeparators(dataFolder));
}
