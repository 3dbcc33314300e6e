/*
 * Words what the settings texts say about this device: the program's version, a list of roles, the
 * writes not yet sent and the warning before signing out. The text functions work from their
 * arguments alone, the present time included, and keep no state. Only the version is looked up
 * here, from the program's version resource on Windows and from BuildInfo elsewhere; both go
 * through splitProductVersion, and versionLine shows an ellipsis when that gives none.
 */
#include "features/settings/device_info.h"

#include "shared/widgets/write_words.h"

#include "core/config/build_info.h"

#include <QCoreApplication>

#ifdef Q_OS_WIN
#include <QtCore/qt_windows.h>
#include <vector>
#endif

// "1.4.0+212" gives version "1.4.0" and build "212". The split is at the first plus, so a second
// one stays in the build. Without a plus, or with either side blank, there is no version at all
// rather than half of one.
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

QVariantMap heldGroupView(const Outbox::HeldGroup &group, const QString &signedIn, const QDateTime &now)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("SettingsScreen", text); };
    // A group whose owner is not known still gets a name to put in the sentences, but its ownerId
    // below stays empty.
    const QString name = group.owner ? group.owner->name : tr("Someone signed in earlier");
    QVariantList rows;
    // group.first may hold fewer writes than group.count says; the difference goes out as "more",
    // so 7 counted with 5 listed gives 2.
    for (const auto &[state, op] : group.first) {
        // A refused write shows the reason it was refused, any other the time it was queued.
        const bool refused = state == Outbox::State::failed;
        rows.append(QVariantMap{{QStringLiteral("id"), op.id},
                                {QStringLiteral("label"), op.label},
                                {QStringLiteral("detail"), refused ? tr("Refused: %1").arg(op.error.value_or(QString()))
                                                                   : queuedWhen(op.createdAt, now)},
                                {QStringLiteral("refused"), refused}});
    }
    // The note stays empty for a group of this server, where the heading says enough.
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
    // Adopting is offered only for a group of this server with a known owner, in keeping with the
    // note that other writes are never sent here.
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

QString outboxSummary(const OutboxCounts &counts)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("SettingsScreen", text); };
    const int total = counts.waiting + counts.refused + counts.heldForPeople + counts.heldForServers;
    // Said only when nothing was counted; if there are counts, they are told instead.
    if (counts.unreadable && total == 0)
        return tr("What this device holds unsent cannot be read.");
    // After a discard it would be untrue that everything has been sent, so the wording only says
    // that nothing is waiting.
    if (total == 0)
        return counts.anyDiscarded ? tr("Nothing is waiting to send.") : tr("Everything this device did has been sent.");
    // Kinds with a count of zero are left out: 2 waiting and 1 refused give "2 of yours waiting to
    // send · 1 of yours refused by the server", after a total of 3.
    QStringList parts;
    if (counts.waiting > 0)
        parts.append(tr("%1 of yours waiting to send").arg(counts.waiting));
    if (counts.refused > 0)
        parts.append(tr("%1 of yours refused by the server").arg(counts.refused));
    if (counts.heldForPeople > 0)
        parts.append(tr("%1 held for other people").arg(counts.heldForPeople));
    if (counts.heldForServers > 0)
        parts.append(tr("%1 held for another server").arg(counts.heldForServers));
    return tr("%1 not sent: %2.").arg(WriteWords::changes(total), parts.join(QStringLiteral(" · ")));
}

QString queuedWhen(const QDateTime &createdAt, const QDateTime &now)
{
    return WriteWords::when(createdAt, now);
}

QString savedCopyText(const std::optional<QDateTime> &savedAt, const QDateTime &now)
{
    if (!savedAt)
        return QCoreApplication::translate("SettingsScreen", "Not saved yet");
    return QCoreApplication::translate("SettingsScreen", "Saved %1").arg(WriteWords::when(*savedAt, now));
}

namespace {
// The first of `count` writes by their labels, one a line, and how many more there are:
// ":\n• Delivered · EK15 RTY\n• …\nand 4 more\n"; without labels only ". ", so the
// sentence reads on.
QString namedWrites(int count, const QStringList &labels)
{
    // Never more names than count, even if more labels are passed, so the number left over cannot
    // be negative.
    const QStringList named = labels.mid(0, count);
    if (named.isEmpty())
        return QStringLiteral(". ");
    // Starts with an empty line so that the join puts a line break straight after the colon.
    QStringList lines{QString()};
    for (const QString &label : named)
        lines.append(QStringLiteral("• ") + label);
    if (const int more = count - int(named.size()); more > 0)
        lines.append(QCoreApplication::translate("SettingsScreen", "and %1 more").arg(more));
    return QLatin1Char(':') + lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
} // namespace

QString signOutWarningText(int pendingCount, int refusedCount, const QStringList &pendingLabels,
                           const QStringList &refusedLabels)
{
    // The parts come in a fixed order: waiting writes, refused ones, then the closing advice,
    // which is added even when both counts are zero.
    const auto tr = [](const char *text) { return QCoreApplication::translate("SettingsScreen", text); };
    // The writes by name, so nobody signs out wondering which ones they are, and for each
    // kind what becomes of it.
    QStringList parts;
    // One and many have texts of their own because the whole sentence changes with the number. No
    // full stop or space stands before the placeholder after "server": namedWrites brings the
    // punctuation, either ". " or a colon and the list.
    if (pendingCount == 1) {
        parts << tr("1 change has not reached the server%1It is kept on this device and will be sent when you sign in "
                    "here again, or when a colleague signed in here chooses to send it as their own.")
                     .arg(namedWrites(pendingCount, pendingLabels));
    } else if (pendingCount > 1) {
        // The count is passed as text so that a single arg call fills both places; a percent sign
        // and digit in a label are then not taken for a placeholder.
        parts << tr("%1 changes have not reached the server%2They are kept on this device and will be sent when you "
                    "sign in here again, or when a colleague signed in here chooses to send them as their own.")
                     .arg(QString::number(pendingCount), namedWrites(pendingCount, pendingLabels));
    }
    if (refusedCount == 1) {
        parts << tr("1 change was refused by the server%1It stays on this device, unsent, until you sign in here "
                    "again and send it again or discard it.")
                     .arg(namedWrites(refusedCount, refusedLabels));
    } else if (refusedCount > 1) {
        parts << tr("%1 changes were refused by the server%2They stay on this device, unsent, until you sign in here "
                    "again and send them again or discard them.")
                     .arg(QString::number(refusedCount), namedWrites(refusedCount, refusedLabels));
    }
    // Refused writes may have to be discarded rather than sent, so the advice is wider as soon as
    // there is one.
    parts << (refusedCount > 0 ? tr("If this tablet is being handed back or wiped, deal with them first.")
                               : tr("If this tablet is being handed back or wiped, send them first."));
    // Once writes are listed a line apart, each part starts a line of its own too.
    const bool listed = !pendingLabels.isEmpty() || !refusedLabels.isEmpty();
    return parts.join(listed ? QLatin1Char('\n') : QLatin1Char(' '));
}

QString signOutWarningTitle(int pendingCount)
{
    // With both kinds present the waiting writes give the title. The other title is used whenever
    // none is waiting, without a look at the refused ones, so the caller must have some.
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
    // Zero means failure, and a length equal to the buffer's means the path was cut short; neither
    // can be used to find the resource.
    if (length == 0 || length >= std::size(path))
        return std::nullopt;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    // Also the way out for a program that has no version resource.
    if (size == 0)
        return std::nullopt;
    // The pointers that VerQueryValueW hands out below point into this buffer, so it must live
    // until the text has been copied.
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(path, 0, size, data.data()))
        return std::nullopt;
    // Laid over the raw bytes of the resource's translation table, so it must remain two 16-bit
    // words in this order.
    struct Translation
    {
        WORD language;
        WORD codePage;
    };
    Translation *translations = nullptr;
    UINT translationsSize = 0;
    // The size must cover at least one entry, because the first is read without a further check.
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translations),
                        &translationsSize)
        || translationsSize < sizeof(Translation))
        return std::nullopt;
    // The block is named by language and code page, four hex digits each: 0x0409 and 0x04B0 give
    // "040904b0". Without the zero padding the name would not be found.
    const QString key = QStringLiteral("\\StringFileInfo\\%1%2\\ProductVersion")
                            .arg(translations[0].language, 4, 16, QLatin1Char('0'))
                            .arg(translations[0].codePage, 4, 16, QLatin1Char('0'));
    wchar_t *value = nullptr;
    UINT valueLength = 0;
    if (!VerQueryValueW(data.data(), reinterpret_cast<const wchar_t *>(key.utf16()), reinterpret_cast<void **>(&value),
                        &valueLength)
        || valueLength == 0)
        return std::nullopt;
    // Copies the text out before the buffer is freed on return.
    return QString::fromWCharArray(value).trimmed();
}
#endif

} // namespace

// Nothing is awaited here, so the lookup runs in one go on the calling thread. The result is empty
// when the version cannot be read or does not have the form that splitProductVersion takes.
QCoro::Task<std::optional<AppVersion>> applicationVersion()
{
#ifdef Q_OS_WIN
    const std::optional<QString> product = productVersionOfProgram();
    co_return product ? splitProductVersion(*product) : std::nullopt;
#else
    co_return splitProductVersion(QString::fromLatin1(BuildInfo::fullVersion));
#endif
}
