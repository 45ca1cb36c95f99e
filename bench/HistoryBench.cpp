// The list's history and the saving of shown rows, in the real viewer window on the offscreen
// platform with the display thread running the Qt event loop:
// - a log file of 5,000,000 lines (CORVANE_HISTORY_BENCH_LINES sets another count) read at
//   start: the time until every row is listed, and the resident memory per row it added, against
//   the memory per row of as many entries sent as the tray sends them;
// - the real executable, headless, with that log file: the time from start to its "Listening"
//   line with the history against --no-history, the runs interleaved;
// - 1,000,000 shown rows saved as CSV: the time until the file has its name, and the worst
//   answer of the display thread and of the window (an entry sent as the tray sends it)
//   meanwhile.
// Each figure comes from repeated runs, printed as min/median/max.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <ColumnListView.h>
#include <DisplayThread.h>
#include <Entry.h>
#include <InterfacePrivate.h>
#include <Message.h>
#include <Messenger.h>
#include <OS.h>
#include <String.h>
#include <StringView.h>

#include "BenchSupport.h"
#include "CorvaneWindow.h"
#include "TestSupport.h"

namespace {

constexpr int kRuns = 3;
constexpr int kStartRuns = 5;
constexpr int32 kSavedRows = 1000000;
// Targets: the history lists at least half a million rows a second (5,000,000 in 10 s) and
// costs what the entries cost (a quarter more at most: the reading's thread keeps its own heap);
// the start does not wait for it (a tenth or 5 ms more at most); a million rows are saved in a
// few seconds while the display and the window answer within 50 ms.
constexpr double kListedPerSecondTarget = 500000;
constexpr double kBytesRatioTarget = 1.25;
constexpr double kSaveSecondsTarget = 5;
constexpr double kAnswerTarget = 50;

using Clock = std::chrono::steady_clock;

// This program's own path, for the runs it makes in processes of their own.
const char* gSelf = nullptr;

int32 Lines()
{
    const char* value = std::getenv("CORVANE_HISTORY_BENCH_LINES");
    const long lines = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
    return lines > 0 && lines <= 50000000 ? static_cast<int32>(lines) : 5000000;
}

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// A router log text as the tray hands it on, after the datagram's prefix.
std::string LogText(int32 number)
{
    static const int kServices[] = {80, 443, 53, 22, 25, 110, 8080, 1080};
    char text[96];
    const int local = 2 + number % 250;
    const int remote = 1 + number / 7 % 254;
    const int ephemeral = 49152 + number % 16000;
    const int service = kServices[number / 3 % 8];
    if (number % 4 == 0)
        std::snprintf(text, sizeof(text), "in 203.0.113.%d %d 192.168.1.%d %d\n", remote, ephemeral,
                      local, service);
    else
        std::snprintf(text, sizeof(text), "out 192.168.1.%d %d 198.51.100.%d %d\n", local,
                      ephemeral, remote, service);
    return text;
}

// The log line the window writes for that text, at one second after another.
std::string LogLine(int32 number)
{
    static const char* kLabels[] = {" (http)", " (https)", "", "",
                                    " (smtp)", " (pop3)",  "", " (socks)"};
    static const int kServices[] = {80, 443, 53, 22, 25, 110, 8080, 1080};
    const int local = 2 + number % 250;
    const int remote = 1 + number / 7 % 254;
    const int ephemeral = 49152 + number % 16000;
    const int service = number / 3 % 8;
    const int seconds = number % 86400;
    char line[160];
    if (number % 4 == 0)
        std::snprintf(line, sizeof(line),
                      "%d/%d %d:%02d:%02d\tInbound\t203.0.113.%d\t%d\t192.168.1.%d\t%d%s\t\n",
                      1 + number / 86400 / 28 % 12, 1 + number / 86400 % 28, seconds / 3600,
                      seconds / 60 % 60, seconds % 60, remote, ephemeral, local, kServices[service],
                      kLabels[service]);
    else
        std::snprintf(line, sizeof(line),
                      "%d/%d %d:%02d:%02d\tOutbound\t192.168.1.%d\t%d\t198.51.100.%d\t%d%s\t\n",
                      1 + number / 86400 / 28 % 12, 1 + number / 86400 % 28, seconds / 3600,
                      seconds / 60 % 60, seconds % 60, local, ephemeral, remote, kServices[service],
                      kLabels[service]);
    return line;
}

bool WriteLog(const std::string& path, int32 lines)
{
    std::ofstream file(path, std::ios::binary);
    std::string block;
    for (int32 number = 0; number < lines; number++) {
        block += LogLine(number);
        if (block.size() > (1 << 20)) {
            file << block;
            block.clear();
        }
    }
    file << block;
    return static_cast<bool>(file);
}

void WriteSettings(const std::string& folder, const std::string& log)
{
    std::ofstream(folder + "/CorvaneLogSettings")
        << "[Corvane Log Viewer 2.0]\nEnable Loging=1\nEnable Inbound Activation=0\n"
           "Enable Outbound Activation=0\nEnable Inbound Audio Alert=0\n"
           "Enable Outbound Audio Alert=0\nLog File="
        << log << "\n\n";
}

std::string Status(CorvaneWindow* window)
{
    for (int32 index = 0; index < window->CountChildren(); index++) {
        if (auto* line = dynamic_cast<BStringView*>(window->ChildAt(index)))
            return line->Text();
    }
    return "";
}

ColumnListView* List(CorvaneWindow* window)
{
    for (int32 index = 0; index < window->CountChildren(); index++) {
        BView* child = window->ChildAt(index);
        for (int32 inner = 0; inner < child->CountChildren(); inner++) {
            if (auto* list = dynamic_cast<ColumnListView*>(child->ChildAt(inner)))
                return list;
        }
    }
    return nullptr;
}

void SendHit(const BMessenger& messenger, int32 number)
{
    BMessage message('SNMP');
    message.AddInt64("time", real_time_clock());
    message.AddString("string", BString(LogText(number).c_str()));
    messenger.SendMessage(&message, &message, B_INFINITE_TIMEOUT, B_INFINITE_TIMEOUT);
}

void Settle(const BMessenger& messenger)
{
    BMessage ping('PING');
    BMessage reply;
    messenger.SendMessage(&ping, &reply, B_INFINITE_TIMEOUT, B_INFINITE_TIMEOUT);
    BPrivate::RunOnDisplay([] {});
}

void Listen(CorvaneWindow* window)
{
    BMessage listening(kMsgListening);
    listening.AddInt32("port", 162);
    window->PostMessage(&listening);
}

void Print(const char* what, std::vector<double> values, const char* unit)
{
    std::sort(values.begin(), values.end());
    std::printf("%-44s %10.1f / %10.1f / %10.1f %s\n", what, values.front(),
                values[values.size() / 2], values.back(), unit);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The real executable with the log file in its settings, to its "Listening" line.
double StartToListening(const std::string& folder, bool history)
{
    const std::string output = folder + "/output.txt";
    const int port = FreePort();
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0)
            _exit(127);
        dup2(out, 1);
        dup2(out, 2);
        const std::string portText = std::to_string(port);
        if (history)
            execl(CORVANE_VIEWER, CORVANE_VIEWER, "--port", portText.c_str(), nullptr);
        else
            execl(CORVANE_VIEWER, CORVANE_VIEWER, "--port", portText.c_str(), "--no-history",
                  nullptr);
        _exit(127);
    }
    double milliseconds = -1;
    while (Clock::now() - start < std::chrono::seconds(20)) {
        std::ifstream file(output);
        std::stringstream content;
        content << file.rdbuf();
        if (content.str().find("Listening") != std::string::npos) {
            milliseconds = Milliseconds(Clock::now() - start);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return milliseconds;
}

// Lists the log file's last `lines` rows in a new window: prints "figures" with the
// milliseconds until all are listed and the resident bytes per row they added.
int MeasureHistory(const std::string& config, const std::string& log, int32 lines)
{
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ColumnListView::SetDefaultMaxItems(lines);
    WriteSettings(config, log);
    CorvaneWindow* window = new CorvaneWindow();
    const BMessenger messenger(window);
    Settle(messenger);
    const long before = ResidentBytes();
    const Clock::time_point start = Clock::now();
    Listen(window);
    const std::string done = std::to_string(lines) + " from the log file  ";
    ColumnListView* list = List(window);
    while (!(list->CountItems() == lines && Status(window).find(done) != std::string::npos)) {
        if (Clock::now() - start > std::chrono::minutes(5))
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double milliseconds = Milliseconds(Clock::now() - start);
    Settle(messenger);
    const long after = ResidentBytes();
    // What the allocator keeps free but does not give back, apart.
    malloc_trim(0);
    std::printf("figures %.3f %.3f %.3f\n", milliseconds,
                static_cast<double>(after - before) / lines,
                static_cast<double>(ResidentBytes() - before) / lines);
    std::fflush(stdout);
    window->Lock();
    window->Quit();
    return 0;
}

// Sends `lines` entries as the tray does to a new window without history: prints "figures"
// with the resident bytes per row they added.
int MeasureEntries(const std::string& config, int32 lines)
{
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ColumnListView::SetDefaultMaxItems(lines);
    std::filesystem::remove(config + "/CorvaneLogSettings");
    CorvaneWindow* window = new CorvaneWindow();
    const BMessenger entries(window);
    SendHit(entries, 0);
    Settle(entries);
    const long empty = ResidentBytes();
    for (int32 number = 1; number <= lines; number++)
        SendHit(entries, number);
    Settle(entries);
    const long after = ResidentBytes();
    malloc_trim(0);
    std::printf("figures 0 %.3f %.3f\n", static_cast<double>(after - empty) / lines,
                static_cast<double>(ResidentBytes() - empty) / lines);
    std::fflush(stdout);
    window->Lock();
    window->Quit();
    return 0;
}

int Run()
{
    const TestFolder folder;
    const std::string config = folder.Path() + "/config";
    std::filesystem::create_directories(config);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const std::string log = folder.Path() + "/traffic.log";
    const int32 lines = Lines();
    std::printf("writing a log file of %d lines...\n", lines);
    std::fflush(stdout);
    if (!WriteLog(log, lines)) {
        std::printf("history bench FAIL: the log file could not be written\n");
        return 1;
    }
    std::printf("log file: %.0f MB\n", std::filesystem::file_size(log) / 1e6);

    // The history, and as many entries sent, each measured in a process of its own so that
    // neither finds memory that the other freed; the runs interleaved.
    std::vector<double> listedMs;
    std::vector<double> historyBytes;
    std::vector<double> entryBytes;
    std::vector<double> historyTrimmed;
    std::vector<double> entryTrimmed;
    for (int run = 0; run < kRuns; run++) {
        for (const char* kind : {"history", "entries"}) {
            double figures[3] = {-1, -1, -1};
            const std::string command = std::string("'") + gSelf + "' --measure " + kind + " '" +
                                        config + "' '" + log + "' " + std::to_string(lines);
            FILE* child = popen(command.c_str(), "r");
            char line[256];
            while (child != nullptr && std::fgets(line, sizeof(line), child) != nullptr)
                std::sscanf(line, "figures %lf %lf %lf", &figures[0], &figures[1], &figures[2]);
            if (child == nullptr || pclose(child) != 0 || figures[1] < 0) {
                std::printf("history bench FAIL: the %s run failed\n", kind);
                return 1;
            }
            if (kind[0] == 'h') {
                listedMs.push_back(figures[0]);
                historyBytes.push_back(figures[1]);
                historyTrimmed.push_back(figures[2]);
            } else {
                entryBytes.push_back(figures[1]);
                entryTrimmed.push_back(figures[2]);
            }
        }
    }

    // Start to Listening with the history and without, interleaved.
    WriteSettings(config, log);
    std::vector<double> withHistory;
    std::vector<double> without;
    for (int run = 0; run < kStartRuns; run++) {
        for (bool history : {true, false}) {
            const double milliseconds = StartToListening(config, history);
            if (milliseconds < 0) {
                std::printf("history bench FAIL: the program did not say it was listening\n");
                return 1;
            }
            (history ? withHistory : without).push_back(milliseconds);
        }
    }

    // A million rows shown, saved as CSV while the display thread and the window are asked
    // every few milliseconds for an answer.
    // A million rows, or the whole log file when it is shorter.
    const int32 savedRows = std::min(kSavedRows, lines);
    ColumnListView::SetDefaultMaxItems(savedRows);
    std::vector<double> saveMs;
    std::vector<double> displayWorst;
    std::vector<double> windowWorst;
    for (int run = 0; run < kRuns; run++) {
        WriteSettings(config, log);
        CorvaneWindow* window = new CorvaneWindow();
        const BMessenger messenger(window);
        Listen(window);
        ColumnListView* list = List(window);
        while (list->CountItems() < savedRows || Status(window).find("so far") != std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Settle(messenger);

        const std::string saved = folder.Path() + "/rows.csv";
        std::filesystem::remove(saved);
        std::atomic<bool> saving = true;
        double worstDisplay = 0;
        std::thread display([&] {
            while (saving) {
                const Clock::time_point asked = Clock::now();
                BPrivate::RunOnDisplay([] {});
                worstDisplay = std::max(worstDisplay, Milliseconds(Clock::now() - asked));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const Clock::time_point start = Clock::now();
        BMessage answer('LSRT');
        const entry_ref directory(folder.Path().c_str());
        answer.AddRef("directory", &directory);
        answer.AddString("name", "rows.csv");
        window->PostMessage(&answer);
        double worstWindow = 0;
        int32 number = 0;
        // The file takes its name once everything is written; the status line says it a
        // moment later.
        while (!std::filesystem::exists(saved)) {
            const Clock::time_point asked = Clock::now();
            SendHit(messenger, ++number);
            worstWindow = std::max(worstWindow, Milliseconds(Clock::now() - asked));
            if (Clock::now() - start > std::chrono::minutes(2)) {
                std::printf("history bench FAIL: the rows were not saved within 2 minutes\n");
                saving = false;
                display.join();
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        saveMs.push_back(Milliseconds(Clock::now() - start));
        saving = false;
        display.join();
        while (Status(window).find("Saved ") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        displayWorst.push_back(worstDisplay);
        windowWorst.push_back(worstWindow);
        const long savedLines = CountFileLines(saved);
        if (savedLines != savedRows + 1) {
            std::printf("history bench FAIL: %ld lines saved, not %d\n", savedLines, savedRows + 1);
            return 1;
        }
        window->Lock();
        window->Quit();
    }

    std::printf("%-44s %10s   %10s   %10s\n", "", "min", "median", "max");
    Print("history of the log file, until all listed:", listedMs, "ms");
    Print("resident bytes per row from the log file:", historyBytes, "B");
    Print("resident bytes per row of entries sent:", entryBytes, "B");
    Print("the same once the heap gave back its free:", historyTrimmed, "B (log file)");
    Print("", entryTrimmed, "B (entries)");
    Print("start to \"Listening\", with history:", withHistory, "ms");
    Print("start to \"Listening\", --no-history:", without, "ms");
    Print((std::to_string(savedRows) + " shown rows saved as CSV:").c_str(), saveMs, "ms");
    Print("worst display answer while saving:", displayWorst, "ms");
    Print("worst window answer while saving:", windowWorst, "ms");

    const double perSecond = lines / (Median(listedMs) / 1000);
    const double bytesRatio = Median(historyBytes) / Median(entryBytes);
    const bool pass = perSecond >= kListedPerSecondTarget && bytesRatio <= kBytesRatioTarget &&
                      Median(withHistory) <= std::max(Median(without) * 1.1, Median(without) + 5) &&
                      Median(saveMs) / 1000 <= kSaveSecondsTarget &&
                      Median(displayWorst) <= kAnswerTarget && Median(windowWorst) <= kAnswerTarget;
    std::printf("history bench %s: %.0f rows listed/s (>= %.0f), history/entries memory %.2f "
                "(<= %.2f), start %.1f ms against %.1f ms, save %.2f s (<= %.0f), worst answers "
                "%.1f / %.1f ms (<= %.0f)\n",
                pass ? "PASS" : "FAIL", perSecond, kListedPerSecondTarget, bytesRatio,
                kBytesRatioTarget, Median(withHistory), Median(without), Median(saveMs) / 1000,
                kSaveSecondsTarget, Median(displayWorst), Median(windowWorst), kAnswerTarget);
    std::fflush(stdout);
    return pass ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    gSelf = argv[0];
    if (argc == 6 && std::string(argv[1]) == "--measure") {
        const std::string kind = argv[2];
        const std::string config = argv[3];
        const std::string log = argv[4];
        const int32 lines = static_cast<int32>(std::strtol(argv[5], nullptr, 10));
        char* displayArguments[] = {argv[0], nullptr};
        int displayCount = 1;
        return RunBesideDisplay(displayCount, displayArguments, [&] {
            return kind == "history" ? MeasureHistory(config, log, lines)
                                     : MeasureEntries(config, lines);
        });
    }
    return RunBesideDisplay(argc, argv, Run);
}
