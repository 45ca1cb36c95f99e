/*
 * Keeps a list of owned items that works without any Qt object, and mirrors it into a QMenu once
 * _Realize has run. From then on, additions and the teardown of Qt objects go through
 * RunOnDisplay, which blocks the caller until the display thread is done.
 */
#include "Menu.h"

#include <QMenu>
#include <QString>

#include "DisplayThread.h"
#include "MenuItem.h"
#include "ThreadRules.h"

BMenu::BMenu(const char* name, menu_layout layout)
    : fName(name != nullptr ? name : ""), fLayout(layout), fRealized(false), fNativeMenu(nullptr)
{
}

BMenu::~BMenu()
{
    if (fRealized) {
        BPrivate::RunOnDisplay([this] {
            // _Unrealize clears fNativeMenu, so the pointer is saved first for the delete.
            QMenu* menu = fNativeMenu;
            _Unrealize();
            delete menu;
        });
    }
    for (BMenuItem* item : fItems)
        delete item;
}

bool BMenu::AddItem(BMenuItem* item)
{
    if (item == nullptr)
        return false;
    item->fMenu = this;
    fItems.push_back(item);
    if (fRealized) {
        BPrivate::RunOnDisplay([this, item] {
            // Checked again here because the display thread may have unrealized the menu since
            // fRealized was read.
            if (fNativeMenu != nullptr)
                item->_Realize(fNativeMenu);
        });
    }
    return true;
}

bool BMenu::AddSeparatorItem()
{
    return AddItem(new BMenuItem(BMenuItem::SeparatorTag{}));
}

bool BMenu::RemoveItems(int32 index, int32 count, bool deleteItems)
{
    // With 5 items, index 3 and count 2 pass, while count 3 fails as 6 > 5.
    if (index < 0 || count < 0 || index + count > CountItems())
        return false;
    std::vector<BMenuItem*> removed(fItems.begin() + index, fItems.begin() + index + count);
    fItems.erase(fItems.begin() + index, fItems.begin() + index + count);
    for (BMenuItem* item : removed) {
        item->fMenu = nullptr;
        if (deleteItems) {
            delete item;
            continue;
        }
        // A kept item now belongs to the caller, but its action would still show in the Qt menu,
        // so that is deleted.
        BPrivate::RunOnDisplay([item] {
            delete item->_Action();
            item->_Unrealize();
        });
    }
    return true;
}

int32 BMenu::CountItems() const
{
    return static_cast<int32>(fItems.size());
}

BMenuItem* BMenu::ItemAt(int32 index) const
{
    if (index < 0 || index >= CountItems())
        return nullptr;
    return fItems[index];
}

const char* BMenu::Name() const
{
    return fName.c_str();
}

menu_layout BMenu::Layout() const
{
    return fLayout;
}

QMenu* BMenu::_Realize(QWidget* parent)
{
    if (!BPrivate::CheckDisplayThread("BMenu::_Realize"))
        return nullptr;
    fNativeMenu = new QMenu(QString::fromUtf8(fName.c_str()), parent);
    for (BMenuItem* item : fItems)
        item->_Realize(fNativeMenu);
    fRealized = true;
    return fNativeMenu;
}

// Only forgets the QMenu: deleting it is left to the caller or the parent widget.
void BMenu::_Unrealize()
{
    if (!BPrivate::CheckDisplayThread("BMenu::_Unrealize"))
        return;
    for (BMenuItem* item : fItems)
        item->_Unrealize();
    fNativeMenu = nullptr;
    fRealized = false;
}

QMenu* BMenu::_NativeMenu() const
{
    return fNativeMenu;
}
