#pragma once

#include "app/session.h"

#include <QList>
#include <QString>
#include <QStringList>

// One entry of the shell's navigation. The key names its screen in QML.
struct Destination
{
    QString key;
    QString icon; // one of the shared line icons
    const char *label; // untranslated; shown through the "HomeShell" context
    QStringList roles; // empty: everyone
    QString method; // the list it reads from the server; empty for none

    [[nodiscard]] QString translatedLabel() const;
};

// The fixed destinations, in the order they appear on screen.
[[nodiscard]] const QList<Destination> &allDestinations();

// Those the session may see, in table order. "Settings" is open to everyone, so the
// list is never empty.
[[nodiscard]] QList<Destination> visibleDestinations(const Session &session);

// The lists the destinations read, in their order, for a copy of each on the device.
[[nodiscard]] QStringList readMethods(const QList<Destination> &destinations);

// The selection limited to the destinations there are.
[[nodiscard]] int clampIndex(int index, int count);

enum class NavigationLayout { bottomBar, rail, extendedRail };

// Narrow windows get a bottom bar; from 720 a rail of icons, from 1100 with labels.
[[nodiscard]] NavigationLayout navigationLayout(qreal width);
