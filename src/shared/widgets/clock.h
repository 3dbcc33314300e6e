#pragma once

#include <QDateTime>
#include <QObject>
#include <QQmlEngine>
#include <QTimer>

// The one "now" of everything on screen that depends on the time: ages, waits and
// times of day. It moves when the wall clock enters a new minute, at once when the
// program comes back to the front or its window is shown again, and after the machine
// wakes (the wall clock jumps while the timer slept). A binding on `now` redraws only
// the texts that read it, never a list. Tests set it forward instead of waiting.
class Clock : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QDateTime now READ now NOTIFY moved)

public:
    // The process's clock; QML sees the same one.
    static Clock &instance();
    static Clock *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    // The wall clock (and any test's lead) as read now; `moved` tells when texts made
    // from it may have changed.
    [[nodiscard]] QDateTime now() const { return _read(); }

    // Reads the wall clock again and tells, when it has moved since the last reading.
    Q_INVOKABLE void update();
    // Tests: everything that reads this clock runs this far ahead of the wall clock.
    void setAhead(qint64 seconds);

signals:
    void moved();

private:
    explicit Clock(QObject *parent = nullptr);
    [[nodiscard]] QDateTime _read() const;

    // When `moved` last told; compared by the minute.
    QDateTime _told;
    qint64 _aheadSeconds = 0;
    // Short, so that a wake is seen within seconds; it only compares, and tells of a
    // move once a minute.
    QTimer _look;
};
