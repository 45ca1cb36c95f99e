/*
 * Registers a repeating send as a timer on the target's port and keeps only the port and the
 * timer's id, through which it later restarts or removes it. An fTimer of -1 means there is no
 * timer, and the later calls then leave the port alone.
 */
#include "MessageRunner.h"

#include <Message.h>
#include <Messenger.h>

#include "LooperPort.h"

BMessageRunner::BMessageRunner(BMessenger target, const BMessage* message, bigtime_t interval,
                               int32 count)
    : fPort(target.fPort), fTimer(-1), fStatus(B_OK)
{
    if (message == nullptr || interval <= 0 || count == 0) {
        fStatus = B_BAD_VALUE;
        return;
    }
    // A target that is gone gets nothing, as a send to it would.
    if (fPort)
        fTimer = fPort->AddTimer(*message, interval, count);
}

BMessageRunner::~BMessageRunner()
{
    if (fPort && fTimer >= 0)
        fPort->RemoveTimer(fTimer);
}

status_t BMessageRunner::InitCheck() const
{
    return fStatus;
}

status_t BMessageRunner::SetInterval(bigtime_t interval)
{
    if (interval <= 0)
        return B_BAD_VALUE;
    if (fPort && fTimer >= 0)
        fPort->RestartTimer(fTimer, interval);
    return B_OK;
}
