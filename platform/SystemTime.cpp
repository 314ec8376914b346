// The system clock's setter, its recording fake and the UTC conversion.
#include "platform/SystemTime.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace plat {

namespace {
RealSystemTimeSetter g_RealSetter;
// Null stands for the real setter, so a program that installs nothing still gets a working one.
std::atomic<SystemTimeSetter*> g_Setter{nullptr};
} // namespace

bool RealSystemTimeSetter::SetUtc(const WallTime& utc, int& error) {
    timespec ts{};
    ts.tv_sec = time_t(utc.seconds);
    ts.tv_nsec = long(utc.milliseconds) * 1000000L;
    if (clock_settime(CLOCK_REALTIME, &ts) == 0) return true;
    error = errno;
    return false;
}

bool RecordingSystemTimeSetter::SetUtc(const WallTime& utc, int& error) {
    // Recorded before the scripted answer, so a refused request shows in calls too.
    calls.push_back(utc);
    if (failWith != 0) {
        error = failWith;
        return false;
    }
    if (m_Clock) m_Clock->SetWall(utc.seconds);
    return true;
}

SystemTimeSetter& TheSystemTimeSetter() {
    SystemTimeSetter* s = g_Setter.load();
    return s ? *s : g_RealSetter;
}

// Only the pointer is kept: the setter must outlive its installation.
void InstallSystemTimeSetter(SystemTimeSetter* setter) { g_Setter.store(setter); }

int64_t UtcSeconds(const std::tm& utc) {
    // timegm normalises the fields in place, so it gets a copy and the caller's value stays as it
    // was.
    std::tm copy = utc;
    return int64_t(timegm(&copy));
}

} // namespace plat
