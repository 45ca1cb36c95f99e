#ifndef POP_UP_MENU_H
#define POP_UP_MENU_H

#include <functional>
#include <string>
#include <vector>

#include <Menu.h>
#include <Point.h>

class BMenuItem;

namespace BPrivate {

// One entry of a pop-up menu as it is offered somewhere else than on the kit's own screen.
struct MenuEntry
{
    std::string label;
    bool separator = false;
    bool marked = false;
};

// Given the entries of a pop-up menu that is opened, returns the index of the entry chosen, or
// -1 for none.
typedef std::function<int32(const std::vector<MenuEntry>& entries)> MenuAnswer;

// Kit-internal: while set, a pop-up menu opened on the calling thread is not shown; the answer
// chooses for the user, as a desktop does that shows the menu itself (a D-Bus tray). Cleared
// with an empty function.
void SetMenuAnswer(MenuAnswer answer);

} // namespace BPrivate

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
    // the choice only delivers. Without a display it returns nullptr at once. Where the
    // calling thread has a menu answer (see BPrivate::SetMenuAnswer), that chooses instead.
    BMenuItem* Go(BPoint screenWhere, bool deliversMessage = false, bool openAnyway = false,
                  bool async = false);

    bool IsRadioMode() const;
    bool IsLabelFromMarked() const;

private:
    bool fRadioMode;
    bool fLabelFromMarked;
};

#endif // POP_UP_MENU_H
