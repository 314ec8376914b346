// The system clock's setter: the UTC conversion, and the recording fake that tests install in
// place of the real clock (which no test sets).
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/SystemTime.h"

namespace {

TEST(SystemTime, UtcSecondsUndoesTheBreakDown) {
    for (int64_t s : {int64_t(0), int64_t(951782400) /* 2000-02-29 */, int64_t(1767225599), int64_t(4102444800)}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(plat::UtcSeconds(plat::UtcTime(s)), s);
    }
    std::tm t = plat::UtcTime(1767225600);   // 2026-01-01 00:00:00
    t.tm_mday = 31;
    t.tm_mon = 11;
    EXPECT_EQ(plat::UtcSeconds(t), 1767225600 + 364LL * 86400);
}

TEST(SystemTime, TheRecordingSetterMovesTheVirtualClockAndCanFail) {
    plat::ScopedVirtualClock vc;
    plat::RecordingSystemTimeSetter fake(&vc.clock);
    plat::InstallSystemTimeSetter(&fake);
    int error = 0;
    EXPECT_TRUE(plat::TheSystemTimeSetter().SetUtc({1800000000, 250}, error));
    EXPECT_EQ(plat::WallNow().seconds, 1800000000);
    fake.failWith = 1;
    EXPECT_FALSE(plat::TheSystemTimeSetter().SetUtc({1900000000, 0}, error));
    EXPECT_EQ(error, 1);
    EXPECT_EQ(plat::WallNow().seconds, 1800000000);   // a failed set leaves the clock
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].milliseconds, 250);
    plat::InstallSystemTimeSetter(nullptr);
    EXPECT_NE(&plat::TheSystemTimeSetter(), static_cast<plat::SystemTimeSetter*>(&fake));
}

} // namespace
