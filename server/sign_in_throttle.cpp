/*
 * Slows down password guessing by counting failed and unfinished sign-ins, once per address and
 * once per e-mail. admit() returns 0 and counts the try as in flight in both tables, or returns
 * the seconds to wait and counts nothing. Each admitted try needs one settle() with the same
 * address and e-mail; without it the records stay in flight and are neither forgotten nor pruned.
 * The caller supplies the time, in milliseconds from one clock throughout.
 */
#include "sign_in_throttle.h"

#include <algorithm>

SignInThrottle::SignInThrottle(Rules perAddress, Rules perEmail, qint64 forgetAfterMs, qsizetype maxTracked)
    : _perAddress(perAddress), _perEmail(perEmail), _forgetAfterMs(forgetAfterMs), _maxTracked(maxTracked)
{
}

qint64 SignInThrottle::_waitMs(const Tallies &tallies, const QString &key, const Rules &rules, qint64 nowMs) const
{
    const auto found = tallies.constFind(key);
    if (found == tallies.constEnd())
        return 0;
    const Tally &tally = *found;
    // Failures long past are forgotten once nothing is in flight.
    const int failures = tally.inFlight == 0 && nowMs - tally.lastFailureMs >= _forgetAfterMs ? 0 : tally.failures;
    // Tries in flight count like failures, so a burst of parallel guesses cannot get more than the
    // free number through.
    if (failures + tally.inFlight < rules.freeFailures)
        return 0;
    qint64 wait = 0;
    if (failures >= rules.freeFailures) {
        // The wait doubles with each further failure. With 5 free failures, a first wait of 1000
        // ms and a longest of 60000, the 5th failure locks for 1 s, the 8th for 8 s, and the 11th
        // for 60 s instead of 64. The bound of 30 limits the shift.
        const int doublings = std::min(failures - rules.freeFailures, 30);
        const qint64 lock = std::min(rules.firstWaitMs << doublings, rules.longestWaitMs);
        wait = tally.lastFailureMs + lock - nowMs;
    }
    // Past the free tries, one attempt at a time.
    if (tally.inFlight > 0)
        wait = std::max<qint64>(wait, 1000);
    return std::max<qint64>(wait, 0);
}

qint64 SignInThrottle::admit(const QString &address, const QString &email, qint64 nowMs)
{
    const qint64 wait = std::max(_waitMs(_byAddress, address, _perAddress, nowMs), _waitMs(_byEmail, email, _perEmail, nowMs));
    // Rounded up, so that a refusal never reads as 0: 1 ms gives 1 second, 1001 ms give 2.
    if (wait > 0)
        return (wait + 999) / 1000;
    ++_tally(_byAddress, address, nowMs).inFlight;
    ++_tally(_byEmail, email, nowMs).inFlight;
    return 0;
}

void SignInThrottle::settle(const QString &address, const QString &email, bool succeeded, qint64 nowMs)
{
    // A success clears the e-mail's record, never the address's: one good account must not
    // buy an address fresh guesses at others.
    _settle(_byAddress, address, succeeded, false, nowMs);
    _settle(_byEmail, email, succeeded, true, nowMs);
}

void SignInThrottle::clear()
{
    _byAddress.clear();
    _byEmail.clear();
}

SignInThrottle::Tally &SignInThrottle::_tally(Tallies &tallies, const QString &key, qint64 nowMs)
{
    auto found = tallies.find(key);
    if (found != tallies.end()) {
        // Makes lasting what _waitMs() only assumes: without it, old failures would count again
        // once this try is in flight.
        if (found->inFlight == 0 && nowMs - found->lastFailureMs >= _forgetAfterMs)
            found->failures = 0;
        return *found;
    }
    if (tallies.size() >= _maxTracked)
        _prune(tallies, nowMs);
    return tallies[key];
}

void SignInThrottle::_settle(Tallies &tallies, const QString &key, bool succeeded, bool forgive, qint64 nowMs)
{
    auto found = tallies.find(key);
    // The record can be gone if clear() ran while the try was under way.
    if (found == tallies.end())
        return;
    found->inFlight = std::max(found->inFlight - 1, 0);
    if (succeeded) {
        if (forgive)
            found->failures = 0;
    } else {
        ++found->failures;
        found->lastFailureMs = nowMs;
    }
    // A record with nothing to remember is dropped, which keeps the tables small.
    if (found->failures == 0 && found->inFlight == 0)
        tallies.erase(found);
}

void SignInThrottle::_prune(Tallies &tallies, qint64 nowMs)
{
    for (auto it = tallies.begin(); it != tallies.end();) {
        if (it->inFlight == 0 && nowMs - it->lastFailureMs >= _forgetAfterMs)
            it = tallies.erase(it);
        else
            ++it;
    }
    // Still full: the oldest records go, a tenth at a time, so pruning stays rare.
    if (tallies.size() < _maxTracked)
        return;
    QList<qint64> times;
    for (const Tally &tally : std::as_const(tallies))
        if (tally.inFlight == 0)
            times.append(tally.lastFailureMs);
    if (times.isEmpty())
        return;
    // Index of the newest record to go. With _maxTracked at 1000 it is 99, so the hundred oldest
    // go; with only 20 idle records it is 19 and all of them go.
    const qsizetype cut = std::min<qsizetype>(times.size() - 1, std::max<qsizetype>(_maxTracked / 10, 1) - 1);
    std::nth_element(times.begin(), times.begin() + cut, times.end());
    const qint64 oldest = times[cut];
    for (auto it = tallies.begin(); it != tallies.end();) {
        // Records with the same time as the cut go too. Those in flight stay, so the table can
        // grow past _maxTracked.
        if (it->inFlight == 0 && it->lastFailureMs <= oldest)
            it = tallies.erase(it);
        else
            ++it;
    }
}
