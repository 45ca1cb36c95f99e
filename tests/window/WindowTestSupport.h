#ifndef WINDOW_TEST_SUPPORT_H
#define WINDOW_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <ColumnListView.h>
#include <Message.h>
#include <String.h>

#include "TestSupport.h"

class BMenuItem;
class BScrollBar;
class CorvaneWindow;


// A real viewer window on its own thread, with its settings in a folder of the test's own.
class WindowFixture : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the settings file that the next window reads.
    void WriteSettings(const std::string& content);
    std::string SettingsPath() const;
    bool SettingsExist() const;
    std::string ReadSettings() const;

    void OpenWindow();
    void CloseWindow();

    // Sends an 'SNMP' message as the tray does and returns the window's reply.
    BMessage SendHit(const char* text, int64 time = 1700000000);
    // Returns once the window has handled everything sent before, and what that posted.
    void Sync();
    void Post(uint32 command);
    // The file panel's answer when the user confirms a file name.
    void Save(const std::string& folder, const char* name);

    BMenuItem* Item(const char* menu, const char* label) const;
    ColumnListView* List() const;
    BScrollBar* VerticalScrollBar() const;
    int32 Rows() const;
    std::string Cell(int32 row, int column) const;
    bool FilePanelVisible() const;

    // "activate" and "beep" as the kit reports them, with the rows listed at that moment.
    std::vector<std::string> Events();

    TestFolder fTemporary;
    // The test's own folder, removed after the test with all it holds.
    const std::string fFolder = fTemporary.Path();
    CorvaneWindow* fWindow = nullptr;
    std::mutex fEventMutex;
    std::vector<std::string> fEvents;
};

#endif // WINDOW_TEST_SUPPORT_H
