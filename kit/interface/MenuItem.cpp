/*
 * Holds a label, a message and a target, and keeps a Qt action in step with them while the item is
 * realized. _Realize creates the action and ties its trigger to _Deliver, which sends a copy of
 * the message to the target. The mark is atomic and the target sits behind a mutex, because other
 * threads may change them while the display thread delivers a choice.
 */
#include "MenuItem.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QSignalBlocker>
#include <QString>

#include <Handler.h>
#include <Looper.h>
#include <Message.h>

#include "DisplayThread.h"
#include "ThreadRules.h"

BMenuItem::BMenuItem(const char* label, BMessage* message, char shortcut, uint32 modifiers)
    : fLabel(label != nullptr ? label : ""), fMessage(message), fShortcut(shortcut),
      fModifiers(modifiers), fSeparator(false), fMarked(false), fMenu(nullptr), fRealized(false),
      fAction(nullptr)
{
}

BMenuItem::BMenuItem(SeparatorTag)
    : fShortcut(0), fModifiers(0), fSeparator(true), fMarked(false), fMenu(nullptr),
      fRealized(false), fAction(nullptr)
{
}

BMenuItem::~BMenuItem()
{
    // Deleting the action on the display thread also waits out a choice being delivered there.
    if (fRealized) {
        BPrivate::RunOnDisplay([this] {
            // The action has to go before _Unrealize, which clears the pointer; after that the
            // delete would do nothing and the action would stay behind.
            delete fAction;
            _Unrealize();
        });
    }
}

const char* BMenuItem::Label() const
{
    // A separator answers null, not an empty string, so callers test for one before they use the
    // label.
    return fSeparator ? nullptr : fLabel.c_str();
}

BMessage* BMenuItem::Message() const
{
    return fMessage.get();
}

uint32 BMenuItem::Command() const
{
    return fMessage ? fMessage->what : 0;
}

char BMenuItem::Shortcut(uint32* modifiers) const
{
    if (modifiers != nullptr)
        *modifiers = fModifiers;
    return fShortcut;
}

status_t BMenuItem::SetTarget(const BHandler* handler, const BLooper* looper)
{
    status_t result = B_OK;
    // The constructor writes its verdict into result; on an error the earlier target stays in
    // place.
    BMessenger messenger(handler, looper, &result);
    if (result != B_OK)
        return result;
    return SetTarget(messenger);
}

status_t BMenuItem::SetTarget(BMessenger messenger)
{
    std::lock_guard<std::mutex> lock(fTargetMutex);
    fTarget = messenger;
    return B_OK;
}

BMessenger BMenuItem::Messenger() const
{
    std::lock_guard<std::mutex> lock(fTargetMutex);
    return fTarget;
}

void BMenuItem::SetMarked(bool marked)
{
    fMarked = marked;
    if (!fRealized)
        return;
    BPrivate::RunOnDisplay([this, marked] {
        if (fAction == nullptr)
            return;
        // Only a marked item is checkable, so an unmarked one shows no empty box either.
        QSignalBlocker blocker(fAction);
        fAction->setCheckable(marked);
        fAction->setChecked(marked);
    });
}

bool BMenuItem::IsMarked() const
{
    return fMarked;
}

BMenu* BMenuItem::Menu() const
{
    return fMenu;
}

bool BMenuItem::_IsSeparator() const
{
    return fSeparator;
}

void BMenuItem::_Realize(QMenu* menu)
{
    if (!BPrivate::CheckDisplayThread("BMenuItem::_Realize"))
        return;
    if (fSeparator) {
        // A separator gets an action too, which the destructor removes like any other, but no
        // trigger is connected to it.
        fAction = menu->addSeparator();
        fRealized = true;
        return;
    }
    fAction = menu->addAction(QString::fromUtf8(fLabel.c_str()));
    const bool marked = fMarked;
    fAction->setCheckable(marked);
    fAction->setChecked(marked);
    if (fShortcut != 0) {
        // A shortcut of 'q' gives Ctrl+Q; 0 means the item has none.
        fAction->setShortcut(
            QKeySequence(QStringLiteral("Ctrl+") + QChar::fromLatin1(fShortcut).toUpper()));
    }
    // The action is also the context of the connection, so the lambda and the item it captured are
    // dropped when the action is deleted.
    QObject::connect(fAction, &QAction::triggered, fAction, [this] {
        // Qt has just toggled a checkable action; the mark is the program's to change.
        const bool marked = fMarked;
        QSignalBlocker blocker(fAction);
        fAction->setCheckable(marked);
        // A click on a marked item arrives here with the check just removed, and this puts it
        // back.
        fAction->setChecked(marked);
        _Deliver();
    });
    fRealized = true;
}

void BMenuItem::_Unrealize()
{
    if (!BPrivate::CheckDisplayThread("BMenuItem::_Unrealize"))
        return;
    fAction = nullptr;
    fRealized = false;
}

QAction* BMenuItem::_Action() const
{
    return fAction;
}

status_t BMenuItem::_Deliver() const
{
    if (!fMessage)
        return B_BAD_VALUE;
    BMessage copy(*fMessage);
    // Messenger() copies the target and lets go of the lock before the send, so a slow send does
    // not hold up SetTarget.
    return Messenger().SendMessage(&copy);
}
