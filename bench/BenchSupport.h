#ifndef BENCH_SUPPORT_H
#define BENCH_SUPPORT_H

#include <sys/types.h>

#include <functional>
#include <string>

// Runs the benchmark on a thread of its own, as a looper would, while the main thread runs the
// Qt event loop (offscreen unless QT_QPA_PLATFORM says otherwise), as the program's display
// thread does. Returns what the benchmark returned.
int RunBesideDisplay(int argc, char** argv, const std::function<int()>& benchmark);

// The process's resident memory in bytes, as the kernel counts it.
long ResidentBytes();

// Where snmptrapd (net-snmp's trap receiver) is installed; empty when it is not
// (bash scripts/install-deps.sh --bench installs it).
std::string SnmptrapdPath();

// Starts snmptrapd in the foreground on udp:127.0.0.1:PORT, run lean so that it competes on
// fair terms: no MIBs loaded (MIBS=""), no name lookups, its default configuration files left
// unread, authorization off, and its socket's receive buffer asked for `receiveBuffer` bytes
// (serverRecvBuf), the size our endpoint asks for. Each trap becomes one entry of
// FOLDER/snmptrapd.log (count them with CountSnmptrapdTraps); its own messages go to
// FOLDER/snmptrapd.output. Returns its process id once the port is bound, or -1 (the reason
// printed) when it could not be started.
pid_t StartSnmptrapd(const std::string& folder, int port, int receiveBuffer = 4 * 1024 * 1024);

// The traps that snmptrapd started with StartSnmptrapd has logged so far.
long CountSnmptrapdTraps(const std::string& folder);

// The lines of the file, 0 when it cannot be read.
long CountFileLines(const std::string& path);

// True once some socket of the system is bound to the UDP port.
bool UdpPortBound(int port);

// The receive buffer in bytes of the UDP socket bound to the port, as ss -m reports it (its rb
// figure, the kernel's doubled bookkeeping size); 0 when no such socket was found.
long UdpReceiveBuffer(int port);

// SIGTERM, then SIGKILL when the process has not ended within five seconds; reaps it.
void StopProcess(pid_t process);

#endif // BENCH_SUPPORT_H
