#include "features/settings/device_info.h"

#include "shared/widgets/refused_writes.h"

#include "core/config/build_info.h"

#include <QCoreApplication>

#ifdef Q_OS_WIN
#include <QtCore/qt_windows.h>
#include <vector>
#endif

std::optional<AppVersion> splitProductVersion(const QString &productVersion)
{
    const qsizetype plus = productVersion.indexOf(QLatin1Char('+'));
    if (plus < 0)
        return std::nullopt;
    AppVersion version{productVersion.left(plus).trimmed(), productVersion.mid(plus + 1).trimmed()};
    if (version.version.isEmpty() || version.build.isEmpty())
        return std::nullopt;
    return version;
}

QString versionLine(const std::optional<AppVersion> &version)
{
    if (!version)
        return QStringLiteral("…");
    return QStringLiteral("%1 (%2)").arg(version->version, version->build);
}

QString rolesLine(const QStringList &roles)
{
    return roles.join(QStringLiteral(", "));
}

QVariantMap heldGroupView(const Outbox::HeldGroup &group, const QString &signedIn)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("SettingsScreen", text); };
    const QString name = group.owner ? group.owner->name : tr("Someone signed in earlier");
    QVariantList rows;
    for (const auto &[state, op] : group.first) {
        const bool refused = state == Outbox::State::failed;
        rows.append(QVariantMap{{QStringLiteral("id"), op.id},
                                {QStringLiteral("label"), op.label},
                                {QStringLiteral("detail"), refused ? tr("Refused: %1").arg(op.error.value_or(QString()))
                                                                   : queuedAtText(op.createdAt)},
                                {QStringLiteral("refused"), refused}});
    }
    QString heading;
    QString note;
    // Writes go only with their own person's token to their own server, so the heading
    // names both whenever the server is not this one.
    if (group.sameServer) {
        heading = tr("Waiting for %1 to sign in on this device").arg(name);
    } else {
        heading = tr("Waiting for %1 to sign in to %2").arg(name, group.owner ? group.owner->server : tr("another server"));
        note = tr("These go when %1 signs in to that server on this device; they are never sent to the server this device "
                  "uses now.")
                   .arg(name);
    }
    return {{QStringLiteral("heading"), heading},
            {QStringLiteral("note"), note},
            {QStringLiteral("ownerId"), group.owner ? group.owner->userId : QString()},
            {QStringLiteral("ownerName"), name},
            {QStringLiteral("count"), group.count},
            {QStringLiteral("canAdopt"), group.sameServer && group.owner.has_value()},
            {QStringLiteral("adoptText"), tr("Send now as %1").arg(signedIn)},
            {QStringLiteral("rows"), rows},
            {QStringLiteral("more"), group.count - int(group.first.size())}};
}

QString savedCopyText(const std::optional<QDateTime> &savedAt, const QDateTime &now)
{
    if (!savedAt)
        return QCoreApplication::translate("SettingsScreen", "Not saved yet");
    const QDateTime local = savedAt->toLocalTime();
    const QString when = local.date() == now.toLocalTime().date() ? local.toString(QStringLiteral("HH:mm"))
                                                                   : local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return QCoreApplication::translate("SettingsScreen", "Saved %1").arg(when);
}

QString signOutWarningText(int pendingCount, int refusedCount)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("SettingsScreen", text); };
    QStringList parts;
    if (pendingCount == 1) {
        parts << tr("1 change has not reached the server. It is kept on this device and will be sent when you sign in "
                    "here again, or when a colleague signed in here chooses to send it as their own.");
    } else if (pendingCount > 1) {
        parts << tr("%1 changes have not reached the server. They are kept on this device and will be sent when you "
                    "sign in here again, or when a colleague signed in here chooses to send them as their own.")
                     .arg(pendingCount);
    }
    if (refusedCount == 1) {
        parts << tr("1 change was refused by the server. It stays on this device, unsent, until you sign in here "
                    "again and send it again or discard it.");
    } else if (refusedCount > 1) {
        parts << tr("%1 changes were refused by the server. They stay on this device, unsent, until you sign in here "
                    "again and send them again or discard them.")
                     .arg(refusedCount);
    }
    parts << (refusedCount > 0 ? tr("If this tablet is being handed back or wiped, deal with them first.")
                               : tr("If this tablet is being handed back or wiped, send them first."));
    return parts.join(QLatin1Char(' '));
}

QString signOutWarningTitle(int pendingCount)
{
    return pendingCount > 0 ? QCoreApplication::translate("SettingsScreen", "There is work waiting to send")
                            : QCoreApplication::translate("SettingsScreen", "Some of your changes were refused");
}

namespace {

#ifdef Q_OS_WIN
// The ProductVersion string of the running program's version resource.
std::optional<QString> productVersionOfProgram()
{
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    if (length == 0 || length >= std::size(path))
        return std::nullopt;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(path, 0, size, data.data()))
        return std::nullopt;
    struct Translation
    {
        WORD language;
        WORD codePage;
    };
    Translation *translations = nullptr;
    UINT translationsSize = 0;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translations),
                        &translationsSize)
        || translationsSize < sizeof(Translation))
        return std::nullopt;
    const QString key = QStringLiteral("\\StringFileInfo\\%1%2\\ProductVersion")
                            .arg(translations[0].language, 4, 16, QLatin1Char('0'))
                            .arg(translations[0].codePage, 4, 16, QLatin1Char('0'));
    wchar_t *value = nullptr;
    UINT valueLength = 0;
    if (!VerQueryValueW(data.data(), reinterpret_cast<const wchar_t *>(key.utf16()), reinterpret_cast<void **>(&value),
                        &valueLength)
        || valueLength == 0)
        return std::nullopt;
    return QString::fromWCharArray(value).trimmed();
}
#endif

} // namespace

QCoro::Task<std::optional<AppVersion>> applicationVersion()
{
#ifdef Q_OS_WIN
    const std::optional<QString> product = productVersionOfProgram();
    co_return product ? splitProductVersion(*product) : std::nullopt;
#else
    co_return splitProductVersion(QString::fromLatin1(BuildInfo::fullVersion));
#endif
}
