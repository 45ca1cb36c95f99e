#include "LogHistory.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <CLVEasyItem.h>

#include "LogTime.h"
#include "SNMPHit.h"

namespace {

constexpr size_t kChunk = 1 << 20;
// No entry writes a line this long; such a line is skipped without being kept.
constexpr size_t kLongestLine = 64 * 1024;
constexpr size_t kBatch = 4096;
// The reading waits while this many rows wait to be taken.
constexpr size_t kMostWaiting = 4 * kBatch;

bool ReadAll(int descriptor, char* into, size_t size, off_t at)
{
    while (size > 0) {
        const ssize_t got = pread(descriptor, into, size, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        size -= static_cast<size_t>(got);
        at += got;
    }
    return true;
}

// Splits a log line into its six cells: each is followed by a tab, nothing follows the last
// tab, a decoded entry has its direction and a time as an entry writes it (or none), and an
// entry too short to be decoded has six empty cells.
bool SplitLine(std::string_view line, std::string_view cells[LogHistory::kCells])
{
    size_t at = 0;
    for (int cell = 0; cell < LogHistory::kCells; cell++) {
        const size_t tab = line.find('\t', at);
        if (tab == std::string_view::npos)
            return false;
        cells[cell] = line.substr(at, tab - at);
        at = tab + 1;
    }
    if (at != line.size())
        return false;
    if (cells[1] != "Inbound" && cells[1] != "Outbound")
        return std::all_of(cells, cells + LogHistory::kCells,
                           [](std::string_view cell) { return cell.empty(); });
    LogTime::Fields time;
    return cells[0].empty() || LogTime::Parse(cells[0], &time);
}

bool IsOctal(char c)
{
    return c >= '0' && c <= '7';
}

// Each '#' and three octal digits of a byte's value (up to 377) back into that byte.
std::string Unescape(std::string_view cell)
{
    std::string bytes;
    bytes.reserve(cell.size());
    for (size_t at = 0; at < cell.size(); at++) {
        if (cell[at] == '#' && at + 3 < cell.size() && cell[at + 1] >= '0' && cell[at + 1] <= '3' &&
            IsOctal(cell[at + 2]) && IsOctal(cell[at + 3])) {
            bytes += static_cast<char>((cell[at + 1] - '0') * 64 + (cell[at + 2] - '0') * 8 +
                                       (cell[at + 3] - '0'));
            at += 3;
        } else {
            bytes += cell[at];
        }
    }
    return bytes;
}

} // namespace

LogHistory::LogHistory(int descriptor, int64 maxRows, const BMessenger& target, uint32 notice)
    : fTarget(target), fNotice(notice)
{
    struct stat status;
    const off_t end = fstat(descriptor, &status) == 0 ? status.st_size : 0;
    fThread = std::thread([this, descriptor, maxRows, end] {
        pthread_setname_np(pthread_self(), "log history");
        _Read(descriptor, maxRows, end);
        close(descriptor);
    });
}

LogHistory::~LogHistory()
{
    {
        Guard guard(this);
        guard->fStop = true;
    }
    fTaken.notify_all();
    fThread.join();
}

int LogHistory::OpenLogFile(const char* path)
{
    if (path == nullptr)
        return -1;
    // Not blocking: opening a FIFO without a writer would wait for one.
    const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return -1;
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

std::vector<std::unique_ptr<CLVEasyItem>> LogHistory::TakeRows()
{
    std::vector<std::unique_ptr<CLVEasyItem>> rows;
    {
        Guard guard(this);
        rows.swap(guard->fRows);
    }
    fTaken.notify_all();
    return rows;
}

bool LogHistory::IsDone()
{
    Guard guard(this);
    return guard->fDone && guard->fRows.empty();
}

int64 LogHistory::CountSkipped()
{
    Guard guard(this);
    return guard->fSkipped;
}

bool LogHistory::ParseLine(std::string_view line, BString cells[kCells])
{
    std::string_view texts[kCells];
    if (!SplitLine(line, texts))
        return false;
    for (int cell = 0; cell < kCells; cell++) {
        if (texts[cell].find('#') == std::string_view::npos) {
            cells[cell] =
                SNMPHit::CellText(texts[cell].data(), static_cast<int32>(texts[cell].size()));
        } else {
            const std::string bytes = Unescape(texts[cell]);
            cells[cell] = SNMPHit::CellText(bytes.data(), static_cast<int32>(bytes.size()));
        }
    }
    return true;
}

void LogHistory::_Read(int descriptor, int64 maxRows, off_t end)
{
    off_t position = _FindStart(descriptor, end, maxRows);
    std::vector<char> chunk(kChunk);
    std::vector<std::unique_ptr<CLVEasyItem>> rows;
    int64 skipped = 0;
    // A line begun in the chunk before, unless it grew too long to be an entry's.
    std::string begun;
    bool tooLong = false;
    BString cells[kCells];

    const auto line = [&](std::string_view text) {
        if (!ParseLine(text, cells)) {
            skipped++;
            return;
        }
        auto row = std::make_unique<CLVEasyItem>(0, false, false, 0.0);
        for (int cell = 0; cell < kCells; cell++) {
            if (cells[cell].Length() > 0)
                row->SetColumnContent(cell, cells[cell].String(), true, false);
        }
        rows.push_back(std::move(row));
    };

    while (position < end) {
        const size_t size = static_cast<size_t>(std::min<off_t>(kChunk, end - position));
        if (!ReadAll(descriptor, chunk.data(), size, position))
            break;
        position += static_cast<off_t>(size);
        size_t at = 0;
        while (at < size) {
            const void* found = memchr(chunk.data() + at, '\n', size - at);
            const size_t lineEnd =
                found != nullptr
                    ? static_cast<size_t>(static_cast<const char*>(found) - chunk.data())
                    : size;
            const std::string_view piece(chunk.data() + at, lineEnd - at);
            if (!tooLong && begun.size() + piece.size() > kLongestLine) {
                tooLong = true;
                begun.clear();
            }
            if (found == nullptr) {
                if (!tooLong)
                    begun.append(piece);
                break;
            }
            if (tooLong) {
                skipped++;
            } else if (begun.empty()) {
                line(piece);
            } else {
                begun.append(piece);
                line(begun);
            }
            begun.clear();
            tooLong = false;
            at = lineEnd + 1;
        }
        if (rows.size() >= kBatch && !_Hand(&rows, skipped, false))
            return;
    }
    // What follows the last newline is a line not finished.
    if (tooLong || !begun.empty())
        skipped++;
    _Hand(&rows, skipped, true);
}

// Where the last `maxRows` rows begin, walking back from `end` a chunk at a time.
off_t LogHistory::_FindStart(int descriptor, off_t end, int64 maxRows)
{
    if (maxRows <= 0)
        return 0;
    std::vector<char> chunk(kChunk);
    // The line being put together from its end back, unless it grew too long to be an entry's.
    std::string line;
    bool tooLong = false;
    // The bytes after the last newline are no whole line.
    bool unfinished = true;
    int64 found = 0;
    off_t position = end;
    std::string_view cells[kCells];
    while (position > 0) {
        const size_t size = static_cast<size_t>(std::min<off_t>(kChunk, position));
        position -= static_cast<off_t>(size);
        if (!ReadAll(descriptor, chunk.data(), size, position))
            return end;
        size_t lineEnd = size;
        for (;;) {
            const void* newline = memrchr(chunk.data(), '\n', lineEnd);
            const size_t start =
                newline != nullptr
                    ? static_cast<size_t>(static_cast<const char*>(newline) - chunk.data()) + 1
                    : 0;
            const std::string_view piece(chunk.data() + start, lineEnd - start);
            if (!tooLong && line.size() + piece.size() > kLongestLine) {
                tooLong = true;
                line.clear();
            }
            if (newline == nullptr) {
                if (!tooLong)
                    line.insert(0, piece);
                break;
            }
            std::string_view whole = piece;
            if (!line.empty()) {
                line.insert(0, piece);
                whole = line;
            }
            if (!unfinished && !tooLong && SplitLine(whole, cells) && ++found == maxRows)
                return position + static_cast<off_t>(start);
            unfinished = false;
            tooLong = false;
            line.clear();
            lineEnd = start - 1;
        }
    }
    return 0;
}

// Hands the rows over, waiting while too many wait to be taken; false when the reading is to
// stop.
bool LogHistory::_Hand(std::vector<std::unique_ptr<CLVEasyItem>>* rows, int64 skipped, bool done)
{
    {
        Guard guard(this);
        fTaken.wait(guard.Lock(),
                    [&] { return guard->fStop || guard->fRows.size() < kMostWaiting; });
        if (guard->fStop)
            return false;
        std::move(rows->begin(), rows->end(), std::back_inserter(guard->fRows));
        guard->fSkipped = skipped;
        guard->fDone = done;
    }
    rows->clear();
    fTarget.SendMessage(fNotice);
    return true;
}
