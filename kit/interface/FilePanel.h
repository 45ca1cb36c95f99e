#ifndef FILE_PANEL_H
#define FILE_PANEL_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <Messenger.h>
#include <SupportDefs.h>

class BMessage;
class BRefFilter;
class QFileDialog;
struct entry_ref;

enum file_panel_mode
{
    B_OPEN_PANEL,
    B_SAVE_PANEL
};

// A window for choosing a file. It runs on its own: Show returns at once, and the answer
// reaches the target as a message. A save panel sends B_SAVE_REQUESTED with "directory"
// (entry_ref of the folder) and "name" (the file name typed); an open panel sends
// '_RRC' (the platform's refs-received code) with one "refs" per file chosen. Whenever the
// panel goes away (confirmed, dismissed or hidden by Hide) it then sends B_CANCEL, after the
// answer when there is one; a panel with a message of its own adds "old_what" (int32), that
// message's code.
class BFilePanel
{
public:
    // The panel keeps the filter as a pointer and never deletes it: whoever made the filter
    // deletes it after the panel. The message, when given, is copied and sent in place of the
    // standard one (with the same fields). A modal panel takes the input of the window that
    // its target aims at (when first shown) while it shows, or of every window of the process
    // when the target is no window.
    BFilePanel(file_panel_mode mode = B_OPEN_PANEL, BMessenger* target = nullptr,
               const entry_ref* directory = nullptr, uint32 nodeFlavors = 0,
               bool allowMultipleSelection = true, BMessage* message = nullptr,
               BRefFilter* filter = nullptr, bool modal = false, bool hideWhenDone = true);
    virtual ~BFilePanel();

    // Opens the panel, or brings it forward when it is showing already.
    void Show();
    void Hide();
    bool IsShowing() const;

    void SetTarget(BMessenger target);
    // Whether a save panel asks before it takes the name of a file that exists, for files the
    // program replaces; off unless set, as a file that is appended to needs no question. Takes
    // effect from the next time the panel is shown.
    void SetConfirmsReplace(bool confirms);
    BMessenger Messenger() const;
    BRefFilter* RefFilter() const;
    file_panel_mode PanelMode() const;

    // Kit-internal, display thread only.
    QFileDialog* _NativeDialog() const;

private:
    void _CreateDialog();
    void _Finished(bool accepted);
    void _SendAnswer();
    void _SendCancel();

    file_panel_mode fMode;
    std::string fDirectory;
    bool fAllowMultipleSelection;
    std::unique_ptr<BMessage> fMessage;
    BRefFilter* fFilter;
    bool fModal;
    bool fHideWhenDone;
    std::atomic<bool> fConfirmsReplace;
    mutable std::mutex fTargetMutex;
    BMessenger fTarget;
    std::atomic<bool> fShowing;
    QFileDialog* fDialog;
};

#endif // FILE_PANEL_H
