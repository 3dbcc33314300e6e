#pragma once

#include <chrono>
#include <functional>
#include <optional>

// When the drain tries again after a pass that left writes waiting.
//
// A whole fleet of tablets meets a server's outage at the same moment, so no two of them
// may wait the same: every wait is drawn at random from a band. After a broken exchange
// (a dropped connection, a reset answer: as likely this tablet's network as the server)
// the bands start short and double; after the server's side said it is not answering
// (502, 503, 504), which every tablet hears at once, the first try is spread over the
// whole band at once. No wait is longer than the ceiling, well inside the period, so a
// tablet finds the server back soon after it is; a Retry-After is never cut short.
class RetrySchedule
{
public:
    // Uniform in [0, 1).
    using Random = std::function<double()>;

    struct Fault
    {
        // The server's side answered that it is not answering (a 502, 503 or 504).
        bool serverSaidSo = false;
        std::optional<std::chrono::seconds> retryAfter;
    };

    // The period is the longest that writes ever wait without a fault (20 s in use); the
    // bands are fractions of it.
    explicit RetrySchedule(std::chrono::milliseconds period, Random random = {});
    // Every wait the period itself, the same for every tablet: how the drain used to
    // wait, kept as the baseline that benchmarks compare against.
    [[nodiscard]] static RetrySchedule lockStep(std::chrono::milliseconds period);

    // The wait after a pass that met this fault; each fault in a row waits longer, up to
    // the ceiling.
    [[nodiscard]] std::chrono::milliseconds afterFault(const Fault &fault);
    // The wait after a pass that left writes for no fault of the server's (signed out,
    // writes made pending during it).
    [[nodiscard]] std::chrono::milliseconds afterPass();
    // The server answered, or the device's connections changed: the next fault starts
    // the bands afresh.
    void reset() { _faults = 0; }

    [[nodiscard]] std::chrono::milliseconds ceiling() const { return _ceilingCap; }
    [[nodiscard]] int faults() const { return _faults; }

    // Waits the server asks for beyond this are taken as this: a misconfigured proxy must
    // not hold a tablet's writes for a day.
    static constexpr std::chrono::seconds longestHonoured{600};

private:
    [[nodiscard]] std::chrono::milliseconds _between(std::chrono::milliseconds low, std::chrono::milliseconds high) const;

    std::chrono::milliseconds _period{};
    std::chrono::milliseconds _first{};
    std::chrono::milliseconds _ceilingCap{};
    std::chrono::milliseconds _ceiling{};
    int _faults = 0;
    bool _lockStep = false;
    Random _random;
};
