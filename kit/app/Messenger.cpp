#include "Messenger.h"

#include <chrono>

#include <Looper.h>
#include <Message.h>

#include "FastExchange.h"
#include "LooperPort.h"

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

void* BMessenger::operator new(size_t size)
{
    return BPrivate::KeptBlocks<sizeof(BMessenger)>::Take(size);
}

void BMessenger::operator delete(void* block, size_t size)
{
    BPrivate::KeptBlocks<sizeof(BMessenger)>::Give(block, size);
}

bool BMessenger::IsValid() const
{
    return fPort && !fPort->IsClosed();
}

bool BMessenger::operator==(const BMessenger& other) const
{
    return fPort == other.fPort;
}

bool BMessenger::operator!=(const BMessenger& other) const
{
    return !(*this == other);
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
    return fPort->Push(*message);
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

    // A slot for this exchange alone: an answer that comes after a time-out finds it, and no
    // later exchange. The sender holds it too, as the answer lets go of the message's share.
    const auto shared = std::make_shared<BPrivate::ReplySlot>();
    BPrivate::ReplySlot& slot = *shared;
    slot.Reset();
    BPrivate::SendColocation::BeforeSend(fPort);
    status_t result = fPort->Push(*message, shared);
    if (result != B_OK)
        return result;

    // Sleeps from the first moment: the receiver's answer wakes it.
    const auto deadline =
        replyTimeout == B_INFINITE_TIMEOUT
            ? std::chrono::steady_clock::time_point::max()
            : std::chrono::steady_clock::now() + std::chrono::microseconds(replyTimeout);
    if (!slot.Wait(deadline))
        return B_TIMED_OUT;
    if (slot.Failed())
        return B_BAD_PORT_ID;
    *reply = slot.Reply();
    return B_OK;
}
