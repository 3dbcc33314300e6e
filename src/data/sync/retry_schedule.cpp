#include "data/sync/retry_schedule.h"

#include <QRandomGenerator>

#include <algorithm>

using std::chrono::milliseconds;

RetrySchedule::RetrySchedule(milliseconds period, Random random)
    : _period(period)
    , _first(std::max(milliseconds(1), period / 20))
    // 12 s of the 20 s period: a tablet whose last try fell just before the server came
    // back still finds it within the quarter minute the staff would wait.
    , _ceilingCap(std::max(_first, period * 3 / 5))
    , _random(random ? std::move(random) : Random([] { return QRandomGenerator::global()->generateDouble(); }))
{
}

RetrySchedule RetrySchedule::lockStep(milliseconds period)
{
    RetrySchedule schedule(period);
    schedule._lockStep = true;
    return schedule;
}

milliseconds RetrySchedule::afterFault(const Fault &fault)
{
    if (_lockStep)
        return _period;
    const bool fresh = _faults == 0;
    ++_faults;
    milliseconds low;
    if (fault.serverSaidSo || (!fresh && 2 * _ceiling >= _ceilingCap)) {
        _ceiling = _ceilingCap;
        // The first of an outage that every tablet heard at once: anywhere in the band.
        // Later ones keep near the ceiling, so that a fleet waiting out a long outage
        // asks as seldom as the ceiling allows.
        low = fresh ? _first : _ceilingCap * 5 / 6;
    } else {
        _ceiling = fresh ? _first : 2 * _ceiling;
        low = _ceiling / 2;
    }
    milliseconds wait = _between(low, _ceiling);
    if (fault.retryAfter) {
        const milliseconds asked = std::clamp<milliseconds>(*fault.retryAfter, milliseconds(0), longestHonoured);
        // Never sooner than asked, and spread after it: every tablet was told the same.
        wait = std::max(wait, _between(asked, asked + std::min(asked, _ceilingCap)));
    }
    return wait;
}

milliseconds RetrySchedule::afterPass()
{
    if (_lockStep)
        return _period;
    return _between(_period * 3 / 4, _period);
}

milliseconds RetrySchedule::_between(milliseconds low, milliseconds high) const
{
    const double draw = std::clamp(_random(), 0.0, 1.0);
    return low + milliseconds(qint64(double((high - low).count()) * draw));
}
