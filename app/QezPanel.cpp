// QezPanel: pictures, first page, fault recovery, commands and the set-point copy.
#include "app/QezPanel.h"

#include "app/Ids.h"
#include "app/QezApp.h"
#include "framework/Errors.h"
#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "gui/KXFmsgbox.h"
#include "gui/KXFsod.h"
#include "machine/Machine.h"
#include "platform/ui/WindowTree.h"

std::atomic<uint8_t> QezPanel::s_FaultBoxOpen{0};

MACHINE& QezPanel::Machine() {
    QezApp* app = TheQezApp();
    // The machine given to the application object comes first; theMachine serves only while no
    // such object exists.
    return app ? app->Machine() : theMachine;
}

void QezPanel::OnInit() {
    // RunApp sets the names before it runs the panel; an unset one is passed as an empty text, not
    // as null.
    for (int i = 0; i < BACKGROUNDS; ++i)
        m_Backgrounds[i] = LoadSkinImage(m_BackgroundNames[i] ? m_BackgroundNames[i] : "", false, false);
    ShowPage("StartupPage");
}

void QezPanel::CopySetPointsOf(MACHINE& m) {
    // The single-precision setting through the same float arithmetic, then widened.
    const float stacco = m.m_SetPointStacco * 100.0f / 100.0f;
    const float ballerino = m.m_SetPointBallerino * 100.0f / 100.0f;
    // Only the set points need copying: kp, ki, iMin and iMax are parameters bound straight to the
    // controllers.
    m.m_PidStacco.setPoint = double(stacco);
    m.m_PidBallerino.setPoint = double(ballerino);
}

void QezPanel::OnValueChanged() { CopySetPointsOf(Machine()); }

void QezPanel::OnTick(uint8_t) {}

void QezPanel::OnMessage(const plat::Message& m) {
    // Handled ahead of the base class, which does not get to see the crash message.
    if (m.type == KXFsod::WM_KXF_CRASH) {
        KXFsod::OnCrashMessage();
        return;
    }
    KXFpanel::OnMessage(m);
}

bool QezPanel::OnKey(int) { return false; }

void QezPanel::OnCommand(int id, intptr_t, bool) {
    MACHINE& m = Machine();
    switch (id) {
    case ID_ENTER_MAINTENANCE:
        theKXFapp->m_AppState = APP_MAINTENANCE;
        ShowPage("Diagnostics");
        m.SetState(MS_MAINTENANCE);
        break;
    case ID_EXIT_MAINTENANCE:
        Login(false);
        theKXFapp->m_AppState = APP_READY;
        ShowPage("StartupPage");
        break;
    case ID_DEBUG: ShowPage("Diagnostics"); break;
    case ID_PARAMETERS: ShowPage("Parameters"); break;
    default: break;
    }
}

void QezPanel::EndLoop(int result) {
    // RunApp turns the loop's result into the exit code: RESULT_RESTART becomes 3. Without a
    // window tree the call does nothing.
    if (plat::WindowTree* tree = plat::TheWindowTree()) tree->EndModalLoop(*this, result);
}

// ERR_RESTART stays in the running process and stops the machine, ERR_PROGRAM_RESTART ends the
// panel's loop, and ERR_REINIT changes only the application state and the page.
void QezPanel::ActOnFaultButton(int bit) {
    MACHINE& m = Machine();
    std::atomic<int32_t>& state = theKXFapp->m_AppState;
    switch (bit) {
    case ERR_RESTART:
        state = APP_READY;
        ShowPage("StartupPage");
        m.SetState(MS_STOP);
        m.m_StartupTicks = 0;
        break;
    case ERR_POWER_OFF: EndLoop(RESULT_POWER_OFF); break;
    case ERR_MAINTENANCE:
        // The old state has to be tested before the next line overwrites it. Below APP_RUNNING the
        // command shows Diagnostics first, then MotionBelt is shown after it.
        if (state.load() < APP_RUNNING) OnCommand(ID_ENTER_MAINTENANCE, 0, false);
        state = APP_MAINTENANCE;
        m.SetState(MS_MAINTENANCE);
        m.SetStatusText("Maintenance");
        ShowPage("MotionBelt");
        break;
    case ERR_CONTINUE: m.SetState(MS_STOP); break;
    case ERR_PROGRAM_RESTART:
        state = APP_STARTING;
        ShowPage("StartupPage");
        EndLoop(RESULT_RESTART);
        break;
    case ERR_REINIT:
        state = APP_READY;
        ShowPage("StartupPage");
        break;
    default: break;   // Retry, Ignore, Reset: nothing
    }
}

void QezPanel::OnErrorEvent(ErrorRecord* record) {
    if (!record || record->head.code == 0) return;
    // Errors that arrive while a box is open are dropped, not queued.
    uint8_t expected = 0;
    // The exchange lets one caller through by turning 0 into 1; another finds 1 and leaves.
    if (!s_FaultBoxOpen.compare_exchange_strong(expected, 1)) return;
    theLog.Flush(false);
    // A record whose flags name no button (only other flags, or none) gets the two default
    // buttons, so that every box has a way out that acts.
    FaultButton named[16];
    // The bits are added, not assigned, so the record's other flags survive.
    if (FaultButtons(record->head.flags, named) == 0) record->head.flags |= DEFAULT_FAULT_BUTTONS;
    const int bit = ShowFault(record);
    ActOnFaultButton(bit);
    // Released only after the action, so an error raised while the action runs is dropped as well.
    s_FaultBoxOpen = 0;
}

int QezPanel::ShowMessage(const char* textKey) {
    static const char* const buttons[] = {"Ok", nullptr};
    InfoBox(textKey, buttons, nullptr);
    return 0;
}

int QezPanel::AskYesNo(const char* textKey) {
    static const char* const buttons[] = {"No", "Yes", nullptr};
    static const char* const icons[] = {"KXF/Icon_Cancel[40,40]", "KXF/Icon_OK[40,40]", nullptr};
    // The answer is a position in buttons, so swapping No and Yes would invert it; any result but
    // 1 counts as No.
    return ConfirmBox(textKey, buttons, icons) == 1 ? 1 : 0;
}
