#include "core/platform/private_files.h"

#include "core/runtime/debug_log.h"
#include "core/state_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    case ENOTDIR:
    case EEXIST:
        return FailureCause::folderNotWritable;
    default:
        return FailureCause::unknown;
    }
}

// Takes away what `allowed` does not grant and never adds anything: a folder or file
// somebody made stricter on purpose (0500, 0400) stays as strict.
void tighten(const QString &path, mode_t allowed)
{
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &info) != 0)
        return;
    const mode_t mode = info.st_mode & 07777;
    const mode_t tightened = mode & allowed;
    if (tightened == mode)
        return;
    if (::chmod(native.constData(), tightened) != 0)
        debugLog(QStringLiteral("could not make %1 private (%2).").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

[[noreturn]] void throwFolderFailure(const QString &path, int error)
{
    const QString reason = error ? QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(error))) : QString();
    throw PlatformError(QStringLiteral("Could not create the folder %1%2").arg(path, reason), causeOfErrno(error), path);
}

} // namespace

void makePrivateFolder(const QString &path)
{
    if (path.isEmpty())
        throwFolderFailure(path, 0);
    // Each missing folder on the way is made here, 0700 whatever the umask: a mask of
    // 000 would otherwise leave the new parents open to everyone.
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList missing = missingFolders(absolute);
    for (const QString &folder : std::as_const(missing)) {
        const QByteArray native = QFile::encodeName(folder);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            throwFolderFailure(path, errno);
        // The umask may have taken more than the group's and others' rights.
        ::chmod(native.constData(), 0700);
    }
    if (!QFileInfo(absolute).isDir())
        throwFolderFailure(path, ENOTDIR);
    tighten(absolute, 0700);
}

void keepFilePrivate(const QString &path, bool create)
{
    if (create) {
        // O_EXCL: an existing file is never opened for writing here, only its mode set.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            const int error = errno;
            throw PlatformError(QStringLiteral("Could not create the file %1 (%2)")
                                    .arg(path, QString::fromLocal8Bit(std::strerror(error))),
                                causeOfErrno(error), QFileInfo(path).absolutePath());
        }
        if (fd >= 0) {
            // Exactly 0600 for a file made here, whatever the umask took away.
            ::fchmod(fd, 0600);
            ::close(fd);
            return;
        }
    }
    tighten(path, 0600);
}

void replaceFile(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::rename(source.constData(), target.constData()) != 0) {
        const int error = errno;
        throw PlatformError(QStringLiteral("Could not put %1 in the place of %2 (%3)")
                                .arg(from, to, QString::fromLocal8Bit(std::strerror(error))),
                            causeOfErrno(error));
    }
    // The new name is only on the disk once the folder that holds it is.
    const QByteArray folder = QFile::encodeName(QFileInfo(to).absolutePath());
    const int descriptor = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0 || ::fsync(descriptor) != 0) {
        const int error = errno;
        if (descriptor >= 0)
            ::close(descriptor);
        throw PlatformError(QStringLiteral("Could not write the folder %1 to the disk (%2)")
                                .arg(folder, QString::fromLocal8Bit(std::strerror(error))),
                            causeOfErrno(error));
    }
    ::close(descriptor);
}
