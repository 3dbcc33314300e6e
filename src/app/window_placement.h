#pragma once

#include <QList>
#include <QRect>
#include <QVariantMap>

class QQuickWindow;

// The main window opens where it was closed: its size and place are kept in the plain
// settings, and brought back only onto a screen that still shows them.
namespace WindowPlacement {

inline constexpr const char *geometryKey = "window.geometry";
inline constexpr const char *maximizedKey = "window.maximized";

// Where a window last closed at `saved` opens again. It stays as it was while its top
// edge, where it is grabbed to move it, lies on one of the screens' available areas,
// shrunk to fit that screen if needs be; otherwise it opens centred on the primary
// screen. An empty `saved` stays empty: the window keeps its own default.
[[nodiscard]] QRect placed(const QRect &saved, const QList<QRect> &screens, const QRect &primary);

// The stored place, fitted to today's screens, as the window's initial x, y, width
// and height; empty when nothing was stored.
[[nodiscard]] QVariantMap restoredProperties();
// Maximizes the window again if it was closed so, and stores its place when it closes.
void remember(QQuickWindow *window);

} // namespace WindowPlacement
