/*
 * Keeps one burst for each rule index and turns it into notices. Add() only counts and marks the
 * burst as waiting; TakeDue() hands out what is due and starts the interval again, and NextDue()
 * tells the caller when to ask next. Times passed in must come from the same clock.
 */
#include "AlertNotices.h"

#include <algorithm>

void AlertNotices::Add(size_t rule, const std::string& item, bool newDevice, bigtime_t now)
{
    if (fRules.size() <= rule)
        fRules.resize(rule + 1);
    Burst& burst = fRules[rule];
    if (!burst.waiting && (!burst.sent || now - burst.lastSent >= fInterval)) {
        burst.count = 0;
        burst.distinct = 0;
        burst.items.clear();
        burst.newDevices = true;
    }
    burst.count++;
    burst.newDevices = burst.newDevices && newDevice;
    if (std::find(burst.items.begin(), burst.items.end(), item) == burst.items.end()) {
        burst.distinct++;
        // One item beyond the named ones is kept. Items past that are not remembered and count
        // again when repeated, so the distinct count only serves to tell whether there are more
        // than kNamed.
        if (burst.items.size() < kNamed + 1)
            burst.items.push_back(item);
    }
    burst.waiting = true;
}

// With a 10 s interval, an entry at 0 s is due at once; entries at 2 s and 5 s wait and come out
// at 10 s as a count of 3. If nothing else waits, an entry at 20 s starts again at 1.
std::vector<AlertNotices::Notice> AlertNotices::TakeDue(bigtime_t now)
{
    std::vector<Notice> due;
    for (size_t rule = 0; rule < fRules.size(); rule++) {
        Burst& burst = fRules[rule];
        if (!burst.waiting || (burst.sent && now - burst.lastSent < fInterval))
            continue;
        Notice notice{rule, burst.count, burst.items, burst.newDevices};
        if (notice.items.size() > kNamed)
            notice.items.resize(kNamed);
        // More distinct items than named: the text ends with an ellipsis.
        if (burst.distinct > kNamed)
            notice.items.push_back("\xe2\x80\xa6");
        due.push_back(std::move(notice));
        burst.sent = true;
        burst.lastSent = now;
        burst.waiting = false;
    }
    return due;
}

bigtime_t AlertNotices::NextDue() const
{
    bigtime_t next = -1;
    for (const Burst& burst : fRules) {
        if (!burst.waiting)
            continue;
        // A burst never told before is due at once, shown as time 0.
        const bigtime_t at = burst.sent ? burst.lastSent + fInterval : 0;
        next = next < 0 ? at : std::min(next, at);
    }
    return next;
}

std::string AlertNotices::Text(const Notice& notice)
{
    std::string named;
    for (const std::string& item : notice.items)
        named += (named.empty() ? "" : ", ") + item;
    const std::string count = std::to_string(notice.count);
    if (notice.newDevices)
        return count + (notice.count == 1 ? " new device: " : " new devices: ") + named;
    return count + (notice.count == 1 ? " entry from " : " entries from ") + named;
}
