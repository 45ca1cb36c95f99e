#ifndef SCREEN_H
#define SCREEN_H

#include <Rect.h>
#include <SupportDefs.h>

struct screen_id
{
    int32 id;
};

inline constexpr screen_id B_MAIN_SCREEN_ID = {0};

// One of the screens that the display has now. Any thread: what it asks it asks on the display
// thread.
class BScreen
{
public:
    explicit BScreen(screen_id id = B_MAIN_SCREEN_ID);

    // False when the display has no screen of that number (any more).
    bool IsValid() const;
    // Moves on to the display's next screen; B_ERROR, and the object no longer valid, when
    // there is none.
    status_t SetToNext();
    screen_id ID() const;
    // The screen's area in the coordinates of the whole desktop, edges inclusive; an invalid
    // rectangle when the screen is not valid.
    BRect Frame() const;
    // The part of the frame that windows may take: the frame less the panels and docks that
    // the desktop keeps along its edges.
    BRect WorkArea() const;

private:
    screen_id fID;
    bool fValid;
    BRect fFrame;
    BRect fWorkArea;

    void _Read();
};

#endif // SCREEN_H
