#ifndef ALERT_NOTICES_H
#define ALERT_NOTICES_H

#include <string>
#include <vector>

#include <SupportDefs.h>

// Gathers the entries that notifying rules matched into notices: at most one notice a rule per
// interval. The first entry of a burst is told at once; those that follow within the interval
// are told together when it has passed, in one notice that counts the whole burst and takes the
// place of the one before. A burst ends once an interval passes without an entry.
class AlertNotices
{
public:
    static constexpr bigtime_t kInterval = 10000000;
    // The items a notice names; the others are counted.
    static constexpr size_t kNamed = 3;

    struct Notice
    {
        size_t rule;
        // Entries in the burst so far, and the first distinct items they named.
        uint64 count;
        std::vector<std::string> items;
        // Every entry of the burst was a new device.
        bool newDevices;
    };

    explicit AlertNotices(bigtime_t interval = kInterval) : fInterval(interval) {}

    // An entry of rule `rule` at `now` (microseconds of any steady clock), told by `item`.
    void Add(size_t rule, const std::string& item, bool newDevice, bigtime_t now);
    // The notices due at `now`.
    std::vector<Notice> TakeDue(bigtime_t now);
    // When the next notice falls due; -1 when none waits.
    bigtime_t NextDue() const;
    // Forgets every burst (the rules changed).
    void Clear() { fRules.clear(); }

    // "3 new devices: a, b, c" or "40 entries from a, …".
    static std::string Text(const Notice& notice);

private:
    struct Burst
    {
        bigtime_t lastSent = 0;
        bool sent = false;
        bool waiting = false;
        uint64 count = 0;
        uint64 distinct = 0;
        std::vector<std::string> items;
        bool newDevices = true;
    };

    bigtime_t fInterval;
    std::vector<Burst> fRules;
};

#endif // ALERT_NOTICES_H
