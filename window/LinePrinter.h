#ifndef LINE_PRINTER_H
#define LINE_PRINTER_H

#include <cstddef>
#include <memory>
#include <string_view>

#include <SupportDefs.h>

// Writes lines to a descriptor (standard output) from a thread of its own, so that whoever
// prints never waits for the reader: Print only copies the line into a buffer of fixed size.
// A line that finds no room there, or comes after the descriptor failed (the reader went
// away), is dropped whole and counted; no line is ever written in part or torn. Lines go out
// as soon as the descriptor takes them, in the order printed. The count of lines not printed
// is written to standard error when it grew, at most once a second.
class LinePrinter
{
public:
    // Prints to `descriptor`, which stays open and the caller's; the buffer holds `capacity`
    // bytes.
    LinePrinter(int descriptor, size_t capacity);
    // Gives the thread what is still buffered to write while its reader takes it, at most
    // `kFinishTime`, and stops once the reader has taken nothing for `kStallTime`; what it could
    // not write is counted as not printed and reported.
    ~LinePrinter();
    LinePrinter(const LinePrinter&) = delete;
    LinePrinter& operator=(const LinePrinter&) = delete;

    // Buffers one line (its newline included); never waits for the descriptor.
    void Print(std::string_view line);
    // The lines dropped so far. Any thread.
    uint64 CountDropped() const;

    static constexpr bigtime_t kFinishTime = 500000;
    static constexpr bigtime_t kStallTime = 100000;
    static constexpr bigtime_t kReportInterval = 1000000;

private:
    struct Shared;

    std::shared_ptr<Shared> fShared;
};

#endif // LINE_PRINTER_H
