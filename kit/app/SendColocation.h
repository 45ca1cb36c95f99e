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
// One per looper.
class SendColocation
{
public:
    SendColocation();
    SendColocation(const SendColocation&) = delete;
    SendColocation& operator=(const SendColocation&) = delete;
    ~SendColocation();

    // On the looper's thread, before its first message: its synchronous sends are noted here.
    void Attach();
    // On the looper's thread after each message it handled: both threads get back the
    // processors they were allowed before.
    void HandlerDone()
    {
        if (fSends != 0)
            _Reset();
    }

    // Called by a synchronous send on its own thread before the message is queued.
    static void BeforeSend(const std::shared_ptr<LooperPort>& target);

private:
    void _Note(const std::shared_ptr<LooperPort>& target);
    void _Join();
    void _Reset();

    std::shared_ptr<LooperPort> fTarget;
    pid_t fTargetThread;
    int fSends;
    bool fJoined;
    cpu_set_t fOwnAllowed;
    cpu_set_t fTargetAllowed;
};

} // namespace BPrivate

#endif // SEND_COLOCATION_H
