#include "app/test_drive.h"

#include "app/bootstrap.h"
#include "app/services.h"
#include "app/single_instance.h"
#include "core/config/server_address.h"
#include "data/sync/sync_engine.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include <cstdio>
#include <thread>

namespace {

// Visible, its parents included. A dialog that has faded out but not yet finished
// closing still counts: until then it takes every click.
bool shown(const QQuickItem *item)
{
    return item && item->isVisible();
}

void collect(QQuickItem *root, const QString &name, QList<QQuickItem *> &found)
{
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name)
            found.append(child);
        collect(child, name, found);
    }
}

bool showsText(QQuickItem *root, const QString &text)
{
    if (root->property("text").toString() == text && shown(root))
        return true;
    for (QQuickItem *child : root->childItems()) {
        if (showsText(child, text))
            return true;
    }
    return false;
}

// The card around the item, if it shows that text.
bool onCardShowing(QQuickItem *item, const QString &text)
{
    for (QQuickItem *up = item->parentItem(); up; up = up->parentItem()) {
        if (up->objectName().endsWith(QLatin1String("Card")))
            return showsText(up, text);
    }
    return false;
}

} // namespace

void TestDrive::attachIfAsked(Startup &startup)
{
    if (qEnvironmentVariableIsEmpty("WRENHAVEN_TEST_DRIVE"))
        return;
    new TestDrive(startup);
}

bool TestDrive::isLoopbackServer(const QString &baseUrl)
{
    const QUrl url(baseUrl);
    return url.isValid() && !url.host().isEmpty() && ServerAddress::isLoopbackHost(url.host());
}

TestDrive::TestDrive(Startup &startup)
    : QObject(&startup)
    , _startup(startup)
{
    _startReading();
}

#if defined(Q_OS_WIN)
void TestDrive::_startReading()
{
    // A pipe cannot be watched by a socket notifier on Windows: a thread of its own reads
    // the lines and hands each to the window's thread. It waits in the read until the
    // input closes, so it is left to end with the process.
    QPointer<TestDrive> self(this);
    std::thread([self] {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, stdin)) {
            QString line = QString::fromUtf8(buffer);
            while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [self, line] {
                    if (self)
                        self->_answer(line);
                },
                Qt::QueuedConnection);
        }
    }).detach();
}
#else
void TestDrive::_startReading()
{
    _input.open(stdin, QIODevice::ReadOnly | QIODevice::Unbuffered);
    _notifier = std::make_unique<QSocketNotifier>(0, QSocketNotifier::Read);
    connect(_notifier.get(), &QSocketNotifier::activated, this, &TestDrive::_readCommands);
}

void TestDrive::_readCommands()
{
    // Reads what has arrived, a line at a time: a closed input ends the driving.
    char buffer[4096];
    const qint64 length = _input.readLine(buffer, sizeof buffer);
    if (length <= 0) {
        _notifier->setEnabled(false);
        return;
    }
    _answer(QString::fromUtf8(buffer, length).chopped(buffer[length - 1] == '\n' ? 1 : 0));
}
#endif

void TestDrive::_answer(const QString &line)
{
    const QString answer = _run(line.split(QLatin1Char('\t')));
    std::fputs(answer.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

QString TestDrive::_run(const QStringList &words)
{
    Services *services = _startup.services();
    QQuickWindow *window = _window();
    if (!services || !window)
        return QStringLiteral("starting");
    if (!isLoopbackServer(services->sync().client().baseUrl()))
        return QStringLiteral("refused");

    const QString command = words.value(0);
    if (command == u"find")
        return _find(words.value(1), words.value(2)) ? QStringLiteral("yes") : QStringLiteral("no");
    if (command == u"click") {
        QQuickItem *item = _find(words.value(1), words.value(2));
        return item ? _click(item) : QStringLiteral("no");
    }
    if (command == u"focused") {
        const QQuickItem *item = _find(words.value(1), QString());
        const QQuickItem *focus = window->activeFocusItem();
        return item && focus && (focus == item || item->isAncestorOf(focus)) ? QStringLiteral("yes") : QStringLiteral("no");
    }
    // Keys go to the active window's focused item; without a window manager nothing
    // activates the window by itself, and activation takes a round trip to the X server.
    if ((command == u"type" || command == u"key") && !window->isActive()) {
        window->requestActivate();
        return QStringLiteral("inactive");
    }
    if (command == u"type" && words.size() == 2) {
        for (const QChar c : words.value(1)) {
            const QChar upper = c.toUpper();
            _key(c == QLatin1Char(' ') ? Qt::Key_Space : upper.unicode() < 0x80 ? int(upper.unicode()) : 0, QString(c));
        }
        return QStringLiteral("ok");
    }
    if (command == u"key" && (words.value(1) == u"Return" || words.value(1) == u"Escape")) {
        _key(words.value(1) == u"Return" ? Qt::Key_Return : Qt::Key_Escape, QString());
        return QStringLiteral("ok");
    }
    if (command == u"size" && words.size() == 3) {
        window->resize(words.value(1).toInt(), words.value(2).toInt());
        return QStringLiteral("ok");
    }
    if (command == u"fronted")
        return QString::number(SingleInstance::frontedCount());
    if (command == u"pending") {
        SyncEngine &engine = services->sync();
        return QStringLiteral("%1 %2").arg(engine.pendingCountForWarning()).arg(engine.failedOps().size());
    }
    return QStringLiteral("refused");
}

QQuickWindow *TestDrive::_window() const
{
    QQmlApplicationEngine *engine = _startup.engine();
    if (!engine || engine->rootObjects().isEmpty())
        return nullptr;
    return qobject_cast<QQuickWindow *>(engine->rootObjects().constFirst());
}

QQuickItem *TestDrive::_find(const QString &name, const QString &text) const
{
    QQuickWindow *window = _window();
    if (!window || name.isEmpty())
        return nullptr;
    QList<QQuickItem *> found;
    // Popups are drawn in the overlay, which is a child of the content item too.
    collect(window->contentItem(), name, found);
    for (QQuickItem *item : found) {
        // The text, when given: on the item's card, or the item's own (a navigation entry).
        if (shown(item) && (text.isEmpty() || onCardShowing(item, text) || item->property("text").toString() == text))
            return item;
    }
    return nullptr;
}

QString TestDrive::_click(QQuickItem *item)
{
    // Out of the list's view: scrolled to, and the caller asks again once it is drawn.
    for (QQuickItem *up = item->parentItem(); up; up = up->parentItem()) {
        if (!up->inherits("QQuickFlickable"))
            continue;
        const qreal y = item->mapToItem(up, QPointF()).y();
        if (y < 0 || y + item->height() > up->height()) {
            up->setProperty("contentY", up->property("contentY").toReal() + y - 16);
            return QStringLiteral("scrolled");
        }
        break;
    }
    // What a finger would touch there is the brief message, not the item.
    QList<QQuickItem *> bars;
    collect(item->window()->contentItem(), QStringLiteral("briefMessageBar"), bars);
    const QRectF area = item->mapRectToScene(item->boundingRect());
    for (QQuickItem *bar : bars) {
        if (shown(bar) && bar->mapRectToScene(bar->boundingRect()).intersects(area))
            return QStringLiteral("covered");
    }

    QQuickWindow *window = item->window();
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QPointF global = window->mapToGlobal(centre);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, centre, centre, global, Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        // Far apart in time, so that two clicks are never taken for a double click.
        _time += 1000;
        event.setTimestamp(_time);
        QGuiApplication::sendEvent(window, &event);
    }
    return QStringLiteral("ok");
}

void TestDrive::_key(int key, const QString &text)
{
    QQuickWindow *window = _window();
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, key, Qt::NoModifier, text);
        QGuiApplication::sendEvent(window, &event);
    }
}
