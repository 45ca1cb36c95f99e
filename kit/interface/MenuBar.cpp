/*
 * Keeps an ordered list of owned menus and mirrors it into a Qt menu bar while one is attached.
 * Menus added earlier wait in the list until _Realize turns them into Qt menus; one added later is
 * realized by AddItem itself, on the display thread. _Unrealize drops the Qt pointers and leaves
 * the list as it is.
 */
#include "MenuBar.h"

#include <QMenuBar>

#include "DisplayThread.h"
#include "Menu.h"
#include "ThreadRules.h"

BMenuBar::BMenuBar(BRect frame, const char* name, uint32 resizingMode, menu_layout layout,
                   bool resizeToFit)
    : BView(frame, name, resizingMode, 0), fLayout(layout), fResizeToFit(resizeToFit),
      fRealized(false), fNativeBar(nullptr)
{
}

BMenuBar::~BMenuBar()
{
    for (BMenu* menu : fMenus)
        delete menu;
}

bool BMenuBar::AddItem(BMenu* menu)
{
    if (menu == nullptr)
        return false;
    fMenus.push_back(menu);
    if (fRealized) {
        BPrivate::RunOnDisplay([this, menu] {
            // The bar can be unrealized between the test of fRealized and this call, so the
            // pointer is tested again here.
            if (fNativeBar != nullptr)
                fNativeBar->addMenu(menu->_Realize(fNativeBar));
        });
    }
    return true;
}

int32 BMenuBar::CountItems() const
{
    return static_cast<int32>(fMenus.size());
}

BMenu* BMenuBar::SubmenuAt(int32 index) const
{
    if (index < 0 || index >= CountItems())
        return nullptr;
    return fMenus[index];
}

void BMenuBar::_Realize(QMenuBar* bar)
{
    if (!BPrivate::CheckDisplayThread("BMenuBar::_Realize"))
        return;
    fNativeBar = bar;
    for (BMenu* menu : fMenus)
        bar->addMenu(menu->_Realize(bar));
    fRealized = true;
}

void BMenuBar::_Unrealize()
{
    if (!BPrivate::CheckDisplayThread("BMenuBar::_Unrealize"))
        return;
    for (BMenu* menu : fMenus)
        menu->_Unrealize();
    fNativeBar = nullptr;
    fRealized = false;
}
