/*
 * Constants shared by the windows, views, menus and alerts of the kit. Some groups are bits to be
 * combined, others are plain codes to be compared whole.
 */
#ifndef INTERFACE_DEFS_H
#define INTERFACE_DEFS_H

#include <SupportDefs.h>

enum : uint32
{
    B_PRIMARY_MOUSE_BUTTON = 0x01,
    B_SECONDARY_MOUSE_BUTTON = 0x02,
    B_TERTIARY_MOUSE_BUTTON = 0x04,
};

// Resizing modes.
enum : uint32
{
    B_FOLLOW_NONE = 0,
    B_FOLLOW_LEFT = 0x0001,
    B_FOLLOW_RIGHT = 0x0002,
    // Not the OR of left and right, which would be 0x0003: testing this value for B_FOLLOW_RIGHT
    // gives 0x0201 & 0x0002 = 0. Compare the combined modes whole.
    B_FOLLOW_LEFT_RIGHT = 0x0201,
    B_FOLLOW_TOP = 0x0010,
    B_FOLLOW_BOTTOM = 0x0020,
    B_FOLLOW_TOP_BOTTOM = 0x1010,
    B_FOLLOW_ALL_SIDES = 0x1234,
};

// View flags.
enum : uint32
{
    B_FULL_UPDATE_ON_RESIZE = 0x80000000u,
    B_WILL_DRAW = 0x20000000u,
    B_PULSE_NEEDED = 0x10000000u,
    B_NAVIGABLE_JUMP = 0x08000000u,
    B_FRAME_EVENTS = 0x04000000u,
    B_NAVIGABLE = 0x02000000u,
};

// Modifier keys; B_COMMAND_KEY is the desktop's Ctrl.
enum : uint32
{
    B_SHIFT_KEY = 0x0001,
    B_COMMAND_KEY = 0x0002,
};

// Keys that are not characters.
enum : uint32
{
    // Codes, not bits: B_PAGE_UP (0x0b) contains the bit of B_HOME (0x01), so test with equality.
    B_HOME = 0x01,
    B_END = 0x04,
    B_PAGE_UP = 0x0b,
    B_PAGE_DOWN = 0x0c,
    B_ESCAPE = 0x1b,
};

enum orientation
{
    B_HORIZONTAL,
    B_VERTICAL
};

enum list_view_type
{
    B_SINGLE_SELECTION_LIST,
    B_MULTIPLE_SELECTION_LIST
};

enum border_style
{
    B_PLAIN_BORDER,
    B_FANCY_BORDER,
    B_NO_BORDER
};

enum alert_type
{
    B_EMPTY_ALERT = 0,
    B_INFO_ALERT,
    B_IDEA_ALERT,
    B_WARNING_ALERT,
    B_STOP_ALERT
};

enum button_width
{
    B_WIDTH_AS_USUAL,
    B_WIDTH_FROM_WIDEST,
    B_WIDTH_FROM_LABEL
};

enum menu_layout
{
    B_ITEMS_IN_ROW = 0,
    B_ITEMS_IN_COLUMN,
    B_ITEMS_IN_MATRIX
};

enum window_type
{
    B_TITLED_WINDOW = 1,
    B_DOCUMENT_WINDOW = 11,
    B_MODAL_WINDOW = 3
};

constexpr uint32 B_CURRENT_WORKSPACE = 0;
// All 32 bits set. B_CURRENT_WORKSPACE is 0, so no mask test can find it.
constexpr uint32 B_ALL_WORKSPACES = 0xffffffffu;

// Sounds the desktop's bell; never blocks its caller for long.
status_t beep();

#endif // INTERFACE_DEFS_H
