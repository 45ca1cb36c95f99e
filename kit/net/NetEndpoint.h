#ifndef NET_ENDPOINT_H
#define NET_ENDPOINT_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <memory>

#include <SupportDefs.h>

namespace BPrivate {
struct EndpointReception;
}

// A network endpoint on one socket. A datagram endpoint (SOCK_DGRAM) binds on all addresses,
// IPv6 and IPv4 both. While it is bound, a thread of its own reads the socket as datagrams
// arrive and keeps them, each with the time the system received it, in a queue in memory that
// Receive takes from without ever waiting, so that a busy owner does not leave them in the
// socket's own small buffer. Of each datagram the queue keeps the first kKeptBytes, all that a
// trap's reader uses, and the length it came with. The queue is bounded by a memory budget (256
// MiB unless set otherwise); a datagram that does not fit is dropped, and so is one that the
// system could not queue. Drops are counted, and told on standard error at most once a second
// while they last.
class BNetEndpoint
{
public:
    // The bytes kept of each datagram: a trap's 74-byte header and the 255 bytes after it.
    static constexpr size_t kKeptBytes = 74 + 255;

    explicit BNetEndpoint(int type = SOCK_STREAM);
    BNetEndpoint(const BNetEndpoint&) = delete;
    BNetEndpoint& operator=(const BNetEndpoint&) = delete;
    virtual ~BNetEndpoint();

    // B_OK when the endpoint has a socket.
    status_t InitCheck() const;

    // Binds to the port (0: one the system picks) on every address of the host. B_OK, or
    // B_ERROR when the port is taken or cannot be bound. An endpoint that was closed gets a
    // new socket first. A datagram endpoint starts reading the socket.
    status_t Bind(int port = 0);
    // 0 for a datagram endpoint, which has nothing to listen for.
    status_t Listen(int backlog = 5);
    // Takes one waiting datagram: up to `size` of its bytes are copied (of a datagram endpoint's,
    // at most kKeptBytes), the rest of a longer datagram is dropped, and an empty datagram is
    // skipped. With MSG_PEEK in `flags` the
    // datagram stays. Returns the bytes copied, 0 when none is waiting, -1 on error: when the
    // endpoint is not bound, or once the datagrams that came before a receive error have been
    // taken (Close and Bind make it listen again). Never waits.
    int32 Receive(void* buffer, size_t size, int flags = 0);
    // Stops reading, forgets the datagrams not taken, and closes the socket. After a receive
    // error, the endpoint waits to be bound again: its readiness descriptor stays readable
    // until a Bind succeeds.
    void Close();

    // Kit-internal.
    // The socket, -1 when there is none.
    int _Socket() const;
    // The port bound, 0 when unbound.
    int _Port() const;
    // The receive buffer in bytes that the kernel granted (its own bookkeeping included).
    int _ReceiveBufferSize() const;
    // Restricts a datagram endpoint's Receive to datagrams from the addresses added (numeric IPv4
    // or IPv6 text; an IPv4 address also matches as an IPv4-mapped IPv6 one). Datagrams from
    // others are refused: a filter on the socket has the system drop them before they take room
    // in its buffer, and the receiver checks each datagram again. B_BAD_VALUE when the text is
    // no address. The list outlives Close and Bind.
    status_t _AddAllowedSender(const char* address);
    // Takes datagrams from every sender again.
    void _ClearAllowedSenders();
    // When the system received the datagram that Receive took last, in microseconds since
    // 1970-01-01 00:00 UTC; 0 before the first.
    bigtime_t _ReceiptTime() const;
    // The whole length that the datagram Receive copied from last came with, however much of it
    // was kept and copied; 0 before the first.
    size_t _ReceivedLength() const;
    // A descriptor that polls readable while Receive has something for its caller: a datagram
    // waiting, or an error. Owned by the endpoint, valid for its whole life.
    int _ReadinessDescriptor() const;
    // How many datagrams Receive has taken, how many were dropped (the queue's budget spent,
    // or the socket's buffer full), and how many were refused (from senders not allowed), since
    // the endpoint was made. Any thread.
    uint64 _TakenCount() const;
    uint64 _DroppedCount() const;
    uint64 _RefusedCount() const;
    // The queue's memory budget in bytes: what the datagrams waiting may take, a few bytes
    // each beyond their own. Applies to datagrams that arrive afterwards.
    void _SetQueueBudget(size_t bytes);

private:
    status_t _Open(int family);
    void _StartReceiver();
    void _StopReceiver();
    void _FilterSenders();

    int fType;
    int fFamily;
    int fSocket;
    bool fBound;
    // Closed after a receive error, and not bound again yet.
    bool fWaiting;
    bigtime_t fReceiptTime;
    size_t fReceivedLength;
    std::unique_ptr<BPrivate::EndpointReception> fReception;
};

namespace BPrivate {

// Tells the tray host about bound endpoints: `bound` after each successful Bind, with the
// endpoint's readiness descriptor (_ReadinessDescriptor: readable while a datagram or an
// error waits for Receive); `closed` before a bound endpoint is closed (Close or the
// destructor); `waiting` after the Close that follows a receive error, for an endpoint that
// its owner is to bind again: its readiness descriptor stays readable until a Bind succeeds,
// which tells `bound`, or until it is destroyed, which tells `closed`. Called on the thread
// that binds or closes. Any may be empty.
void SetEndpointObserver(std::function<void(BNetEndpoint*, int readiness)> bound,
                         std::function<void(BNetEndpoint*)> closed,
                         std::function<void(BNetEndpoint*, int readiness)> waiting = nullptr);

// The datagrams dropped by every endpoint of the process since it started (see
// BNetEndpoint::_DroppedCount), for a status line. Any thread.
uint64 DroppedDatagrams();
// The datagrams refused by every endpoint of the process since it started (see
// BNetEndpoint::_RefusedCount). Any thread.
uint64 RefusedDatagrams();

// A seam for faults that real sockets show seldom, for tests. `receive` is asked on an
// endpoint's receiver thread before each read of the socket; a result other than 0 is taken as
// that read's error (an errno value). `bind` is asked at the start of each Bind, with the port,
// on the thread that binds; a result other than 0 fails that Bind with it. Either may be
// empty, as both are unless set.
void SetEndpointFaults(std::function<int(BNetEndpoint*)> receive,
                       std::function<int(BNetEndpoint*, int port)> bind);

} // namespace BPrivate

#endif // NET_ENDPOINT_H
