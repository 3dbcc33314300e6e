/*
 * Creates folders and files and sets their Unix modes. Any creation comes first, then tighten
 * checks the mode by path. A failed creation throws PlatformError with a cause derived from errno,
 * while a failed mode change is only logged and the caller carries on. Outside Unix only the
 * folder creation remains.
 */
#include "core/storage/private_files.h"

#include "core/runtime/debug_log.h"
#include "core/state_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

FailureCause causeOfErrno(int error)
{
    switch (error) {
    case ENOSPC:
#if defined(EDQUOT)
    case EDQUOT:
#endif
        return FailureCause::diskFull;
    case EACCES:
    case EPERM:
    case EROFS:
    // A plain file standing where a folder is needed on the way gives this.
    case ENOTDIR:
    case EEXIST:
        return FailureCause::folderNotWritable;
    default:
        return FailureCause::unknown;
    }
}

#if defined(Q_OS_UNIX)
void tighten(const QString &path, mode_t mode)
{
    // Tightening only: a mode that is already as private is left alone.
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600, equals the mode
    // and needs no chmod. A path that cannot be examined, such as a missing file when create is
    // false, is passed over silently.
    if (::stat(native.constData(), &info) != 0 || (info.st_mode & 07777) == mode)
        return;
    if (::chmod(native.constData(), mode) != 0)
        debugLog(QStringLiteral("could not make %1 private (%2).").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}
#endif

} // namespace

void makePrivateFolder(const QString &path)
{
    // An empty path never reaches mkpath, so the error stays 0: the text then gives no reason and
    // the cause is unknown.
    errno = 0;
    if (path.isEmpty() || !QDir().mkpath(path)) {
        const int error = errno;
        const QString reason = error ? QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(error))) : QString();
        throw PlatformError(QStringLiteral("Could not create the folder %1%2").arg(path, reason), causeOfErrno(error),
                            path);
    }
#if defined(Q_OS_UNIX)
    tighten(path, 0700);
#endif
}

void keepFilePrivate(const QString &path, bool create)
{
#if defined(Q_OS_UNIX)
    if (create) {
        // O_EXCL: an existing file is never opened for writing here, only its mode set.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            // Saved at once, because building the message may overwrite errno.
            const int error = errno;
            throw PlatformError(QStringLiteral("Could not create the file %1 (%2)")
                                    .arg(path, QString::fromLocal8Bit(std::strerror(error))),
                                causeOfErrno(error), QFileInfo(path).absolutePath());
        }
        // A negative descriptor here means EEXIST, so the existing file goes straight on to
        // tighten.
        if (fd >= 0)
            ::close(fd);
    }
    tighten(path, 0600);
#else
    Q_UNUSED(path);
    Q_UNUSED(create);
#endif
}
