#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <filesystem>
#include <set>
#include <string>

#include <DisplayThread.h>
#include <MenuItem.h>

#include "CorvaneWindow.h"
#include "WindowTestSupport.h"

namespace {

// The save panel on screen, if there is one.
QFileDialog* ShownPanel()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class LogFilePanelTest : public WindowFixture
{
protected:
    // The panel of "Set Log File", shown in the folder given, as if the user had gone there.
    void ShowPanelIn(const std::string& folder)
    {
        Post('LSLF');
        Sync();
        bool shown = false;
        BPrivate::RunOnDisplay([&] {
            QFileDialog* dialog = ShownPanel();
            shown = dialog != nullptr;
            if (shown)
                dialog->setDirectory(QString::fromStdString(folder));
        });
        ASSERT_TRUE(shown);
    }

    // The names that the panel's list shows.
    std::set<std::string> Listed()
    {
        std::set<std::string> names;
        BPrivate::RunOnDisplay([&names] {
            QFileDialog* dialog = ShownPanel();
            if (dialog == nullptr)
                return;
            auto* view = dialog->findChild<QAbstractItemView*>("listView");
            const QModelIndex root = view->rootIndex();
            for (int row = 0; row < view->model()->rowCount(root); row++)
                names.insert(view->model()->index(row, 0, root).data().toString().toStdString());
        });
        return names;
    }

    void PressPanelButton(QDialogButtonBox::StandardButton which, const std::string& typed = "")
    {
        BPrivate::RunOnDisplay([&] {
            QFileDialog* dialog = ShownPanel();
            ASSERT_NE(dialog, nullptr);
            if (!typed.empty())
                dialog->findChild<QLineEdit*>("fileNameEdit")
                    ->setText(QString::fromStdString(typed));
            dialog->findChild<QDialogButtonBox*>("buttonBox")->button(which)->click();
        });
        Sync();
    }

    // Presses the mouse on the title of a menu of the window's menu bar, as the user does: the
    // press reaches Qt as the display's would, through the window's platform window, where
    // Qt holds back input from a window that a modal one blocks. The menu that opened, if one
    // did, is closed again.
    bool MenuOpensOnClick(const char* title)
    {
        bool opened = false;
        BPrivate::RunOnDisplay([&] {
            QMenuBar* bar = fWindow->_NativeWindow()->findChild<QMenuBar*>();
            ASSERT_NE(bar, nullptr);
            for (QAction* action : bar->actions()) {
                if (action->text() != QLatin1String(title))
                    continue;
                QWindow* window = bar->window()->windowHandle();
                ASSERT_NE(window, nullptr);
                const QPoint at = bar->mapTo(bar->window(), bar->actionGeometry(action).center());
                QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
                QWidget* popup = QApplication::activePopupWidget();
                opened = qobject_cast<QMenu*>(popup) != nullptr;
                if (popup != nullptr)
                    popup->close();
            }
        });
        return opened;
    }

    void ShowWindow()
    {
        BPrivate::RunOnDisplay([this] {
            fWindow->_NativeWindow()->showNormal();
            fWindow->_NativeWindow()->activateWindow();
        });
    }
};

// The desktop's database gives a log file the type text/x-log and a CSV file text/csv, both
// kinds of plain text; a text file without an extension is told by its content.
TEST_F(LogFilePanelTest, ListsTheFoldersAndEveryKindOfPlainTextFile)
{
    const std::string folder = fFolder + "/logs";
    std::filesystem::create_directories(folder + "/older");
    WriteFile(folder + "/traffic.log", "11/14 22:13:20\tInbound\t203.0.113.7\n");
    WriteFile(folder + "/rows.csv", "time,direction\n");
    WriteFile(folder + "/notes.txt", "plain words\n");
    WriteFile(folder + "/README", "plain words without an extension\n");
    WriteFile(folder + "/picture.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    WriteFile(folder + "/blob", std::string("\x7f"
                                            "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0",
                                            16));
    OpenWindow();
    ShowPanelIn(folder);
    const std::set<std::string> expected = {"older", "traffic.log", "rows.csv", "notes.txt",
                                            "README"};
    EXPECT_TRUE(WaitUntil([&] { return Listed() == expected; }))
        << testing::PrintToString(Listed());
}

// Qt's dialog keeps a history of its own; none of it lands among the user's settings.
TEST_F(LogFilePanelTest, TheConfigFolderHoldsOnlyWhatTheUserAskedFor)
{
    const std::string config = fFolder + "/config";
    OpenWindow();
    ShowPanelIn(fFolder);
    PressPanelButton(QDialogButtonBox::Cancel);
    ASSERT_FALSE(FilePanelVisible());
    CloseWindow();
    EXPECT_EQ(Names(config), std::set<std::string>());
    EXPECT_TRUE(std::filesystem::exists(fFolder + "/cache/corvane-log-viewer/QtProject.conf"));

    OpenWindow();
    ShowPanelIn(fFolder);
    PressPanelButton(QDialogButtonBox::Save, fFolder + "/traffic.log");
    ASSERT_FALSE(FilePanelVisible());
    CloseWindow();
    EXPECT_EQ(Names(config), std::set<std::string>({"CorvaneLogSettings"}));
}

// While the panel is open, the window takes no input: a click on its menus opens none. Once the
// panel has gone, the same click opens the menu.
TEST_F(LogFilePanelTest, TheWindowsMenusRefuseInputWhileThePanelIsOpen)
{
    OpenWindow();
    ShowWindow();
    ASSERT_TRUE(MenuOpensOnClick("Edit"));
    ShowPanelIn(fFolder);
    EXPECT_FALSE(MenuOpensOnClick("Edit"));
    EXPECT_FALSE(MenuOpensOnClick("File"));
    PressPanelButton(QDialogButtonBox::Cancel);
    ASSERT_FALSE(FilePanelVisible());
    EXPECT_TRUE(MenuOpensOnClick("Edit"));
}

} // namespace
