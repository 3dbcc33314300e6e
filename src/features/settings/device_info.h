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
// signed in.
[[nodiscard]] QVariantMap heldGroupView(const Outbox::HeldGroup &group, const QString &signedIn);

// When a screen's copy for offline use was saved: "Saved 10:42" today, "Saved
// 2026-12-15 17:02" before, "Not saved yet" without one.
[[nodiscard]] QString savedCopyText(const std::optional<QDateTime> &savedAt, const QDateTime &now);

// The sign-out warning for this many of the user's writes still waiting and refused:
// what each becomes once the device is signed out.
[[nodiscard]] QString signOutWarningText(int pendingCount, int refusedCount = 0);
// Its title: waiting work first, as that is what a sign-out holds back.
[[nodiscard]] QString signOutWarningTitle(int pendingCount);

// On Windows the program file's version resource; elsewhere the version built in.
[[nodiscard]] QCoro::Task<std::optional<AppVersion>> applicationVersion();
