#ifndef POP_UP_MENU_H
#define POP_UP_MENU_H

#include <Menu.h>
#include <Point.h>

class BMenuItem;

// A menu that opens by itself at a point of the screen.
class BPopUpMenu : public BMenu
{
public:
    explicit BPopUpMenu(const char* title, bool radioMode = true, bool labelFromMarked = true,
                        menu_layout layout = B_ITEMS_IN_COLUMN);
    virtual ~BPopUpMenu();

    // Opens the menu at the point and waits on the caller's thread until the user chooses an
    // item (returned, still the menu's) or dismisses the menu (nullptr). With deliversMessage the
    // chosen item's message is posted to its target. With async it returns nullptr at once and
    // the choice only delivers. Without a display it returns nullptr at once.
    BMenuItem* Go(BPoint screenWhere, bool deliversMessage = false, bool openAnyway = false,
                  bool async = false);

    bool IsRadioMode() const;
    bool IsLabelFromMarked() const;

private:
    bool fRadioMode;
    bool fLabelFromMarked;
};

#endif // POP_UP_MENU_H
