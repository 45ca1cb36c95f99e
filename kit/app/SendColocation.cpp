#include "SendColocation.h"

#include "LooperPort.h"

namespace BPrivate {

namespace {

thread_local SendColocation* tCurrent = nullptr;

} // namespace

SendColocation::SendColocation()
    : fOuter(tCurrent), fTargetThread(0), fSends(0), fJoined(false), fGaveUp(false)
{
    tCurrent = this;
}

SendColocation::~SendColocation()
{
    tCurrent = fOuter;
    if (!fJoined)
        return;
    sched_setaffinity(0, sizeof(fOwnAllowed), &fOwnAllowed);
    // Only while the looper still runs on that thread: a thread id that has ended may be
    // another's by now.
    if (fTarget->KernelThread() == fTargetThread)
        sched_setaffinity(fTargetThread, sizeof(fTargetAllowed), &fTargetAllowed);
}

void SendColocation::BeforeSend(const std::shared_ptr<LooperPort>& target)
{
    SendColocation* current = tCurrent;
    if (current == nullptr || current->fGaveUp)
        return;
    if (current->fTarget != target) {
        // One partner per handler: a send to a second looper leaves things as they are.
        if (current->fTarget != nullptr)
            return;
        current->fTarget = target;
    }
    if (current->fJoined || ++current->fSends < 2)
        return;
    current->_Join(target);
}

void SendColocation::_Join(const std::shared_ptr<LooperPort>& target)
{
    fGaveUp = true;
    fTargetThread = target->KernelThread();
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
    fGaveUp = false;
    fJoined = true;
}

} // namespace BPrivate
