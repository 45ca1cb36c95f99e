#ifndef MESSAGE_RUNNER_H
#define MESSAGE_RUNNER_H

#include <condition_variable>
#include <mutex>
#include <thread>

#include <Message.h>
#include <Messenger.h>
#include <SupportDefs.h>

// Sends a copy of a message to a target every interval, count times (a negative count: until
// the runner is deleted). The runner's own thread sends; it sleeps between sends.
class BMessageRunner
{
public:
    BMessageRunner(BMessenger target, const BMessage* message, bigtime_t interval,
                   int32 count = -1);
    // Stops the sends; returns once no send is under way.
    ~BMessageRunner();

    status_t InitCheck() const;
    // The next send comes one new interval from now.
    status_t SetInterval(bigtime_t interval);

private:
    void _Run();

    BMessenger fTarget;
    BMessage fMessage;
    std::mutex fLock;
    std::condition_variable fChanged;
    bigtime_t fInterval;
    int32 fCount;
    bool fRestart;
    bool fQuitting;
    status_t fStatus;
    std::thread fThread;
};

#endif // MESSAGE_RUNNER_H
