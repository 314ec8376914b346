#pragma once
// MotionPage: what the three motion pages share. A drive group is a base id plus the items of
// app/Ids.h; its layout is chosen at build by the drive's readiness (reset with warning and error
// texts, or enable, jog, home). The refresh rebuilds the page when its ready mask changes.
//
// Threads: all on the UI thread, except the drive job: reading a not-ready drive's warning and
// error texts and resetting its fault talk to the drive by SDO, so they run on one worker thread
// of the page; the refresh takes the results, and gives up waiting after DRIVE_JOB_LIMIT_MS
// (the group's Reset stays disabled while its job runs). The worker only calls the drive and
// writes the job's own buffers.
//
// Safety: drive commands go out only in Stop, Manual or Maintenance and only to a drive that
// exists; a stop always goes out. A jog started by holding "Jog Fwd"/"Jog Rev" is stopped by the
// release, by leaving the page, and by a refresh that finds neither button held.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "gui/KXFpage.h"
#include "platform/Thread.h"

class KXFdrv;
class MACHINE;

enum class GroupKind : uint8_t { Jog, Pendulum, Fan };

struct MotionGroup {
    int32_t base;
    const char* names[11];        // [0] the base name, [item] "base+ITEM_..."
    const char* frameText;
    KXFdrv* MACHINE::*drive;
    GroupKind kind;
    int32_t speedParm;            // fans: the speed parameter's id; 0 otherwise
};

// One input LED: id, name, text, the input point and whether it lights when the input is set
// (false: when clear); point -1 is a LED whose text the page writes.
struct InputLed {
    int32_t id;
    const char* name;
    const char* text;
    int point;
    bool whenSet;
};

#define MOTION_ITEM_NAMES(b)                                                                              \
    {b, b "+ITEM_RESET", b "+ITEM_WARNINGS", b "+ITEM_ERRORS", b "+ITEM_READY", b "+ITEM_ENCODER",          \
     b "+ITEM_ENABLE", b "+ITEM_SPEED", b "+ITEM_JOG_FWD", b "+ITEM_JOG_REV", b "+ITEM_HOME"}

class MotionPage : public KXFpage {
public:
    static constexpr int MAX_GROUPS = 3;
    static constexpr int64_t DRIVE_JOB_LIMIT_MS = 5000;
    static constexpr int32_t JOG_SPEED = 600;   // drive units: 20 % of the servo's full speed

    ~MotionPage() override;
    void OnEnter() override;
    void OnLeave() override;
    void Update(uint8_t periodic) override;
    bool OnCommand(int id, bool asynchronous) override;

    // The ready mask of the page's drives as last seen by the refresh (survives leaving the page).
    int32_t m_LastReadyMask = 0;

    // Tests: true when no drive job runs or is waiting; waits up to `ms` of real time for it.
    bool WaitDriveJob(int ms);
    // Whether the drive may be moved now (the line is not under the speed loops or in alarm).
    static bool MotionAllowed(const MACHINE& m);

protected:
    MotionPage(const char* name, int32_t menuId, const InputLed* leds, int ledCount);
    // The page's drive groups at their heights (the page's Build calls BuildPage with them).
    struct Placed {
        const MotionGroup* group;
        double y;
    };
    void BuildPage(const Placed* groups, int count);
    // The ready mask over the page's drives in its order.
    virtual uint32_t ReadyMaskNow() const = 0;
    // The page's own refresh after the groups (LED texts, the pendulum test's state).
    virtual void UpdateExtra() {}

    int32_t m_MenuId;
    const InputLed* m_Leds;
    int m_LedCount;

private:
    struct DriveJob;
    void AddGroup(const MotionGroup& g, double y);
    void UpdateGroup(const MotionGroup& g);
    bool GroupCommand(const MotionGroup& g, int item);
    void StopHeldJog(int index);
    void RunDriveJobs();
    void ApplyDriveJob();

    Placed m_Groups[MAX_GROUPS] = {};
    int m_GroupCount = 0;
    bool m_HeldJog[MAX_GROUPS] = {};      // a jog started by a held button, not yet stopped
    int m_ResetPending = -1;              // the group whose reset waits for the worker
    bool m_Busy[MAX_GROUPS] = {};         // a reset of this group runs

    std::shared_ptr<DriveJob> m_Job;      // the job the page waits for, or none
    std::shared_ptr<DriveJob> m_WorkerJob;   // the job the worker thread runs or ran last
    int64_t m_JobStartMs = 0;
    plat::Thread m_Worker;
};
