#ifndef MESSAGE_RUNNER_H
#define MESSAGE_RUNNER_H

#include <memory>

#include <SupportDefs.h>

class BMessage;
class BMessenger;

namespace BPrivate {
class LooperPort;
}

// Sends a copy of a message to a target every interval, count times (a negative count: until
// the runner is deleted). The sends are a deadline in the target looper's own wait, which
// queues each copy when it comes due: no thread wakes for them but the target's.
class BMessageRunner
{
public:
    BMessageRunner(BMessenger target, const BMessage* message, bigtime_t interval,
                   int32 count = -1);
    BMessageRunner(const BMessageRunner&) = delete;
    BMessageRunner& operator=(const BMessageRunner&) = delete;
    // Stops the sends; none comes after it returns.
    ~BMessageRunner();

    status_t InitCheck() const;
    // The next send comes one new interval from now.
    status_t SetInterval(bigtime_t interval);

private:
    std::shared_ptr<BPrivate::LooperPort> fPort;
    int64 fTimer;
    status_t fStatus;
};

#endif // MESSAGE_RUNNER_H
