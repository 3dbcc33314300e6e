/*
 * Restores the main window's size and place from QSettings and stores them again on close.
 * restoredProperties reads the saved rectangle, has placed check it against today's screens and
 * returns initial properties for the window. Once the window exists, remember maximizes it if
 * needed and installs an event filter that writes both settings when a close event arrives.
 */
#include "app/window_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>

namespace WindowPlacement {

namespace {
// How much of the top edge must show for a person to grab the window.
constexpr int grabHeight = 40;
// A window narrower than this needs its full width on screen instead.
constexpr int grabWidth = 120;

// Stores the window's place when it is closed, by the person or by the system.
class PlaceKeeper : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close) {
            if (auto *window = qobject_cast<QWindow *>(watched))
                _store(*window);
        }
        // The event is only observed: returning true would swallow the close and the window would
        // stay open.
        return false;
    }

private:
    static void _store(const QWindow &window)
    {
        QSettings settings;
        const bool maximized = window.windowStates().testFlag(Qt::WindowMaximized);
        settings.setValue(QLatin1String(maximizedKey), maximized);
        // A maximized window's own size is the screen's; keep the one it returns to.
        if (!maximized && !window.windowStates().testFlag(Qt::WindowFullScreen))
            settings.setValue(QLatin1String(geometryKey), window.geometry());
        // Written out at once, because closing the window may be the last thing the process does.
        settings.sync();
    }
};

QRect fittedInto(QRect window, const QRect &area)
{
    // Shrinking comes first: once the window is no larger than the area, moving one edge inside
    // cannot push the opposite edge out. A 1600x1000 window at 100,50 on a 1366x728 area at 0,0
    // becomes 1366x728, then moves to 0,0.
    window.setSize(window.size().boundedTo(area.size()));
    if (window.right() > area.right())
        window.moveRight(area.right());
    if (window.bottom() > area.bottom())
        window.moveBottom(area.bottom());
    if (window.left() < area.left())
        window.moveLeft(area.left());
    if (window.top() < area.top())
        window.moveTop(area.top());
    return window;
}
} // namespace

QRect placed(const QRect &saved, const QList<QRect> &screens, const QRect &primary)
{
    if (!saved.isValid())
        return {};
    const QRect topEdge(saved.left(), saved.top(), saved.width(), qMin(grabHeight, saved.height()));
    // The first screen that shows enough of the top edge wins. On a screen 1920 wide starting at
    // 0, an 800 wide window at x 1800 shows 120 pixels and stays, partly off the right side; at x
    // 1850 it shows 70 and is centred instead.
    for (const QRect &area : screens) {
        const QRect shown = topEdge.intersected(area);
        if (shown.height() == topEdge.height() && shown.width() >= qMin(grabWidth, saved.width()))
            return saved.size().boundedTo(area.size()) == saved.size() ? saved : fittedInto(saved, area);
    }
    QRect centred(QPoint(), saved.size().boundedTo(primary.size()));
    centred.moveCenter(primary.center());
    return centred;
}

QVariantMap restoredProperties()
{
    const QRect saved = QSettings().value(QLatin1String(geometryKey)).toRect();
    QList<QRect> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    const QScreen *primary = QGuiApplication::primaryScreen();
    // With no primary screen the rectangle passed is empty, so centring on it gives an invalid
    // result and no properties are returned.
    const QRect place = placed(saved, screens, primary ? primary->availableGeometry() : QRect());
    if (!place.isValid())
        return {};
    return {{QStringLiteral("x"), place.x()},
            {QStringLiteral("y"), place.y()},
            {QStringLiteral("width"), place.width()},
            {QStringLiteral("height"), place.height()}};
}

void remember(QQuickWindow *window)
{
    if (!window)
        return;
    if (QSettings().value(QLatin1String(maximizedKey)).toBool())
        window->showMaximized();
    // The window owns the filter, so the two are destroyed together.
    window->installEventFilter(new PlaceKeeper(window));
}

} // namespace WindowPlacement
