#ifndef CLIPBOARD_H
#define CLIPBOARD_H

#include <mutex>

#include <Message.h>
#include <SupportDefs.h>

// The desktop's clipboard. Lock it, then Clear and fill Data() and Commit to put text there, or
// read Data() for what the desktop holds: text as the string field "text/plain". The on-screen
// kit carries it to the desktop.
class BClipboard
{
public:
    explicit BClipboard(const char* name);
    ~BClipboard();

    // Takes the desktop's content into Data().
    bool Lock();
    void Unlock();
    // Empties Data(); the desktop keeps its content until Commit.
    status_t Clear();
    // Hands Data() to the desktop.
    status_t Commit();
    // Owned by the clipboard; use it while locked.
    BMessage* Data() const;

private:
    std::recursive_mutex fLock;
    BMessage* fData;
};

extern BClipboard* be_clipboard;

#endif // CLIPBOARD_H
