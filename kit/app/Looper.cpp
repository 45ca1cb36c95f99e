#include "Looper.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <AppDefs.h>
#include <Message.h>

#include "LooperPort.h"

BLooper::BLooper(const char* name)
    : BHandler(name), fPort(std::make_shared<BPrivate::LooperPort>()), fCurrentMessage(nullptr),
      fQuitting(false), fQuitFromOwnThread(false), fThreadId(-1)
{
    _SetLooper(this);
}

BLooper::~BLooper()
{
    fPort->Close();
    if (fThread.joinable()) {
        if (fThread.get_id() == std::this_thread::get_id()) {
            fThread.detach();
        } else {
            fPort->WakeForQuit();
            fPort->UnlockAll();
            fThread.join();
        }
    }
}

thread_id BLooper::Run()
{
    if (fThread.joinable() || fPort->IsClosed())
        return B_ERROR;
    std::atomic<thread_id> started{-1};
    fThread = std::thread([this, &started] {
        // Named after the looper, so that tools that list threads tell them apart.
        if (Name() != nullptr)
            pthread_setname_np(pthread_self(), std::string(Name()).substr(0, 15).c_str());
        const thread_id self = static_cast<thread_id>(syscall(SYS_gettid));
        fThreadId = self;
        started.store(self);
        started.notify_one();
        _Loop();
    });
    started.wait(-1);
    return started.load();
}

void BLooper::Quit()
{
    const bool ownThread = fThread.joinable() && fThread.get_id() == std::this_thread::get_id();
    if (ownThread) {
        // The loop ends once the current message has been handled, then deletes the looper.
        fQuitFromOwnThread = true;
        fQuitting = true;
        return;
    }
    if (!fPort->IsLockedByCurrentThread())
        Lock();
    fQuitting = true;
    fPort->WakeForQuit();
    fPort->UnlockAll();
    if (fThread.joinable())
        fThread.join();
    delete this;
}

bool BLooper::QuitRequested()
{
    return true;
}

void BLooper::DispatchMessage(BMessage* message, BHandler* handler)
{
    if (handler == nullptr)
        handler = this;
    if (message->what == B_QUIT_REQUESTED && handler == this) {
        if (QuitRequested())
            Quit();
        return;
    }
    handler->MessageReceived(message);
}

void BLooper::MessageReceived(BMessage* message)
{
    BHandler::MessageReceived(message);
}

status_t BLooper::PostMessage(uint32 command)
{
    BMessage message(command);
    return PostMessage(&message);
}

status_t BLooper::PostMessage(BMessage* message)
{
    if (message == nullptr)
        return B_BAD_VALUE;
    return fPort->Push(*message);
}

bool BLooper::Lock()
{
    return fPort->Lock();
}

void BLooper::Unlock()
{
    fPort->Unlock();
}

bool BLooper::IsLocked() const
{
    return fPort->IsLockedByCurrentThread();
}

int32 BLooper::CountLocks() const
{
    return fPort->CountLocks();
}

BMessage* BLooper::CurrentMessage() const
{
    return fCurrentMessage;
}

thread_id BLooper::Thread() const
{
    return fThreadId;
}

bool BLooper::IsRunning() const
{
    return fThread.joinable() && !fQuitting;
}

void BLooper::_ThreadStarted() {}

void BLooper::_Loop()
{
    _ThreadStarted();
    for (;;) {
        BMessage* message = fPort->Pop();
        if (message == nullptr)
            break;
        Lock();
        // A Quit from another thread may have come while this thread waited for the lock.
        if (fQuitting) {
            Unlock();
            fPort->Recycle(message);
            break;
        }
        _Dispatch(message);
        const bool quitting = fQuitting;
        Unlock();
        fPort->Recycle(message);
        if (quitting)
            break;
    }
    fPort->Close();
    if (fQuitFromOwnThread) {
        fThread.detach();
        delete this;
    }
}

void BLooper::_Dispatch(BMessage* message)
{
    message->fDelivered = true;
    BMessage* previous = fCurrentMessage;
    fCurrentMessage = message;
    DispatchMessage(message, this);
    fCurrentMessage = previous;
    // Nobody answered: the waiting sender gets an empty reply rather than waiting forever.
    if (message->IsSourceWaiting())
        message->SendReply(B_NO_REPLY);
}
