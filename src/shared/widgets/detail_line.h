#pragma once

#include <QString>
#include <QStringList>

// The small lines under a tile's title, built of parts put together with " · ".
namespace DetailLine {

// The parts that have something in them, joined by " · ". A part that begins with a
// word the line already says leaves that word out ("Waiting · 2h 15m", not "Waiting ·
// waiting 2h 15m"): read aloud, the repeat sounds like a stutter.
[[nodiscard]] QString join(const QStringList &parts);

} // namespace DetailLine
