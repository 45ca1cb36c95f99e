#ifndef MESSENGER_H
#define MESSENGER_H

#include <cstddef>
#include <memory>

#include <SupportDefs.h>

class BHandler;
class BLooper;
class BMessage;

namespace BPrivate {
class LooperPort;
}

// Sends messages to a looper, also from other threads. A messenger outlives its target
// safely: sends to a looper that is gone fail with B_BAD_PORT_ID.
class BMessenger
{
public:
    BMessenger();
    BMessenger(const BHandler* handler, const BLooper* looper = nullptr,
               status_t* result = nullptr);
    BMessenger(const BMessenger& other);
    BMessenger& operator=(const BMessenger& other);
    ~BMessenger();

    // A messenger made with new takes its memory from a few blocks this thread keeps, so one
    // made and deleted per message costs no trip to the heap.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);

    bool IsValid() const;
    // Whether both aim at the same looper (or both at none).
    bool operator==(const BMessenger& other) const;
    bool operator!=(const BMessenger& other) const;

    // Asynchronous: queues a copy of the message and returns.
    status_t SendMessage(uint32 command, BHandler* replyTo = nullptr) const;
    status_t SendMessage(BMessage* message, BHandler* replyTo = nullptr,
                         bigtime_t timeout = B_INFINITE_TIMEOUT) const;
    // Synchronous: waits for delivery and then for the reply, which replaces the contents of
    // `reply` (which may be `message` itself). A handled message that was not answered gets an
    // empty B_NO_REPLY reply. Fails with B_BAD_PORT_ID when the target is gone or goes away
    // before it answers, and with B_TIMED_OUT when a time-out runs out.
    status_t SendMessage(BMessage* message, BMessage* reply,
                         bigtime_t deliveryTimeout = B_INFINITE_TIMEOUT,
                         bigtime_t replyTimeout = B_INFINITE_TIMEOUT) const;

private:
    friend class BMessageRunner;

    std::shared_ptr<BPrivate::LooperPort> fPort;
};

#endif // MESSENGER_H
