#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "data/sync/outbox.h"

#include <optional>

// The application's version as the platform reports it.
struct AppVersion
{
    QString version;
    QString build;

    friend bool operator==(const AppVersion &, const AppVersion &) = default;
};

// A product version "{version}+{build}" split at its "+"; none when either side is empty.
[[nodiscard]] std::optional<AppVersion> splitProductVersion(const QString &productVersion);

// "{version} ({build})", or "…" while the version is not known.
[[nodiscard]] QString versionLine(const std::optional<AppVersion> &version);

// The session's roles as one line; empty without a session.
[[nodiscard]] QString rolesLine(const QStringList &roles);

// One group of other people's writes as This device lists it (see
// SettingsController::heldGroups); `signedIn` is the display name of the user now
// signed in; the times of the writes are told against `now`.
[[nodiscard]] QVariantMap heldGroupView(const Outbox::HeldGroup &group, const QString &signedIn, const QDateTime &now);

// When a screen's copy for offline use was saved: "Saved 10:42" today, "Saved yesterday
// 17:02", "Saved 2026-12-14 17:02" before, "Not saved yet" without one.
[[nodiscard]] QString savedCopyText(const std::optional<QDateTime> &savedAt, const QDateTime &now);

// What the device holds unsent, as This device counts it in one line.
struct OutboxCounts
{
    int waiting = 0;       // the signed-in user's, waiting to send
    int refused = 0;       // the signed-in user's, refused by the server
    int heldForPeople = 0; // other people's, for this server
    int heldForServers = 0; // for another server
    bool anyDiscarded = false;
    // The table of waiting writes could not be read: the counts above tell nothing.
    bool unreadable = false;
};

// "Everything this device did has been sent." only when nothing at all is held; after
// something was dropped unsent, "Nothing is waiting to send."; otherwise the count of
// every unsent change and what each part of it is. An unreadable table never reads as
// sent: the summary says it cannot tell.
[[nodiscard]] QString outboxSummary(const OutboxCounts &counts);

// When a write was queued, as This device lists it: "18:07" today, "yesterday 18:07",
// else the date and time (WriteWords::when).
[[nodiscard]] QString queuedWhen(const QDateTime &createdAt, const QDateTime &now);

// The sign-out warning for this many of the user's writes still waiting and refused:
// what each becomes once the device is signed out. The first of each kind are named by
// their labels, one a line ("• Delivered · EK15 RTY"), and the rest counted.
[[nodiscard]] QString signOutWarningText(int pendingCount, int refusedCount = 0, const QStringList &pendingLabels = {},
                                         const QStringList &refusedLabels = {});
// Its title: waiting work first, as that is what a sign-out holds back.
[[nodiscard]] QString signOutWarningTitle(int pendingCount);

// On Windows the program file's version resource; elsewhere the version built in.
[[nodiscard]] QCoro::Task<std::optional<AppVersion>> applicationVersion();
