// The Rules menu and its dialog, driven as the user does: a rule's item sets the find bar, and
// "Edit Rules…" opens a table of the rules to add, change, move and remove them.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <filesystem>

#include <DisplayThread.h>
#include <InterfacePrivate.h>
#include <ListArea.h>
#include <Menu.h>
#include <MenuBar.h>
#include <MenuItem.h>

#include "AlertRules.h"
#include "CorvaneWindow.h"
#include "WindowTestSupport.h"

// Drives the Rules menu, the rules' dialog and hand-written rule files through the native widgets,
// then checks the find bar, the saved file, standard error and the pixels of the statistics'
// tables. Widget work is handed to RunOnDisplay, and its results come back through captured locals
// that are read once it returns. Sync or WaitUntil stands between an action and its check, so that
// the window has handled the one before the other looks. A test with rules of its own writes
// RulesPath() before OpenWindow, so that the window starts with them.
class RulesTest : public WindowFixture
{
protected:
    std::string RulesPath() const { return fFolder + "/config/CorvaneLogRules"; }

    std::vector<std::string> MenuNames() const
    {
        std::vector<std::string> names;
        BMenuBar* bar = fWindow->KeyMenuBar();
        // Every item of the bar must have a submenu, since the result is dereferenced unchecked.
        for (int32 index = 0; index < bar->CountItems(); index++)
            names.push_back(bar->SubmenuAt(index)->Name());
        return names;
    }

    // Reads the labels from the native menu's actions rather than from the BMenuItems, so the
    // checks see what the user sees. A separator becomes "-", and the list is empty if no menu is
    // named "Rules".
    std::vector<std::string> RulesMenu() const
    {
        std::vector<std::string> labels;
        BMenuBar* bar = fWindow->KeyMenuBar();
        for (int32 index = 0; index < bar->CountItems(); index++) {
            BMenu* menu = bar->SubmenuAt(index);
            if (std::string(menu->Name()) != "Rules")
                continue;
            BPrivate::RunOnDisplay([&] {
                for (QAction* action : menu->_NativeMenu()->actions())
                    labels.push_back(action->isSeparator() ? "-" : action->text().toStdString());
            });
        }
        return labels;
    }

    void Choose(const char* label)
    {
        BMenuItem* item = Item("Rules", label);
        // ASSERT_NE leaves only this helper: after a missing item the calling test goes on, with
        // the failure recorded.
        ASSERT_NE(item, nullptr) << label;
        BPrivate::RunOnDisplay([item] { item->_Action()->trigger(); });
        Sync();
    }

    std::string FindText() const
    {
        std::string text;
        BPrivate::RunOnDisplay([&] {
            text = fWindow->_NativeWindow()->findChild<QLineEdit*>()->text().toStdString();
        });
        return text;
    }

    // The rules' dialog once it is on screen.
    QDialog* Dialog()
    {
        QDialog* dialog = nullptr;
        // EXPECT is used because ASSERT cannot leave a function that returns a value; on a timeout
        // the result is null, which callers must check.
        EXPECT_TRUE(WaitUntil([&] {
            BPrivate::RunOnDisplay([&] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    // A closed dialog can stay among the top-level widgets until it is deleted, so
                    // visibility is needed to find the one just opened.
                    if (auto* found = qobject_cast<QDialog*>(widget);
                        found != nullptr && found->isVisible() && found->windowTitle() == "Rules")
                        dialog = found;
                }
            });
            return dialog != nullptr;
        }));
        return dialog;
    }

    // Must run on the display, within the caller's RunOnDisplay. A label that matches no button
    // clicks nothing and reports nothing.
    static void Click(QDialog* dialog, const QString& label)
    {
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            // text() returns a copy, so dropping the "&" of a keyboard mnemonic leaves the button
            // itself unchanged.
            if (button->text().remove(QLatin1Char('&')) == label)
                button->click();
        }
    }
};

TEST_F(RulesTest, TheRulesMenuStandsBeforeHelpAndSetsTheFindBar)
{
    OpenWindow();
    const std::vector<std::string> names = MenuNames();
    const auto rules = std::find(names.begin(), names.end(), "Rules");
    ASSERT_NE(rules, names.end());
    // Guards the dereference of the next name, in case Rules is the last menu.
    ASSERT_NE(rules + 1, names.end());
    EXPECT_EQ(*(rules + 1), "Help");
    EXPECT_EQ(RulesMenu(),
              (std::vector<std::string>{"New device", "Port scan", "-", "Edit Rules\xe2\x80\xa6"}));
    Choose("Port scan");
    EXPECT_EQ(FindText(), "scan:10 in");
    Choose("New device");
    EXPECT_EQ(FindText(), "new");
    // The shipped rules are not written until they are changed.
    EXPECT_FALSE(std::filesystem::exists(RulesPath()));
}

TEST_F(RulesTest, TheDialogAddsMovesAndRemovesRulesAndTheMenuFollows)
{
    OpenWindow();
    Choose("Edit Rules\xe2\x80\xa6");
    QDialog* dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    BPrivate::RunOnDisplay([&] {
        auto* table = dialog->findChild<QTableWidget*>("table");
        // A failed ASSERT in here leaves the lambda, not the test.
        ASSERT_EQ(table->rowCount(), 2);
        EXPECT_EQ(table->item(1, 1)->text(), "scan:10 in");
        // A new rule that colours the rows of one host, moved to the top.
        Click(dialog, "Add");
        ASSERT_EQ(table->rowCount(), 3);
        // The added row is the last, index 2. Its columns are the name, the find, what the rule
        // does, the colour and a check box for whether it is on.
        table->item(2, 0)->setText("Printer");
        table->item(2, 1)->setText("host:192.168.1.9");
        qobject_cast<QComboBox*>(table->cellWidget(2, 2))->setCurrentText("Colour");
        qobject_cast<QComboBox*>(table->cellWidget(2, 3))->setCurrentText("Green");
        // The buttons act on the table's current row, so the new rule must stay current as it
        // climbs from 2 to 1 to 0. That leaves New device at 1 and Port scan at 2, the indexes
        // used below.
        Click(dialog, "Move Up");
        Click(dialog, "Move Up");
        // The port scan's rule switched off, the new device's removed.
        table->item(2, 4)->setCheckState(Qt::Unchecked);
        table->selectRow(1);
        Click(dialog, "Remove");
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    Sync();
    ASSERT_TRUE(WaitUntil([&] {
        Sync();
        return RulesMenu().size() == 4;
    }));
    // A rule that is switched off keeps its place in the menu.
    EXPECT_EQ(RulesMenu(),
              (std::vector<std::string>{"Printer", "Port scan", "-", "Edit Rules\xe2\x80\xa6"}));
    const std::vector<AlertRule> expected = {
        {"Printer", "host:192.168.1.9", AlertRule::kColour, "Green", true},
        {"Port scan", "scan:10 in", AlertRule::kNotify, "", false},
    };
    // A fresh AlertRules reads the file, so this checks what was written and not what the window
    // holds in memory.
    EXPECT_EQ(AlertRules(RulesPath()).Rules(), expected);
    Choose("Printer");
    EXPECT_EQ(FindText(), "host:192.168.1.9");

    // Cancel changes nothing.
    const std::string before = ReadFile(RulesPath());
    Choose("Edit Rules\xe2\x80\xa6");
    dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    BPrivate::RunOnDisplay([&] {
        Click(dialog, "Remove");
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    Sync();
    // The bytes are compared, so a rewrite that altered only the layout would show as well.
    EXPECT_EQ(ReadFile(RulesPath()), before);
    EXPECT_EQ(RulesMenu().size(), 4u);
}

// A rule whose find is empty is kept and listed; it tells nothing and tints nothing.
TEST_F(RulesTest, ARuleWithAnEmptyFindIsKeptAndMatchesNothing)
{
    WriteFile(RulesPath(), "[Everything]\nFind=\nDoes=Notify\n[Later]\nFind=in\nDoes=Nothing\n");
    OpenWindow();
    EXPECT_EQ(RulesMenu(),
              (std::vector<std::string>{"Everything", "Later", "-", "Edit Rules\xe2\x80\xa6"}));
    // Gives an empty find something to match, if it were taken to match every entry.
    SendHit("out 192.168.1.60 5000 198.51.100.9 443\n");
    Choose("Everything");
    EXPECT_EQ(FindText(), "");
    EXPECT_EQ(List()->WatchedFiltersMatched(), 0u);
}

// Headless, each notice is one line on standard error, for the journal.
TEST_F(RulesTest, HeadlessANoticeIsOneLineOnStandardError)
{
    StandardErrorCapture errors(fFolder + "/errors");
    // The switch outlives the window, so it is set before opening and put back after closing;
    // otherwise later tests would run headless too.
    BPrivate::SetHeadless(true);
    OpenWindow();
    for (int device = 1; device <= 5; device++)
        SendHit(("out 10.1.1." + std::to_string(device) + " 5000 198.51.100.9 443\n").c_str());
    Sync();
    CloseWindow();
    BPrivate::SetHeadless(false);
    // Taken after the window has closed, so that anything said while quitting is included.
    const std::string said = errors.Take();
    EXPECT_NE(said.find(": New device: 1 new device: 10.1.1.1\n"), std::string::npos) << said;
    // The four others wait for the interval; the window quit before it passed.
    EXPECT_EQ(said.find("new devices"), std::string::npos) << said;
}

// The hosts and devices of the entries a colouring rule matched take its tint in the
// statistics' tables too; the others keep the ground.
TEST_F(RulesTest, TheStatisticsTintTheHostsOfAColouringRule)
{
    WriteFile(RulesPath(), "[Printer]\nFind=host:192.168.1.9\nDoes=Colour\nColour=Green\n");
    OpenWindow();
    // The matched pair comes twice and the other entry once: the pixel checks below need the
    // tinted row first and the plain one second.
    SendHit("out 192.168.1.9 631 203.0.113.7 443\n");
    SendHit("out 192.168.1.9 632 203.0.113.7 443\n");
    SendHit("out 192.168.1.30 50001 198.51.100.9 443\n");
    BPrivate::RunOnDisplay(
        [this] { QTest::keyClick(fWindow->_NativeWindow(), Qt::Key_T, Qt::ControlModifier); });
    Sync();
    // The hosts' and the devices' tables, left to right, once they show their rows.
    std::vector<QAbstractScrollArea*> tables;
    ASSERT_TRUE(WaitUntil([&] {
        // The condition runs again until it holds, so each try starts from an empty list.
        tables.clear();
        BPrivate::RunOnDisplay([&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->windowTitle() != "Corvane Log Viewer: Statistics" ||
                    !window->isVisible())
                    continue;
                for (auto* area : window->findChildren<BPrivate::ListArea*>())
                    tables.push_back(area);
                // findChildren does not order by position, and x() alone is relative to each
                // widget's own parent, hence the mapping to the window.
                std::sort(tables.begin(), tables.end(), [window](QWidget* left, QWidget* right) {
                    return left->mapTo(window, QPoint()).x() < right->mapTo(window, QPoint()).x();
                });
            }
        });
        // The count is tested first, which keeps tables[1] in range while the window is still
        // being built.
        return tables.size() == 3 &&
               static_cast<BPrivate::ListArea*>(tables[1])->ShownText(1, 0) == "192.168.1.30";
    }));
    for (int table : {0, 1}) {
        SCOPED_TRACE(table);
        QImage image;
        int height = 0;
        QColor ground;
        BPrivate::RunOnDisplay([&] {
            // A pixmap belongs to the display's thread; the image made from it can be read
            // outside.
            image = tables[table]->viewport()->grab().toImage();
            height = tables[table]->fontMetrics().height() + 4;
            ground = tables[table]->palette().color(QPalette::Base);
        });
        // Sampled near the right edge, to keep clear of the text. With a font 16 high a row is
        // taken as 20, so the two samples lie at y = 2 and y = 22.
        const QColor tinted(image.pixel(image.width() - 3, 2));
        const QColor plain(image.pixel(image.width() - 3, height + 2));
        // The margins tell a tint from a neutral ground: (200, 240, 200) leads by 40 and passes,
        // while white differs by 0 and counts as plain.
        EXPECT_GT(tinted.green(), tinted.red() + 20) << tinted.name().toStdString();
        EXPECT_NE(plain, tinted);
        EXPECT_LE(std::abs(plain.green() - plain.red()), 10) << plain.name().toStdString();
    }
}
