/*
 * Runs a UDP name server on one background thread, while the test's thread fills its tables and
 * reads its records. The constructor binds the socket and starts _Serve(), which receives a query,
 * logs it, builds the reply and queues it until its due time. The name table and the logs are
 * shared by both threads, so fLock guards them. The mode, delay, socket and start time are set
 * before the thread starts and need no lock.
 */
#include "DnsStub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <stdexcept>

namespace {

struct Delayed
{
    std::chrono::steady_clock::time_point fDue;
    std::vector<unsigned char> fBytes;
    sockaddr_in fTo;
};

// Appends the name in wire form, each label after its length byte and a zero at the end: "a.bc"
// becomes 1 'a' 2 'b' 'c' 0. Lengths are not checked, so the caller must pass labels of 1 to 63
// bytes.
void PutName(std::vector<unsigned char>& out, const std::string& name)
{
    size_t at = 0;
    while (at < name.size()) {
        size_t dot = name.find('.', at);
        if (dot == std::string::npos)
            dot = name.size();
        out.push_back(static_cast<unsigned char>(dot - at));
        out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(at),
                   name.begin() + static_cast<std::ptrdiff_t>(dot));
        at = dot + 1;
    }
    out.push_back(0);
}

} // namespace

DnsStub::DnsStub(Mode mode, std::chrono::milliseconds delay)
    : fMode(mode), fDelay(delay), fStart(std::chrono::steady_clock::now())
{
    fSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fSocket < 0 || bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        throw std::runtime_error("the DNS stub could not bind");
    socklen_t length = sizeof(address);
    // The bind asked for port 0, so the port that the system picked has to be read back.
    getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length);
    fPort = ntohs(address.sin_port);
    // Started last, because _Serve() uses the socket and the start time at once.
    fThread = std::thread([this] { _Serve(); });
}

// The socket may be closed only after the join, as the thread polls it until then. Replies still
// queued are dropped.
DnsStub::~DnsStub()
{
    fQuit = true;
    fThread.join();
    close(fSocket);
}

void DnsStub::AddName(const std::string& address, const std::string& name)
{
    std::lock_guard lock(fLock);
    fNames[address] = name;
}

void DnsStub::NameEveryAddress(bool every)
{
    std::lock_guard lock(fLock);
    fEvery = every;
}

std::string DnsStub::Server() const
{
    return "127.0.0.1:" + std::to_string(fPort);
}

size_t DnsStub::Queries() const
{
    std::lock_guard lock(fLock);
    return fTimes.size();
}

std::vector<double> DnsStub::QueryTimes() const
{
    std::lock_guard lock(fLock);
    return fTimes;
}

std::vector<std::string> DnsStub::Asked() const
{
    std::lock_guard lock(fLock);
    return fAsked;
}

void DnsStub::_Serve()
{
    // The delay is the same for every reply, so due times rise in order of arrival and the front
    // is the next to send.
    std::deque<Delayed> delayed;
    while (!fQuit) {
        const auto now = std::chrono::steady_clock::now();
        while (!delayed.empty() && delayed.front().fDue <= now) {
            const Delayed& each = delayed.front();
            sendto(fSocket, each.fBytes.data(), each.fBytes.size(), 0,
                   reinterpret_cast<const sockaddr*>(&each.fTo), sizeof(each.fTo));
            delayed.pop_front();
        }
        // At most 20 ms in poll(), so that fQuit is noticed soon and the destructor's join stays
        // short.
        int timeout = 20;
        if (!delayed.empty()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(delayed.front().fDue - now);
            timeout = std::clamp(static_cast<int>(left.count()), 0, 20);
        }
        pollfd fd{fSocket, POLLIN, 0};
        if (poll(&fd, 1, timeout) <= 0)
            continue;
        unsigned char query[512];
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        // A datagram can vanish between poll() and here, for instance on a bad checksum. A
        // blocking read would then hold up the thread and the join.
        const ssize_t size = recvfrom(fSocket, query, sizeof(query), MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (size < 12)
            continue;
        {
            // Logged before the mode is looked at, so a silent stub counts too. Queries() can
            // therefore exceed the size of Asked(), which grows only for questions that were
            // parsed.
            std::lock_guard lock(fLock);
            fTimes.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - fStart).count());
        }
        if (fMode == Mode::kSilent)
            continue;
        // The answer is made now and sent when its time comes.
        std::vector<unsigned char> answer;
        {
            // Reads the question: labels up to the empty one, then type and class.
            size_t at = 12;
            std::vector<std::string> labels;
            while (at < static_cast<size_t>(size) && query[at] != 0) {
                const size_t length = query[at];
                if (at + 1 + length > static_cast<size_t>(size))
                    break;
                labels.emplace_back(reinterpret_cast<const char*>(query + at + 1), length);
                at += 1 + length;
            }
            // Here `at` is on the closing zero, followed by two bytes of type and two of class.
            // For 1.0.0.127.in-addr.arpa the labels take 23 bytes, so `at` is 35 and the question
            // ends at 40.
            const size_t questionEnd = at + 5;
            if (questionEnd > static_cast<size_t>(size))
                continue;
            std::string address;
            // Reverse names hold the octets backwards: 7.2.0.192.in-addr.arpa gives 192.0.2.7.
            // Other names leave the address empty, which is logged as such.
            if (labels.size() == 6 && labels[4] == "in-addr" && labels[5] == "arpa")
                address = labels[3] + "." + labels[2] + "." + labels[1] + "." + labels[0];
            std::string name;
            {
                std::lock_guard lock(fLock);
                fAsked.push_back(address);
                auto found = fNames.find(address);
                if (found != fNames.end())
                    name = found->second;
                else if (fEvery && !address.empty()) {
                    name = address;
                    std::replace(name.begin(), name.end(), '.', '-');
                    name += ".stub";
                }
            }
            // Copying keeps the query's id and question, by which the asker matches the reply.
            // Whatever followed the question is cut off, so the counts below are set anew.
            answer.assign(query, query + questionEnd);
            answer[2] = static_cast<unsigned char>(0x84 | (query[2] & 0x79));
            answer[3] = static_cast<unsigned char>(0x80 | (name.empty() ? 3 : 0));
            answer[4] = 0;
            answer[5] = 1;
            answer[6] = 0;
            answer[7] = name.empty() ? 0 : 1;
            answer[8] = answer[9] = answer[10] = answer[11] = 0;
            if (!name.empty()) {
                std::vector<unsigned char> data;
                PutName(data, name);
                // The record's owner is a pointer to offset 12, where the question's name starts.
                const unsigned char record[] = {0xc0, 0x0c, 0, 12, 0, 1, 0, 0, 0x0e, 0x10};
                answer.insert(answer.end(), record, record + sizeof(record));
                answer.push_back(static_cast<unsigned char>(data.size() >> 8));
                answer.push_back(static_cast<unsigned char>(data.size() & 0xff));
                answer.insert(answer.end(), data.begin(), data.end());
            }
        }
        delayed.push_back({std::chrono::steady_clock::now() + fDelay, std::move(answer), from});
    }
}
