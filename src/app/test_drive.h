#pragma once

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringList>

#include <memory>

class QQuickItem;
class QQuickWindow;
class Startup;

// Lets a test on this computer drive the program with a user's clicks and keys, one
// command a line on standard input, one answer a line on standard output. It exists
// only when WRENHAVEN_TEST_DRIVE is set, and it obeys only while the program talks to
// a server on this computer (a loopback address): a device working with a real garage
// cannot be steered by it.
//
// Commands (words separated by tabs):
//   find NAME [TEXT]   "yes" when an item of that object name is on screen (within the
//                      card that shows TEXT, when given), else "no"
//   click NAME [TEXT]  a left click in the middle of that item: "ok"; "no" when there
//                      is none, "scrolled" when it had to be scrolled into view first
//                      and "covered" while a brief message lies over it (ask again)
//   focused NAME       "yes" when the keyboard focus is on that item (or inside it), else "no"
//   type TEXT          the characters typed into what has the focus: "ok"
//   key Return|Escape  that key pressed and released: "ok"
//                      (both answer "inactive" until the window has the keyboard)
//   size W H           the window resized: "ok"
//   pending            the writes in the outbox now: "{pending} {refused}"
//   fronted            how many times a second start has brought the window to the front
// Anything else, or any command while the server is not on this computer: "refused".
class TestDrive : public QObject
{
    Q_OBJECT

public:
    // Attaches a driver to the program's start-up when the environment asks for one.
    static void attachIfAsked(Startup &startup);

    [[nodiscard]] static bool isLoopbackServer(const QString &baseUrl);

private:
    explicit TestDrive(Startup &startup);

    void _startReading();
#ifndef Q_OS_WIN
    void _readCommands();
#endif
    void _answer(const QString &line);
    [[nodiscard]] QString _run(const QStringList &words);
    [[nodiscard]] QQuickWindow *_window() const;
    [[nodiscard]] QQuickItem *_find(const QString &name, const QString &text) const;
    [[nodiscard]] QString _click(QQuickItem *item);
    void _key(int key, const QString &text);

    Startup &_startup;
    QFile _input;
    std::unique_ptr<QSocketNotifier> _notifier;
    ulong _time = 0;
};
