#include "platform/RealTime.h"

#include <alloca.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/capability.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

namespace {
// Whether the process may lock memory beyond its limit (CAP_IPC_LOCK in its effective set).
bool mayLockWithoutLimit() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_IPC_LOCK / 32].effective & (1u << (CAP_IPC_LOCK % 32))) != 0;
}

std::string lockMemory() {
    rlimit limit{};
    const bool unlimited = getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
    if (!unlimited && !mayLockWithoutLimit()) {
        char text[96];
        snprintf(text, sizeof text, "no permission, limit %llu KiB",
                 static_cast<unsigned long long>(limit.rlim_cur / 1024));
        return text;
    }
    if (mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) != 0) return strerror(errno);
    return {};
}
} // namespace

bool LockProcessMemory(std::string* reason) {
    static std::once_flag once;
    static std::string refused;
    std::call_once(once, [] { refused = lockMemory(); });
    if (reason) *reason = refused;
    return refused.empty();
}

__attribute__((noinline)) void PrefaultStack(size_t bytes) {
    // One write per page of a block on this frame; the pages stay with the thread afterwards.
    volatile unsigned char* block = static_cast<volatile unsigned char*>(alloca(bytes));
    const long page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    for (size_t i = 0; i < bytes; i += size_t(page)) block[i] = 0;
    if (bytes) block[bytes - 1] = 0;
}

void ClearTimerSlack() {
    // 0 would mean "the default again"; 1 ns is the least the system takes.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

} // namespace plat
