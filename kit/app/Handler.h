#ifndef HANDLER_H
#define HANDLER_H

#include <string>

#include <SupportDefs.h>

class BLooper;
class BMessage;

// Receives messages on the thread of the looper it belongs to.
class BHandler
{
public:
    explicit BHandler(const char* name = nullptr);
    virtual ~BHandler();

    // Called with the looper locked; the message stays the looper's.
    virtual void MessageReceived(BMessage* message);

    BLooper* Looper() const;
    const char* Name() const;
    void SetName(const char* name);

    // Locks the looper this handler belongs to; false when it has none.
    bool LockLooper();
    void UnlockLooper();

    // Kit-internal: a view joins the looper of the window it is added to.
    void _SetLooper(BLooper* looper);

private:
    friend class BLooper;

    std::string fName;
    bool fHasName;
    BLooper* fLooper;
};

#endif // HANDLER_H
