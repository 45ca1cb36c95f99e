#ifndef INTERFACE_PRIVATE_H
#define INTERFACE_PRIVATE_H

#include <cstdint>
#include <functional>
#include <string>

// Kit-internal switches and counts of the on-screen kits.
namespace BPrivate {

// Headless: there is no display. The program turns it on at start when neither DISPLAY nor
// WAYLAND_DISPLAY is set; alerts then go to standard error and count as answered at once.
void SetHeadless(bool headless);
bool IsHeadless();

// Windows that exist (made and not yet quit) plus alerts on screen. Any thread.
int CountOpenWindowsAndAlerts();

// Watches what the kit does that leaves no state behind: "activate" when a window is
// activated, "beep" when the bell is rung. Called on the thread that does it; null to stop.
void SetEventObserver(std::function<void(const char* event)> observer);
void _NotifyEvent(const char* event);

// How often a window has asked the window system to bring it forward (show, raise and
// activate), since the program started. Any thread.
int64_t CountActivationRequests();
void _CountActivationRequest();

// The token for bringing a window forward that the desktop's tray handed over with a click
// (xdg-activation, on Wayland); the next window brought forward takes it. Any thread.
void SetActivationToken(const std::string& token);
std::string _TakeActivationToken();

// Kept by the window and alert code.
void _AddOpenWindowOrAlert();
void _RemoveOpenWindowOrAlert();

} // namespace BPrivate

#endif // INTERFACE_PRIVATE_H
