#ifndef MENU_ITEM_H
#define MENU_ITEM_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <Messenger.h>
#include <SupportDefs.h>

class BHandler;
class BLooper;
class BMenu;
class BMessage;
class QAction;
class QMenu;

// One entry of a menu: a label and the message that choosing it posts to its target.
class BMenuItem
{
public:
    // The item owns the message.
    BMenuItem(const char* label, BMessage* message, char shortcut = 0, uint32 modifiers = 0);
    virtual ~BMenuItem();

    const char* Label() const;
    BMessage* Message() const;
    uint32 Command() const;
    char Shortcut(uint32* modifiers = nullptr) const;

    status_t SetTarget(const BHandler* handler, const BLooper* looper = nullptr);
    status_t SetTarget(BMessenger messenger);
    BMessenger Messenger() const;

    // Shows or removes the check mark. Choosing the item never changes it.
    void SetMarked(bool marked);
    bool IsMarked() const;
    BMenu* Menu() const;

    // Kit-internal, display thread only.
    bool _IsSeparator() const;
    // Adds the item's Qt action to a menu; choosing it posts the item's message.
    void _Realize(QMenu* menu);
    // Forgets the Qt action, which the menu that holds it is about to delete.
    void _Unrealize();
    QAction* _Action() const;
    // Posts a copy of the message to the target; any thread.
    status_t _Deliver() const;

protected:
    // A separator: no label, no message.
    struct SeparatorTag
    {
    };
    explicit BMenuItem(SeparatorTag);

private:
    friend class BMenu;

    std::string fLabel;
    std::unique_ptr<BMessage> fMessage;
    char fShortcut;
    uint32 fModifiers;
    bool fSeparator;
    std::atomic<bool> fMarked;
    mutable std::mutex fTargetMutex;
    BMessenger fTarget;
    BMenu* fMenu;
    std::atomic<bool> fRealized;
    QAction* fAction;
};

#endif // MENU_ITEM_H
