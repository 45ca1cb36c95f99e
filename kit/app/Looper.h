#ifndef LOOPER_H
#define LOOPER_H

#include <atomic>
#include <memory>
#include <thread>

#include <Handler.h>

class BMessage;

namespace BPrivate {
class LooperPort;
}

// A handler with a thread of its own that takes messages from a FIFO queue one at a time and
// dispatches each with the looper locked.
class BLooper : public BHandler
{
public:
    explicit BLooper(const char* name = nullptr);
    virtual ~BLooper();

    // Starts the looper's thread. Returns its id, or an error when it already runs.
    virtual thread_id Run();
    // Ends the looper and deletes it. From the looper's own thread it ends once the current
    // message has been handled; from another thread (which must hold the lock) it returns
    // once the looper's thread has ended.
    virtual void Quit();
    virtual bool QuitRequested();
    virtual void DispatchMessage(BMessage* message, BHandler* handler);
    void MessageReceived(BMessage* message) override;

    // Queues a message with the code and no fields.
    status_t PostMessage(uint32 command);
    // Queues a copy of the message; the message stays the caller's.
    status_t PostMessage(BMessage* message);

    // Recursive; usable from any thread.
    bool Lock();
    void Unlock();
    bool IsLocked() const;
    int32 CountLocks() const;

    // The message being handled, while a handler runs.
    BMessage* CurrentMessage() const;
    thread_id Thread() const;
    bool IsRunning() const;

protected:
    // Runs on the looper's thread when it starts, before the first message.
    virtual void _ThreadStarted();

private:
    friend class BMessenger;

    void _Loop();
    void _Dispatch(BMessage* message);

    std::shared_ptr<BPrivate::LooperPort> fPort;
    std::thread fThread;
    BMessage* fCurrentMessage;
    std::atomic<bool> fQuitting;
    bool fQuitFromOwnThread;
    std::atomic<thread_id> fThreadId;
};

#endif // LOOPER_H
