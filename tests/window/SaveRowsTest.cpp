// File > "Save Shown Rows As…": the rows the find shows go to the file chosen in the panel, as
// CSV that a real CSV reader gives back cell for cell, or as the log file's lines; the file is
// replaced whole or not at all.
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <AppDefs.h>
#include <DisplayThread.h>
#include <Entry.h>
#include <MenuItem.h>
#include <Message.h>
#include <StringView.h>

#include "CorvaneWindow.h"
#include "RowsExport.h"
#include "WindowTestSupport.h"

namespace {

using Table = std::vector<std::vector<std::string>>;

// Cells that a CSV writer must quote, and some it need not.
const std::vector<std::string> kTexts = {
    "in 203.0.113.7 51234 192.168.1.2 80\n",
    "out a,b \"quoted\" x\"y,z 443\n",
    "in caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 7000\n",
    // A line break inside a field is listed as its escape.
    "out two\nlines 1 ,,, \"\n",
    "in 1 2 3 4\n",
    "out 10.0.0.1 #012 10.0.0.2 21\n",
};

// Reads the file with Python's csv module: one line per record, each field as hexadecimal
// UTF-8, separated by spaces (an empty field is "-").
Table ReadCSV(const std::string& path)
{
    const std::string script = path + ".py";
    WriteFile(script,
              "import csv, sys\n"
              "with open(sys.argv[1], newline='', encoding='utf-8', errors='strict') as f:\n"
              "    for row in csv.reader(f, strict=True):\n"
              "        print(' '.join(c.encode().hex() or '-' for c in row))\n");
    std::string output;
    FILE* reader = popen(("python3 '" + script + "' '" + path + "'").c_str(), "r");
    EXPECT_NE(reader, nullptr);
    if (reader == nullptr)
        return {};
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof(buffer), reader)) > 0;)
        output.append(buffer, got);
    EXPECT_EQ(pclose(reader), 0) << "python3's csv module refused the file";
    std::filesystem::remove(script);
    Table rows;
    for (std::string line : SplitLines(output)) {
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        std::vector<std::string> cells;
        size_t at = 0;
        while (at <= line.size()) {
            size_t end = line.find(' ', at);
            if (end == std::string::npos)
                end = line.size();
            const std::string hex = line.substr(at, end - at);
            std::string cell;
            if (hex != "-") {
                for (size_t i = 0; i + 1 < hex.size(); i += 2)
                    cell += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            }
            cells.push_back(cell);
            at = end + 1;
        }
        rows.push_back(cells);
    }
    return rows;
}

class SaveRowsTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        OpenWindow();
        for (size_t row = 0; row < kTexts.size(); row++)
            SendHit(kTexts[row].c_str(), 1700000000 + static_cast<int64>(row) * 61);
        Sync();
    }

    std::vector<std::string> RowCells(int32 row) const
    {
        std::vector<std::string> cells;
        for (int column = 0; column < 6; column++)
            cells.push_back(Cell(row, column));
        return cells;
    }

    // File > "Save Shown Rows As…" as the user picks it, then the name typed into the panel
    // and its Save button.
    // Names the file in the real panel and presses Save. Where a file of that name exists the
    // panel asks first, and `replace` is the answer given.
    void SaveAs(const std::string& path, bool replace = true)
    {
        const bool exists = std::filesystem::exists(path);
        BMenuItem* item = Item("File", "Save Shown Rows As\xe2\x80\xa6");
        ASSERT_NE(item, nullptr);
        BPrivate::RunOnDisplay([item] { item->_Action()->trigger(); });
        ASSERT_TRUE(WaitUntil([this] { return FilePanelVisible(); }));
        bool pressed = false;
        BPrivate::RunOnDisplay([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(widget);
                if (dialog == nullptr || !dialog->isVisible())
                    continue;
                dialog->findChild<QLineEdit*>("fileNameEdit")
                    ->setText(QString::fromStdString(path));
                QPushButton* save = dialog->findChild<QDialogButtonBox*>("buttonBox")
                                        ->button(QDialogButtonBox::Save);
                pressed = save->isEnabled();
                // The question, when there is one, waits in a loop of its own: the press is
                // queued so that the display goes on to answer it.
                QMetaObject::invokeMethod(save, &QPushButton::click, Qt::QueuedConnection);
            }
        });
        ASSERT_TRUE(pressed);
        if (!exists)
            return;
        std::string question;
        ASSERT_TRUE(WaitUntil([&] {
            BPrivate::RunOnDisplay([&] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    auto* box = qobject_cast<QMessageBox*>(widget);
                    if (box == nullptr || !box->isVisible())
                        continue;
                    question = box->text().toStdString();
                    box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
                }
            });
            return !question.empty();
        })) << "the panel did not ask before replacing "
            << path;
        EXPECT_NE(question.find("already exists"), std::string::npos) << question;
    }

    std::string Status() const
    {
        for (int32 index = 0; index < fWindow->CountChildren(); index++) {
            if (auto* line = dynamic_cast<BStringView*>(fWindow->ChildAt(index)))
                return line->Text();
        }
        return "<no status line>";
    }

    bool Saved(size_t rows)
    {
        return WaitUntil([&] {
            return Status().find("Saved " + std::to_string(rows) + " rows") != std::string::npos;
        });
    }
};

TEST_F(SaveRowsTest, CSVReadsBackAsTheCellsShown)
{
    const std::string path = fFolder + "/rows.csv";
    SaveAs(path);
    ASSERT_TRUE(Saved(kTexts.size())) << Status();

    Table expected = {{"Time", "In / Out", "Source", "Port", "Destination", "Port"}};
    for (int32 row = 0; row < static_cast<int32>(kTexts.size()); row++)
        expected.push_back(RowCells(row));
    EXPECT_EQ(ReadCSV(path), expected);
    // The cells that needed quotes were there to be quoted.
    EXPECT_EQ(expected[2][2], "a,b");
    EXPECT_EQ(expected[2][3], "\"quoted\"");
    EXPECT_EQ(expected[4][2], "two#012lines");
    // RFC 4180 ends each record with CR LF.
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.substr(0, 44), "Time,In / Out,Source,Port,Destination,Port\r\n");
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1 + static_cast<long>(kTexts.size()));
    EXPECT_EQ(bytes.find("\r\n\r"), std::string::npos);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
}

TEST_F(SaveRowsTest, TheLogFormHoldsTheShownRowsAsLogLines)
{
    // The find shows the outbound rows only.
    fWindow->Lock();
    List()->SetFilter("Outbound");
    fWindow->Unlock();
    ASSERT_TRUE(WaitUntil([&] { return !List()->IsFilterPending(); }));
    ASSERT_EQ(List()->CountShownItems(), 3);

    // An older file of that name stays while the user says no to replacing it, and is then
    // replaced whole once the user says yes.
    const std::string path = fFolder + "/outbound.txt";
    WriteFile(path, "older content\n");
    SaveAs(path, false);
    ASSERT_TRUE(WaitUntil([this] { return FilePanelVisible(); }));
    EXPECT_EQ(ReadFile(path), "older content\n");
    SaveAs(path, true);
    ASSERT_TRUE(Saved(3)) << Status();
    std::string expected;
    for (int32 row : {1, 3, 5}) {
        for (const std::string& cell : RowCells(row))
            expected += cell + "\t";
        expected += "\n";
    }
    EXPECT_EQ(ReadFile(path), expected);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fFolder),
                            std::filesystem::directory_iterator()),
              2)
        << "only the config folder and the file";
}

TEST_F(SaveRowsTest, AFailedSaveSaysWhyAndChangesNothing)
{
    // The name is a folder's: the rows cannot take it.
    const std::string path = fFolder + "/taken";
    std::filesystem::create_directory(path);
    WriteFile(path + "/inside", "kept\n");
    BMessage answer('LSRT');
    entry_ref folder(fFolder.c_str());
    answer.AddRef("directory", &folder);
    answer.AddString("name", "taken");
    fWindow->PostMessage(&answer);

    std::string alert;
    ASSERT_TRUE(WaitUntil([&] {
        BPrivate::RunOnDisplay([&alert] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box != nullptr && box->isVisible()) {
                    alert = box->text().toStdString();
                    box->close();
                }
            }
        });
        return !alert.empty();
    }));
    EXPECT_NE(alert.find("could not be saved to " + path), std::string::npos) << alert;
    EXPECT_EQ(ReadFile(path + "/inside"), "kept\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fFolder),
                            std::filesystem::directory_iterator()),
              2)
        << "no half-written file is left";
}

// The log file only ever grows: Save Shown Rows As on it, under its name, through a link or
// another hard link, is refused with an alert that says why, even once the panel has asked to
// replace it and been told yes; the log file keeps every line.
TEST_F(SaveRowsTest, TheLogFileIsNeverReplacedByTheRowsShown)
{
    CloseWindow();
    const std::string log = fFolder + "/traffic.log";
    WriteLoggingSettings(fFolder + "/config", log);
    OpenWindow();
    for (size_t row = 0; row < kTexts.size(); row++)
        SendHit(kTexts[row].c_str(), 1700000000 + static_cast<int64>(row) * 61);
    Sync();
    const std::string logged = ReadFile(log);
    ASSERT_EQ(CountLines(logged), kTexts.size());
    fWindow->Lock();
    List()->SetFilter("Outbound");
    fWindow->Unlock();
    ASSERT_TRUE(WaitUntil([&] { return !List()->IsFilterPending(); }));
    ASSERT_EQ(List()->CountShownItems(), 3);

    std::filesystem::create_symlink(log, fFolder + "/link.log");
    std::filesystem::create_hard_link(log, fFolder + "/hard.log");
    for (const std::string& path : {log, fFolder + "/link.log", fFolder + "/hard.log"}) {
        SCOPED_TRACE(path);
        SaveAs(path, true);
        std::string alert;
        ASSERT_TRUE(WaitUntil([&] {
            BPrivate::RunOnDisplay([&alert] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    auto* box = qobject_cast<QMessageBox*>(widget);
                    if (box != nullptr && box->isVisible() &&
                        box->text().indexOf("already exists") < 0) {
                        alert = box->text().toStdString();
                        box->close();
                    }
                }
            });
            return !alert.empty();
        }));
        EXPECT_NE(alert.find("not saved: " + path + " is the log file"), std::string::npos)
            << alert;
        Sync();
        EXPECT_EQ(ReadFile(log), logged);
        EXPECT_TRUE(std::filesystem::is_symlink(fFolder + "/link.log"));
        EXPECT_EQ(std::filesystem::hard_link_count(log), 2u);
        EXPECT_EQ(Status().find("Saved"), std::string::npos) << Status();
    }
    // Logging goes on into the same file, and another name takes the rows shown.
    SendHit(kTexts[1].c_str(), 1700001000);
    Sync();
    EXPECT_EQ(CountLines(ReadFile(log)), kTexts.size() + 1);
    SaveAs(fFolder + "/rows.txt");
    ASSERT_TRUE(Saved(4)) << Status();
}

// What counts as the log file for a save: the file itself under any of its names, and, before
// logging has made it, its name in its folder however the folder is reached.
TEST(RowsExportTest, TheSameFileUnderAnyNameAndTheSameNameBeforeTheFileIsThere)
{
    TestFolder folder;
    const std::string log = folder / "traffic.log";
    WriteFile(log, "a line\n");
    WriteFile(folder / "other.log", "a line\n");
    std::filesystem::create_symlink(log, folder / "link.log");
    std::filesystem::create_hard_link(log, folder / "hard.log");
    std::filesystem::create_directory(folder / "sub");
    std::filesystem::create_directory_symlink(folder.Path(), folder / "again");
    const std::string missing = folder / "sub/later.log";
    const struct
    {
        std::string path;
        std::string logFile;
        bool same;
    } cases[] = {
        {log, log, true},
        {folder / "link.log", log, true},
        {folder / "hard.log", log, true},
        {folder / "sub/../traffic.log", log, true},
        {folder / "again/traffic.log", log, true},
        {folder / "other.log", log, false},
        {folder / "traffic.log.csv", log, false},
        {missing, missing, true},
        {folder / "again/sub/later.log", missing, true},
        {folder / "sub/./later.log", missing, true},
        {folder / "sub/sooner.log", missing, false},
        {folder / "later.log", missing, false},
        {log, missing, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RowsExport::IsSameFile(c.path, c.logFile), c.same)
            << c.path << " / " << c.logFile;
}

TEST(RowsExportTest, FieldsAreQuotedOnlyWhereTheyMustBe)
{
    const struct
    {
        const char* field;
        const char* written;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"cr\r", "\"cr\r\""},
        {"caf\xc3\xa9 #012", "caf\xc3\xa9 #012"},
        // What a spreadsheet would take for a formula stays a text there.
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1", "'+1"},
        {"-1+2", "'-1+2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"a=b-c", "a=b-c"},
    };
    for (const auto& entry : cases) {
        std::string written;
        RowsExport::AppendField(&written, entry.field);
        EXPECT_EQ(written, entry.written) << entry.field;
    }
    EXPECT_EQ(RowsExport::FormFor("rows.csv"), RowsExport::kCSV);
    EXPECT_EQ(RowsExport::FormFor("ROWS.CSV"), RowsExport::kCSV);
    EXPECT_EQ(RowsExport::FormFor("rows.csv.txt"), RowsExport::kLogLines);
    EXPECT_EQ(RowsExport::FormFor("csv"), RowsExport::kLogLines);
}

} // namespace
