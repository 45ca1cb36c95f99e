/*
 * Drives a real window from the test's side: messages go in, and the result is read back from its
 * menus, list and scroll bar. SetUp() points the environment at the test's folder before a window
 * exists, so a test writes its settings first and then calls OpenWindow(). Post() returns before
 * the command is handled, so Sync() belongs between acting and reading. The helpers that look into
 * the window use fWindow unchecked and need it open.
 */
#include "WindowTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <AppDefs.h>
#include <CLVContainerView.h>
#include <CLVEasyItem.h>
#include <DisplayThread.h>
#include <Entry.h>
#include <InterfacePrivate.h>
#include <Menu.h>
#include <MenuBar.h>
#include <MenuItem.h>
#include <Messenger.h>
#include <ScrollBar.h>

#include "CorvaneWindow.h"

void WindowFixture::SetUp()
{
    std::filesystem::create_directories(fFolder + "/config");
    setenv("XDG_CONFIG_HOME", (fFolder + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (fFolder + "/cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (fFolder + "/state").c_str(), 1);
    // Off screen the window's notices reach no desktop: on a developer's own session they would
    // pop up there. A suite on a bus of its own (NoticesTest) runs on an X server.
    const char* platform = getenv("QT_QPA_PLATFORM");
    // Only the first nine characters count, so a platform name with options after it, such as
    // "offscreen:size", matches too.
    if (platform != nullptr && strncmp(platform, "offscreen", 9) == 0)
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + fFolder + "/no-bus").c_str(), 1);
    // An event is kept as its name and the row count at that moment: "beep" with three rows listed
    // becomes "beep@3".
    BPrivate::SetEventObserver([this](const char* event) {
        std::lock_guard<std::mutex> guard(fEventMutex);
        fEvents.push_back(std::string(event) + "@" + std::to_string(List()->CountItems()));
    });
}

void WindowFixture::TearDown()
{
    CloseWindow();
    // The observer holds this fixture's address, so it is taken out before the fixture is
    // destroyed.
    BPrivate::SetEventObserver(nullptr);
}

std::string WindowFixture::SettingsPath() const
{
    return fFolder + "/config/CorvaneLogSettings";
}

void WindowFixture::WriteSettings(const std::string& content)
{
    WriteFile(SettingsPath(), content);
}

bool WindowFixture::SettingsExist() const
{
    return std::filesystem::exists(SettingsPath());
}

std::string WindowFixture::ReadSettings() const
{
    return ReadFile(SettingsPath());
}

void WindowFixture::OpenWindow()
{
    fWindow = new CorvaneWindow();
}

void WindowFixture::CloseWindow()
{
    if (fWindow == nullptr)
        return;
    // Quit() has to be called with the window locked and destroys the window, so the pointer is
    // cleared afterwards. That lets a test close the window itself: TearDown() then finds null and
    // does nothing.
    fWindow->Lock();
    fWindow->Hide();
    fWindow->Quit();
    fWindow = nullptr;
}

BMessage WindowFixture::SendHit(const char* text, int64 time)
{
    BMessage message('SNMP');
    message.AddInt64("time", time);
    message.AddString("string", text);
    // One object serves as request and reply, so the caller gets the window's answer. The call
    // blocks until that arrives; a failed send marks the test as failed but does not stop it.
    EXPECT_EQ(BMessenger(fWindow).SendMessage(&message, &message), B_OK);
    return message;
}

void WindowFixture::Sync()
{
    // Twice: the second round also covers what the handlers posted to the window meanwhile.
    for (int round = 0; round < 2; round++) {
        BMessage message('SYNC');
        EXPECT_EQ(BMessenger(fWindow).SendMessage(&message, &message), B_OK);
    }
}

void WindowFixture::Post(uint32 command)
{
    fWindow->PostMessage(command);
}

void WindowFixture::Save(const std::string& folder, const char* name)
{
    BMessage save(B_SAVE_REQUESTED);
    entry_ref directory(folder.c_str());
    save.AddRef("directory", &directory);
    save.AddString("name", name);
    fWindow->PostMessage(&save);
    Sync();
}

BMenuItem* WindowFixture::Item(const char* menuName, const char* label) const
{
    BMenuBar* menuBar = fWindow->KeyMenuBar();
    for (int32 index = 0; index < menuBar->CountItems(); index++) {
        BMenu* menu = menuBar->SubmenuAt(index);
        if (strcmp(menu->Name(), menuName) != 0)
            continue;
        for (int32 item = 0; item < menu->CountItems(); item++) {
            // Separators have no label, hence the null check before the comparison.
            const char* itemLabel = menu->ItemAt(item)->Label();
            if (itemLabel != nullptr && strcmp(itemLabel, label) == 0)
                return menu->ItemAt(item);
        }
    }
    return nullptr;
}

ColumnListView* WindowFixture::List() const
{
    // The list is looked for exactly two levels down, among the children of the window's direct
    // children; moving it deeper in the layout makes this return null.
    for (int32 index = 0; index < fWindow->CountChildren(); index++) {
        BView* child = fWindow->ChildAt(index);
        for (int32 inner = 0; inner < child->CountChildren(); inner++) {
            if (auto* list = dynamic_cast<ColumnListView*>(child->ChildAt(inner)))
                return list;
        }
    }
    return nullptr;
}

BScrollBar* WindowFixture::VerticalScrollBar() const
{
    return List()->ContainerView()->ScrollBar(B_VERTICAL);
}

int32 WindowFixture::Rows() const
{
    return List()->CountItems();
}

std::string WindowFixture::Cell(int32 row, int column) const
{
    auto* item = dynamic_cast<CLVEasyItem*>(List()->ItemAt(row));
    // A null item fails the cast as well, so "<no row>" sets a missing row apart from a cell that
    // is merely empty.
    if (item == nullptr)
        return "<no row>";
    const char* text = item->GetColumnContentText(column);
    return text != nullptr ? text : "";
}

bool WindowFixture::FilePanelVisible() const
{
    bool visible = false;
    // Widgets may only be touched on the display's thread. The result is captured by reference and
    // read straight after, so the lambda must have finished when this call returns.
    BPrivate::RunOnDisplay([&visible] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QFileDialog*>(widget) != nullptr && widget->isVisible())
                visible = true;
        }
    });
    return visible;
}

std::vector<std::string> WindowFixture::Events()
{
    std::lock_guard<std::mutex> guard(fEventMutex);
    return fEvents;
}
