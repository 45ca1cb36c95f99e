/*
 * Writes a snapshot of rows to a file on a thread of its own, as CSV or as tab-ended log lines,
 * and replaces the target only when the whole content is on disk. The constructor starts the
 * thread; rows pass through a buffer into a temporary file beside the target, which is synced,
 * closed and renamed over it. Progress and the end are told by the same notice to the target
 * messenger. The stop flag, done flag, row count and error text are shared with the owner, and the
 * error text is handed out only once the done flag is set.
 */
#include "RowsExport.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <random>
#include <utility>

namespace {

constexpr size_t kBufferSize = 1 << 20;
constexpr auto kNoticeInterval = std::chrono::milliseconds(100);

bool EndsWithCSV(std::string_view name)
{
    if (name.size() < 4)
        return false;
    std::string_view end = name.substr(name.size() - 4);
    // Setting bit 0x20 turns an ASCII capital into its small letter, so ".CSV" and ".Csv" match
    // too.
    return end[0] == '.' && (end[1] | 0x20) == 'c' && (end[2] | 0x20) == 's' &&
           (end[3] | 0x20) == 'v';
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The path with its folder's links and dots resolved; as it is when the folder is not there.
std::string ResolvedPath(const std::string& path)
{
    const std::string folder = FolderOf(path);
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved) == nullptr)
        return path;
    std::string whole = resolved;
    if (whole.back() != '/')
        whole += '/';
    return whole + path.substr(path.rfind('/') + 1);
}

} // namespace

RowsExport::RowsExport(ListSnapshot rows, std::vector<std::string> labels, std::string path,
                       Form form, const BMessenger& target, uint32 notice)
    : fRows(std::move(rows)), fLabels(std::move(labels)), fPath(std::move(path)), fForm(form),
      fTarget(target), fNotice(notice)
{
    // The done flag is set after _Write and before the last notice, so whoever gets that notice
    // finds the final error text through Error().
    fThread = std::thread([this] {
        pthread_setname_np(pthread_self(), "save rows");
        _Write();
        fDone = true;
        fTarget.SendMessage(fNotice);
    });
}

RowsExport::~RowsExport()
{
    // The flag is looked at between rows, so the join may still wait for a flush or sync under
    // way. A stop seen before the rename leaves the target as it was.
    fStop = true;
    fThread.join();
}

bool RowsExport::IsSameFile(const std::string& path, const std::string& other)
{
    struct stat left;
    struct stat right;
    const bool leftThere = stat(path.c_str(), &left) == 0;
    const bool rightThere = stat(other.c_str(), &right) == 0;
    // Device and inode also match hard links and symbolic links to one file. When either file is
    // missing there is nothing to compare but the names.
    if (leftThere && rightThere)
        return left.st_dev == right.st_dev && left.st_ino == right.st_ino;
    return ResolvedPath(path) == ResolvedPath(other);
}

RowsExport::Form RowsExport::FormFor(std::string_view name)
{
    return EndsWithCSV(name) ? kCSV : kLogLines;
}

void RowsExport::AppendField(std::string* into, std::string_view field)
{
    // A spreadsheet takes a field that begins with one of these for a formula, and a formula
    // may fetch or run things; a text that came from the network is kept a text there by an
    // apostrophe in front of it.
    const bool formula = !field.empty() &&
                         std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        if (formula)
            into->push_back('\'');
        into->append(field);
        return;
    }
    // Quotes inside are doubled: the field =a,"b comes out as "'=a,""b".
    into->push_back('"');
    if (formula)
        into->push_back('\'');
    for (char c : field) {
        if (c == '"')
            into->push_back('"');
        into->push_back(c);
    }
    into->push_back('"');
}

const std::string& RowsExport::Error() const
{
    static const std::string kNotYet;
    return fDone ? fError : kNotYet;
}

void RowsExport::_Write()
{
    // A name of its own beside the file, so that the rename is atomic on the same file system.
    std::random_device seed;
    std::string temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; attempt++) {
        // O_EXCL refuses a name already in use, and another number is tried; any other error would
        // meet the next name as well, so it ends the loop.
        temporary = fPath + ".part-" + std::to_string(seed() % 1000000000u);
        descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST)
            break;
    }
    if (descriptor < 0) {
        fError = strerror(errno);
        return;
    }

    std::string buffer;
    buffer.reserve(kBufferSize + 4096);
    bool failed = false;
    if (fForm == kCSV) {
        for (size_t column = 0; column < fLabels.size(); column++) {
            if (column > 0)
                buffer += ',';
            AppendField(&buffer, fLabels[column]);
        }
        buffer += "\r\n";
    }
    auto lastNotice = std::chrono::steady_clock::now();
    size_t written = 0;
    const int32 columns = static_cast<int32>(fLabels.size());
    fRows.ForEach([&](const std::string_view* cells, int32 count) {
        // A row with fewer cells than labels is filled up with empty ones, so each line has the
        // same number of columns.
        for (int32 column = 0; column < columns; column++) {
            const std::string_view cell = column < count ? cells[column] : std::string_view();
            if (fForm == kCSV) {
                if (column > 0)
                    buffer += ',';
                AppendField(&buffer, cell);
            } else {
                buffer.append(cell);
                // The last cell gets its tab too, as LogHistory::ParseLine requires.
                buffer += '\t';
            }
        }
        buffer += fForm == kCSV ? "\r\n" : "\n";
        written++;
        if (buffer.size() >= kBufferSize) {
            if (!_Flush(descriptor, &buffer)) {
                failed = true;
                return false;
            }
            // Counts only rows already flushed, not those still in the buffer.
            fWritten = written;
            const auto now = std::chrono::steady_clock::now();
            if (now - lastNotice >= kNoticeInterval) {
                lastNotice = now;
                fTarget.SendMessage(fNotice);
            }
        }
        return !fStop.load();
    });

    if (!failed && !fStop && !_Flush(descriptor, &buffer))
        failed = true;
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (!failed && !fStop && fsync(descriptor) != 0) {
        fError = strerror(errno);
        failed = true;
    }
    // The close comes first in the condition so that it happens after a failure or stop too; the
    // first error is kept.
    if (close(descriptor) != 0 && !failed && !fStop) {
        fError = strerror(errno);
        failed = true;
    }
    if (failed || fStop) {
        unlink(temporary.c_str());
        if (fError.empty())
            fError = fStop ? "stopped" : "the file could not be written";
        return;
    }
    if (rename(temporary.c_str(), fPath.c_str()) != 0) {
        fError = strerror(errno);
        unlink(temporary.c_str());
        return;
    }
    // The new name is on the disk too.
    const int folder = open(FolderOf(fPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    fWritten = written;
}

bool RowsExport::_Flush(int descriptor, std::string* buffer)
{
    size_t at = 0;
    while (at < buffer->size()) {
        // A write may take only part of the buffer, so the loop goes on from where it ended.
        const ssize_t done = write(descriptor, buffer->data() + at, buffer->size() - at);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            fError = done < 0 ? strerror(errno) : "the disk took nothing";
            return false;
        }
        at += static_cast<size_t>(done);
    }
    buffer->clear();
    return true;
}
