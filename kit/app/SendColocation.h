#ifndef SEND_COLOCATION_H
#define SEND_COLOCATION_H

#include <sched.h>
#include <sys/types.h>

#include <memory>

namespace BPrivate {

class LooperPort;

// While a looper handles one message, a run of synchronous sends to the same other looper keeps
// both threads on the processor the sender is on: each exchange then hands over on one
// processor instead of waking an idle one for the answer and another for the next message, which
// costs more than the work exchanged. The first send of a handler changes nothing; from the
// second on both threads stay together, and both may move freely again once the handler returns.
class SendColocation
{
public:
    // Opened by a looper around each message it handles, on the looper's thread.
    SendColocation();
    SendColocation(const SendColocation&) = delete;
    SendColocation& operator=(const SendColocation&) = delete;
    // Gives both threads back the processors they were allowed before.
    ~SendColocation();

    // Called by a synchronous send on its own thread before the message is queued.
    static void BeforeSend(const std::shared_ptr<LooperPort>& target);

private:
    void _Join(const std::shared_ptr<LooperPort>& target);

    SendColocation* fOuter;
    std::shared_ptr<LooperPort> fTarget;
    pid_t fTargetThread;
    int fSends;
    bool fJoined;
    bool fGaveUp;
    cpu_set_t fOwnAllowed;
    cpu_set_t fTargetAllowed;
};

} // namespace BPrivate

#endif // SEND_COLOCATION_H
