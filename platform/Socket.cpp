/*
 * Wraps the system's IPv4 TCP calls so that waits have limits and transfers are whole or reported
 * as failed. TcpConnect, TcpListen and TcpAccept hand out descriptors that the caller owns and
 * ends with CloseSocket. Addresses are dotted numbers; no host name is looked up. Where a function
 * takes an error pointer, it may be null, and success stores 0 in it. To stop a thread blocked on
 * a connection, call ShutdownSocket, let the thread finish, then call CloseSocket, since a closed
 * descriptor number can be reused.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plat {

namespace {

bool makeAddress(const char* ip, uint16_t port, sockaddr_in* out) {
    memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    return ip && inet_pton(AF_INET, ip, &out->sin_addr) == 1;
}

void setError(int* error, int value) {
    if (error) *error = value;
}

} // namespace

int TcpConnect(const char* ip, uint16_t port, int timeoutMs, int* error) {
    sockaddr_in addr;
    if (!makeAddress(ip, port, &addr)) {
        setError(error, EINVAL);
        return NO_SOCKET;
    }
    // Non-blocking, so that connect returns at once with EINPROGRESS and the poll below can limit
    // the wait.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        setError(error, errno);
        return NO_SOCKET;
    }
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        do {
            rc = poll(&p, 1, timeoutMs);
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) {
            close(fd);
            setError(error, ETIMEDOUT);
            return NO_SOCKET;
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        // Writable only means that the attempt has ended; SO_ERROR tells how, for example
        // ECONNREFUSED. If poll or getsockopt itself failed, errno gives the reason instead.
        if (rc < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
        if (soError != 0) {
            close(fd);
            setError(error, soError);
            return NO_SOCKET;
        }
    } else if (rc != 0) {
        // Saved first, because close may overwrite errno.
        const int e = errno;
        close(fd);
        setError(error, e);
        return NO_SOCKET;
    }
    // Back to blocking mode: RecvAll takes EAGAIN for an expired time-out and would otherwise
    // return 0 whenever no bytes were waiting.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    setError(error, 0);
    return fd;
}

int TcpListen(const char* ip, uint16_t port, int* error) {
    sockaddr_in addr;
    if (!makeAddress(ip, port, &addr)) {
        setError(error, EINVAL);
        return NO_SOCKET;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError(error, errno);
        return NO_SOCKET;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
        const int e = errno;
        close(fd);
        setError(error, e);
        return NO_SOCKET;
    }
    setError(error, 0);
    return fd;
}

int TcpAccept(int listenFd, int timeoutMs) {
    if (!WaitReadable(listenFd, timeoutMs)) return NO_SOCKET;
    // Close-on-exec is set in the same step as the accept, so a program started meanwhile by
    // another thread cannot inherit the connection.
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? NO_SOCKET : fd;
}

bool SetReceiveTimeout(int fd, int ms) {
    // 1500 ms becomes 1 s and 500000 us.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool SetNoDelay(int fd) {
    const int on = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

int SendAll(int fd, const void* data, int n, int* error) {
    const char* p = static_cast<const char*>(data);
    int sent = 0;
    while (sent < n) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error. If 4 of 10 bytes
        // are taken, the next round sends 6 from p + 4.
        const ssize_t rc = send(fd, p + sent, size_t(n - sent), MSG_NOSIGNAL);
        if (rc < 0) {
            if (errno == EINTR) continue;
            setError(error, errno);
            return -1;
        }
        sent += int(rc);
    }
    setError(error, 0);
    return n;
}

int RecvAll(int fd, void* data, int n, int* error) {
    char* p = static_cast<char*>(data);
    int got = 0;
    while (got < n) {
        const ssize_t rc = recv(fd, p + got, size_t(n - got), 0);
        if (rc > 0) {
            got += int(rc);
            continue;
        }
        // The peer closed the connection before n bytes came; error 0 sets this apart from a real
        // failure.
        if (rc == 0) {
            setError(error, 0);
            return -1;
        }
        if (errno == EINTR) continue;
        // The receive time-out applies to each recv, so slow but steady data may take longer in
        // total. Bytes already read are in the buffer, but their count is not reported.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            setError(error, ETIMEDOUT);
            return 0;
        }
        setError(error, errno);
        return -1;
    }
    setError(error, 0);
    return n;
}

bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    // An error or hang-up on the socket also counts as ready; the next read then reports it
    // without waiting.
    return rc > 0;
}

void ShutdownSocket(int fd) {
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void CloseSocket(int fd) {
    if (fd >= 0) close(fd);
}

bool IsLoopbackAddress(const char* ip) {
    in_addr a;
    if (!ip || inet_pton(AF_INET, ip, &a) != 1) return false;
    return (ntohl(a.s_addr) >> 24) == 127;
}

int ResolveHardwareAddress(const char* ip) {
    if (IsLoopbackAddress(ip)) return 0;
    in_addr a;
    if (!ip || inet_pton(AF_INET, ip, &a) != 1) return EINVAL;
    // The neighbour table: "IP address  HW type  Flags  HW address  Mask  Device".
    FILE* f = fopen("/proc/net/arp", "r");
    if (!f) return ENOENT;
    char line[256];
    // This stands unless a matching entry is found. The table is only read, nothing is sent, so a
    // neighbour not yet in it gives this error too.
    int result = EHOSTUNREACH;
    while (fgets(line, sizeof line, f)) {
        char addr[64], hw[64];
        unsigned type = 0, flags = 0;
        // The heading line fails the 0x match and drops out. Flag 0x2 marks a completed entry; one
        // still being resolved does not count.
        if (sscanf(line, "%63s 0x%x 0x%x %63s", addr, &type, &flags, hw) == 4 &&
            strcmp(addr, ip) == 0 && (flags & 0x2) != 0) {
            result = 0;
            break;
        }
    }
    fclose(f);
    return result;
}

std::string FormatAddress(const std::string& addressTemplate, int number) {
    // Exactly one conversion, and it must be %d: the template is outside input.
    const size_t pos = addressTemplate.find('%');
    // "2.1.1.%d%d" and "2.1.1.%s" are both refused. The number is put in by joining strings, so
    // the template never serves as a printf format.
    if (pos == std::string::npos || addressTemplate.compare(pos, 2, "%d") != 0 ||
        addressTemplate.find('%', pos + 2) != std::string::npos)
        return {};
    const std::string text =
        addressTemplate.substr(0, pos) + std::to_string(number) + addressTemplate.substr(pos + 2);
    in_addr a;
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return {};
    return text;
}

} // namespace plat
