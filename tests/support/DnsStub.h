#ifndef DNS_STUB_H
#define DNS_STUB_H

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small DNS server on a UDP port of the loopback, for the tests and benchmarks: it answers
// reverse (PTR) queries for IPv4 addresses from a table, with NXDOMAIN for an address it does
// not know; or it never answers; or it answers after a delay. It counts every query it gets.
class DnsStub
{
public:
    enum class Mode
    {
        kAnswers,
        kSilent,
        kSlow,
    };

    // Binds 127.0.0.1 on a free port and starts answering.
    explicit DnsStub(Mode mode = Mode::kAnswers,
                     std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~DnsStub();
    DnsStub(const DnsStub&) = delete;
    DnsStub& operator=(const DnsStub&) = delete;

    // Answers `address` (dotted IPv4) with `name` from now on.
    void AddName(const std::string& address, const std::string& name);
    // With no table entry, answer every address with a name made from it ("192-0-2-7.stub").
    void NameEveryAddress(bool every);

    int Port() const { return fPort; }
    // "127.0.0.1:port", as a resolver's server setting takes it.
    std::string Server() const;
    // The queries received so far, and the seconds since the stub started at which each came.
    size_t Queries() const;
    std::vector<double> QueryTimes() const;
    // The addresses asked for, in order.
    std::vector<std::string> Asked() const;

private:
    void _Serve();

    Mode fMode;
    std::chrono::milliseconds fDelay;
    int fSocket = -1;
    int fPort = 0;
    std::atomic<bool> fQuit = false;
    std::chrono::steady_clock::time_point fStart;
    mutable std::mutex fLock;
    std::map<std::string, std::string> fNames;
    bool fEvery = false;
    std::vector<double> fTimes;
    std::vector<std::string> fAsked;
    std::thread fThread;
};

#endif // DNS_STUB_H
