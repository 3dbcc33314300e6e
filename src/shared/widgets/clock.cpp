#include "shared/widgets/clock.h"

#include <QGuiApplication>

Clock &Clock::instance()
{
    static Clock *clock = new Clock(qApp);
    return *clock;
}

Clock *Clock::create(QQmlEngine *, QJSEngine *)
{
    Clock *clock = &instance();
    QJSEngine::setObjectOwnership(clock, QJSEngine::CppOwnership);
    return clock;
}

Clock::Clock(QObject *parent)
    : QObject(parent)
    , _told(_read())
{
    // The wall clock is compared every few seconds: a monotonic timer stops while the
    // machine sleeps, and would otherwise leave a minute-long timer's texts a minute
    // behind after a wake.
    _look.setInterval(5'000);
    _look.setTimerType(Qt::VeryCoarseTimer);
    connect(&_look, &QTimer::timeout, this, &Clock::update);
    _look.start();
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                update();
        });
    }
}

QDateTime Clock::_read() const
{
    return QDateTime::currentDateTime().addSecs(_aheadSeconds);
}

void Clock::update()
{
    const QDateTime read = _read();
    // Texts show whole minutes at most, so a move within the same minute tells nothing
    // new; a jump backwards (the clock set right) does.
    const qint64 minute = read.toSecsSinceEpoch() / 60;
    if (minute == _told.toSecsSinceEpoch() / 60)
        return;
    _told = read;
    emit moved();
}

void Clock::setAhead(qint64 seconds)
{
    _aheadSeconds = seconds;
    update();
}
