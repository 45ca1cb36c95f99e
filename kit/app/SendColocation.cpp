#include "SendColocation.h"

#include "LooperPort.h"

namespace BPrivate {

namespace {

// The colocation of the looper whose thread this is; none on other threads.
thread_local SendColocation* tLooperColocation = nullptr;

} // namespace

SendColocation::SendColocation() : fTargetThread(0), fSends(0), fJoined(false) {}

SendColocation::~SendColocation()
{
    if (tLooperColocation == this)
        tLooperColocation = nullptr;
}

void SendColocation::Attach()
{
    tLooperColocation = this;
}

void SendColocation::BeforeSend(const std::shared_ptr<LooperPort>& target)
{
    if (tLooperColocation != nullptr)
        tLooperColocation->_Note(target);
}

void SendColocation::_Note(const std::shared_ptr<LooperPort>& target)
{
    // One partner per handler: a send to a second looper leaves things as they are.
    if (fTarget == nullptr)
        fTarget = target;
    else if (fTarget != target)
        return;
    if (++fSends == 2)
        _Join();
}

void SendColocation::_Join()
{
    fTargetThread = fTarget->KernelThread();
    const int processor = sched_getcpu();
    if (fTargetThread <= 0 || processor < 0)
        return;
    if (sched_getaffinity(0, sizeof(fOwnAllowed), &fOwnAllowed) != 0 ||
        sched_getaffinity(fTargetThread, sizeof(fTargetAllowed), &fTargetAllowed) != 0)
        return;
    // Only where both may run already: a thread kept off a processor stays off it.
    if (!CPU_ISSET(processor, &fOwnAllowed) || !CPU_ISSET(processor, &fTargetAllowed))
        return;
    cpu_set_t together;
    CPU_ZERO(&together);
    CPU_SET(processor, &together);
    if (sched_setaffinity(fTargetThread, sizeof(together), &together) != 0)
        return;
    if (sched_setaffinity(0, sizeof(together), &together) != 0) {
        sched_setaffinity(fTargetThread, sizeof(fTargetAllowed), &fTargetAllowed);
        return;
    }
    fJoined = true;
}

void SendColocation::_Reset()
{
    if (fJoined) {
        sched_setaffinity(0, sizeof(fOwnAllowed), &fOwnAllowed);
        // Only while the looper still runs on that thread: a thread id that has ended may be
        // another's by now.
        if (fTarget->KernelThread() == fTargetThread)
            sched_setaffinity(fTargetThread, sizeof(fTargetAllowed), &fTargetAllowed);
        fJoined = false;
    }
    fTarget.reset();
    fTargetThread = 0;
    fSends = 0;
}

} // namespace BPrivate
