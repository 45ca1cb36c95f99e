#ifndef MENU_H
#define MENU_H

#include <atomic>
#include <string>
#include <vector>

#include <InterfaceDefs.h>
#include <SupportDefs.h>

class BMenuItem;
class QMenu;
class QWidget;

// A menu of items. It owns its items.
class BMenu
{
public:
    explicit BMenu(const char* name, menu_layout layout = B_ITEMS_IN_COLUMN);
    virtual ~BMenu();

    // The menu takes the item over; false for no item.
    bool AddItem(BMenuItem* item);
    bool AddSeparatorItem();
    // Takes `count` items out from `index` on, and deletes them when asked; false when the range
    // is not within the menu.
    bool RemoveItems(int32 index, int32 count, bool deleteItems = false);
    int32 CountItems() const;
    BMenuItem* ItemAt(int32 index) const;
    const char* Name() const;
    menu_layout Layout() const;

    // Kit-internal, display thread only: builds the Qt menu (owned by the parent widget).
    QMenu* _Realize(QWidget* parent);
    void _Unrealize();
    QMenu* _NativeMenu() const;

private:
    std::string fName;
    menu_layout fLayout;
    std::vector<BMenuItem*> fItems;
    std::atomic<bool> fRealized;
    QMenu* fNativeMenu;
};

#endif // MENU_H
