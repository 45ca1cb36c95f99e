// A pointer and a keyboard for tests on a wlroots compositor (sway): virtual devices of the
// compositor's own, driven by lines on standard input:
//   move X Y        the pointer to X, Y of the output's WIDTH x HEIGHT given at start
//   press BUTTON    a button down, as the kernel names it (272 primary, 273 secondary)
//   release BUTTON  the button up
//   key KEY         a key pressed and let go, as the kernel names it (1 Escape, 28 Enter,
//                   103 up, 108 down), on a US keyboard
// Each line is answered with "ok" once the compositor has taken it.
// Usage: corvane-wayland-pointer WIDTH HEIGHT
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>

#include <wayland-client.h>

namespace {

// zwlr_virtual_pointer_manager_v1 and zwlr_virtual_pointer_v1, the requests used here.
const wl_interface* kNoTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
// Declared ahead of its definition because the create request's type table below needs its
// address.
extern const wl_interface kVirtualPointer;
// One entry for each argument of "?on": the seat object, then the new pointer's id. The "?" only
// marks the seat as nullable and takes no entry of its own.
const wl_interface* kCreateTypes[] = {&wl_seat_interface, &kVirtualPointer};

// A request's place in this table is its opcode, and libwayland reads the variadic arguments by
// the signature found there. Reordering the rows would send a different request.
const wl_message kManagerRequests[] = {
    {"create_virtual_pointer", "?on", kCreateTypes},
    {"destroy", "", kNoTypes},
};
// Version 1, two requests, no events; the count has to match the table above.
const wl_interface kVirtualPointerManager = {
    "zwlr_virtual_pointer_manager_v1", 1, 2, kManagerRequests, 0, nullptr};

// The longest signature here has five arguments, which is why kNoTypes holds five null entries:
// libwayland looks up one type for each argument.
const wl_message kPointerRequests[] = {
    {"motion", "uff", kNoTypes},   {"motion_absolute", "uuuuu", kNoTypes},
    {"button", "uuu", kNoTypes},   {"axis", "uuf", kNoTypes},
    {"frame", "", kNoTypes},       {"axis_source", "u", kNoTypes},
    {"axis_stop", "uu", kNoTypes}, {"axis_discrete", "uufi", kNoTypes},
    {"destroy", "", kNoTypes},
};
const wl_interface kVirtualPointer = {"zwlr_virtual_pointer_v1", 1, 9,
                                      kPointerRequests,          0, nullptr};

// zwp_virtual_keyboard_manager_v1 and zwp_virtual_keyboard_v1.
extern const wl_interface kVirtualKeyboard;
const wl_interface* kKeyboardCreateTypes[] = {&wl_seat_interface, &kVirtualKeyboard};
const wl_message kKeyboardManagerRequests[] = {
    {"create_virtual_keyboard", "on", kKeyboardCreateTypes},
};
const wl_interface kVirtualKeyboardManager = {"zwp_virtual_keyboard_manager_v1", 1, 1,
                                              kKeyboardManagerRequests,          0, nullptr};
// The "h" in the keymap request is a file descriptor, passed over the socket beside the message.
const wl_message kKeyboardRequests[] = {
    {"keymap", "uhu", kNoTypes},
    {"key", "uuu", kNoTypes},
    {"modifiers", "uuuu", kNoTypes},
    {"destroy", "", kNoTypes},
};
const wl_interface kVirtualKeyboard = {"zwp_virtual_keyboard_v1", 1, 4,
                                       kKeyboardRequests,         0, nullptr};

// The keyboard's layout, as XKB describes it: a US keyboard.
constexpr char kKeymap[] = "xkb_keymap {\n"
                           "  xkb_keycodes { include \"evdev+aliases(qwerty)\" };\n"
                           "  xkb_types { include \"complete\" };\n"
                           "  xkb_compat { include \"complete\" };\n"
                           "  xkb_symbols { include \"pc+us+inet(evdev)\" };\n"
                           "};\n";

// Opcodes: indexes into kKeyboardRequests.
enum
{
    kKeymapRequest = 0,
    kKey = 1,
};

// Indexes into kPointerRequests; 3 is left out because "axis" is not sent here.
enum
{
    kMotionAbsolute = 1,
    kButton = 2,
    kFrame = 4,
};

// Filled by Global during the first roundtrip in main. A member still null after it means the
// compositor did not announce that interface.
struct Globals
{
    wl_seat* seat = nullptr;
    wl_proxy* manager = nullptr;
    wl_proxy* keyboards = nullptr;
};

// Called once for each global announced. It binds version 1, the version the tables above
// describe. The first seat is kept; a further one fails the null test and matches no other branch.
void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto* globals = static_cast<Globals*>(data);
    if (strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr)
        globals->seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (strcmp(interface, kVirtualPointerManager.name) == 0)
        globals->manager =
            static_cast<wl_proxy*>(wl_registry_bind(registry, name, &kVirtualPointerManager, 1));
    else if (strcmp(interface, kVirtualKeyboardManager.name) == 0)
        globals->keyboards =
            static_cast<wl_proxy*>(wl_registry_bind(registry, name, &kVirtualKeyboardManager, 1));
}

// Does nothing, but has to exist: libwayland aborts when an event arrives whose listener entry is
// null.
void GlobalRemove(void*, wl_registry*, uint32_t) {}

// Event times are 32-bit milliseconds, so the cast lets them wrap after about 49 days. 5 s and
// 250000000 ns give 5250.
uint32_t Milliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: corvane-wayland-pointer WIDTH HEIGHT\n";
        return 2;
    }
    const uint32_t width = static_cast<uint32_t>(std::atoi(argv[1]));
    const uint32_t height = static_cast<uint32_t>(std::atoi(argv[2]));
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::cerr << "no Wayland display\n";
        return 1;
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    // libwayland keeps the pointer to this struct and does not copy it, so it has to live as long
    // as the registry is dispatched.
    const wl_registry_listener listener = {Global, GlobalRemove};
    wl_registry_add_listener(registry, &listener, &globals);
    // Global runs inside this call; before it every member of globals is null.
    wl_display_roundtrip(display);
    // The pointer is required, the keyboard is not: without one, "key" lines are answered with
    // "unknown".
    if (globals.manager == nullptr) {
        std::cerr << "the compositor offers no virtual pointer\n";
        return 1;
    }
    // Opcode 0 creates the device. The trailing nullptr holds the place of the new id, and a null
    // seat is allowed by the "?" in the signature.
    wl_proxy* pointer =
        wl_proxy_marshal_constructor(globals.manager, 0, &kVirtualPointer, globals.seat, nullptr);
    wl_proxy* keyboard = nullptr;
    // The keyboard's signature "on" has no "?", so here the seat must not be null.
    if (globals.keyboards != nullptr && globals.seat != nullptr) {
        keyboard = wl_proxy_marshal_constructor(globals.keyboards, 0, &kVirtualKeyboard,
                                                globals.seat, nullptr);
        const int keymap = memfd_create("keymap", MFD_CLOEXEC);
        // sizeof counts the text's closing zero byte, so that is written and announced too. A
        // failed write gives -1, which differs from the size as a short write does.
        if (keymap < 0 || write(keymap, kKeymap, sizeof(kKeymap)) != sizeof(kKeymap)) {
            std::cerr << "no keymap\n";
            return 1;
        }
        constexpr uint32_t kXkbV1 = 1;
        // The keymap goes out before any key, since the key codes have no meaning to the
        // compositor without it.
        wl_proxy_marshal(keyboard, kKeymapRequest, kXkbV1, keymap,
                         static_cast<uint32_t>(sizeof(kKeymap)));
        // Marshalling duplicated the descriptor, so closing this one does not take it from the
        // compositor.
        close(keymap);
    }
    // Both devices exist in the compositor before "ready" tells the test to send commands.
    wl_display_roundtrip(display);
    std::cout << "ready" << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "move") {
            uint32_t x = 0;
            uint32_t y = 0;
            words >> x >> y;
            // The position is sent as a fraction of the extents: with 1024 x 768, "move 512 384"
            // is the middle of the output.
            wl_proxy_marshal(pointer, kMotionAbsolute, Milliseconds(), x, y, width, height);
        } else if (command == "press" || command == "release") {
            uint32_t button = 0;
            words >> button;
            wl_proxy_marshal(pointer, kButton, Milliseconds(), button,
                             command == "press" ? 1u : 0u);
        } else if (command == "key" && keyboard != nullptr) {
            uint32_t key = 0;
            words >> key;
            // Press and release share one roundtrip. The branch then continues past the frame
            // request below, which belongs to the pointer alone.
            wl_proxy_marshal(keyboard, kKey, Milliseconds(), key, 1u);
            wl_proxy_marshal(keyboard, kKey, Milliseconds(), key, 0u);
            if (wl_display_roundtrip(display) < 0)
                return 1;
            std::cout << "ok" << std::endl;
            continue;
        } else {
            // Nothing was sent, so no roundtrip is needed. The answer does not hold the "ok" that
            // the test's Point waits for.
            std::cout << "unknown" << std::endl;
            continue;
        }
        // A frame closes the group of pointer events before it, so each motion or button takes
        // effect as a step of its own.
        wl_proxy_marshal(pointer, kFrame);
        // A negative result means the connection failed, for instance on a protocol error; the
        // program then ends without an answer.
        if (wl_display_roundtrip(display) < 0)
            return 1;
        // std::endl flushes, without which the answer could stay in the buffer of a pipe while the
        // test waits for it.
        std::cout << "ok" << std::endl;
    }
    // Reached when standard input ends; disconnecting also removes the virtual devices.
    wl_display_disconnect(display);
    return 0;
}
