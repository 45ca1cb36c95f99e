/*
 * Opens a menu and brings the chosen item back to the caller in one of two ways. If the calling
 * thread has a menu answer, Go hands it the entries and takes the index it returns, without a Qt
 * menu. Otherwise Go builds a temporary QMenu on the display thread and, unless async, waits on a
 * shared answer for the index. That index counts separators too, so it fits ItemAt directly.
 */
#include "PopUpMenu.h"

#include <QAction>
#include <QMenu>
#include <QPoint>
#include <QString>

#include <memory>

#include "DisplayAnswer.h"
#include "DisplayThread.h"
#include "InterfacePrivate.h"
#include "MenuItem.h"

namespace {

// One per thread, so an answer set on one thread leaves menus opened on others alone and needs no
// lock.
thread_local BPrivate::MenuAnswer tMenuAnswer;

// What the menu offers, in its order.
std::vector<BPrivate::MenuEntry> Entries(const BMenu* menu)
{
    std::vector<BPrivate::MenuEntry> entries;
    for (int32 index = 0; index < menu->CountItems(); index++) {
        const BMenuItem* item = menu->ItemAt(index);
        BPrivate::MenuEntry entry;
        entry.separator = item->_IsSeparator();
        if (!entry.separator)
            entry.label = item->Label();
        entry.marked = item->IsMarked();
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace

void BPrivate::SetMenuAnswer(MenuAnswer answer)
{
    tMenuAnswer = std::move(answer);
}

BPopUpMenu::BPopUpMenu(const char* title, bool radioMode, bool labelFromMarked, menu_layout layout)
    : BMenu(title, layout), fRadioMode(radioMode), fLabelFromMarked(labelFromMarked)
{
}

BPopUpMenu::~BPopUpMenu() = default;

BMenuItem* BPopUpMenu::Go(BPoint screenWhere, bool deliversMessage, bool, bool async)
{
    if (tMenuAnswer) {
        const std::vector<BPrivate::MenuEntry> entries = Entries(this);
        const int32 index = tMenuAnswer(entries);
        // An index out of range or on a separator counts as no choice: with three entries and a
        // separator at 1, the answers -1, 1 and 3 all give nullptr. The range is tested before
        // entries is indexed.
        BMenuItem* item = index >= 0 && index < CountItems() && !entries[index].separator
                              ? ItemAt(index)
                              : nullptr;
        if (item != nullptr && deliversMessage)
            item->_Deliver();
        return async ? nullptr : item;
    }
    // Tested after the menu answer, which therefore works without a display too.
    if (BPrivate::IsHeadless() || CountItems() == 0)
        return nullptr;
    // The index of the item chosen, -1 for none.
    auto choice = std::make_shared<BPrivate::DisplayAnswer<int32>>(-1);
    // The shared pointer keeps the answer alive for the menu's handlers after an async Go has
    // returned. The items are captured as plain pointers, so they must live as long as the menu is
    // open.
    BPrivate::RunOnDisplay([this, screenWhere, choice, deliversMessage, async] {
        auto* menu = new QMenu(QString::fromUtf8(Name()));
        // This can be reached both from the hide and from the visibility test below; the menu is
        // deleted only by a call for which Finish() returns true.
        auto finish = [menu, choice] {
            if (choice->Finish())
                menu->deleteLater();
        };
        for (int32 index = 0; index < CountItems(); index++) {
            BMenuItem* item = ItemAt(index);
            if (item->_IsSeparator()) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromUtf8(item->Label()));
            action->setCheckable(item->IsMarked());
            action->setChecked(item->IsMarked());
            QObject::connect(action, &QAction::triggered, menu,
                             [menu, choice, index, item, deliversMessage, async] {
                                 // A choice that Set refuses is dropped without being delivered.
                                 if (!choice->Set(index))
                                     return;
                                 // A waiting caller delivers once it has the item; an async menu
                                 // here.
                                 if (deliversMessage && async)
                                     item->_Deliver();
                                 menu->hide();
                             });
        }
        // A chosen action is triggered after the menu has begun to hide, so the choice is read
        // once the hide has been handled.
        QObject::connect(menu, &QMenu::aboutToHide, menu, [menu, finish] {
            // The menu is the context of the queued call, so Qt drops the call if the menu is
            // deleted first.
            QMetaObject::invokeMethod(menu, finish, Qt::QueuedConnection);
        });
        menu->popup(QPoint(static_cast<int>(screenWhere.x), static_cast<int>(screenWhere.y)));
        // A menu that did not open sends no aboutToHide, so without this a waiting caller would
        // get no answer.
        if (!menu->isVisible())
            finish();
    });
    if (async)
        return nullptr;
    // Relies on ItemAt giving nullptr for -1, the index that means no choice.
    BMenuItem* item = ItemAt(choice->Wait());
    if (item != nullptr && deliversMessage)
        item->_Deliver();
    return item;
}

bool BPopUpMenu::IsRadioMode() const
{
    return fRadioMode;
}

bool BPopUpMenu::IsLabelFromMarked() const
{
    return fLabelFromMarked;
}
