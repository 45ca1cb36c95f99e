/*
 * Drives a save panel through the Qt file dialog behind it and checks what the panel's target is
 * sent. The fixture fills a temporary folder, starts a recording looper and points the panel at
 * both. Tests act on the dialog through OnDisplay, as a user would, then wait on the recorder,
 * because answers reach the looper as messages on its own thread. A flush message posted after an
 * action marks the point up to which the recorded codes can be compared.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>

#include <AppDefs.h>
#include <Entry.h>
#include <FilePanel.h>
#include <Node.h>
#include <RefFilter.h>

#include "InterfaceTestSupport.h"

namespace {

constexpr char kFolderType[] = "application/x-vnd.Be-directory";

// Lists folders and plain text, like the program's filter, and notes every type it is asked
// about by entry name. The node and stat of an entry are checked only inside the folder under
// test: the dialog also lists the folders above it, where other programs' entries come and go.
class RecordingFilter : public BRefFilter
{
public:
    // The lock is needed because the dialog may call Filter while the test's thread sets the
    // folder or reads the results.
    void SetFolder(const std::string& folder)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fFolder = folder;
    }

    bool Filter(const entry_ref* ref, BNode* node, struct stat* st, const char* filetype) override
    {
        // A missing type is kept as an empty string, which matches neither accepted type, so such
        // an entry is not listed.
        std::string type = filetype != nullptr ? filetype : "";
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fTypes[ref->Name()] = type;
            const std::string path = ref->Path();
            // The added slash keeps a sibling out: for the folder /tmp/a, the path /tmp/ab/x does
            // not match. Searching from position 0 accepts the folder only at the start of the
            // path.
            if (!fFolder.empty() && path.rfind(fFolder + "/", 0) == 0) {
                // Both flags start true and, once false, stay false, so one bad entry among many
                // is still seen at the end.
                fNodesSet = fNodesSet && node != nullptr && node->InitCheck() == B_OK;
                fStatsSet = fStatsSet && st != nullptr && st->st_ino != 0;
                fChecked++;
            }
        }
        return type == "text/plain" || type == kFolderType;
    }

    std::map<std::string, std::string> Types()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fTypes;
    }

    // Requires at least one checked entry, since the flags would otherwise still be true when the
    // filter was not asked about the folder at all.
    bool NodesAndStatsSet()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fChecked > 0 && fNodesSet && fStatsSet;
    }

private:
    std::mutex fMutex;
    std::string fFolder;
    int fChecked = 0;
    std::map<std::string, std::string> fTypes;
    bool fNodesSet = true;
    bool fStatsSet = true;
};

// Returns void because the ASSERT macros need that. A failed open ends this helper but not its
// caller; the file is closed when the QFile goes out of scope.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class FilePanelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(fFolder.Path().empty());
        // Where the dialog keeps its history.
        setenv("XDG_CACHE_HOME", fFolder.Path().c_str(), 1);
        const QString folder = QString::fromStdString(fFolder.Path());
        WriteFile(folder + "/notes.txt", "plain words\n");
        // The explicit length of 16 keeps the zero bytes inside the data; without it the array
        // would end at the first one, after 8 bytes.
        WriteFile(folder + "/picture.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
        WriteFile(folder + "/.hidden.txt", "secret\n");
        ASSERT_TRUE(QDir(folder).mkdir("logs"));
        ASSERT_TRUE(QDir(folder).mkdir(".cache"));
        fFilter.SetFolder(fFolder.Path());

        fRecorder = std::make_shared<Recorder>();
        // A raw pointer, because a looper deletes itself in Quit; TearDown must not delete it as
        // well.
        fTarget = new RecordingLooper(fRecorder);
        fTarget->Run();
        const entry_ref start(QFile::encodeName(folder).constData());
        fPanel = std::make_unique<BFilePanel>(B_SAVE_PANEL, nullptr, &start, 0, false, nullptr,
                                              &fFilter, true, true);
        fPanel->SetTarget(BMessenger(fTarget));
    }

    void TearDown() override
    {
        // The panel goes first, while its target still exists. The looper must be locked before
        // Quit is called on it.
        fPanel.reset();
        fTarget->Lock();
        fTarget->Quit();
    }

    QFileDialog* Dialog()
    {
        return OnDisplay([this] { return fPanel->_NativeDialog(); });
    }

    // Counts dialogs on screen, not dialogs that exist: a hidden panel may keep its QFileDialog as
    // a top-level widget.
    static int VisibleDialogs()
    {
        return OnDisplay([] {
            int count = 0;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (qobject_cast<QFileDialog*>(widget) != nullptr && widget->isVisible())
                    count++;
            }
            return count;
        });
    }

    // The names the dialog's list shows for the folder it is in.
    std::set<std::string> Listed()
    {
        QFileDialog* dialog = Dialog();
        return OnDisplay([dialog] {
            std::set<std::string> names;
            auto* view = dialog->findChild<QAbstractItemView*>("listView");
            // Rows are counted below the view's root index, which is the folder being shown; the
            // model itself also holds the folders above it.
            const QModelIndex root = view->rootIndex();
            for (int row = 0; row < view->model()->rowCount(root); row++)
                names.insert(view->model()->index(row, 0, root).data().toString().toStdString());
            return names;
        });
    }

    TestFolder fFolder;
    // The panel is given the address of this filter, so the filter has to outlive it.
    RecordingFilter fFilter;
    std::shared_ptr<Recorder> fRecorder;
    RecordingLooper* fTarget = nullptr;
    std::unique_ptr<BFilePanel> fPanel;
};

TEST_F(FilePanelTest, ShowReturnsAtOnceAndASecondShowOpensNoSecondPanel)
{
    EXPECT_FALSE(fPanel->IsShowing());
    fPanel->Show();
    // Reached while the dialog is still open, which shows that Show does not wait for the user's
    // answer.
    EXPECT_TRUE(fPanel->IsShowing());
    fPanel->Show();
    EXPECT_EQ(VisibleDialogs(), 1);
    QFileDialog* dialog = Dialog();
    EXPECT_EQ(OnDisplay([dialog] { return dialog->acceptMode(); }), QFileDialog::AcceptSave);
    fPanel->Hide();
    EXPECT_FALSE(fPanel->IsShowing());
    EXPECT_EQ(VisibleDialogs(), 0);
}

TEST_F(FilePanelTest, FilterSeesEveryListedEntryWithItsType)
{
    fPanel->Show();
    // The folder is read in the background, so both conditions are polled. Three types alone do
    // not prove that the folder is complete, since entries of the folders above are noted too; the
    // second wait is for the list to settle on its two accepted names.
    ASSERT_TRUE(WaitUntil([this] { return fFilter.Types().size() >= 3; }));
    ASSERT_TRUE(WaitUntil([this] { return Listed().size() == 2; }));
    const std::map<std::string, std::string> types = fFilter.Types();
    EXPECT_EQ(types.at("notes.txt"), "text/plain");
    EXPECT_EQ(types.at("logs"), kFolderType);
    // The picture is noted although the filter refuses it, which is why it appears here but not in
    // Listed.
    EXPECT_EQ(types.at("picture.png"), "image/png");
    EXPECT_EQ(types.count(".hidden.txt"), 0u);
    EXPECT_EQ(types.count(".cache"), 0u);
    EXPECT_TRUE(fFilter.NodesAndStatsSet());
    EXPECT_EQ(Listed(), std::set<std::string>({"logs", "notes.txt"}));
}

TEST_F(FilePanelTest, ConfirmingSendsTheFolderAndTheNameTyped)
{
    fPanel->Show();
    QFileDialog* dialog = Dialog();
    OnDisplay([dialog] {
        // Typed by the user into the name field.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText("traffic.log");
        // QFileDialog makes accept protected, while QDialog has it public. The call is virtual, so
        // the file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    BMessage request;
    ASSERT_TRUE(fRecorder->WaitFor(B_SAVE_REQUESTED, &request));
    entry_ref folder;
    ASSERT_EQ(request.FindRef("directory", &folder), B_OK);
    // Compared as directories rather than as text, so a trailing slash makes no difference.
    EXPECT_EQ(QDir(QFile::decodeName(folder.Path())), QDir(QString::fromStdString(fFolder.Path())));
    const char* name = nullptr;
    ASSERT_EQ(request.FindString("name", &name), B_OK);
    EXPECT_STREQ(name, "traffic.log");
    EXPECT_FALSE(fPanel->IsShowing());
    EXPECT_EQ(VisibleDialogs(), 0);
}

TEST_F(FilePanelTest, DismissingSendsCancelAndThePanelCanBeShownAgain)
{
    fPanel->Show();
    QFileDialog* dialog = Dialog();
    OnDisplay([dialog] { dialog->reject(); });
    ASSERT_TRUE(fRecorder->WaitFor(B_CANCEL));
    EXPECT_FALSE(fPanel->IsShowing());

    fPanel->Show();
    EXPECT_TRUE(fPanel->IsShowing());
    // Showing the panel again reuses the same dialog, so the pointer fetched earlier stays valid
    // for the close below.
    EXPECT_EQ(Dialog(), dialog);
    OnDisplay([dialog] { dialog->close(); });
    EXPECT_TRUE(WaitUntil([this] { return !fPanel->IsShowing(); }));
    // Once the flush is recorded, both cancels have been handled, and the count can also catch one
    // sent twice.
    fTarget->PostMessage(kFlush);
    ASSERT_TRUE(fRecorder->WaitFor(kFlush));
    const std::vector<uint32> codes = fRecorder->Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), B_CANCEL), 2);
}

// The window that owns the panel learns from B_CANCEL that the panel has gone, whatever it
// answered before.
TEST_F(FilePanelTest, EveryWayThePanelGoesEndsWithCancelAfterTheAnswer)
{
    // One way for the panel to go: whether it is shown first, the action that ends it, and the
    // exact codes expected from it in order.
    struct Case
    {
        const char* name;
        bool show;
        std::function<void(BFilePanel*, QFileDialog*)> end;
        std::vector<uint32> codes;
    };
    const Case cases[] = {
        {"save pressed",
         true,
         [](BFilePanel*, QFileDialog* dialog) {
             OnDisplay([dialog] {
                 dialog->findChild<QLineEdit*>("fileNameEdit")->setText("traffic.log");
                 // Presses the real button instead of calling accept, so the dialog's own handling
                 // of the click is covered as well.
                 dialog->findChild<QDialogButtonBox*>("buttonBox")
                     ->button(QDialogButtonBox::Save)
                     ->click();
             });
         },
         {B_SAVE_REQUESTED, B_CANCEL}},
        {"cancel pressed",
         true,
         [](BFilePanel*, QFileDialog* dialog) {
             OnDisplay([dialog] {
                 dialog->findChild<QDialogButtonBox*>("buttonBox")
                     ->button(QDialogButtonBox::Cancel)
                     ->click();
             });
         },
         {B_CANCEL}},
        {"closed",
         true,
         [](BFilePanel*, QFileDialog* dialog) { OnDisplay([dialog] { dialog->close(); }); },
         {B_CANCEL}},
        {"hidden by the program",
         true,
         [](BFilePanel* panel, QFileDialog*) { panel->Hide(); },
         {B_CANCEL}},
        {"hidden while not showing",
         false,
         [](BFilePanel* panel, QFileDialog*) { panel->Hide(); },
         {}},
    };
    // The recorder keeps the messages of earlier cases, so waiting for just any kFlush would
    // succeed at once from the second case on. Counting them ties the wait to the current case.
    long flushes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = fRecorder->Codes().size();
        if (c.show)
            fPanel->Show();
        c.end(fPanel.get(), Dialog());
        EXPECT_TRUE(WaitUntil([this] { return !fPanel->IsShowing(); }));
        // Everything the panel sent is in once this case's own flush has come.
        fTarget->PostMessage(kFlush);
        flushes++;
        ASSERT_TRUE(WaitUntil([this, flushes] {
            const std::vector<uint32> codes = fRecorder->Codes();
            return std::count(codes.begin(), codes.end(), kFlush) == flushes;
        }));
        std::vector<uint32> codes = fRecorder->Codes();
        // Drops what earlier cases left. After the first case the recorder holds save, cancel and
        // flush, so the second starts with before = 3; its own cancel and flush remain, and
        // removing the flush leaves the cancel to compare.
        codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(before));
        codes.erase(std::remove(codes.begin(), codes.end(), kFlush), codes.end());
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(VisibleDialogs(), 0);
    }
}

} // namespace
