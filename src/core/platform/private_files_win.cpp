#include "core/platform/private_files.h"

#include "core/state_error.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <sddl.h>

#include <memory>

namespace {

FailureCause causeOfError(DWORD error)
{
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return FailureCause::diskFull;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return FailureCause::folderNotWritable;
    default:
        return FailureCause::unknown;
    }
}

QString describe(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                              | FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString described = length ? QString::fromWCharArray(text, int(length)).trimmed()
                               : QStringLiteral("error %1").arg(error);
    ::LocalFree(text);
    return described;
}

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

struct LocalFreeDeleter
{
    void operator()(void *memory) const { ::LocalFree(memory); }
};

// An access list for "this user and the system, full control, passed on to every
// folder and file made inside; nothing inherited from above", so a data folder stays
// private even under a parent somebody opened to others.
std::unique_ptr<void, LocalFreeDeleter> privateDescriptor()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<char[]> buffer(new char[size ? size : 1]);
    const bool known = size && ::GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
    ::CloseHandle(token);
    if (!known)
        return nullptr;
    wchar_t *sid = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.get())->User.Sid, &sid))
        return nullptr;
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")(A;OICI;FA;;;SY)";
    ::LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    return std::unique_ptr<void, LocalFreeDeleter>(descriptor);
}

[[noreturn]] void throwFolderFailure(const QString &path, DWORD error)
{
    const QString reason = error ? QStringLiteral(" (%1)").arg(describe(error)) : QString();
    throw PlatformError(QStringLiteral("Could not create the folder %1%2").arg(QDir::toNativeSeparators(path), reason),
                        causeOfError(error), path);
}

} // namespace

void makePrivateFolder(const QString &path)
{
    if (path.isEmpty())
        throwFolderFailure(path, 0);
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList missing = missingFolders(absolute);
    if (missing.isEmpty()) {
        if (!QFileInfo(absolute).isDir())
            throwFolderFailure(path, ERROR_DIRECTORY);
        // An existing folder keeps the access list it has: it was either made here, or
        // given its rights by somebody who meant them.
        return;
    }
    const auto descriptor = privateDescriptor();
    if (!descriptor)
        throwFolderFailure(path, ::GetLastError());
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
    for (const QString &folder : std::as_const(missing)) {
        if (!::CreateDirectoryW(native(folder).c_str(), &attributes) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            throwFolderFailure(path, ::GetLastError());
    }
    if (!QFileInfo(absolute).isDir())
        throwFolderFailure(path, ERROR_DIRECTORY);
}

void keepFilePrivate(const QString &path, bool create)
{
    if (!create)
        return;
    // CREATE_NEW never opens an existing file. A file made here gets the private access
    // list of its own rather than relying on what the folder passes on, which is the
    // folder's only if the folder was made here.
    const auto descriptor = privateDescriptor();
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
    const HANDLE file = ::CreateFileW(native(path).c_str(), GENERIC_WRITE, 0, descriptor ? &attributes : nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        return;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
        return;
    throw PlatformError(QStringLiteral("Could not create the file %1 (%2)").arg(QDir::toNativeSeparators(path), describe(error)),
                        causeOfError(error), QFileInfo(path).absolutePath());
}

void replaceFile(const QString &from, const QString &to)
{
    // Write-through: the call returns once the move is on the disk.
    if (!::MoveFileExW(native(from).c_str(), native(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        throw PlatformError(QStringLiteral("Could not put %1 in the place of %2 (%3)").arg(from, to, describe(error)),
                            causeOfError(error));
    }
}
