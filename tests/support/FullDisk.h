// A disk that fills up, for tests: while a ScopedFullDisk lives, every file write of the platform
// layer goes through a byte budget. A write beyond the budget writes what still fits and reports
// that short count (or, with `failWhole`, writes nothing and fails with ENOSPC); once the budget is
// spent every write fails with ENOSPC. Room() gives more space back; the destructor the real disk.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <unistd.h>

#include "platform/Files.h"

class ScopedFullDisk {
public:
    explicit ScopedFullDisk(long budget, bool failWhole = false) {
        Budget().store(budget);
        FailWhole().store(failWhole);
        plat::SetFileWriteHook(&Write);
    }
    ~ScopedFullDisk() { plat::SetFileWriteHook(nullptr); }
    ScopedFullDisk(const ScopedFullDisk&) = delete;
    ScopedFullDisk& operator=(const ScopedFullDisk&) = delete;

    void Room(long bytes) { Budget().store(bytes); }
    // How many writes were refused or cut.
    static long Refused() { return RefusedCount().load(); }

private:
    static std::atomic<long>& Budget() {
        static std::atomic<long> budget{0};
        return budget;
    }
    static std::atomic<bool>& FailWhole() {
        static std::atomic<bool> whole{false};
        return whole;
    }
    static std::atomic<long>& RefusedCount() {
        static std::atomic<long> refused{0};
        return refused;
    }
    static long Write(int fd, const void* data, size_t size) {
        long left = Budget().load();
        if (left >= long(size)) {
            long w = long(::write(fd, data, size));
            if (w > 0) Budget().fetch_sub(w);
            return w;
        }
        ++RefusedCount();
        if (left <= 0 || FailWhole().load()) {
            errno = ENOSPC;
            return -1;
        }
        long w = long(::write(fd, data, size_t(left)));
        if (w > 0) Budget().fetch_sub(w);
        return w;
    }
};
