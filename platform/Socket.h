#pragma once
// IPv4 TCP sockets: connect with a time limit, listen and accept, exact reads and writes.
// Handles are plain descriptors; NO_SOCKET (-1) means none. Writes never raise SIGPIPE.
#include <cstdint>
#include <string>

namespace plat {

constexpr int NO_SOCKET = -1;

// A TCP socket connected to ip:port within timeoutMs (the system's own connect wait can take
// minutes). The descriptor, or NO_SOCKET with the system's error code in *error (ETIMEDOUT
// when the limit ran out).
int TcpConnect(const char* ip, uint16_t port, int timeoutMs, int* error = nullptr);
// A socket listening on ip:port (address reuse on, so a restarted listener binds at once).
int TcpListen(const char* ip, uint16_t port, int* error = nullptr);
// Waits at most timeoutMs (-1: no limit) for a connection: its descriptor, or NO_SOCKET.
int TcpAccept(int listenFd, int timeoutMs);

// Receive time-out of later reads (0: none).
bool SetReceiveTimeout(int fd, int ms);
// Switches off send coalescing.
bool SetNoDelay(int fd);

// Writes exactly n bytes, repeating partial writes: n, or -1 with the error code in *error.
int SendAll(int fd, const void* data, int n, int* error = nullptr);
// Reads exactly n bytes: n; 0 when the receive time-out ran out first; -1 on any other
// failure or a closed connection (*error: the error code, 0 for a close).
int RecvAll(int fd, void* data, int n, int* error = nullptr);
// Waits at most timeoutMs for bytes to read (or a close): true when a read will not block.
bool WaitReadable(int fd, int timeoutMs);

// Ends both directions (blocked reads and writes of other threads return); the descriptor
// stays valid until CloseSocket.
void ShutdownSocket(int fd);
void CloseSocket(int fd);

// True for a dotted IPv4 address in 127.0.0.0/8.
bool IsLoopbackAddress(const char* ip);
// Resolves the hardware address of a neighbour before a connect: 0 when it is known (always on
// loopback), otherwise an error code.
int ResolveHardwareAddress(const char* ip);

// The address that a template with one "%d" gives for a number ("2.1.1.%d", 2 -> "2.1.1.2");
// empty when the template is not such a text.
std::string FormatAddress(const std::string& addressTemplate, int number);

} // namespace plat
