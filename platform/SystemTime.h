#pragma once
// Setting the system's wall clock. Reading it is the installed clock's job (Clock.h); setting it
// goes through this one interface so that tests record the request and never move the host's
// clock. Installed once at start-up or by a test; used on the UI thread.
#include <cstdint>
#include <ctime>
#include <vector>

#include "platform/Clock.h"

namespace plat {

class SystemTimeSetter {
public:
    virtual ~SystemTimeSetter() = default;
    // Sets the system clock to the UTC time; false with the system's error code on failure.
    virtual bool SetUtc(const WallTime& utc, int& error) = 0;
};

// The real clock of the system (CLOCK_REALTIME; needs the privilege to set the time).
class RealSystemTimeSetter final : public SystemTimeSetter {
public:
    bool SetUtc(const WallTime& utc, int& error) override;
};

// Records every request and answers as scripted (tests). With a virtual clock given, a
// successful request moves that clock's wall time, as the system clock would move.
class RecordingSystemTimeSetter final : public SystemTimeSetter {
public:
    explicit RecordingSystemTimeSetter(VirtualClock* clock = nullptr) : m_Clock(clock) {}
    bool SetUtc(const WallTime& utc, int& error) override;
    std::vector<WallTime> calls;
    int failWith = 0;   // not 0: every request fails with this error code

private:
    VirtualClock* m_Clock;
};

SystemTimeSetter& TheSystemTimeSetter();
void InstallSystemTimeSetter(SystemTimeSetter* setter);   // nullptr restores the real one

// Unix seconds of a broken-down UTC time (the inverse of UtcTime).
int64_t UtcSeconds(const std::tm& utc);

} // namespace plat
