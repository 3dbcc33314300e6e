/*
 * Keeps one message at a time, which counts as showing for as long as the single-shot timer runs.
 */
#include "shared/widgets/brief_messages.h"

BriefMessages::BriefMessages(QObject *parent)
    : QObject(parent)
{
    _timer.setSingleShot(true);
    _timer.setInterval(duration);
    connect(&_timer, &QTimer::timeout, this, &BriefMessages::changed);
}

void BriefMessages::show(const QString &text, Tone tone)
{
    _text = text;
    _tone = tone;
    // Restarts a running timer, so a replacing message gets the full duration.
    _timer.start();
    emit changed();
}

void BriefMessages::dismiss()
{
    if (!_timer.isActive())
        return;
    _timer.stop();
    emit changed();
}
