#pragma once

#include <QHash>
#include <QString>

// Slows down guessing: after a few failed sign-ins from one address, or for one e-mail
// address, each further attempt has to wait, twice as long after every new failure. Attempts
// still being checked count as failures until they are settled, so a burst sent all at once
// gets no more tries than the same attempts sent one by one. Times are milliseconds on any
// monotonic clock the caller keeps.
class SignInThrottle {
public:
    struct Rules {
        int freeFailures; // failures allowed before any wait
        qint64 firstWaitMs; // the wait after the first failure beyond the free ones
        qint64 longestWaitMs;
    };

    SignInThrottle(Rules perAddress, Rules perEmail, qint64 forgetAfterMs, qsizetype maxTracked);

    // 0 when the attempt may be checked now; it then counts until settle(). Otherwise the
    // seconds (rounded up) until the next attempt will be heard, and nothing is counted.
    [[nodiscard]] qint64 admit(const QString &address, const QString &email, qint64 nowMs);
    void settle(const QString &address, const QString &email, bool succeeded, qint64 nowMs);
    void clear();

    [[nodiscard]] qsizetype tracked() const { return _byAddress.size() + _byEmail.size(); }

private:
    struct Tally {
        int failures = 0;
        int inFlight = 0;
        qint64 lastFailureMs = 0;
    };
    using Tallies = QHash<QString, Tally>;

    [[nodiscard]] qint64 _waitMs(const Tallies &tallies, const QString &key, const Rules &rules, qint64 nowMs) const;
    Tally &_tally(Tallies &tallies, const QString &key, qint64 nowMs);
    void _settle(Tallies &tallies, const QString &key, bool succeeded, bool forgive, qint64 nowMs);
    void _prune(Tallies &tallies, qint64 nowMs);

    Rules _perAddress;
    Rules _perEmail;
    qint64 _forgetAfterMs;
    qsizetype _maxTracked;
    Tallies _byAddress;
    Tallies _byEmail;
};
