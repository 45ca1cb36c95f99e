#include <arpa/inet.h>
#include <net/if.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <ColumnListView.h>
#include <Deskbar.h>
#include <EndpointCounters.h>

#include "CorvaneWindow.h"
#include "DeskbarView.h"

namespace {

const char* kUsage =
    "Usage: corvane-log-viewer [--port N] [--allow ADDRESS]... [--max-rows N]\n"
    "                          [--print[=json]] [--no-history] [--help] [--version]\n"
    "\n"
    "Shows the traffic log that a router sends as SNMP traps, one row per\n"
    "connection, with an icon in the desktop's tray.\n"
    "\n"
    "  --port N          listen on UDP port N instead of 162\n"
    "  --allow ADDRESS   take traps only from this IPv4 or IPv6 address; may be\n"
    "                    given more than once (without it, any sender is taken)\n"
    "  --max-rows N      keep at most N rows in the list, letting the oldest go\n"
    "                    (5000000 unless given; 0 for no limit); the log file\n"
    "                    keeps every entry\n"
    "  --print           also write each entry's log line to standard output\n"
    "  --print=json      also write each entry to standard output as one line of\n"
    "                    JSON (time, direction, addresses, ports, the log line);\n"
    "                    the program's own lines then go to standard error\n"
    "  --no-history      start with an empty list; without it, when logging is on,\n"
    "                    the list begins with the last rows of the log file\n"
    "  --help            show this text and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "Without a display (no DISPLAY and no WAYLAND_DISPLAY) it runs headless:\n"
    "it still listens, lists and logs as its settings say.\n"
    "\n"
    "The manual page tells more: man corvane-log-viewer\n";

int Fail(const char* format, const char* argument)
{
    fprintf(stderr, "corvane-log-viewer: ");
    fprintf(stderr, format, argument);
    fprintf(stderr, "\nTry 'corvane-log-viewer --help'.\n");
    return 2;
}

// SIGINT, SIGTERM and SIGHUP end the program as "Quit" in the tray menu does. They are
// blocked in every thread and taken by one thread of their own; a second one ends at once.
void HandleQuitSignals()
{
    static sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([] {
        pthread_setname_np(pthread_self(), "quit signals");
        int signal = 0;
        sigwait(&signals, &signal);
        for (int attempt = 0; attempt < 50; attempt++) {
            // A view that could not bind its port never comes into the tray, and its alert
            // may hold the tray's thread until it is answered: nothing is kept yet, so the
            // program ends now, with the status it has once the alert is answered.
            if (DeskbarView::BindFailed())
                _exit(1);
            if (BDeskbar().RemoveItem(VIEW_NAME) == B_OK)
                break;
            // The view may still be on its way into the tray.
            usleep(100000);
        }
        sigwait(&signals, &signal);
        _exit(128 + signal);
    }).detach();
}

// Whether the zone of a scoped IPv6 address names a network interface of this host, by name
// ("eth0") or by index ("2").
bool IsZone(const std::string& zone)
{
    if (zone.empty())
        return false;
    if (zone.find_first_not_of("0123456789") == std::string::npos) {
        char name[IF_NAMESIZE];
        return zone.size() <= 10 &&
               if_indextoname(strtoul(zone.c_str(), nullptr, 10), name) != nullptr;
    }
    return if_nametoindex(zone.c_str()) != 0;
}

// The address of an --allow value in the plain form the endpoint takes, or "" when the value
// is none: IPv4 ("192.168.1.1"), IPv6 ("::1"), IPv6 in brackets ("[::1]"), and IPv6 with the
// zone of an interface of this host ("fe80::1%eth0", "[fe80::1%2]"). The endpoint compares
// addresses only, so the zone is checked here and then left out; unknownZone tells that the
// address was good but its zone named no interface.
std::string AllowedAddress(const char* text, bool* unknownZone)
{
    *unknownZone = false;
    std::string value(text);
    bool bracketed = false;
    if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
        value = value.substr(1, value.size() - 2);
        bracketed = true;
    }
    unsigned char address[sizeof(struct in6_addr)];
    if (const size_t percent = value.find('%'); percent != std::string::npos) {
        const std::string zone = value.substr(percent + 1);
        value.erase(percent);
        if (inet_pton(AF_INET6, value.c_str(), address) != 1)
            return "";
        *unknownZone = !IsZone(zone);
        return *unknownZone ? "" : value;
    }
    if (inet_pton(AF_INET6, value.c_str(), address) == 1 ||
        (!bracketed && inet_pton(AF_INET, value.c_str(), address) == 1))
        return value;
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    int port = 162;
    long long maxRows = 5000000;
    std::vector<std::string> allowed;
    for (int index = 1; index < argc; index++) {
        const char* argument = argv[index];
        if (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0) {
            fputs(kUsage, stdout);
            return 0;
        }
        if (strcmp(argument, "--version") == 0) {
            puts("Corvane Log Viewer " CORVANE_VERSION);
            return 0;
        }
        if (strcmp(argument, "--print") == 0 || strcmp(argument, "--print=log") == 0) {
            CorvaneWindow::SetPrintEntries(CorvaneWindow::kPrintLogLine);
            continue;
        }
        if (strcmp(argument, "--print=json") == 0) {
            CorvaneWindow::SetPrintEntries(CorvaneWindow::kPrintJson);
            continue;
        }
        if (strncmp(argument, "--print=", 8) == 0)
            return Fail("not a form to print (log or json): %s", argument + 8);
        if (strcmp(argument, "--no-history") == 0) {
            CorvaneWindow::SetLoadHistory(false);
            continue;
        }
        if (strcmp(argument, "--max-rows") == 0) {
            if (index + 1 >= argc)
                return Fail("%s needs a value", argument);
            const char* value = argv[++index];
            char* end = nullptr;
            errno = 0;
            maxRows = strtoll(value, &end, 10);
            if (*value < '0' || *value > '9' || *end != '\0' || errno != 0)
                return Fail("not a number of rows (0 or more): %s", value);
            continue;
        }
        if (strcmp(argument, "--port") == 0 || strcmp(argument, "--allow") == 0) {
            if (index + 1 >= argc)
                return Fail("%s needs a value", argument);
            const char* value = argv[++index];
            if (strcmp(argument, "--port") == 0) {
                char* end = nullptr;
                long number = strtol(value, &end, 10);
                if (*value == '\0' || *end != '\0' || number < 1 || number > 65535)
                    return Fail("not a port number (1 to 65535): %s", value);
                port = static_cast<int>(number);
            } else {
                bool unknownZone = false;
                const std::string address = AllowedAddress(value, &unknownZone);
                if (unknownZone)
                    return Fail("the zone names no network interface of this host: %s", value);
                if (address.empty())
                    return Fail("not an IPv4 or IPv6 address: %s", value);
                allowed.push_back(address);
            }
            continue;
        }
        return Fail("unknown argument: %s", argument);
    }

    DeskbarView::SetListenPort(port);
    DeskbarView::TakeEarlierListening();
    DeskbarView::SetAllowedSenders(allowed);
    ColumnListView::SetDefaultMaxItems(maxRows);

    // The receiver's counters, where a test that runs the program watches them.
    if (const char* counters = getenv("CORVANE_ENDPOINT_COUNTERS"); counters != nullptr) {
        if (!BPrivate::PublishEndpointCounters(counters))
            std::fprintf(stderr, "Cannot keep the receiver's counters in %s: %s\n", counters,
                         std::strerror(errno));
    }

    HandleQuitSignals();
    DeskbarView::AddToDeskbar();
    // The replicant could not start: the process reports it, once the alert was answered.
    return DeskbarView::BindFailed() ? 1 : 0;
}
