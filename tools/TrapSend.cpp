// corvane-trap-send: sends traffic-log datagrams the way the router does, as SNMPv1 traps
// whose log text starts right after a fixed 74-byte prefix.

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// The listener cuts exactly this many bytes in front of the log text.
constexpr size_t kPrefixLength = 74;
// Every enclosing length is written in the two-byte long form, so it must stay below this.
constexpr size_t kLongestText = 65000;

// Sends that find the system's buffers full are tried again for about this many milliseconds.
constexpr int kMostRetries = 1000;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Printed as it stands for --help, so the numbers in it are kept in step by hand: byte 75, counted
// from one, is offset kPrefixLength, and the exit statuses are those returned by main.
const char* kUsage = R"(Usage: corvane-trap-send [--count N] [--rate PER_SECOND] HOST PORT [TEXT]...

Sends router traffic-log entries to HOST (an IPv4 or IPv6 address, or a name) on UDP port
PORT, each as one SNMPv1 trap (community "public", enterprise-specific trap 1) whose one
variable holds the log text, starting at byte 75 of the datagram as the router sends it.

Each TEXT is sent as one datagram, with the router's closing newline added. A TEXT of "-"
reads texts from standard input, one per line. Without TEXT, N random entries in the
router's format are sent, such as
    out 192.168.1.23 50412 203.0.113.34 443
    in 198.51.100.7 51234 192.168.1.23 80

Options:
  --count N          how many random entries to send when no TEXT is given (default 1)
  --rate PER_SECOND  datagrams per second (default: as fast as possible)
  --help             show this text
  --                 ends the options, for a TEXT that begins with "-"

Exit status: 0 when everything was sent, 1 when sending failed, 2 for bad arguments.
)";

// BER, with the lengths of the enclosing elements always in the long two-byte form: then the
// prefix in front of the text has the same size whatever the length of the text.
void AppendLongLength(std::string& out, size_t length)
{
    // 0x82 says that two length bytes follow, high byte first: a length of 300 is written as 82 01
    // 2c. Short lengths take the same three bytes, so 5 becomes 82 00 05.
    out += static_cast<char>(0x82);
    out += static_cast<char>((length >> 8) & 0xff);
    out += static_cast<char>(length & 0xff);
}

// Puts four bytes in front of the contents: the tag and the three of the length. Five such headers
// (message, PDU, variable list, variable and text) make up 20 of the 74 prefix bytes.
std::string LongElement(uint8_t tag, const std::string& contents)
{
    std::string element(1, static_cast<char>(tag));
    AppendLongLength(element, contents.size());
    return element + contents;
}

// The length is a single byte, which BER reads as a plain length only up to 127, so the contents
// must stay below 128 bytes. The longest passed here is the 12-byte identifier of the log text's
// variable.
std::string ShortElement(uint8_t tag, const std::string& contents)
{
    return std::string(1, static_cast<char>(tag)) + static_cast<char>(contents.size()) + contents;
}

// Needs at least two arcs, since the first two are read without a check.
std::string ObjectIdentifier(const std::vector<uint32_t>& arcs)
{
    // BER packs the first two arcs into one byte: 1 and 3 give 1 * 40 + 3 = 43, or 0x2b.
    std::string contents(1, static_cast<char>(arcs[0] * 40 + arcs[1]));
    for (size_t i = 2; i < arcs.size(); i++) {
        // Each further arc is written in groups of seven bits, the highest group first, with the
        // top bit set on every byte but the last. The lowest group is made first and the others
        // are put in front of it: 32473 becomes 81 fd 59.
        std::string digits(1, static_cast<char>(arcs[i] & 0x7f));
        for (uint32_t rest = arcs[i] >> 7; rest != 0; rest >>= 7)
            digits.insert(digits.begin(), static_cast<char>(0x80 | (rest & 0x7f)));
        contents += digits;
    }
    return ShortElement(0x06, contents);
}

// 32473 is the enterprise number set aside for examples and documentation.
const std::vector<uint32_t> kEnterprise = {1, 3, 6, 1, 4, 1, 32473, 1};
// Its encoded size, 14 bytes with tag and length, is part of the fixed prefix: an arc added here,
// or one that needs more bytes, moves the log text away from byte 75.
const std::vector<uint32_t> kLogTextVariable = {1, 3, 6, 1, 4, 1, 32473, 1, 2, 1, 1};

// Builds the message from the inside out, because each enclosing length can be written only once
// its contents are complete. Everything except the text and the lengths around it has a constant
// size, which is what fixes the start of the text.
std::string Trap(const std::string& text, uint32_t timeTicks)
{
    // Four content bytes always: keep the value where four is also the shortest encoding.
    timeTicks = 0x01000000 + timeTicks % 0x7f000000;
    // The value lies between 0x01000000 and 0x7fffffff here, so the four bytes, high one first,
    // begin with neither a zero byte nor a set sign bit.
    std::string ticks;
    for (int shift = 24; shift >= 0; shift -= 8)
        ticks += static_cast<char>((timeTicks >> shift) & 0xff);

    std::string variable = ObjectIdentifier(kLogTextVariable) + LongElement(0x04, text);
    // The agent address is given with its length of 4 because it holds a zero byte, at which a
    // plain C string would end. The order of the fields is set by the SNMPv1 trap format.
    std::string pdu = ObjectIdentifier(kEnterprise) +
                      ShortElement(0x40, std::string("\xc0\x00\x02\x01", 4)) // agent 192.0.2.1
                      + ShortElement(0x02, "\x06")                           // enterprise-specific
                      + ShortElement(0x02, "\x01")                           // specific trap 1
                      + ShortElement(0x43, ticks) + LongElement(0x30, LongElement(0x30, variable));
    std::string message = ShortElement(0x02, std::string(1, '\0')) // version-1
                          + ShortElement(0x04, "public") + LongElement(0xa4, pdu);
    std::string datagram = LongElement(0x30, message);

    // Guards the constants above: a changed identifier or community name would shift the text, and
    // a listener that cuts a fixed prefix would then read garbage. The program stops rather than
    // send such a datagram.
    if (datagram.size() != kPrefixLength + text.size() ||
        datagram.compare(kPrefixLength, std::string::npos, text) != 0) {
        std::cerr << "corvane-trap-send: internal error: the log text does not start at byte "
                  << kPrefixLength + 1 << "\n";
        std::abort();
    }
    return datagram;
}

class RandomEntries
{
public:
    RandomEntries() : fGenerator(std::random_device{}()) {}

    std::string Next()
    {
        // A port listed more than once is drawn more often: 443 fills 3 of the 17 places.
        static const int kServices[] = {80, 443,  443, 443, 25,  110,  123, 21,  53,
                                        22, 8080, 993, 161, 162, 1080, 23,  7000};
        std::string local = "192.168.1." + std::to_string(_Between(2, 254));
        std::string remote = _RemoteAddress();
        std::string ephemeral = std::to_string(_Between(49152, 65535));
        std::string service =
            std::to_string(kServices[_Between(0, static_cast<int>(std::size(kServices)) - 1)]);
        // Three entries in four are outbound. The source comes first in both directions, so the
        // ephemeral port stays with the side that opened the connection and the service port with
        // the other.
        if (_Between(0, 3) != 0)
            return "out " + local + " " + ephemeral + " " + remote + " " + service;
        return "in " + remote + " " + ephemeral + " " + local + " " + service;
    }

private:
    // Both ends are included, which is why the index into kServices stops at its size minus one.
    int _Between(int low, int high)
    {
        return std::uniform_int_distribution<int>(low, high)(fGenerator);
    }

    // Addresses of the ranges kept for documentation: they stand for hosts on the internet.
    std::string _RemoteAddress()
    {
        static const char* kNetworks[] = {"192.0.2.", "198.51.100.", "203.0.113."};
        return kNetworks[_Between(0, 2)] + std::to_string(_Between(1, 254));
    }

    std::mt19937 fGenerator;
};

// Returns the exit status so that main can report and leave in one statement.
int UsageError(const std::string& message)
{
    std::cerr << "corvane-trap-send: " << message << "\n"
              << "Try 'corvane-trap-send --help' for more information.\n";
    return kExitUsage;
}

// Takes digits only, so signs, blanks and fractions are refused, while 0 passes and callers that
// need more check the range themselves. Twelve digits at most keep std::stoll from throwing on
// overflow. The result is untouched on failure.
bool ParseCount(const std::string& text, long long* count)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 12)
        return false;
    *count = std::stoll(text);
    return true;
}

bool ParseRate(const std::string& text, double* rate)
{
    // errno is cleared first because strtod sets it on a range error but does not reset it on
    // success. The test written as !(value > 0.0) also turns away "nan", which compares false with
    // everything, and the upper bound turns away "inf".
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || !(value > 0.0) ||
        value > 1e9)
        return false;
    *rate = value;
    return true;
}

// Owns the UDP socket and paces the datagrams. Open must have succeeded before Send is called.
class Sender
{
public:
    // A rate of 0 stands for no pacing. The schedule counts from the construction, not from the
    // first datagram.
    explicit Sender(double rate)
        : fInterval(rate > 0.0 ? 1.0 / rate : 0.0), fStart(std::chrono::steady_clock::now()),
          fSent(0), fSocket(-1), fFailed(false)
    {
    }

    ~Sender()
    {
        if (fSocket >= 0)
            close(fSocket);
    }

    // Empty when all went well, otherwise the reason.
    std::string Open(std::string host, const std::string& port)
    {
        // Lets an IPv6 address be written in brackets, as in "[::1]", which getaddrinfo does not
        // accept.
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        addrinfo hints = {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_protocol = IPPROTO_UDP;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        int result = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
        if (result != 0)
            return "cannot resolve '" + host + "': " + gai_strerror(result);
        // Stands only if the loop finds nothing to try; otherwise the reason of the last failed
        // socket replaces it.
        std::string error = "no address of '" + host + "' can be used";
        // Settles on the first address for which a socket can be made. Nothing is sent or
        // connected here, so success does not mean that the host answers.
        for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
            int fd =
                socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
            if (fd < 0) {
                error = std::string("cannot open a socket: ") + std::strerror(errno);
                continue;
            }
            fSocket = fd;
            // Copied because the list it comes from is freed below; sockaddr_storage has room for
            // either address family.
            std::memcpy(&fAddress, entry->ai_addr, entry->ai_addrlen);
            fAddressLength = entry->ai_addrlen;
            break;
        }
        freeaddrinfo(found);
        return fSocket >= 0 ? std::string() : error;
    }

    // False means that sending should stop. A text that is too long is reported and remembered in
    // fFailed, but gives true, so that the texts after it still go out.
    bool Send(const std::string& text)
    {
        // The newline counts towards the limit, which leaves 64999 bytes for the text itself.
        std::string line = text + "\n";
        if (line.size() > kLongestText) {
            std::cerr << "corvane-trap-send: text of " << text.size()
                      << " bytes not sent: the longest is " << kLongestText - 1 << "\n";
            fFailed = true;
            return true;
        }
        // Each datagram has its own moment, fStart plus fSent intervals, so delays do not add up:
        // at 4 per second the one sent after three others is due at 0.75 s. A moment already past
        // causes no wait.
        if (fInterval > 0.0) {
            std::this_thread::sleep_until(
                fStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(fInterval * fSent)));
        }
        // SNMP time ticks are hundredths of a second, hence the division of the milliseconds by 10
        // below.
        auto uptime = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        std::string datagram = Trap(line, static_cast<uint32_t>(uptime.count() / 10));
        int retries = 0;
        for (;;) {
            ssize_t sent = sendto(fSocket, datagram.data(), datagram.size(), 0,
                                  reinterpret_cast<sockaddr*>(&fAddress), fAddressLength);
            // A datagram is sent whole or not at all, so there is no remainder to send.
            if (sent >= 0)
                break;
            if (errno == EINTR)
                continue;
            // The counter moves only for full buffers, not for interrupted calls, and starts anew
            // with each datagram. With a pause of 1 ms per try, a lasting shortage is given up
            // after about a second.
            if ((errno == ENOBUFS || errno == EAGAIN) && retries++ < kMostRetries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            std::cerr << "corvane-trap-send: cannot send: " << std::strerror(errno) << "\n";
            fFailed = true;
            return false;
        }
        // Counts only what was sent, so a text that was refused uses up no slot of the schedule.
        fSent++;
        return true;
    }

    bool Failed() const { return fFailed; }

private:
    double fInterval;
    std::chrono::steady_clock::time_point fStart;
    // Also the position in the schedule, as Send multiplies it by fInterval.
    long long fSent;
    int fSocket;
    sockaddr_storage fAddress = {};
    socklen_t fAddressLength = 0;
    bool fFailed;
};

} // namespace

int main(int argc, char** argv)
{
    long long count = 1;
    bool countGiven = false;
    double rate = 0.0;
    std::vector<std::string> positional;

    // Cleared by "--", after which every argument is positional, even another "--".
    bool options = true;
    for (int i = 1; i < argc; i++) {
        std::string argument = argv[i];
        if (!options || argument == "-" || argument.rfind("--", 0) != 0) {
            // A single dash with more behind it, such as "-x", is refused instead of being taken
            // for a text; it can be sent after "--".
            if (options && argument.size() > 1 && argument[0] == '-' && argument != "-")
                return UsageError("unknown option '" + argument + "'");
            positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options = false;
            continue;
        }
        if (argument == "--help") {
            std::cout << kUsage;
            return 0;
        }
        std::string name = argument;
        std::string value;
        // Accepts both "--count=5" and "--count 5". The second form takes the next argument
        // whatever it looks like.
        size_t equals = argument.find('=');
        if (equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        } else if (name == "--count" || name == "--rate") {
            if (i + 1 >= argc)
                return UsageError("option '" + name + "' needs a value");
            value = argv[++i];
        }
        if (name == "--count") {
            if (!ParseCount(value, &count))
                return UsageError("--count needs a whole number, not '" + value + "'");
            // Kept apart from the count because its default of 1 cannot be told from a "--count 1"
            // that was given.
            countGiven = true;
        } else if (name == "--rate") {
            if (!ParseRate(value, &rate))
                return UsageError("--rate needs a positive number, not '" + value + "'");
        } else {
            return UsageError("unknown option '" + argument + "'");
        }
    }

    if (positional.size() < 2)
        return UsageError(positional.empty() ? "HOST and PORT are missing" : "PORT is missing");
    const std::string& host = positional[0];
    const std::string& port = positional[1];
    long long portNumber = 0;
    if (!ParseCount(port, &portNumber) || portNumber < 1 || portNumber > 65535)
        return UsageError("PORT must be a number from 1 to 65535, not '" + port + "'");
    std::vector<std::string> texts(positional.begin() + 2, positional.end());
    if (countGiven && !texts.empty())
        return UsageError("--count applies only when no TEXT is given");

    Sender sender(rate);
    std::string error = sender.Open(host, port);
    if (!error.empty()) {
        std::cerr << "corvane-trap-send: " << error << "\n";
        return kExitUsage;
    }

    if (texts.empty()) {
        RandomEntries entries;
        for (long long i = 0; i < count; i++) {
            if (!sender.Send(entries.Next()))
                return kExitFailure;
        }
        // Random entries are far below the length limit, so the only failure possible has already
        // returned above.
        return 0;
    }
    for (const std::string& text : texts) {
        // Holds after "--" too: a lone "-" stands for standard input wherever it appears among the
        // texts.
        if (text != "-") {
            if (!sender.Send(text))
                return kExitFailure;
            continue;
        }
        std::string line;
        while (std::getline(std::cin, line)) {
            // Drops the carriage return of files with CRLF line ends. An empty line is still sent,
            // as a datagram with just the newline.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!sender.Send(line))
                return kExitFailure;
        }
        // Reading to the end leaves the stream in a failed state; clearing it lets a later "-"
        // read again, for instance from a terminal.
        std::cin.clear();
    }
    // Texts that were too long did not stop the run, so they show up in the exit status here.
    return sender.Failed() ? kExitFailure : 0;
}
