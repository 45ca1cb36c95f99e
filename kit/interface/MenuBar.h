#ifndef MENU_BAR_H
#define MENU_BAR_H

#include <atomic>
#include <vector>

#include <InterfaceDefs.h>
#include <View.h>

class BMenu;
class QMenuBar;

// The menus along the top of a window. Added to a window it becomes the window's own menu
// bar. It owns its menus.
class BMenuBar : public BView
{
public:
    BMenuBar(BRect frame, const char* name,
             uint32 resizingMode = B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP,
             menu_layout layout = B_ITEMS_IN_ROW, bool resizeToFit = true);
    virtual ~BMenuBar();

    // The bar takes the menu over; false for no menu.
    bool AddItem(BMenu* menu);
    int32 CountItems() const;
    BMenu* SubmenuAt(int32 index) const;

    // Kit-internal, display thread only: fills the window's Qt menu bar.
    void _Realize(QMenuBar* bar);
    void _Unrealize();

private:
    menu_layout fLayout;
    bool fResizeToFit;
    std::vector<BMenu*> fMenus;
    std::atomic<bool> fRealized;
    QMenuBar* fNativeBar;
};

#endif // MENU_BAR_H
