#ifndef ROWS_EXPORT_H
#define ROWS_EXPORT_H

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <ListSnapshot.h>
#include <Messenger.h>
#include <SupportDefs.h>

// Writes rows of the list to a file on a thread of its own, while the list and reception go
// on. The file appears whole or not at all: the rows go to a new file beside it, which takes
// its name once everything is written and on the disk; an existing file of that name stays as
// it was until then, and stays when the writing fails.
class RowsExport
{
public:
    enum Form
    {
        // RFC 4180: a header row of the column labels, then one record per row, each ended by
        // CR LF; a field that holds a comma, a quote, CR or LF is quoted, its quotes doubled.
        // A field that a spreadsheet would take for a formula (it begins with =, +, -, @, a
        // tab or CR) has an apostrophe put in front of it.
        kCSV,
        // As the log file has them: each cell followed by a tab, then a newline.
        kLogLines
    };

    // Begins writing `rows` to `path`, with the column labels `labels` (one per column).
    // Posts `notice` to `target` now and then while it writes, and once more when done.
    RowsExport(ListSnapshot rows, std::vector<std::string> labels, std::string path, Form form,
               const BMessenger& target, uint32 notice);
    // Stops the writing (the file is then not made) and waits for the thread.
    ~RowsExport();
    RowsExport(const RowsExport&) = delete;
    RowsExport& operator=(const RowsExport&) = delete;

    // CSV for a name that ends in ".csv" (in any case), the log file's form for any other.
    static Form FormFor(std::string_view name);
    // Appends one CSV field.
    static void AppendField(std::string* into, std::string_view field);
    // Whether a save to `path` would replace the file `other` names: the same file, under
    // that name, a link or another hard link, or, while neither is there yet, the same name
    // in the same folder.
    static bool IsSameFile(const std::string& path, const std::string& other);

    size_t CountRows() const { return fRows.CountRows(); }
    // Any thread.
    size_t CountWritten() const { return fWritten; }
    bool IsDone() const { return fDone; }
    // Once done: why the file could not be made, "" when it was.
    const std::string& Error() const;
    const std::string& Path() const { return fPath; }

private:
    void _Write();
    bool _Flush(int descriptor, std::string* buffer);

    const ListSnapshot fRows;
    const std::vector<std::string> fLabels;
    const std::string fPath;
    const Form fForm;
    BMessenger fTarget;
    uint32 fNotice;
    std::atomic<size_t> fWritten = 0;
    std::atomic<bool> fStop = false;
    // Set once fError is final.
    std::atomic<bool> fDone = false;
    std::string fError;
    std::thread fThread;
};

#endif // ROWS_EXPORT_H
