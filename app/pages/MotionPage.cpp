// The motion pages' shared part: a drive group's rows, its refresh and commands, the input
// LEDs, and the worker that reads the drives' texts and resets their faults.
#include "app/pages/MotionPage.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "app/Ids.h"
#include "app/pages/PageAccess.h"
#include "app/pages/PageRows.h"
#include "framework/Parm.h"
#include "platform/Clock.h"

namespace {

constexpr uint32_t FRAME = 0x1400;        // UI_KIND_FRAME
constexpr uint32_t READY_LED = 0x1009;    // UI_KIND_LED | UI_FONT_TINY, state image 1
constexpr uint32_t VALUE = 0x402978;      // UI_KIND_VALUE | UI_SMALL | UI_RIGHT | UI_FONT_NONE, level 2
constexpr uint32_t RESET = 0x400400;      // UI_KIND_BUTTON, level 2
constexpr uint32_t TEXT = 0x20000;        // UI_SHADOW
constexpr uint32_t ENABLE = 0x400401;     // UI_KIND_BUTTON, state image 1, level 2
constexpr uint32_t JOG = 0x500400;        // UI_KIND_BUTTON | UI_NOTIFY_RELEASE, level 2
constexpr uint32_t HOME = 0x400404;       // UI_KIND_BUTTON, state image 4, level 2
constexpr uint32_t PROFILE = 0x412;       // UI_KIND_BUTTON | UI_FONT_SMALL, state image 2
constexpr uint32_t INPUT_LED = 0x1149;    // UI_KIND_LED | UI_RIGHT | UI_FONT_TINY, state image 1
constexpr int32_t KEEP = KXF_KEEP;
constexpr int TEXT_SIZE = 128;

double Px(int v) { return 4096 + v; }

KXFdrv* DriveOf(const MotionGroup& g) { return PageMachine().*g.drive; }

bool IsAxisReady(KXFdrv* drive) { return drive && drive->m_Axis[0].Ready.load(); }

int64_t NowMs() { return plat::TicksToMs(plat::PerfCounter()); }

// The enable (run) parameter := 0: value, bound variable and the modified mark.
void ClearEnable(int32_t id) {
    Parm* p = WidgetParm(id);
    if (!p) return;
    p->SetValue(0);
    p->WriteVariable();
    p->MarkModified();
}

} // namespace

// One job of the worker: the texts of the listed drives, after a fault reset of one of them.
struct MotionPage::DriveJob {
    KXFdrv* drives[MAX_GROUPS] = {};     // null: no text wanted for that group
    int resetGroup = -1;
    char warnings[MAX_GROUPS][TEXT_SIZE] = {};
    char errors[MAX_GROUPS][TEXT_SIZE] = {};
    std::atomic<bool> done{false};
};

MotionPage::MotionPage(const char* name, int32_t menuId, const InputLed* leds, int ledCount)
    : m_MenuId(menuId), m_Leds(leds), m_LedCount(ledCount) {
    Register(this, name);
}

MotionPage::~MotionPage() { m_Worker.Join(); }

bool MotionPage::MotionAllowed(const MACHINE& m) {
    const int32_t s = m.m_State.load();
    return s == MS_STOP || s == MS_MANUAL || s == MS_MAINTENANCE;
}

void MotionPage::BuildPage(const Placed* groups, int count) {
    ClearDescriptors();
    IncludePage("MenuParms", m_MenuId);
    m_GroupCount = 0;
    for (int i = 0; i < count && i < MAX_GROUPS; ++i) {
        m_Groups[m_GroupCount++] = groups[i];
        AddGroup(*groups[i].group, groups[i].y);
    }
    const int width = thePanel ? thePanel->m_Width : 800;
    for (int k = 0; k < m_LedCount; ++k) {
        const InputLed& led = m_Leds[k];
        AddRow(this, {led.id, led.name, "[17,17]", INPUT_LED, Px(width - 35), Px(20 + 17 * k), 0, 0, led.text});
    }
    AddRow(this, {0, "", nullptr, FRAME, 6.35, 0.3, 1.5, Px(20 + 17 * m_LedCount), "Inputs"});
}

void MotionPage::AddGroup(const MotionGroup& g, double y) {
    const bool fan = g.kind == GroupKind::Fan;
    const bool ready = IsAxisReady(DriveOf(g));
    auto row = [&](int item, double x, double yy, double w, double h, const char* image, uint32_t style,
                   const char* text) {
        AddRow(this, {g.base + item, g.names[item], image, style, x, yy, w, h, text});
    };
    AddRow(this, {0, "", nullptr, FRAME, 1.5, y, 4.5, 0.75, g.frameText});
    row(ITEM_READY, 1.5, y, 0, 0, "[17,17]", READY_LED, "Ready");
    if (fan) row(ITEM_SPEED, 1.5, y + 0.33, 0.75, 0.4, nullptr, VALUE, "Speed");
    else row(ITEM_ENCODER, 1.5, y + 0.33, 0.75, 0.4, nullptr, VALUE, "Position");
    if (!ready) {
        row(ITEM_RESET, 2.25, y, 0.75, 0.75, nullptr, RESET, "Reset");
        row(ITEM_WARNINGS, 3, y, 3, 0.35, nullptr, TEXT, "");
        row(ITEM_ERRORS, 3, y + 0.35, 3, 0.35, nullptr, TEXT, "");
        return;
    }
    row(ITEM_ENABLE, 2.25, y, 0.75, 0.75, nullptr, ENABLE, fan ? "Run" : "Enable");
    if (fan) return;
    row(ITEM_JOG_FWD, 3, y, 0.75, 0.75, nullptr, JOG, "Jog Fwd");
    row(ITEM_JOG_REV, 3.75, y, 0.75, 0.75, nullptr, JOG, "Jog Rev");
    if (g.kind != GroupKind::Pendulum) return;
    row(ITEM_HOME, 4.5, y, 0.75, 0.75, nullptr, HOME, "Home");
    if (theKXFapp && theKXFapp->m_AccessLevel.load() >= 5)
        AddRow(this, {ID_PROFILE, "ID_PROFILE", nullptr, PROFILE, 5.25, y, 0.75, 0.75, "      Test\nPend."});
}

void MotionPage::OnEnter() {
    for (int i = 0; i < m_GroupCount; ++i) {
        const int32_t base = m_Groups[i].group->base;
        PageWidget(base + ITEM_WARNINGS).SetTextColor(255, 255, 0);
        PageWidget(base + ITEM_ERRORS).SetTextColor(255, 0, 0);
    }
}

void MotionPage::OnLeave() {
    // The finger is gone with the page: a held jog does not outlive it.
    for (int i = 0; i < m_GroupCount; ++i) StopHeldJog(i);
}

void MotionPage::StopHeldJog(int index) {
    if (!m_HeldJog[index]) return;
    m_HeldJog[index] = false;
    if (KXFdrv* d = DriveOf(*m_Groups[index].group)) d->Jog(0, false, 1, JOG_SPEED, KEEP, KEEP);
}

void MotionPage::Update(uint8_t /*periodic*/) {
    const uint32_t mask = ReadyMaskNow();
    if (int32_t(mask) != m_LastReadyMask) {
        m_LastReadyMask = int32_t(mask);
        PageShow(nullptr);
        return;
    }
    ApplyDriveJob();
    for (int i = 0; i < m_GroupCount; ++i) {
        const MotionGroup& g = *m_Groups[i].group;
        UpdateGroup(g);
        // A held jog whose buttons are both let go (a release that went elsewhere) is stopped.
        if (m_HeldJog[i] && !PageWidget(g.base + ITEM_JOG_FWD).m_Pressed &&
            !PageWidget(g.base + ITEM_JOG_REV).m_Pressed)
            StopHeldJog(i);
    }
    const MACHINE& m = PageMachine();
    for (int k = 0; k < m_LedCount; ++k) {
        const InputLed& led = m_Leds[k];
        if (led.point < 0) continue;
        PageWidget(led.id).SetState(led.whenSet ? m.In(led.point) != 0 : m.In(led.point) == 0);
    }
    UpdateExtra();
    RunDriveJobs();
}

void MotionPage::UpdateGroup(const MotionGroup& g) {
    KXFdrv* drive = DriveOf(g);
    PageWidget(g.base + ITEM_READY).SetState(IsAxisReady(drive));
    if (g.kind != GroupKind::Fan && drive)
        PageWidget(g.base + ITEM_ENCODER).Printf("%d", int(drive->m_Axis[0].ActualPosition.load()));
}

// ---- the drive job -----------------------------------------------------------------------------

void MotionPage::RunDriveJobs() {
    if (m_Job) return;   // one at a time; its results come with a later refresh
    // A job given up on may still run: the UI thread never waits for it.
    if (m_WorkerJob && !m_WorkerJob->done.load()) return;
    m_Worker.Join();
    m_WorkerJob.reset();
    auto job = std::make_shared<DriveJob>();
    bool any = false;
    for (int i = 0; i < m_GroupCount; ++i) {
        KXFdrv* drive = DriveOf(*m_Groups[i].group);
        if (!drive || IsAxisReady(drive)) continue;
        job->drives[i] = drive;
        any = true;
    }
    if (m_ResetPending >= 0 && m_ResetPending < m_GroupCount && job->drives[m_ResetPending])
        job->resetGroup = m_ResetPending;
    m_ResetPending = -1;
    if (!any) {
        for (bool& b : m_Busy) b = false;
        return;
    }
    m_Job = job;
    m_WorkerJob = job;
    m_JobStartMs = NowMs();
    const bool started = m_Worker.Start(
        [job] {
            if (job->resetGroup >= 0) job->drives[job->resetGroup]->ResetFault();
            for (int i = 0; i < MAX_GROUPS; ++i) {
                if (!job->drives[i]) continue;
                job->drives[i]->Get("WarningMessage", job->warnings[i], TEXT_SIZE);
                job->drives[i]->Get("ErrorMessage", job->errors[i], TEXT_SIZE);
                job->warnings[i][TEXT_SIZE - 1] = 0;
                job->errors[i][TEXT_SIZE - 1] = 0;
            }
            job->done.store(true);
        },
        plat::ThreadPriority::Normal, "DriveTexts");
    if (!started) {
        m_Job.reset();
        m_WorkerJob.reset();
        for (bool& b : m_Busy) b = false;
    }
    for (int i = 0; i < m_GroupCount; ++i)
        PageWidget(m_Groups[i].group->base + ITEM_RESET).Enable(!m_Busy[i]);
}

void MotionPage::ApplyDriveJob() {
    if (!m_Job) return;
    DriveJob& job = *m_Job;
    if (!job.done.load()) {
        if (NowMs() - m_JobStartMs < DRIVE_JOB_LIMIT_MS) return;
        // No answer in time: the page stops waiting and shows no stale texts; the worker's
        // own copy of the job lives until it ends.
        for (int i = 0; i < m_GroupCount; ++i) {
            if (!job.drives[i]) continue;
            PageWidget(m_Groups[i].group->base + ITEM_WARNINGS).SetText("");
            PageWidget(m_Groups[i].group->base + ITEM_ERRORS).SetText("");
        }
    } else {
        for (int i = 0; i < m_GroupCount; ++i) {
            if (!job.drives[i]) continue;
            PageWidget(m_Groups[i].group->base + ITEM_WARNINGS).SetText(job.warnings[i]);
            PageWidget(m_Groups[i].group->base + ITEM_ERRORS).SetText(job.errors[i]);
        }
    }
    m_Job.reset();
    // A reset asked for while this job ran stays busy until its own job.
    for (int i = 0; i < m_GroupCount; ++i) {
        m_Busy[i] = i == m_ResetPending;
        PageWidget(m_Groups[i].group->base + ITEM_RESET).Enable(!m_Busy[i]);
    }
}

bool MotionPage::WaitDriveJob(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (m_WorkerJob && !m_WorkerJob->done.load()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// ---- commands ----------------------------------------------------------------------------------

bool MotionPage::OnCommand(int id, bool asynchronous) {
    if (id == ID_BACK) {
        PageShow("MainPage");
        return true;
    }
    for (int i = 0; i < m_GroupCount; ++i) {
        const MotionGroup& g = *m_Groups[i].group;
        const int item = id - g.base;
        if (item < ITEM_RESET || item > ITEM_HOME) continue;
        const bool sent = GroupCommand(g, item);
        if (item == ITEM_JOG_FWD || item == ITEM_JOG_REV) m_HeldJog[i] = sent;
        if (item == ITEM_RESET && sent) {
            // Busy until the worker has reset the drive and read its texts again.
            m_ResetPending = i;
            m_Busy[i] = true;
            PageWidget(id).Enable(0);
            RunDriveJobs();
        }
        return true;
    }
    return DefaultCommand(id, asynchronous);
}

// False when the command was refused or had nothing to command.
bool MotionPage::GroupCommand(const MotionGroup& g, int item) {
    MACHINE& m = PageMachine();
    KXFdrv* drive = DriveOf(g);
    if (!drive) return false;
    const bool allowed = MotionAllowed(m);
    const int32_t enableId = g.base + ITEM_ENABLE;
    switch (item) {
    case ITEM_RESET:
        if (!allowed) break;
        ClearEnable(enableId);
        return true;   // the reset itself runs on the worker
    case ITEM_ENABLE: {
        Parm* p = WidgetParm(enableId);
        const bool start = p && int(p->CurrentValue()) != 0;
        if (start && !allowed) {
            ClearEnable(enableId);
            PageWidget(enableId).Draw();
            break;
        }
        int32_t speed = 0;
        if (g.kind == GroupKind::Fan) {
            Parm* s = WidgetParm(g.speedParm);
            speed = s ? s->Scale(1500) / 100 : 0;
        }
        drive->Jog(0, start, 1, speed, KEEP, KEEP);
        return true;
    }
    case ITEM_JOG_FWD:
    case ITEM_JOG_REV: {
        const bool pressed = PageWidget(g.base + item).m_Pressed != 0;
        if (pressed && !allowed) break;
        const int32_t speed = g.base == ID_DEBUG_FALDATORE ? int32_t(m.m_VelJogFaldatore) * 30 : JOG_SPEED;
        drive->Jog(0, pressed, item == ITEM_JOG_FWD ? 1 : 0, speed, KEEP, KEEP);
        return pressed;
    }
    case ITEM_HOME:
        if (g.kind != GroupKind::Pendulum || !allowed) break;
        drive->Home(0, KEEP, KEEP);
        return true;
    default: return true;
    }
    m.Beep(1);   // refused: the line is not in a mode where a drive may be moved by hand
    return false;
}
