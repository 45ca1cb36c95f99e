#ifndef LOG_HISTORY_H
#define LOG_HISTORY_H

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <Messenger.h>
#include <String.h>
#include <SupportDefs.h>

class CLVEasyItem;

// The last rows of a log file, read from its end on a thread of its own, so that a file of any
// size costs only the rows read. The rows come in the file's order, in batches that the owner
// takes; the file is read up to the end it had when the history began, so that lines appended
// meanwhile (the entries that arrive while it reads) are not read twice. A line that is not an
// entry's log line is skipped and counted; a file that is not a regular file is not read.
class LogHistory
{
public:
    // Six cells, each followed by a tab.
    static constexpr int kCells = 6;

    // Begins with the file `descriptor` (a log file opened for reading; the history closes
    // it) at its present end and reads its last `maxRows` rows (0: all of them). Posts `notice`
    // to `target` each time a batch is ready and once more when done.
    LogHistory(int descriptor, int64 maxRows, const BMessenger& target, uint32 notice);
    // Stops the reading and waits for the thread, a moment at most.
    ~LogHistory();
    LogHistory(const LogHistory&) = delete;
    LogHistory& operator=(const LogHistory&) = delete;

    // Opens the log file at `path` for a history: -1 when it is missing, cannot be read or is
    // not a regular file (a FIFO, a device, a folder), none of which is read from. Never waits.
    static int OpenLogFile(const char* path);

    // The rows read since the last call, in the file's order; the caller owns them. Any thread.
    std::vector<std::unique_ptr<CLVEasyItem>> TakeRows();
    // True once every row has been read and taken.
    bool IsDone();
    // The lines that were not an entry's log line, so far.
    int64 CountSkipped();

    // The cells of one log line (without its newline) as the list shows them; false for a line
    // that no entry writes. Each '#' and three octal digits stands for the byte they give.
    static bool ParseLine(std::string_view line, BString cells[kCells]);

private:
    struct Fields
    {
        std::vector<std::unique_ptr<CLVEasyItem>> fRows;
        int64 fSkipped = 0;
        bool fDone = false;
        bool fStop = false;
    };

    // Holds the lock for as long as it lives; the fields are reached only through it.
    class Guard
    {
    public:
        explicit Guard(LogHistory* history) : fHold(history->fLock), fFields(history->fFields) {}
        Fields* operator->() { return &fFields; }
        std::unique_lock<std::mutex>& Lock() { return fHold; }

    private:
        std::unique_lock<std::mutex> fHold;
        Fields& fFields;
    };

    void _Read(int descriptor, int64 maxRows, off_t end);
    off_t _FindStart(int descriptor, off_t end, int64 maxRows);
    bool _Hand(std::vector<std::unique_ptr<CLVEasyItem>>* rows, int64 skipped, bool done);

    std::mutex fLock;
    // Only through a Guard.
    Fields fFields;
    // Told when the rows were taken or the reading is to stop.
    std::condition_variable fTaken;

    BMessenger fTarget;
    uint32 fNotice;
    std::thread fThread;
};

#endif // LOG_HISTORY_H
