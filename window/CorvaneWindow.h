#ifndef CORVANE_WINDOW_H
#define CORVANE_WINDOW_H

#include <sys/types.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <ColumnListView.h>
#include <Rect.h>
#include <Window.h>

#include "AlertNotices.h"
#include "AlertRules.h"
#include "EntryMarks.h"
#include "RowChanges.h"
#include "TrafficStatistics.h"
#include "WindowLayout.h"

class BFilePanel;
class BIniFile;
class LogHistory;
class RowsExport;
class BMenu;
class BMenuItem;
class BMessageRunner;
class BString;
class BStringView;
class BTableDialog;
class CLVEasyItem;
class BTextControl;

// Posted by whoever owns the endpoint after it bound ("port", int32) or failed to ("reason",
// string); the window's status line says it.
constexpr uint32 kMsgListening = 'LLSN';
class BPath;
class CLVContainerView;
class ColumnListView;
class SNMPHit;
class HostWindow;
class StatisticsCount;
class StatisticsWindow;

namespace BPrivate {
class NameResolver;
} // namespace BPrivate

// The viewer: a menu bar over the log list. Turns every 'SNMP' message into a row, answers
// with the entry's direction, and runs the menu commands.
class CorvaneWindow : public BWindow
{
public:
    CorvaneWindow();
    ~CorvaneWindow() override;

    void MessageReceived(BMessage* message) override;
    void Quit() override;
    bool QuitRequested() override;
    void FrameMoved(BPoint origin) override;
    void FrameResized(float width, float height) override;

    void SaveSettings();
    // What the status line says now, in one line. Any thread.
    std::string StatusText() const;
    // Told on the window's thread what the status line says each time that changes, and soon
    // after it is set what it says then. Any thread.
    void SetStatusWatcher(std::function<void(const std::string& text)> watcher);

    // What every entry also writes to standard output, whether logging is on or not: nothing,
    // its log line, or its line of JSON. The lines go out as fast as standard output takes them,
    // never making the window wait; those it does not take are counted in the status line.
    // Set it before the window is built; `descriptor` is where the lines go.
    enum PrintForm
    {
        kPrintNothing,
        kPrintLogLine,
        kPrintJson
    };
    static void SetPrintEntries(PrintForm form, int descriptor = 1);
    static PrintForm PrintEntries();
    // Without this, once the program listens, the list begins with the last rows of the log
    // file (when logging is on). Set it before the window is built.
    static void SetLoadHistory(bool load);
    // Host names are asked of these name servers ("host:port", separated by commas) in place
    // of the system's. Set it before the window is built.
    static void SetNameServers(const char* servers);
    // The least time between two notices of one rule (10 s unless set). Set it before the
    // window is built.
    static void SetNoticeInterval(bigtime_t interval);

private:
    void _FitColumns();
    float _ContentWidth(int32 index) const;
    void _LimitSize();
    bool _LoadLayout();
    void _LayoutChanged();
    void _SaveLayout();
    void _LoadSettings();
    void _HandleHit(BMessage* message);
    void _AppendToLogFile(SNMPHit* hit);
    void _AppendRow(SNMPHit* hit, uint8 marks);
    void _BeginHistory();
    void _AddHistoryRows();
    void _EndHistory(bool keepWaiting);
    void _ShowRowsPanel();
    void _SaveShownRows(BMessage* message);
    void _RowsSaving();
    void _BuildFindBar(BRect layout);
    void _ShowFindBar();
    void _HideFindBar();
    void _BuildStatusLine();
    void _StatusChanged();
    void _UpdateStatus();
    void _SetListening(BMessage* message);
    void _CopySelection();
    void _PutOnClipboard(const BString& text);
    void _ShowRowMenu(BMessage* message);
    void _DirectionAlert(BMenuItem* activateItem, BMenuItem* beepItem);
    void _ToggleLogging();
    void _ToggleOption(BMenuItem* item);
    void _ShowFilePanel();
    void _SetLogFile(BMessage* message);
    void _CancelLogFile();
    void _ShowAbout();
    void _ToggleHostNames();
    void _StartHostNames();
    void _WidenForHostNames();
    void _ShowHostNames();
    void _ShowStatistics();
    // Has the list tell fRowWatcher of its rows while statistics or names need them.
    void _WatchRows();
    void _SendStatistics(bool always);
    void _StatisticsCounted();
    void _ShowHostPage(BMessage* message);
    void _ShowTablePanel(BMessage* message);
    void _FindField(BMessage* message);
    void _KnownChanged();
    // Follows the rules: the rows they tint, the entries they tell, the hosts they tint in the
    // statistics, the Rules menu.
    void _ApplyRules();
    void _FindRule(BMessage* message);
    void _EditRules();
    void _RulesEdited(BMessage* message);
    void _TellMatches(uint8 marks);
    void _SendNotices();
    void _ShowNoticedRows(BMessage* message);

    CLVContainerView* fContainerView;
    ColumnListView* fListView;
    BMenuItem* fLoggingItem;
    BMenuItem* fInboundActivateItem;
    BMenuItem* fInboundBeepItem;
    BMenuItem* fOutboundActivateItem;
    BMenuItem* fOutboundBeepItem;
    BFilePanel* fFilePanel;
    BIniFile* fSettings;
    BPath* fLogPath;
    // The log file as the last entry written left it: where its size or file is another now,
    // its last byte is looked at before the next entry.
    struct LogFileEnd
    {
        bool known = false;
        dev_t device = 0;
        ino_t node = 0;
        off_t size = 0;
    };
    LogFileEnd fLogEnd;
    // Set while a change of frame or columns waits to be written.
    BMessageRunner* fLayoutRunner;
    BTextControl* fFindBar;
    BStringView* fStatusLine;
    BMessageRunner* fStatusRunner;
    std::function<void(const std::string&)> fStatusWatcher;
    // What the watcher was told last.
    std::string fStatusTold;
    std::string fListening;
    // Why the last save of the settings failed; empty when it succeeded.
    std::string fSettingsProblem;
    // Reads the log file's last rows while the program starts; entries that arrive meanwhile
    // wait in fWaitingRows and follow the rows from the file.
    LogHistory* fHistory;
    std::deque<std::unique_ptr<SNMPHit>> fWaitingRows;
    // The marks each waiting row was given as it arrived.
    std::deque<uint8> fWaitingMarks;
    bool fHistoryBegun;
    int64 fHistorySkipped;
    // "Save Shown Rows As…": its panel, the writing while it runs, and what the status line
    // says of the last one for a moment after.
    BFilePanel* fRowsPanel;
    RowsExport* fExport;
    std::string fExportNotice;
    BMessageRunner* fExportNoticeRunner;
    BMenuItem* fHostNamesItem;
    // Set while host names are shown.
    std::unique_ptr<BPrivate::NameResolver> fResolver;

    // Counts the rows the list takes in and lets go, and asks for their names; the list tells
    // it only while one of them is wanted. It keeps the rows and does both a few hundred rows
    // at a time, and for the rows it has whenever the status line is drawn, the statistics are
    // shown, or what is wanted changes.
    class RowWatcher : public ColumnListView::Watcher
    {
    public:
        explicit RowWatcher(CorvaneWindow* window) : fWindow(window) {}
        void RowAdded(const std::string_view* cells, int32 count) override;
        void RowLetGo(const std::string_view* cells, int32 count) override;
        void RowsCleared() override;
        // Counts the rows kept and asks for their names now.
        void Flush();

    private:
        CorvaneWindow* fWindow;
        RowChanges fChanges;
        std::vector<std::string_view> fAddresses;
    };

    RowWatcher fRowWatcher;
    // Counted from the first time the statistics window opens, starting with the rows kept then;
    // until then a row costs the statistics nothing.
    TrafficStatistics fStatistics;
    // The first count of the rows kept while it runs, and the rows that came and went since.
    std::unique_ptr<StatisticsCount> fFirstCount;
    RowChanges fWhileCounting;
    bool fCountingStatistics;
    // Counts the changes to the statistics; those up to fStatisticsSent are shown.
    uint64 fStatisticsChanges;
    uint64 fStatisticsSent;
    time_t fStatisticsMinute;
    StatisticsView fStatisticsView;
    StatisticsWindow* fStatisticsWindow;
    HostWindow* fHostWindow = nullptr;
    // The panel that saves a statistics table, made when first asked for, and the table.
    BFilePanel* fTablePanel = nullptr;
    int32 fTableToSave = 0;
    // Where the statistics window is, or was when it was last open.
    BRect fStatisticsFrame;
    // Set while the statistics window is open.
    BMessageRunner* fStatisticsRunner;
    // The marks that "new" and "scan:N" find, and the known addresses' next save.
    EntryMarks fMarks;
    BMessageRunner* fKnownRunner;
    // The rules, the Rules menu, and for each filter the list watches, the notifying rule's
    // index; the notices gathered and the runner that sends the next ones.
    AlertRules fRules;
    BMenu* fRulesMenu;
    BTableDialog* fRulesDialog;
    std::vector<size_t> fWatchedRules;
    // The hosts of the entries that colouring rules matched, with the first rule's index.
    std::map<std::string, size_t> fTintedHosts;
    AlertNotices fNotices;
    BMessageRunner* fNoticeRunner;
};

#endif // CORVANE_WINDOW_H
