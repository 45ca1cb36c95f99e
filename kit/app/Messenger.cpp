#include "Messenger.h"

#include "LooperPort.h"

#include <Looper.h>
#include <Message.h>

#include <algorithm>
#include <chrono>

BMessenger::BMessenger() = default;

BMessenger::BMessenger(const BHandler* handler, const BLooper* looper, status_t* result)
{
    if (looper == nullptr && handler != nullptr) {
        looper = dynamic_cast<const BLooper*>(handler);
        if (looper == nullptr)
            looper = handler->Looper();
    }
    if (looper != nullptr)
        fPort = looper->fPort;
    if (result != nullptr)
        *result = fPort ? B_OK : B_BAD_VALUE;
}

BMessenger::BMessenger(const BMessenger& other) = default;

BMessenger& BMessenger::operator=(const BMessenger& other) = default;

BMessenger::~BMessenger() = default;

bool BMessenger::IsValid() const
{
    return fPort && !fPort->IsClosed();
}

status_t BMessenger::SendMessage(uint32 command, BHandler* replyTo) const
{
    BMessage message(command);
    return SendMessage(&message, replyTo);
}

status_t BMessenger::SendMessage(BMessage* message, BHandler*, bigtime_t) const
{
    if (message == nullptr)
        return B_BAD_VALUE;
    if (!fPort)
        return B_BAD_PORT_ID;
    // The queue has no limit, so delivery never waits and the time-out cannot run out.
    return fPort->Push(std::make_unique<BMessage>(*message));
}

status_t BMessenger::SendMessage(BMessage* message, BMessage* reply, bigtime_t deliveryTimeout,
                                 bigtime_t replyTimeout) const
{
    (void)deliveryTimeout;
    if (message == nullptr || reply == nullptr)
        return B_BAD_VALUE;
    if (!fPort)
        return B_BAD_PORT_ID;
    // Waiting on one's own looper would wait forever.
    if (fPort->IsLockedByCurrentThread())
        return B_BAD_VALUE;

    auto slot = std::make_shared<BPrivate::ReplySlot>();
    auto copy = std::make_unique<BMessage>(*message);
    copy->fReplySlot = slot;
    status_t result = fPort->Push(std::move(copy));
    if (result != B_OK)
        return result;

    auto answered = [&slot] { return slot->done.load(std::memory_order_acquire); };
    if (replyTimeout == B_INFINITE_TIMEOUT)
        BPrivate::WaitAwake(answered);
    else
        BPrivate::WaitAwake(
            answered, std::min(BPrivate::kAwakeWait,
                               std::chrono::microseconds(std::max<bigtime_t>(0, replyTimeout))));
    std::unique_lock<std::mutex> guard(slot->mutex);
    if (replyTimeout == B_INFINITE_TIMEOUT) {
        slot->changed.wait(guard, answered);
    } else if (!slot->changed.wait_for(guard, std::chrono::microseconds(replyTimeout), answered)) {
        return B_TIMED_OUT;
    }
    if (slot->failed)
        return B_BAD_PORT_ID;
    *reply = slot->reply;
    return B_OK;
}
