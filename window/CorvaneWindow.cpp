#include "CorvaneWindow.h"

#include <errno.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Alert.h>
#include <AppDefs.h>
#include <CLVColumn.h>
#include <CLVContainerView.h>
#include <CLVEasyItem.h>
#include <Clipboard.h>
#include <ColumnListView.h>
#include <DeskbarPrivate.h>
#include <Directory.h>
#include <Entry.h>
#include <File.h>
#include <FilePanel.h>
#include <IniFile.h>
#include <Menu.h>
#include <MenuBar.h>
#include <MenuItem.h>
#include <Message.h>
#include <MessageRunner.h>
#include <Messenger.h>
#include <NameResolver.h>
#include <NetEndpoint.h>
#include <Notification.h>
#include <Path.h>
#include <PopUpMenu.h>
#include <Screen.h>
#include <ScrollBar.h>
#include <String.h>
#include <StringView.h>
#include <TableDialog.h>
#include <TextControl.h>

#include "HostWindow.h"
#include "JsonLine.h"
#include "LinePrinter.h"
#include "LogColumns.h"
#include "LogHistory.h"
#include "RowsExport.h"
#include "SNMPHit.h"
#include "StatisticsCount.h"
#include "StatisticsWindow.h"
#include "TextFilter.h"
#include "TimeSpan.h"
#include "WindowLayout.h"

namespace {

const char* kSettingsFile = "/boot/home/config/settings/CorvaneLogSettings";
const char* kSection = "Corvane Log Viewer 2.0";
const char* kLoggingKey = "Enable Loging";
const char* kInboundActivationKey = "Enable Inbound Activation";
const char* kOutboundActivationKey = "Enable Outbound Activation";
const char* kInboundAudioKey = "Enable Inbound Audio Alert";
const char* kOutboundAudioKey = "Enable Outbound Audio Alert";
const char* kLogFileKey = "Log File";
const char* kLayoutFile = "/boot/home/config/settings/CorvaneLogLayout";

// The user resized or moved a column; the layout waits this long for the next change before
// it is written.
constexpr uint32 kMsgLayoutChanged = 'LYCH';
constexpr uint32 kMsgWriteLayout = 'LYWR';
constexpr bigtime_t kLayoutDelay = 500000;
// The room the list leaves for its scroll bars, and the largest frame a window can have.
constexpr float kScrollBarSize = 14;
constexpr float kLargestWindow = 32767;

// Additions of the "Edit" menu, after the Clear of old.
constexpr uint32 kMsgCopy = 'LCPY';
// File > Quit: what Quit in the tray's menu does.
constexpr uint32 kMsgQuit = 'LQUT';
// The tray item that holds the window, and the label of its menu's Quit.
const char* kTrayItemName = "Corvane Log Viewer";
constexpr uint32 kMsgFind = 'LFND';
// The row menu, opened by the secondary button on a row, and its own items.
constexpr uint32 kMsgRowMenu = 'LRMN';
constexpr uint32 kMsgCopySource = 'LCPS';
constexpr uint32 kMsgCopyDestination = 'LCPD';
constexpr uint32 kMsgFindAddress = 'LFAD';
// What the find bar takes besides text, shown in it while it is empty.
// An address with a name, as wide as most that a home network shows.
const char* kTypicalNamedAddress = "192.168.100.200 (android-5f3a9c.lan)";
const char* kFindSyntax = "text  src:ADDR  dst:ADDR  host:ADDR  port:N  in  out  new  scan:N";
// The find bar's text changed; Escape closes the bar.
constexpr uint32 kMsgFindText = 'LFTX';
constexpr uint32 kMsgCloseFind = 'LFNX';
// The status line is brought up to date a moment after a change, not at every row.
constexpr uint32 kMsgUpdateStatus = 'LSTU';
constexpr uint32 kMsgFilterDone = 'LFDN';
constexpr bigtime_t kStatusDelay = 250000;
// How many rows the statistics and the names take at a time.
constexpr size_t kRowsAtATime = 2048;
// Rows read from the log file are ready to be listed.
constexpr uint32 kMsgHistoryRows = 'LHIS';
// "Save Shown Rows As…" in the "File" menu, its panel's answer, the writing's progress and the
// end of its notice in the status line.
constexpr uint32 kMsgSaveRows = 'LSSR';
constexpr uint32 kMsgSaveRowsTo = 'LSRT';
// The answer of the panel that saves a statistics table.
constexpr uint32 kMsgSaveTableTo = 'LSTT';
constexpr uint32 kMsgRowsSaving = 'LSRP';
constexpr uint32 kMsgEndExportNotice = 'LSRE';
constexpr bigtime_t kExportNoticeTime = 10000000;
// The "View" menu: host names, and the names the resolver found.
constexpr uint32 kMsgToggleHostNames = 'LHNT';
constexpr uint32 kMsgHostNamesChanged = 'LHNM';
// The statistics window, and its summary brought up to date at most this often.
constexpr uint32 kMsgShowStatistics = 'LSTW';
constexpr uint32 kMsgStatisticsTick = 'LSTK';
// Posted by the first count of the rows kept once it is done.
constexpr uint32 kMsgStatisticsCounted = 'LSCD';
constexpr bigtime_t kStatisticsInterval = 1000000;
// The row menu's items for the known addresses, and their file written a while after a change
// (and when the window quits) rather than at every new device.
constexpr uint32 kMsgMarkKnown = 'LMKK';
constexpr uint32 kMsgMarkUnknown = 'LMKU';
constexpr uint32 kMsgSaveKnown = 'LSKN';
constexpr bigtime_t kKnownSaveDelay = 10000000;
// The "Rules" menu: a rule's find ("index"), the rules' dialog and its answer; the notices that
// fell due, and a notice's "Show" ("find").
constexpr uint32 kMsgFindRule = 'LRUF';
constexpr uint32 kMsgEditRules = 'LRED';
constexpr uint32 kMsgRulesEdited = 'LREE';
constexpr uint32 kMsgNoticesDue = 'LNTD';
constexpr uint32 kMsgShowNoticed = 'LNSH';
// The hosts the statistics' tables tint at most.
constexpr size_t kMostTintedHosts = 256;

const char* kAboutText = "Corvane Log Viewer v2.0\n"
                         "\n"
                         "Shows the traffic log that a home router sends as SNMP traps,\n"
                         "one row per connection.\n"
                         "Written for the Linux desktop with Qt 6.";
const char* kUnkeptLogFileText =
    "The log file was not changed: its name or folder holds a line break or a \";\", or its "
    "name ends with a blank, and the settings could not keep it as it is. Choose a name "
    "without them.";

// Standard output may be a pipe or a journal that stops reading: the lines wait for it in a
// buffer of their own, 1 MiB (about 15,000 log lines), and are dropped beyond.
constexpr size_t kPrintBuffer = 1 << 20;

bool gLoadHistory = true;
bigtime_t gNoticeInterval = AlertNotices::kInterval;
std::string gNameServers;

bool IsBlank(char character)
{
    return character == ' ' || character == '\t';
}

// Whether the settings file gives the log file's path back as it was written: its "Log File"
// line ends at a line break, drops what follows a ";" and loses the blanks at the ends of its
// value. A full path begins with its "/", so a blank at the start of a name is kept.
bool SettingsCanKeep(const std::string& path)
{
    return path.find_first_of("\r\n;") == std::string::npos &&
           (path.empty() || (!IsBlank(path.front()) && !IsBlank(path.back())));
}

CorvaneWindow::PrintForm gPrintForm = CorvaneWindow::kPrintNothing;

// Made when printing is asked for and kept to the end of the process, when it is given a moment
// to write what is left.
std::unique_ptr<LinePrinter>& Printer()
{
    static std::unique_ptr<LinePrinter> printer;
    return printer;
}

BMenuItem* AddMenuItem(BMenu* menu, const char* label, uint32 command, BWindow* target,
                       char shortcut = 0)
{
    BMenuItem* item = new BMenuItem(label, new BMessage(command), shortcut);
    item->SetTarget(target);
    menu->AddItem(item);
    return item;
}

bigtime_t SteadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::vector<BRect> ScreenFrames()
{
    std::vector<BRect> screens;
    for (BScreen screen; screen.IsValid(); screen.SetToNext())
        screens.push_back(screen.Frame());
    return screens;
}

} // namespace

CorvaneWindow::CorvaneWindow()
    : BWindow(BRect(30, 30, 570, 230), "Corvane Log Viewer", B_DOCUMENT_WINDOW, 0,
              B_CURRENT_WORKSPACE),
      fContainerView(nullptr), fListView(nullptr), fLoggingItem(nullptr),
      fInboundActivateItem(nullptr), fInboundBeepItem(nullptr), fOutboundActivateItem(nullptr),
      fOutboundBeepItem(nullptr), fFilePanel(nullptr), fSettings(nullptr), fLogPath(nullptr),
      fLayoutRunner(nullptr), fFindBar(nullptr), fStatusLine(nullptr), fStatusRunner(nullptr),
      fListening("Not listening"), fHistory(nullptr), fHistoryBegun(false), fHistorySkipped(0),
      fRowsPanel(nullptr), fExport(nullptr), fExportNoticeRunner(nullptr), fHostNamesItem(nullptr),
      fRowWatcher(this), fCountingStatistics(false), fStatisticsChanges(0), fStatisticsSent(0),
      fStatisticsMinute(0), fStatisticsWindow(nullptr), fStatisticsRunner(nullptr),
      fMarks(KnownAddresses::DefaultPath()), fKnownRunner(nullptr),
      fRules(AlertRules::DefaultPath()), fRulesMenu(nullptr), fRulesDialog(nullptr),
      fNotices(gNoticeInterval), fNoticeRunner(nullptr)
{
    fFilePanel = new BFilePanel(B_SAVE_PANEL, nullptr, nullptr, 0, false, nullptr, new TextFilter,
                                true, true);
    fFilePanel->SetTarget(BMessenger(this));
    // Any file may be replaced by the rows, so the panel lists every file.
    BMessage saveRowsTo(kMsgSaveRowsTo);
    fRowsPanel =
        new BFilePanel(B_SAVE_PANEL, nullptr, nullptr, 0, false, &saveRowsTo, nullptr, true, true);
    fRowsPanel->SetTarget(BMessenger(this));
    fRowsPanel->SetConfirmsReplace(true);

    fLogPath = new BPath;

    BRect layout = Bounds();
    layout.top = 20;
    layout.right -= 14;
    layout.bottom -= 14;

    BMenu* fileMenu = new BMenu("File", B_ITEMS_IN_COLUMN);
    fLoggingItem = AddMenuItem(fileMenu, "Enable Logging", 'LLOG', this);
    AddMenuItem(fileMenu, "Set Log File", 'LSLF', this);
    fileMenu->AddSeparatorItem();
    AddMenuItem(fileMenu, "Save Shown Rows As\xe2\x80\xa6", kMsgSaveRows, this);
    fileMenu->AddSeparatorItem();
    AddMenuItem(fileMenu, "Quit", kMsgQuit, this, 'Q');

    BMenu* editMenu = new BMenu("Edit", B_ITEMS_IN_COLUMN);
    AddMenuItem(editMenu, "Clear", 'LCLR', this);
    editMenu->AddSeparatorItem();
    AddMenuItem(editMenu, "Copy", kMsgCopy, this, 'C');
    AddMenuItem(editMenu, "Find", kMsgFind, this, 'F');

    BMenu* inboundMenu = new BMenu("Inbound Alert", B_ITEMS_IN_COLUMN);
    fInboundActivateItem = AddMenuItem(inboundMenu, "Activate", 'LAAV', this);
    fInboundBeepItem = AddMenuItem(inboundMenu, "Beep", 'LASN', this);

    BMenu* outboundMenu = new BMenu("Outbound Alert", B_ITEMS_IN_COLUMN);
    fOutboundActivateItem = AddMenuItem(outboundMenu, "Activate", 'LOAV', this);
    fOutboundBeepItem = AddMenuItem(outboundMenu, "Beep", 'LOAS', this);

    fRulesMenu = new BMenu("Rules", B_ITEMS_IN_COLUMN);

    BMenu* helpMenu = new BMenu("Help", B_ITEMS_IN_COLUMN);
    AddMenuItem(helpMenu, "About", 'LABT', this);

    BMenu* viewMenu = new BMenu("View", B_ITEMS_IN_COLUMN);
    fHostNamesItem = AddMenuItem(viewMenu, "Host Names", kMsgToggleHostNames, this);
    AddMenuItem(viewMenu, "Statistics", kMsgShowStatistics, this, 'T');

    BMenuBar* menuBar = new BMenuBar(BRect(layout.left, 0, layout.right, layout.top), "Menu",
                                     B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP, B_ITEMS_IN_ROW, true);
    // View where desktop programs have it, after Edit; Help stays last.
    menuBar->AddItem(fileMenu);
    menuBar->AddItem(editMenu);
    menuBar->AddItem(viewMenu);
    menuBar->AddItem(inboundMenu);
    menuBar->AddItem(outboundMenu);
    menuBar->AddItem(fRulesMenu);
    menuBar->AddItem(helpMenu);
    AddChild(menuBar);

    fListView =
        new ColumnListView(layout, &fContainerView, nullptr, B_FOLLOW_ALL_SIDES,
                           B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE, B_SINGLE_SELECTION_LIST,
                           false, true, true, false, B_NO_BORDER, be_plain_font);
    for (const LogColumn& column : kLogColumns)
        fListView->AddColumn(
            new CLVColumn(column.label, column.width, column.flags, kLogColumnMinWidth));
    // The status line counts the directions of the rows kept.
    fListView->SetCountedColumn(kDirectionColumn);
    AddChild(fContainerView);
    _BuildFindBar(layout);
    _FitColumns();
    _BuildStatusLine();
    _LimitSize();
    const bool laidOut = _LoadLayout();
    const BMessage columnsChanged(kMsgLayoutChanged);
    fListView->SetColumnsChangedMessage(&columnsChanged);
    const BMessage rowMenu(kMsgRowMenu);
    fListView->SetRowMenuMessage(&rowMenu);

    fStatisticsFrame = ReadStatisticsFrame(kLayoutFile);
    fStatisticsView = ReadStatisticsView(kLayoutFile);

    _LoadSettings();
    _ApplyRules();
    if (ReadWindowHostNames(kLayoutFile)) {
        _ToggleHostNames();
        if (!laidOut)
            _WidenForHostNames();
    }

    Minimize(true);
    Show();
}

CorvaneWindow::~CorvaneWindow() = default;

void CorvaneWindow::SetPrintEntries(PrintForm form, int descriptor)
{
    gPrintForm = form;
    Printer().reset();
    if (form != kPrintNothing)
        Printer() = std::make_unique<LinePrinter>(descriptor, kPrintBuffer);
}

CorvaneWindow::PrintForm CorvaneWindow::PrintEntries()
{
    return gPrintForm;
}

void CorvaneWindow::SetLoadHistory(bool load)
{
    gLoadHistory = load;
}

void CorvaneWindow::SetNameServers(const char* servers)
{
    gNameServers = servers != nullptr ? servers : "";
}

void CorvaneWindow::SetNoticeInterval(bigtime_t interval)
{
    gNoticeInterval = interval;
}

void CorvaneWindow::MessageReceived(BMessage* message)
{
    switch (message->what) {
    case 'SNMP':
        _HandleHit(message);
        break;
    case 'LINB':
        _DirectionAlert(fInboundActivateItem, fInboundBeepItem);
        break;
    case 'LOUB':
        _DirectionAlert(fOutboundActivateItem, fOutboundBeepItem);
        break;
    case 'LLOG':
        _ToggleLogging();
        break;
    case 'LSLF':
        _ShowFilePanel();
        break;
    case 'LCLR':
        _EndHistory(false);
        fListView->LockLooper();
        fListView->MakeEmpty();
        fListView->UnlockLooper();
        fHistorySkipped = 0;
        _StatusChanged();
        break;
    case 'LAAV':
        _ToggleOption(fInboundActivateItem);
        break;
    case 'LASN':
        _ToggleOption(fInboundBeepItem);
        break;
    case 'LOAV':
        _ToggleOption(fOutboundActivateItem);
        break;
    case 'LOAS':
        _ToggleOption(fOutboundBeepItem);
        break;
    case 'LABT':
        _ShowAbout();
        break;
    case B_SAVE_REQUESTED:
        _SetLogFile(message);
        break;
    case B_CANCEL:
        // The rows' panel has nothing to do with logging.
        if (int32 panel = 0; message->FindInt32("old_what", &panel) == B_OK &&
                             (static_cast<uint32>(panel) == kMsgSaveRowsTo ||
                              static_cast<uint32>(panel) == kMsgSaveTableTo))
            break;
        _CancelLogFile();
        break;
    case kMsgQuit:
        BPrivate::ChooseInTrayMenu(kTrayItemName, "Quit");
        break;
    case kMsgSaveRows:
        _ShowRowsPanel();
        break;
    case kMsgSaveRowsTo:
    case kMsgSaveTableTo:
        _SaveShownRows(message);
        break;
    case kMsgSaveTable:
        _ShowTablePanel(message);
        break;
    case kMsgRowsSaving:
        _RowsSaving();
        break;
    case kMsgEndExportNotice:
        delete fExportNoticeRunner;
        fExportNoticeRunner = nullptr;
        fExportNotice.clear();
        _StatusChanged();
        break;
    case kMsgCopy:
        _CopySelection();
        break;
    case kMsgFind:
        _ShowFindBar();
        break;
    case kMsgRowMenu:
        _ShowRowMenu(message);
        break;
    case kMsgFindText:
        fListView->SetFilter(fFindBar->Text().c_str());
        break;
    case kMsgCloseFind:
        _HideFindBar();
        break;
    case kMsgUpdateStatus:
        _UpdateStatus();
        break;
    case kMsgFilterDone:
        _StatusChanged();
        break;
    case kMsgListening:
        _SetListening(message);
        break;
    case kMsgHistoryRows:
        _AddHistoryRows();
        break;
    case kMsgLayoutChanged:
        _LayoutChanged();
        break;
    case kMsgWriteLayout:
        _SaveLayout();
        break;
    case kMsgToggleHostNames:
        _ToggleHostNames();
        _WidenForHostNames();
        _SaveLayout();
        _SendStatistics(true);
        break;
    case kMsgHostNamesChanged:
        _ShowHostNames();
        _SendStatistics(true);
        break;
    case kMsgShowStatistics:
        _ShowStatistics();
        break;
    case kMsgStatisticsCounted:
        _StatisticsCounted();
        break;
    case kMsgStatisticsTick:
        _SendStatistics(false);
        break;
    case kMsgStatisticsFrameChanged:
        _LayoutChanged();
        break;
    case kMsgShowHostPage:
        _ShowHostPage(message);
        break;
    case kMsgStatisticsViewChanged:
        _LayoutChanged();
        _SendStatistics(true);
        break;
    case kMsgStatisticsClosed:
        delete fStatisticsRunner;
        fStatisticsRunner = nullptr;
        break;
    case kMsgFindField:
        _FindField(message);
        break;
    case kMsgFindRule:
        _FindRule(message);
        break;
    case kMsgEditRules:
        _EditRules();
        break;
    case kMsgRulesEdited:
        _RulesEdited(message);
        break;
    case kMsgNoticesDue:
        delete fNoticeRunner;
        fNoticeRunner = nullptr;
        _SendNotices();
        break;
    case kMsgShowNoticed:
        _ShowNoticedRows(message);
        break;
    case kMsgSaveKnown:
        delete fKnownRunner;
        fKnownRunner = nullptr;
        fMarks.Known().Save();
        break;
    default:
        // Codes the window does not know are dropped, not handed on.
        break;
    }
}

void CorvaneWindow::Quit()
{
    // A change that still waits is written now rather than lost.
    if (fLayoutRunner != nullptr)
        _SaveLayout();
    // The status line is not drawn again.
    delete fStatusRunner;
    fStatusRunner = nullptr;
    _EndHistory(false);
    delete fExport;
    fExport = nullptr;
    delete fExportNoticeRunner;
    fExportNoticeRunner = nullptr;
    delete fRowsPanel;
    fRowsPanel = nullptr;
    delete fTablePanel;
    fTablePanel = nullptr;
    fListView->SetWatcher(nullptr);
    fFirstCount.reset();
    fResolver.reset();
    delete fStatisticsRunner;
    fStatisticsRunner = nullptr;
    // Ended here, its thread joined, rather than left to quit on its own: a window still
    // quitting when the program ends tears down its widgets as the display goes.
    for (BWindow* window : std::initializer_list<BWindow*>{fStatisticsWindow, fHostWindow}) {
        if (window != nullptr) {
            window->Lock();
            window->Quit();
        }
    }
    fStatisticsWindow = nullptr;
    fHostWindow = nullptr;
    delete fKnownRunner;
    fKnownRunner = nullptr;
    fMarks.Known().Save();
    delete fNoticeRunner;
    fNoticeRunner = nullptr;
    delete fRulesDialog;
    fRulesDialog = nullptr;

    // The panel does not own its filter; the window made it together with the panel.
    if (fFilePanel != nullptr) {
        BRefFilter* filter = fFilePanel->RefFilter();
        delete fFilePanel;
        delete filter;
    }
    fFilePanel = nullptr;
    delete fSettings;
    fSettings = nullptr;
    delete fLogPath;
    fLogPath = nullptr;
    BWindow::Quit();
}

bool CorvaneWindow::QuitRequested()
{
    Minimize(true);
    return false;
}

void CorvaneWindow::FrameMoved(BPoint)
{
    _LayoutChanged();
}

void CorvaneWindow::FrameResized(float, float)
{
    _LayoutChanged();
}

void CorvaneWindow::SaveSettings()
{
    fSettings->Clear();
    fSettings->WriteBool(kSection, kLoggingKey, fLoggingItem->IsMarked());
    fSettings->WriteBool(kSection, kInboundActivationKey, fInboundActivateItem->IsMarked());
    fSettings->WriteBool(kSection, kOutboundActivationKey, fOutboundActivateItem->IsMarked());
    fSettings->WriteBool(kSection, kInboundAudioKey, fInboundBeepItem->IsMarked());
    fSettings->WriteBool(kSection, kOutboundAudioKey, fOutboundBeepItem->IsMarked());
    fSettings->WriteString(kSection, kLogFileKey, fLogPath->Path());

    // A save that cannot be done at all is told once, on standard error and in the status
    // line, until a save succeeds again: every change after it would be lost at the next start.
    std::string problem;
    try {
        fSettings->Store(kSettingsFile, true);
    } catch (const BIniFileError& error) {
        problem = error.what();
    }
    if (problem == fSettingsProblem)
        return;
    if (!problem.empty() && fSettingsProblem.empty())
        fprintf(stderr, "%s: the settings are not saved: %s\n", program_invocation_short_name,
                problem.c_str());
    fSettingsProblem = problem;
    _StatusChanged();
}

// The widths above suit the narrow font of the program's first desktop. Each column starts at
// that width or at the width its content needs in this desktop's font, whichever is larger,
// and the window widens by what the columns grew, so that all six still show side by side.
void CorvaneWindow::_FitColumns()
{
    float grown = 0;
    for (int32 index = 0; index < fListView->CountColumns(); index++) {
        CLVColumn* column = fListView->ColumnAt(index);
        const float width = std::max(column->Width(), _ContentWidth(index));
        grown += width - column->Width();
        column->SetWidth(width);
    }
    if (grown > 0)
        ResizeTo(Bounds().Width() + grown, Bounds().Height());
}

// The narrowest a column starts at in the font in use: its label and its widest texts whole.
float CorvaneWindow::_ContentWidth(int32 index) const
{
    float width = std::ceil(fListView->ColumnWidthFor(kLogColumns[index].label));
    for (const char* text : kLogColumns[index].typical) {
        if (text != nullptr)
            width = std::max(width, std::ceil(fListView->ColumnWidthFor(text)));
    }
    return width;
}

// A layout file that is missing, damaged or not this window's leaves the layout as built;
// whether there was one.
bool CorvaneWindow::_LoadLayout()
{
    LayoutColumns columns{{}, kLogColumnMinWidth};
    for (const LogColumn& column : kLogColumns)
        columns.flags.push_back(column.flags);
    WindowLayout layout;
    if (!ReadWindowLayout(kLayoutFile, columns, &layout))
        return false;
    // Widths remembered under a smaller font would cut the texts under this one.
    for (int32 index = 0; index < fListView->CountColumns(); index++)
        fListView->ColumnAt(index)->SetWidth(std::max(layout.widths[index], _ContentWidth(index)));
    fListView->SetDisplayOrder(layout.order.data());

    // A frame that the screens there now cannot show (a screen gone, a smaller one) would
    // leave the window where nobody reaches it: it then starts where it does at the first
    // start, with the columns as they were.
    if (!FrameFitsScreens(layout.frame, ScreenFrames()))
        return true;
    MoveTo(layout.frame.LeftTop());
    ResizeTo(layout.frame.Width(), layout.frame.Height());
    return true;
}

// The window never gets narrower than the six columns at their narrowest beside the scroll
// bar, nor shorter than its menu bar, the columns' header, a row, the horizontal scroll bar and
// the status line.
void CorvaneWindow::_LimitSize()
{
    const float minWidth = fListView->CountColumns() * kLogColumnMinWidth + kScrollBarSize;
    const float aroundTheList = Bounds().Height() - fContainerView->Frame().Height();
    const float minHeight = aroundTheList + 2 * fListView->ItemHeight() + kScrollBarSize;
    SetSizeLimits(minWidth, kLargestWindow, minHeight, kLargestWindow);
}

// Every change restarts the wait, so a drag is written once, when it ends.
void CorvaneWindow::_LayoutChanged()
{
    if (fLayoutRunner != nullptr) {
        fLayoutRunner->SetInterval(kLayoutDelay);
        return;
    }
    const BMessage write(kMsgWriteLayout);
    fLayoutRunner = new BMessageRunner(BMessenger(this), &write, kLayoutDelay, 1);
}

void CorvaneWindow::_SaveLayout()
{
    delete fLayoutRunner;
    fLayoutRunner = nullptr;

    WindowLayout layout;
    layout.frame = Frame();
    for (int32 index = 0; index < fListView->CountColumns(); index++)
        layout.widths.push_back(fListView->ColumnAt(index)->Width());
    layout.order.resize(fListView->CountColumns());
    fListView->GetDisplayOrder(layout.order.data());
    layout.hostNames = fHostNamesItem->IsMarked();
    if (fStatisticsWindow != nullptr) {
        fStatisticsFrame = fStatisticsWindow->Frame();
        fStatisticsView = fStatisticsWindow->View();
    }
    layout.statisticsFrame = fStatisticsFrame;
    layout.statisticsView = fStatisticsView;
    WriteWindowLayout(kLayoutFile, layout);
}

void CorvaneWindow::_LoadSettings()
{
    fSettings = new BIniFile;
    fSettings->Load(kSettingsFile, false);

    char* logFile = fSettings->ReadString(kSection, kLogFileKey, nullptr);
    if (logFile != nullptr)
        fLogPath->SetTo(logFile);
    delete[] logFile;

    if (fLogPath->Path() != nullptr)
        fLoggingItem->SetMarked(fSettings->ReadBool(kSection, kLoggingKey, false));
    fInboundActivateItem->SetMarked(fSettings->ReadBool(kSection, kInboundActivationKey, false));
    fOutboundActivateItem->SetMarked(fSettings->ReadBool(kSection, kOutboundActivationKey, false));
    fInboundBeepItem->SetMarked(fSettings->ReadBool(kSection, kInboundAudioKey, false));
    fOutboundBeepItem->SetMarked(fSettings->ReadBool(kSection, kOutboundAudioKey, false));
}

void CorvaneWindow::_HandleHit(BMessage* message)
{
    BString text;
    message->FindString("string", &text);
    int64 time = 0;
    message->FindInt64("time", &time);
    int32 microseconds = 0;
    message->FindInt32("microseconds", &microseconds);

    BMessenger* messenger = new BMessenger(this);
    SNMPHit* hit = new SNMPHit(&text, time, messenger);
    const uint8 marks = fMarks.Arrived(hit, time);

    _AppendToLogFile(hit);
    if (gPrintForm == kPrintLogLine) {
        const BString line = hit->String();
        Printer()->Print(std::string_view(line.String(), line.Length()));
    } else if (gPrintForm == kPrintJson) {
        const BString line = JsonLine(hit, time * 1000000 + microseconds);
        Printer()->Print(std::string_view(line.String(), line.Length()));
    }

    // Read before the list takes the entry over.
    const char* direction = hit->GetColumnContentText(1);
    BMessage reply('RPLY');
    if (direction != nullptr) {
        const bool inbound = strcmp(direction, "Inbound") == 0;
        reply.AddBool("inbound", inbound);
    }

    if (fHistory != nullptr) {
        fWaitingRows.emplace_back(hit);
        fWaitingMarks.push_back(marks);
        // Rows beyond the limit would go as soon as they were listed.
        const int64 most = fListView->MaxItems();
        if (most > 0 && static_cast<int64>(fWaitingRows.size()) > most) {
            fWaitingRows.pop_front();
            fWaitingMarks.pop_front();
        }
    } else {
        _AppendRow(hit, marks);
    }
    message->SendReply(&reply);
    _StatusChanged();
}

void CorvaneWindow::_AppendToLogFile(SNMPHit* hit)
{
    if (!fLoggingItem->IsMarked() || fLogPath->Path() == nullptr)
        return;
    BFile file(fLogPath->Path(), B_READ_WRITE | B_CREATE_FILE | B_OPEN_AT_END);
    if (file.InitCheck() != B_OK)
        return;
    BString line = hit->String();
    // An entry starts a line of its own, also after a last line that another writer, a hand
    // or a damaged disk left unfinished. The last byte is read only when the file is not as
    // the last entry left it.
    struct stat status;
    const bool regular = file.GetStat(&status) == B_OK && S_ISREG(status.st_mode);
    if (regular && status.st_size > 0 &&
        (!fLogEnd.known || fLogEnd.device != status.st_dev || fLogEnd.node != status.st_ino ||
         fLogEnd.size != status.st_size)) {
        char last = '\n';
        if (file.ReadAt(status.st_size - 1, &last, 1) == 1 && last != '\n') {
            BString ended("\n");
            ended += line;
            line = std::move(ended);
        }
    }
    fLogEnd.known = false;
    const ssize_t written = file.Write(line.String(), line.Length());
    // A line that did not fit whole (a full disk) is taken back, so that the next entry
    // starts a line of its own instead of being glued to a fragment. A write that would have
    // waited (a pipe whose reader stopped) wrote nothing: the line is lost, nothing waits.
    off_t size = 0;
    if (written > 0 && written < line.Length() && file.GetSize(&size) == B_OK)
        file.SetSize(size - written);
    else if (regular && written == line.Length())
        fLogEnd = {true, status.st_dev, status.st_ino, status.st_size + written};
}

void CorvaneWindow::_AppendRow(SNMPHit* hit, uint8 marks)
{
    BScrollBar* scrollBar = fContainerView->ScrollBar(B_VERTICAL);
    float minimum = 0;
    float maximum = 0;
    scrollBar->GetRange(&minimum, &maximum);
    const float value = scrollBar->Value();

    marks |= fMarks.Listed(hit);
    _KnownChanged();
    fListView->LockLooper();
    fListView->AddItem(hit, marks);
    if (fListView->WatchedFiltersMatched() != 0)
        _TellMatches(marks);
    if (value == maximum) {
        scrollBar->GetRange(&minimum, &maximum);
        fContainerView->LockLooper();
        scrollBar->SetValue(maximum);
        fContainerView->UnlockLooper();
    }
    fListView->UnlockLooper();
}

// The log file is looked at once, when the program first listens: its size then is where the
// history ends, since every entry from then on is logged and listed as it comes.
void CorvaneWindow::_BeginHistory()
{
    if (!gLoadHistory || fHistoryBegun || !fLoggingItem->IsMarked() || fLogPath->Path() == nullptr)
        return;
    fHistoryBegun = true;
    const int descriptor = LogHistory::OpenLogFile(fLogPath->Path());
    if (descriptor < 0)
        return;
    fHistory = new LogHistory(descriptor, fListView->MaxItems(), BMessenger(this), kMsgHistoryRows);
}

// A batch of rows from the log file goes in as one, followed at the bottom as a row is.
void CorvaneWindow::_AddHistoryRows()
{
    if (fHistory == nullptr)
        return;
    std::vector<std::unique_ptr<CLVEasyItem>> rows = fHistory->TakeRows();
    fHistorySkipped = fHistory->CountSkipped();
    if (!rows.empty()) {
        BScrollBar* scrollBar = fContainerView->ScrollBar(B_VERTICAL);
        float minimum = 0;
        float maximum = 0;
        scrollBar->GetRange(&minimum, &maximum);
        const float value = scrollBar->Value();

        for (const std::unique_ptr<CLVEasyItem>& row : rows)
            fMarks.Seed(row.get());
        _KnownChanged();
        fListView->LockLooper();
        for (std::unique_ptr<CLVEasyItem>& row : rows)
            fListView->AddItem(row.release());
        fListView->MarkEarlierRows();
        if (value == maximum) {
            scrollBar->GetRange(&minimum, &maximum);
            fContainerView->LockLooper();
            scrollBar->SetValue(maximum);
            fContainerView->UnlockLooper();
        }
        fListView->UnlockLooper();
    }
    if (fHistory->IsDone())
        _EndHistory(true);
    _StatusChanged();
}

// Stops reading the log file; the entries that waited follow the rows from it, or go with them.
void CorvaneWindow::_EndHistory(bool keepWaiting)
{
    if (fHistory == nullptr && fWaitingRows.empty())
        return;
    delete fHistory;
    fHistory = nullptr;
    // The rows came over as rows of their own, each let go once listed: the heap gives that
    // memory back now rather than keep it for rows that will never come.
    malloc_trim(0);
    while (!fWaitingRows.empty()) {
        SNMPHit* hit = fWaitingRows.front().release();
        fWaitingRows.pop_front();
        const uint8 marks = fWaitingMarks.front();
        fWaitingMarks.pop_front();
        if (keepWaiting)
            _AppendRow(hit, marks);
        else
            delete hit;
    }
}

void CorvaneWindow::_ShowRowsPanel()
{
    if (!fRowsPanel->IsShowing())
        fRowsPanel->Show();
}

// A table of the statistics window is saved as its rows are shown when the name is chosen.
void CorvaneWindow::_ShowTablePanel(BMessage* message)
{
    int32 table = -1;
    if (message->FindInt32("table", &table) != B_OK || table < 0 || table >= EntryTables::kKinds)
        return;
    fTableToSave = table;
    if (fTablePanel == nullptr) {
        BMessage saveTableTo(kMsgSaveTableTo);
        fTablePanel = new BFilePanel(B_SAVE_PANEL, nullptr, nullptr, 0, false, &saveTableTo,
                                     nullptr, true, true);
        fTablePanel->SetTarget(BMessenger(this));
        fTablePanel->SetConfirmsReplace(true);
    }
    if (!fTablePanel->IsShowing())
        fTablePanel->Show();
}

// The rows shown are taken as they are now and written on a thread of their own: as CSV to a
// name ending in ".csv", in the log file's form to any other. A statistics table is written
// as CSV whatever the name.
void CorvaneWindow::_SaveShownRows(BMessage* message)
{
    const bool table = message->what == kMsgSaveTableTo;
    if (table && fStatisticsWindow == nullptr)
        return;
    entry_ref directoryRef;
    message->FindRef("directory", &directoryRef);
    const char* name = "";
    message->FindString("name", &name);
    const char* folder = directoryRef.Path();
    if (folder == nullptr || name[0] == '\0')
        return;
    if (fExport != nullptr) {
        BAlert* alert = new BAlert("Save Shown Rows",
                                   "The rows are still being saved. Try again once they are.", "OK",
                                   nullptr, nullptr, B_WIDTH_AS_USUAL, B_WARNING_ALERT);
        alert->Go(nullptr);
        return;
    }
    std::vector<std::string> labels;
    if (table) {
        labels = fStatisticsWindow->TableLabels(fTableToSave);
    } else {
        for (int32 index = 0; index < fListView->CountColumns(); index++)
            labels.push_back(kLogColumns[index].label);
    }
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    // The log file only ever grows, logging on or off: the rows shown never take its place.
    if (fLogPath->Path() != nullptr && RowsExport::IsSameFile(path, fLogPath->Path())) {
        const std::string text = "The rows were not saved: " + path +
                                 " is the log file, which logging appends to and a save never "
                                 "replaces. Choose another name.";
        BAlert* alert = new BAlert("Save Shown Rows", text.c_str(), "OK", nullptr, nullptr,
                                   B_WIDTH_AS_USUAL, B_WARNING_ALERT);
        alert->Go(nullptr);
        return;
    }
    fExport = new RowsExport(
        table ? fStatisticsWindow->TableRows(fTableToSave) : fListView->ShownRows(),
        std::move(labels), path, table ? RowsExport::kCSV : RowsExport::FormFor(name),
        BMessenger(this), kMsgRowsSaving);
    _StatusChanged();
}

// The status line follows the writing; a failure is told in an alert.
void CorvaneWindow::_RowsSaving()
{
    if (fExport == nullptr || !fExport->IsDone()) {
        _StatusChanged();
        return;
    }
    const std::string error = fExport->Error();
    const std::string path = fExport->Path();
    const size_t rows = fExport->CountRows();
    delete fExport;
    fExport = nullptr;
    if (!error.empty()) {
        fExportNotice = "Rows not saved";
        const std::string text = "The rows could not be saved to " + path + ": " + error + ".";
        BAlert* alert = new BAlert("Save Shown Rows", text.c_str(), "OK", nullptr, nullptr,
                                   B_WIDTH_AS_USUAL, B_WARNING_ALERT);
        alert->Go(nullptr);
    } else {
        const size_t slash = path.rfind('/');
        fExportNotice = "Saved " + std::to_string(rows) + " rows to " + path.substr(slash + 1);
    }
    delete fExportNoticeRunner;
    const BMessage end(kMsgEndExportNotice);
    fExportNoticeRunner = new BMessageRunner(BMessenger(this), &end, kExportNoticeTime, 1);
    _StatusChanged();
}

// The find bar sits above the list, hidden until Find opens it.
void CorvaneWindow::_BuildFindBar(BRect layout)
{
    fFindBar = new BTextControl(BRect(0, layout.top, Bounds().right, layout.top + 20), "find",
                                "Find:", "", nullptr, B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP);
    float height = 0;
    fFindBar->GetPreferredSize(nullptr, &height);
    fFindBar->ResizeTo(Bounds().Width(), height);
    fFindBar->SetModificationMessage(new BMessage(kMsgFindText));
    fFindBar->SetPlaceholderText(kFindSyntax);
    fListView->AddFilterField("src", {kSourceColumn});
    fListView->AddFilterField("dst", {kDestinationColumn});
    fListView->AddFilterField("host", {kSourceColumn, kDestinationColumn});
    fListView->AddFilterField("port", {kSourcePortColumn, kDestinationPortColumn});
    fListView->AddFilterSpan("time", kTimeColumn, ReadTimeSpan, TimeOfCell);
    fListView->AddFilterWord("in", kDirectionColumn, "Inbound");
    fListView->AddFilterWord("out", kDirectionColumn, "Outbound");
    fListView->AddFilterMark("new", EntryMarks::kNewMark);
    fListView->AddFilterLevel("scan", EntryMarks::kScanMask);
    AddChild(fFindBar);
    fFindBar->Hide();
    AddShortcut(B_ESCAPE, 0, new BMessage(kMsgCloseFind));
}

// Opening the bar moves the list down by its height; the rows shown follow what is typed.
void CorvaneWindow::_ShowFindBar()
{
    if (fFindBar->IsHidden()) {
        const float height = fFindBar->Frame().Height() + 1;
        const BRect frame = fContainerView->Frame();
        fContainerView->MoveTo(BPoint(frame.left, frame.top + height));
        fContainerView->ResizeTo(frame.Width(), frame.Height() - height);
        fFindBar->Show();
    }
    fFindBar->MakeFocus(true);
}

// Closing it shows every row again.
void CorvaneWindow::_HideFindBar()
{
    if (fFindBar->IsHidden())
        return;
    fFindBar->Hide();
    fFindBar->SetText("");
    fListView->SetFilter(nullptr);
    const float height = fFindBar->Frame().Height() + 1;
    const BRect frame = fContainerView->Frame();
    fContainerView->MoveTo(BPoint(frame.left, frame.top - height));
    fContainerView->ResizeTo(frame.Width(), frame.Height() + height);
}

// The status line sits under the list; the window grows by its height, so that the list keeps
// its size.
void CorvaneWindow::_BuildStatusLine()
{
    const BRect bounds = Bounds();
    fStatusLine = new BStringView(BRect(0, 0, bounds.Width(), 20), "status", "",
                                  B_FOLLOW_LEFT_RIGHT | B_FOLLOW_BOTTOM);
    float height = 0;
    fStatusLine->GetPreferredSize(nullptr, &height);
    height = std::ceil(height) + 1;
    ResizeTo(bounds.Width(), bounds.Height() + height);
    const BRect list = fContainerView->Frame();
    fContainerView->ResizeTo(list.Width(), list.Height() - height);
    fStatusLine->MoveTo(BPoint(0, Bounds().bottom - height + 1));
    fStatusLine->ResizeTo(Bounds().Width(), height - 1);
    AddChild(fStatusLine);
    fListView->SetFilterMessage(new BMessage(kMsgFilterDone), BMessenger(this));
    _UpdateStatus();
}

std::string CorvaneWindow::StatusText() const
{
    return fStatusLine->Text();
}

void CorvaneWindow::SetStatusWatcher(std::function<void(const std::string& text)> watcher)
{
    if (!Lock())
        return;
    fStatusWatcher = std::move(watcher);
    fStatusTold.clear();
    Unlock();
    PostMessage(kMsgUpdateStatus);
}

void CorvaneWindow::_StatusChanged()
{
    if (fStatusRunner != nullptr)
        return;
    const BMessage update(kMsgUpdateStatus);
    fStatusRunner = new BMessageRunner(BMessenger(this), &update, kStatusDelay, 1);
}

// Rows shown and kept (and let go), the rows from the log file, the directions of the rows
// kept, the datagrams lost and those refused (from senders not allowed), and whether the program
// listens: one part after the other.
void CorvaneWindow::_UpdateStatus()
{
    fRowWatcher.Flush();
    delete fStatusRunner;
    fStatusRunner = nullptr;
    std::vector<std::string> parts;
    if (!fSettingsProblem.empty()) {
        const size_t reason = fSettingsProblem.rfind(": ");
        parts.push_back("Settings not saved" + (reason != std::string::npos
                                                    ? fSettingsProblem.substr(reason)
                                                    : std::string()));
    }
    std::string rows = "Shown " + std::to_string(fListView->CountShownItems()) + " of " +
                       std::to_string(fListView->CountItems()) + " rows";
    if (fListView->CountItemsLetGo() > 0)
        rows += ", let go " + std::to_string(fListView->CountItemsLetGo());
    parts.push_back(rows);
    if (fHistory != nullptr || fListView->CountEarlierRows() > 0 || fHistorySkipped > 0) {
        std::string history = std::to_string(fListView->CountEarlierRows()) + " from the log file";
        if (fHistory != nullptr)
            history += " so far";
        if (fHistorySkipped > 0)
            history += ", " + std::to_string(fHistorySkipped) +
                       (fHistorySkipped == 1 ? " line skipped" : " lines skipped");
        parts.push_back(history);
    }
    if (fExport != nullptr) {
        const size_t total = fExport->CountRows();
        parts.push_back("Saving " + std::to_string(total) + " rows " +
                        std::to_string(total > 0 ? fExport->CountWritten() * 100 / total : 0) +
                        "%");
    } else if (!fExportNotice.empty()) {
        parts.push_back(fExportNotice);
    }
    parts.push_back("Inbound " + std::to_string(fListView->CountItemsWith("Inbound")));
    parts.push_back("Outbound " + std::to_string(fListView->CountItemsWith("Outbound")));
    parts.push_back("Lost " + std::to_string(BPrivate::DroppedDatagrams()));
    parts.push_back("Refused " + std::to_string(BPrivate::RefusedDatagrams()));
    // Before the listening state, so that a narrow window still shows it.
    if (const uint64 dropped = Printer() != nullptr ? Printer()->CountDropped() : 0; dropped > 0)
        parts.push_back("Not printed " + std::to_string(dropped));
    parts.push_back(fListening);

    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : "  \xc2\xb7  ") + part;
    fStatusLine->SetText(text.c_str());
    if (fStatusWatcher && text != fStatusTold) {
        fStatusTold = text;
        fStatusWatcher(text);
    }
}

void CorvaneWindow::_SetListening(BMessage* message)
{
    int32 port = 0;
    const char* reason = nullptr;
    if (message->FindString("reason", &reason) == B_OK)
        fListening = std::string("Not listening: ") + reason;
    else if (message->FindInt32("port", &port) == B_OK) {
        fListening = "Listening on port " + std::to_string(port);
        _BeginHistory();
    } else
        fListening = "Not listening";
    _StatusChanged();
}

// The selected rows go to the clipboard as their entries' log lines, in the list's order.
void CorvaneWindow::_CopySelection()
{
    BString lines;
    for (int32 index = 0; fListView->CurrentSelection(index) >= 0; index++) {
        const CLVEasyItem* row =
            dynamic_cast<const CLVEasyItem*>(fListView->ItemAt(fListView->CurrentSelection(index)));
        if (row == nullptr)
            continue;
        for (int32 column = 0; column < fListView->CountColumns(); column++) {
            lines += row->GetColumnContentText(column);
            lines += "\t";
        }
        lines += "\n";
    }
    if (lines.Length() > 0)
        _PutOnClipboard(lines);
}

void CorvaneWindow::_PutOnClipboard(const BString& text)
{
    if (!be_clipboard->Lock())
        return;
    be_clipboard->Clear();
    be_clipboard->Data()->AddString("text/plain", text);
    be_clipboard->Commit();
    be_clipboard->Unlock();
}

// The addresses come from the row under the pointer, also when it is one of several selected,
// while Copy copies the selection; "Find this address" takes the destination when the pointer
// was on the destination's columns, the source otherwise.
void CorvaneWindow::_ShowRowMenu(BMessage* message)
{
    int32 index = -1;
    message->FindInt32("row", &index);
    const CLVEasyItem* row = dynamic_cast<const CLVEasyItem*>(fListView->ItemAt(index));
    if (row == nullptr)
        return;
    int32 column = -1;
    int32 x = 0;
    int32 y = 0;
    message->FindInt32("column", &column);
    message->FindInt32("x", &x);
    message->FindInt32("y", &y);
    const int32 addressColumn = column == kDestinationColumn || column == kDestinationPortColumn
                                    ? kDestinationColumn
                                    : kSourceColumn;
    const BString source = row->GetColumnContentText(kSourceColumn);
    const BString destination = row->GetColumnContentText(kDestinationColumn);
    const BString address = row->GetColumnContentText(addressColumn);
    const std::string device = EntryMarks::LocalAddress(row);

    BPopUpMenu menu("Row", false, false);
    menu.AddItem(new BMenuItem("Copy", new BMessage(kMsgCopy)));
    menu.AddItem(new BMenuItem("Copy source address", new BMessage(kMsgCopySource)));
    menu.AddItem(new BMenuItem("Copy destination address", new BMessage(kMsgCopyDestination)));
    menu.AddSeparatorItem();
    menu.AddItem(new BMenuItem("Find this address", new BMessage(kMsgFindAddress)));
    if (!device.empty()) {
        menu.AddSeparatorItem();
        if (fMarks.Known().Knows(device))
            menu.AddItem(new BMenuItem("Mark Device Unknown", new BMessage(kMsgMarkUnknown)));
        else
            menu.AddItem(new BMenuItem("Mark Device Known", new BMessage(kMsgMarkKnown)));
    }
    BMenuItem* chosen = menu.Go(BPoint(x, y));
    if (chosen == nullptr)
        return;
    switch (chosen->Command()) {
    case kMsgCopy:
        _CopySelection();
        break;
    case kMsgCopySource:
        _PutOnClipboard(source);
        break;
    case kMsgCopyDestination:
        _PutOnClipboard(destination);
        break;
    case kMsgFindAddress:
        _ShowFindBar();
        fFindBar->SetText((std::string("host:") + address.String()).c_str());
        break;
    case kMsgMarkKnown:
        fMarks.Known().Learn(device);
        _KnownChanged();
        break;
    case kMsgMarkUnknown:
        fMarks.Known().Forget(device);
        _KnownChanged();
        break;
    default:
        break;
    }
}

void CorvaneWindow::_DirectionAlert(BMenuItem* activateItem, BMenuItem* beepItem)
{
    if (activateItem->IsMarked())
        Activate(true);
    if (beepItem->IsMarked())
        beep();
}

void CorvaneWindow::_ToggleLogging()
{
    fLoggingItem->SetMarked(!fLoggingItem->IsMarked());
    if (fLoggingItem->IsMarked() && fLogPath->Path() == nullptr)
        PostMessage('LSLF');
    SaveSettings();
}

void CorvaneWindow::_ToggleOption(BMenuItem* item)
{
    item->SetMarked(!item->IsMarked());
    SaveSettings();
}

void CorvaneWindow::_ShowFilePanel()
{
    if (!fFilePanel->IsShowing())
        fFilePanel->Show();
}

void CorvaneWindow::_SetLogFile(BMessage* message)
{
    entry_ref directoryRef;
    message->FindRef("directory", &directoryRef);
    const char* name = "";
    message->FindString("name", &name);

    // A path that would come back from the settings file changed would move logging to
    // another file at the next start: such a choice is refused and changes nothing.
    const char* folder = directoryRef.Path();
    std::string path = folder != nullptr ? folder : "";
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    if (!SettingsCanKeep(path)) {
        BAlert* alert = new BAlert("Log File", kUnkeptLogFileText, "OK", nullptr, nullptr,
                                   B_WIDTH_AS_USUAL, B_WARNING_ALERT);
        alert->Go(nullptr);
        return;
    }

    BDirectory directory(&directoryRef);
    fLogPath->SetTo(&directory, name, false);
    SaveSettings();
}

void CorvaneWindow::_CancelLogFile()
{
    if (fLogPath->Path() == nullptr)
        fLoggingItem->SetMarked(false);
}

// Off by default: a reverse look-up tells the name server which addresses the user sees.
void CorvaneWindow::_ToggleHostNames()
{
    fRowWatcher.Flush();
    fHostNamesItem->SetMarked(!fHostNamesItem->IsMarked());
    if (fHostNamesItem->IsMarked())
        _StartHostNames();
    else
        fResolver.reset();
    _WatchRows();
    _ShowHostNames();
}

// The address columns widen so that an address with a name of the usual length shows whole;
// the address comes first and stays visible whatever the width. They take the room the list
// has beside its columns first; the window widens only by what is still missing, and never past
// the work area of its screen, where the list scrolls sideways instead.
void CorvaneWindow::_WidenForHostNames()
{
    if (!fHostNamesItem->IsMarked())
        return;
    const float needed = std::ceil(fListView->ColumnWidthFor(kTypicalNamedAddress));
    float grown = 0;
    for (int32 index : {kSourceColumn, kDestinationColumn}) {
        CLVColumn* column = fListView->ColumnAt(index);
        if (column->Width() >= needed)
            continue;
        grown += needed - column->Width();
        column->SetWidth(needed);
    }
    if (grown <= 0)
        return;
    // What the columns now need beyond the list's width, as far as it scrolls sideways.
    float least = 0;
    float widen = 0;
    fContainerView->ScrollBar(B_HORIZONTAL)->GetRange(&least, &widen);
    const BRect frame = Frame();
    for (BScreen screen; screen.IsValid(); screen.SetToNext()) {
        if (screen.Frame().Contains(frame.LeftTop()))
            widen = std::min(widen, screen.WorkArea().right - frame.right);
    }
    if (widen > 0)
        ResizeTo(Bounds().Width() + widen, Bounds().Height());
}

// The addresses of the rows kept are asked for at once, the newest first, as the resolver's
// rate allows.
void CorvaneWindow::_StartHostNames()
{
    BPrivate::NameResolver::Options options;
    options.fServers = gNameServers;
    const BMessenger window(this);
    fResolver = std::make_unique<BPrivate::NameResolver>(
        options, [window] { window.SendMessage(kMsgHostNamesChanged); });
    std::string name;
    const int32 count = fListView->CountItems();
    for (int32 index = std::max(0, count - 256); index < count; index++) {
        const CLVEasyItem* row = dynamic_cast<const CLVEasyItem*>(fListView->ItemAt(index));
        if (row == nullptr)
            continue;
        fResolver->Lookup(row->GetColumnContentText(kSourceColumn), &name);
        fResolver->Lookup(row->GetColumnContentText(kDestinationColumn), &name);
    }
}

// The rows show the names known now; a find looks for them too.
void CorvaneWindow::_ShowHostNames()
{
    if (fResolver != nullptr)
        fListView->SetCellNotes({kSourceColumn, kDestinationColumn}, fResolver->Names());
    else
        fListView->SetCellNotes({}, {});
    if (fListView->Filter()[0] != '\0')
        fListView->SetFilter(std::string(fListView->Filter()).c_str());
}

// Every row the list takes in, from a trap or from the log file, is counted, and the names of
// its addresses are asked for in the background; they show once they are in.
void CorvaneWindow::RowWatcher::RowAdded(const std::string_view* cells, int32 count)
{
    fChanges.Keep(true, cells, count);
    if (fWindow->fCountingStatistics)
        fWindow->fStatisticsChanges++;
    if (fChanges.Count() >= kRowsAtATime)
        Flush();
}

void CorvaneWindow::RowWatcher::RowLetGo(const std::string_view* cells, int32 count)
{
    if (!fWindow->fCountingStatistics)
        return;
    fChanges.Keep(false, cells, count);
    fWindow->fStatisticsChanges++;
    if (fChanges.Count() >= kRowsAtATime)
        Flush();
}

void CorvaneWindow::RowWatcher::RowsCleared()
{
    Flush();
    if (!fWindow->fCountingStatistics)
        return;
    // A first count still going counts rows that are gone now.
    fWindow->fFirstCount.reset();
    fWindow->fWhileCounting.Clear();
    fWindow->fStatistics.Clear();
    fWindow->fStatisticsChanges++;
}

void CorvaneWindow::RowWatcher::Flush()
{
    if (fChanges.Count() == 0)
        return;
    CorvaneWindow* window = fWindow;
    fAddresses.clear();
    fChanges.ForEach([&](bool added, const std::string_view* cells, int32 count) {
        // While the rows kept are first counted, what comes and goes waits for that count.
        if (window->fCountingStatistics && window->fFirstCount != nullptr) {
            window->fWhileCounting.Keep(added, cells, count);
        } else if (window->fCountingStatistics) {
            if (added)
                window->fStatistics.Add(cells, count);
            else
                window->fStatistics.Remove(cells, count);
        }
        if (added && window->fResolver != nullptr && count > kDestinationColumn) {
            fAddresses.push_back(cells[kSourceColumn]);
            fAddresses.push_back(cells[kDestinationColumn]);
        }
    });
    if (!fAddresses.empty())
        window->fResolver->Ask(fAddresses);
    fChanges.Clear();
}

void CorvaneWindow::_WatchRows()
{
    fRowWatcher.Flush();
    const bool wanted = fCountingStatistics || fResolver != nullptr;
    fListView->SetWatcher(wanted ? &fRowWatcher : nullptr);
}

void CorvaneWindow::_ShowStatistics()
{
    fRowWatcher.Flush();
    if (!fCountingStatistics) {
        // The rows kept are counted on a thread of their own; the rows that come and go
        // meanwhile are counted once that count is in.
        fStatistics.Clear();
        fWhileCounting.Clear();
        fFirstCount = std::make_unique<StatisticsCount>(fListView->KeptRows(), BMessenger(this),
                                                        kMsgStatisticsCounted);
        fCountingStatistics = true;
        fStatisticsChanges++;
        _WatchRows();
    }
    // Where the user last had it, unless the screens there now cannot show it.
    if (fStatisticsWindow == nullptr)
        fStatisticsWindow = new StatisticsWindow(
            BMessenger(this),
            FrameFitsScreens(fStatisticsFrame, ScreenFrames()) ? fStatisticsFrame : BRect(),
            fStatisticsView);
    if (fStatisticsRunner == nullptr) {
        const BMessage tick(kMsgStatisticsTick);
        fStatisticsRunner = new BMessageRunner(BMessenger(this), &tick, kStatisticsInterval);
    }
    _SendStatistics(true);
    fStatisticsWindow->Show();
    fStatisticsWindow->Activate(true);
}

// While the statistics window is open: when rows came or went, or the minute moved on.
void CorvaneWindow::_SendStatistics(bool always)
{
    if (fStatisticsWindow == nullptr || fStatisticsRunner == nullptr)
        return;
    const time_t now = time(nullptr);
    if (!always && fStatisticsSent == fStatisticsChanges && now / 60 == fStatisticsMinute / 60)
        return;
    fStatisticsSent = fStatisticsChanges;
    fStatisticsMinute = now;
    fRowWatcher.Flush();
    fStatisticsView = fStatisticsWindow->View();
    TrafficStatistics::Summary summary =
        fStatistics.Summarize(StatisticsWindow::kTop, now, true,
                              static_cast<TrafficStatistics::Range>(fStatisticsView.range));
    std::vector<std::pair<std::string, std::string>> names;
    if (fResolver != nullptr) {
        std::string name;
        for (int32 kind : {EntryTables::kHosts, EntryTables::kDevices}) {
            for (const EntryTables::Entry& entry : summary.entries[kind].entries) {
                if (fResolver->Lookup(entry.key, &name))
                    names.emplace_back(entry.key, name);
            }
        }
    }
    std::vector<std::pair<std::string, rgb_color>> tints;
    for (const auto& [host, rule] : fTintedHosts) {
        if (const rgb_color* color = AlertRules::ColourNamed(fRules.Rules()[rule].colour))
            tints.emplace_back(host, *color);
    }
    fStatisticsWindow->SetTints(std::move(tints));
    if (fFirstCount != nullptr)
        summary.counting = true;
    fStatisticsWindow->SetSummary(summary, std::move(names), now);
}

// The first count of the rows kept is in: the rows that came and went meanwhile follow it.
void CorvaneWindow::_StatisticsCounted()
{
    if (fFirstCount == nullptr)
        return;
    fRowWatcher.Flush();
    std::unique_ptr<TrafficStatistics> counted = fFirstCount->Take();
    fFirstCount.reset();
    fStatistics = std::move(*counted);
    fWhileCounting.ForEach([this](bool added, const std::string_view* cells, int32 count) {
        if (added)
            fStatistics.Add(cells, count);
        else
            fStatistics.Remove(cells, count);
    });
    fWhileCounting.Clear();
    fStatisticsChanges++;
    _SendStatistics(true);
}

// The page of an entry of the statistics window, over the rows kept now.
void CorvaneWindow::_ShowHostPage(BMessage* message)
{
    int32 table = -1;
    const char* key = nullptr;
    if (message->FindInt32("table", &table) != B_OK || table < 0 || table >= EntryTables::kKinds ||
        message->FindString("key", &key) != B_OK || key == nullptr || key[0] == '\0')
        return;
    fRowWatcher.Flush();
    std::string name;
    if (fResolver != nullptr && table != EntryTables::kServices)
        fResolver->Lookup(key, &name);
    if (fHostWindow == nullptr)
        fHostWindow = new HostWindow(BMessenger(this));
    fHostWindow->ShowEntry(static_cast<EntryTables::Kind>(table), key, name, fListView->KeptRows(),
                           time(nullptr));
    fHostWindow->Show();
    fHostWindow->Activate(true);
}

// A click in the statistics window finds the rows of that host, device or service.
void CorvaneWindow::_FindField(BMessage* message)
{
    const char* text = nullptr;
    if (message->FindString("text", &text) != B_OK)
        return;
    _ShowFindBar();
    fFindBar->SetText(text);
    Activate(true);
}

void CorvaneWindow::_KnownChanged()
{
    if (fKnownRunner != nullptr || !fMarks.Known().Changed())
        return;
    const BMessage save(kMsgSaveKnown);
    fKnownRunner = new BMessageRunner(BMessenger(this), &save, kKnownSaveDelay, 1);
}

void CorvaneWindow::_ApplyRules()
{
    std::vector<std::string> watched;
    std::vector<std::pair<std::string, rgb_color>> tints;
    fWatchedRules.clear();
    const std::vector<AlertRule>& rules = fRules.Rules();
    for (size_t index = 0; index < rules.size(); index++) {
        const AlertRule& rule = rules[index];
        if (!rule.on || rule.find.empty() || rule.action == AlertRule::kNothing)
            continue;
        // A colouring rule is watched too, for the hosts its rows name.
        if (watched.size() < 32) {
            watched.push_back(rule.find);
            fWatchedRules.push_back(index);
        }
        if (rule.action == AlertRule::kColour) {
            if (const rgb_color* color = AlertRules::ColourNamed(rule.colour))
                tints.emplace_back(rule.find, *color);
        }
    }
    fListView->SetWatchedFilters(watched);
    fListView->SetRowTints(tints);
    fNotices.Clear();
    fTintedHosts.clear();
    _SendStatistics(true);

    fRulesMenu->RemoveItems(0, fRulesMenu->CountItems(), true);
    for (size_t index = 0; index < rules.size(); index++) {
        BMessage* find = new BMessage(kMsgFindRule);
        find->AddInt32("index", static_cast<int32>(index));
        BMenuItem* item = new BMenuItem(rules[index].name.c_str(), find);
        item->SetTarget(this);
        fRulesMenu->AddItem(item);
    }
    if (!rules.empty())
        fRulesMenu->AddSeparatorItem();
    AddMenuItem(fRulesMenu, "Edit Rules\xe2\x80\xa6", kMsgEditRules, this);
}

// A rule in the Rules menu sets the find bar to its find.
void CorvaneWindow::_FindRule(BMessage* message)
{
    int32 index = -1;
    if (message->FindInt32("index", &index) != B_OK || index < 0 ||
        static_cast<size_t>(index) >= fRules.Rules().size())
        return;
    _ShowFindBar();
    fFindBar->SetText(fRules.Rules()[index].find.c_str());
}

namespace {

const char* const kActionNames[] = {"Nothing", "Colour", "Notify"};

} // namespace

// Every rule a row: its name, its find, what it does, its colour and whether it is on.
void CorvaneWindow::_EditRules()
{
    if (fRulesDialog == nullptr) {
        std::vector<std::string> colours;
        for (const AlertRules::Colour& colour : AlertRules::Colours())
            colours.push_back(colour.name);
        fRulesDialog = new BTableDialog(
            "Rules", {{"Name", BTableDialog::kText, {}},
                      {"Find", BTableDialog::kText, {}},
                      {"Does", BTableDialog::kChoice, {"Notify", "Colour", "Nothing"}},
                      {"Colour", BTableDialog::kChoice, colours},
                      {"On", BTableDialog::kCheck, {}}});
    }
    std::vector<std::vector<std::string>> rows;
    for (const AlertRule& rule : fRules.Rules())
        rows.push_back({rule.name, rule.find, kActionNames[rule.action],
                        rule.colour.empty() ? AlertRules::Colours().front().name : rule.colour,
                        rule.on ? "1" : "0"});
    fRulesDialog->Show(rows, {"", "", "Colour", AlertRules::Colours().front().name, "1"},
                       BMessage(kMsgRulesEdited), BMessenger(this));
}

void CorvaneWindow::_RulesEdited(BMessage* message)
{
    std::vector<AlertRule> rules;
    for (const std::vector<std::string>& row : BTableDialog::Rows(message)) {
        if (row.size() != 5)
            continue;
        AlertRule rule;
        rule.name = row[0];
        rule.find = row[1];
        for (int action = 0; action < 3; action++) {
            if (row[2] == kActionNames[action])
                rule.action = static_cast<AlertRule::Action>(action);
        }
        rule.colour = rule.action == AlertRule::kColour ? row[3] : "";
        rule.on = row[4] == "1";
        rules.push_back(rule);
    }
    fRules.SetRules(std::move(rules));
    if (!fRules.Save())
        fprintf(stderr, "%s: the rules are not saved: %s: %s\n", program_invocation_short_name,
                AlertRules::DefaultPath().c_str(), strerror(errno));
    _ApplyRules();
}

// What an entry that notifying rules matched is told by: its device when it is new, else the
// outside host (the source of an inbound entry, the destination of an outbound one), with its
// name when names are on. Both addresses of an entry that a colouring rule matched take its
// colour in the statistics' tables, the first rule that matched them giving it.
void CorvaneWindow::_TellMatches(uint8 marks)
{
    // The list took the entry over: its row is the last one kept.
    const CLVEasyItem* hit =
        dynamic_cast<const CLVEasyItem*>(fListView->ItemAt(fListView->CountItems() - 1));
    if (hit == nullptr)
        return;
    const bool newDevice = (marks & EntryMarks::kNewMark) != 0;
    const std::string local = EntryMarks::LocalAddress(hit);
    const char* source = hit->GetColumnContentText(kSourceColumn);
    const char* destination = hit->GetColumnContentText(kDestinationColumn);
    std::string item =
        newDevice || local.empty()
            ? local
            : (source != nullptr && local != source ? source
                                                    : (destination != nullptr ? destination : ""));
    std::string name;
    if (fResolver != nullptr && fResolver->Lookup(item.c_str(), &name) && !name.empty())
        item += " (" + name + ")";
    const uint32 matched = fListView->WatchedFiltersMatched();
    const bigtime_t now = SteadyMicroseconds();
    bool notify = false;
    for (size_t bit = 0; bit < fWatchedRules.size(); bit++) {
        if ((matched & 1u << bit) == 0)
            continue;
        const size_t rule = fWatchedRules[bit];
        if (fRules.Rules()[rule].action == AlertRule::kNotify) {
            fNotices.Add(rule, item, newDevice, now);
            notify = true;
            continue;
        }
        for (const char* host : {source, destination}) {
            if (host != nullptr && fTintedHosts.size() < kMostTintedHosts)
                fTintedHosts.emplace(host, rule);
        }
    }
    if (notify)
        _SendNotices();
}

// Each notice takes the place of its rule's last one; "Show" brings the window with the rule's
// find.
void CorvaneWindow::_SendNotices()
{
    const bigtime_t now = SteadyMicroseconds();
    for (const AlertNotices::Notice& notice : fNotices.TakeDue(now)) {
        if (notice.rule >= fRules.Rules().size())
            continue;
        const AlertRule& rule = fRules.Rules()[notice.rule];
        BNotification notification;
        notification.SetTitle(rule.name.c_str());
        notification.SetContent(AlertNotices::Text(notice).c_str());
        notification.SetMessageID(rule.name.c_str());
        BMessage show(kMsgShowNoticed);
        show.AddString("find", rule.find.c_str());
        notification.SetOnClickMessage(show, BMessenger(this));
        notification.Send();
    }
    const bigtime_t next = fNotices.NextDue();
    if (next < 0 || fNoticeRunner != nullptr)
        return;
    const BMessage due(kMsgNoticesDue);
    fNoticeRunner =
        new BMessageRunner(BMessenger(this), &due, std::max<bigtime_t>(1, next - now), 1);
}

void CorvaneWindow::_ShowNoticedRows(BMessage* message)
{
    const char* find = nullptr;
    if (message->FindString("find", &find) != B_OK)
        return;
    Minimize(false);
    _ShowFindBar();
    fFindBar->SetText(find);
    Activate(true);
}

void CorvaneWindow::_ShowAbout()
{
    BAlert* alert =
        new BAlert("About", kAboutText, "Done", nullptr, nullptr, B_WIDTH_AS_USUAL, B_INFO_ALERT);
    alert->Go();
}
