#ifndef NET_ENDPOINT_H
#define NET_ENDPOINT_H

#include <SupportDefs.h>

#include <functional>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

// A network endpoint on one socket. A datagram endpoint (SOCK_DGRAM) binds on all addresses,
// IPv6 and IPv4 both, and receives without ever waiting.
class BNetEndpoint
{
public:
    explicit BNetEndpoint(int type = SOCK_STREAM);
    BNetEndpoint(const BNetEndpoint&) = delete;
    BNetEndpoint& operator=(const BNetEndpoint&) = delete;
    virtual ~BNetEndpoint();

    // B_OK when the endpoint has a socket.
    status_t InitCheck() const;

    // Binds to the port (0: one the system picks) on every address of the host. B_OK, or
    // B_ERROR when the port is taken or cannot be bound. An endpoint that was closed gets a
    // new socket first.
    status_t Bind(int port = 0);
    // 0 for a datagram endpoint, which has nothing to listen for.
    status_t Listen(int backlog = 5);
    // Takes one waiting datagram: up to `size` of its bytes are copied, the rest of a longer
    // datagram is dropped, and an empty datagram is skipped. Returns the bytes copied, 0 when
    // none is waiting, -1 on error. Never waits.
    int32 Receive(void* buffer, size_t size, int flags = 0);
    void Close();

    // Kit-internal.
    // The socket, -1 when there is none.
    int _Socket() const;
    // The port bound, 0 when unbound.
    int _Port() const;
    // The receive buffer in bytes that the kernel granted (its own bookkeeping included).
    int _ReceiveBufferSize() const;
    // Restricts a datagram endpoint's Receive to datagrams from the addresses added (numeric IPv4
    // or IPv6 text); datagrams from others are read and dropped. B_BAD_VALUE when the text is no
    // address. The list outlives Close and Bind.
    status_t _AddAllowedSender(const char* address);
    // Takes datagrams from every sender again.
    void _ClearAllowedSenders();

private:
    status_t _Open(int family);
    bool _IsAllowed(const sockaddr_storage& sender) const;

    int fType;
    int fFamily;
    int fSocket;
    bool fBound;
    std::vector<in6_addr> fAllowedSenders;
};

namespace BPrivate {

// Tells the tray host about endpoint sockets: `bound` after each successful Bind, with the
// socket; `closed` before a bound socket is closed (Close or the destructor), so that the
// observer stops watching it while its number is still the endpoint's. Called on the thread
// that binds or closes. Either may be empty.
void SetEndpointObserver(std::function<void(BNetEndpoint*, int socket)> bound,
                         std::function<void(BNetEndpoint*)> closed);

} // namespace BPrivate

#endif // NET_ENDPOINT_H
