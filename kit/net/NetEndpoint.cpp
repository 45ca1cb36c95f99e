#include "NetEndpoint.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Room for bursts: the listener takes datagrams on its pulse, and the kernel's default
// queue of a few hundred kilobytes overflows within a fraction of a second of a fast router.
constexpr int kReceiveBufferSize = 4 * 1024 * 1024;

// Datagrams (empty ones, or from senders not allowed) that one Receive drops before it reports
// none waiting, so that a flood cannot hold the caller.
constexpr int kMostDroppedPerReceive = 1024;

struct Observer
{
    std::mutex lock;
    std::function<void(BNetEndpoint*, int)> bound;
    std::function<void(BNetEndpoint*)> closed;
};

Observer& GetObserver()
{
    static Observer observer;
    return observer;
}

void NotifyBound(BNetEndpoint* endpoint, int socket)
{
    std::function<void(BNetEndpoint*, int)> bound;
    {
        Observer& observer = GetObserver();
        std::lock_guard<std::mutex> guard(observer.lock);
        bound = observer.bound;
    }
    if (bound)
        bound(endpoint, socket);
}

void NotifyClosed(BNetEndpoint* endpoint)
{
    std::function<void(BNetEndpoint*)> closed;
    {
        Observer& observer = GetObserver();
        std::lock_guard<std::mutex> guard(observer.lock);
        closed = observer.closed;
    }
    if (closed)
        closed(endpoint);
}

in6_addr MappedAddress(const in_addr& address)
{
    in6_addr mapped = {};
    mapped.s6_addr[10] = 0xff;
    mapped.s6_addr[11] = 0xff;
    std::memcpy(&mapped.s6_addr[12], &address, sizeof(address));
    return mapped;
}

} // namespace

BNetEndpoint::BNetEndpoint(int type) : fType(type), fFamily(AF_UNSPEC), fSocket(-1), fBound(false)
{
    _Open(AF_INET6);
}

BNetEndpoint::~BNetEndpoint()
{
    Close();
}

status_t BNetEndpoint::InitCheck() const
{
    return fSocket >= 0 ? B_OK : B_ERROR;
}

status_t BNetEndpoint::Bind(int port)
{
    if (port < 0 || port > 65535)
        return B_ERROR;
    if (fSocket < 0 && _Open(AF_INET6) != B_OK)
        return B_ERROR;

    sockaddr_in6 address6 = {};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_any;
    address6.sin6_port = htons(static_cast<uint16_t>(port));
    sockaddr_in address4 = {};
    address4.sin_family = AF_INET;
    address4.sin_addr.s_addr = htonl(INADDR_ANY);
    address4.sin_port = htons(static_cast<uint16_t>(port));

    int result;
    if (fFamily == AF_INET6) {
        result = bind(fSocket, reinterpret_cast<sockaddr*>(&address6), sizeof(address6));
        if (result != 0 && (errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT)) {
            // IPv6 is switched off on this host: take IPv4 alone.
            if (_Open(AF_INET) != B_OK)
                return B_ERROR;
            result = bind(fSocket, reinterpret_cast<sockaddr*>(&address4), sizeof(address4));
        }
    } else {
        result = bind(fSocket, reinterpret_cast<sockaddr*>(&address4), sizeof(address4));
    }
    if (result != 0)
        return B_ERROR;

    fBound = true;
    NotifyBound(this, fSocket);
    return B_OK;
}

status_t BNetEndpoint::Listen(int backlog)
{
    if (fSocket < 0)
        return B_ERROR;
    if (fType == SOCK_DGRAM)
        return B_OK;
    return listen(fSocket, backlog) == 0 ? B_OK : B_ERROR;
}

int32 BNetEndpoint::Receive(void* buffer, size_t size, int flags)
{
    if (fSocket < 0 || (buffer == nullptr && size > 0))
        return -1;
    if (size > INT32_MAX)
        size = INT32_MAX;
    for (int dropped = 0; dropped <= kMostDroppedPerReceive;) {
        sockaddr_storage sender = {};
        socklen_t senderLength = sizeof(sender);
        ssize_t received = recvfrom(fSocket, buffer, size, flags | MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            return -1;
        }
        // An empty datagram carries nothing: it is dropped too, so that 0 always means that
        // none is waiting and a caller draining the queue does not stop short at it.
        if ((received > 0 || size == 0) && _IsAllowed(sender))
            return static_cast<int32>(received);
        dropped++;
    }
    return 0;
}

void BNetEndpoint::Close()
{
    if (fSocket < 0)
        return;
    if (fBound)
        NotifyClosed(this);
    close(fSocket);
    fSocket = -1;
    fBound = false;
}

int BNetEndpoint::_Socket() const
{
    return fSocket;
}

int BNetEndpoint::_Port() const
{
    if (fSocket < 0 || !fBound)
        return 0;
    sockaddr_storage address = {};
    socklen_t length = sizeof(address);
    if (getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

int BNetEndpoint::_ReceiveBufferSize() const
{
    int size = 0;
    socklen_t length = sizeof(size);
    if (fSocket < 0 || getsockopt(fSocket, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
        return 0;
    return size;
}

status_t BNetEndpoint::_AddAllowedSender(const char* address)
{
    if (address == nullptr)
        return B_BAD_VALUE;
    std::string text(address);
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    in6_addr address6;
    in_addr address4;
    if (inet_pton(AF_INET6, text.c_str(), &address6) == 1)
        fAllowedSenders.push_back(address6);
    else if (inet_pton(AF_INET, text.c_str(), &address4) == 1)
        fAllowedSenders.push_back(MappedAddress(address4));
    else
        return B_BAD_VALUE;
    return B_OK;
}

void BNetEndpoint::_ClearAllowedSenders()
{
    fAllowedSenders.clear();
}

status_t BNetEndpoint::_Open(int family)
{
    Close();
    fSocket = socket(family, fType | SOCK_CLOEXEC, 0);
    if (fSocket < 0 && family == AF_INET6 && errno == EAFNOSUPPORT) {
        family = AF_INET;
        fSocket = socket(family, fType | SOCK_CLOEXEC, 0);
    }
    if (fSocket < 0)
        return B_ERROR;
    fFamily = family;

    if (family == AF_INET6) {
        int off = 0;
        setsockopt(fSocket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    }
    // Not for datagrams: there SO_REUSEADDR would let a second program share the port.
    if (fType == SOCK_STREAM) {
        int on = 1;
        setsockopt(fSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }
    // The forced size goes past the system's limit where we may; otherwise the limit holds.
    int size = kReceiveBufferSize;
    if (setsockopt(fSocket, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0)
        setsockopt(fSocket, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    return B_OK;
}

bool BNetEndpoint::_IsAllowed(const sockaddr_storage& sender) const
{
    if (fAllowedSenders.empty() || fType != SOCK_DGRAM)
        return true;
    in6_addr address;
    if (sender.ss_family == AF_INET6)
        address = reinterpret_cast<const sockaddr_in6*>(&sender)->sin6_addr;
    else if (sender.ss_family == AF_INET)
        address = MappedAddress(reinterpret_cast<const sockaddr_in*>(&sender)->sin_addr);
    else
        return false;
    for (const in6_addr& allowed : fAllowedSenders) {
        if (std::memcmp(&allowed, &address, sizeof(address)) == 0)
            return true;
    }
    return false;
}

namespace BPrivate {

void SetEndpointObserver(std::function<void(BNetEndpoint*, int socket)> bound,
                         std::function<void(BNetEndpoint*)> closed)
{
    Observer& observer = GetObserver();
    std::lock_guard<std::mutex> guard(observer.lock);
    observer.bound = std::move(bound);
    observer.closed = std::move(closed);
}

} // namespace BPrivate
