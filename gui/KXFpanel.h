#pragma once
// KXFpanel: the main window of the program. One self-drawn window (a KXFwnd) twice the panel's
// width, the log viewer parked in its right half, that shows the operator pages, owns the pool of
// 2048 widgets the pages use, holds the screen geometry and the grid, takes the keyboard's keys,
// receives posted error records, offers the login prompt and the panel's dialogs, and runs the
// program's main modal loop. The application derives its panel from it and creates the one
// instance; thePanel points to it from its construction on.
//
// Threads: everything runs on the UI thread (the one that constructed the panel, or ran Run),
// except ShowPage, PostCommand and the error receiver, which any thread may call: they post to
// the UI thread and return without waiting. Posted error records belong to the panel from the
// post on; it frees each one after its handling (and those still queued when it goes).
//
// Sources: KXFpanel.cpp (construction, geometry, options, Run, the skin),
// KXFpanelInput.cpp (keys, close, posted commands, errors and page requests),
// KXFpanelPages.cpp (page switches, widget groups), KXFpanelLogin.cpp (the login, the dialogs,
// the log viewer and the monitors).
//
// What the keyboard and the dialogs fill in (virtual; a derived panel may run its own):
//   RunKeyboardLoop  the on-screen keyboard's modal edit (KXFkeyboard::Run)
//   RunMessageBox    a message box's modal loop (KXFmsgbox::Run)
//   RunFaultBox      the fault box's modal loop (KXFmsgbox::RunFault)
//   RunListPopup     (KXFpanelLink) the list pop-up (KXFpopup::Run)
// The log viewer (KXFlogwnd) and the F1/F2 monitors (DebugKeys.h) are the toolkit's own.
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/Users.h"
#include "gui/DebugCommon.h"
#include "gui/KXFpage.h"
#include "gui/KXFwidget.h"
#include "gui/KXFwnd.h"

struct ErrorRecord;
class KXFlogwnd;
class Parm;

// Messages the panel takes from other threads (the window system's program range).
inline constexpr uint32_t WM_KXF_COMMAND = 0x8000 + 0x40;   // wparam id, lparam parameter
inline constexpr uint32_t WM_KXF_SHOWPAGE = 0x8000 + 0x42;  // a page request waits in the panel

// The results the panel's modal loop ends with.
enum : int {
    RESULT_POWER_OFF = 0,
    RESULT_RESTART = 3,
    RESULT_EXIT_SHELL = 4,
    RESULT_UPGRADE = 5,
    RESULT_RESTORED = 7,
};

// Access levels the panel asks for: leaving the program (ESC, closing the window) needs what the
// information page's Exit control needs; the F1 and F2 monitors what the log viewer's buttons need.
inline constexpr int EXIT_ACCESS_LEVEL = 2;
inline constexpr int MONITOR_ACCESS_LEVEL = DEBUG_ACCESS_LEVEL;
// The administrator password's level and the user name it logs in as.
inline constexpr int ADMIN_ACCESS_LEVEL = 3;
inline constexpr const char* ADMIN_USER_NAME = "tAdmin";
// After a failed login the next check waits: 1 s, doubled with every further failure, at most 30 s.
inline constexpr int64_t LOGIN_DELAY_MS = 1000;
inline constexpr int64_t LOGIN_MAX_DELAY_MS = 30000;

class KXFpanel : public KXFwnd, public KXFpanelLink {
public:
    KXFpanel();
    // Not run in the program (the process ends without it); tests destroy their panels.
    ~KXFpanel() override;

    // ---- geometry and start ------------------------------------------------------------------
    void SetGeometry(int width, int height, int columns, int rows);
    void ComputeGrid();
    // The options of the command line (none: the program's): the log folder cleaned, the log
    // file opened unless "-no_logs", "-showcursor", "-xpos=", "-ypos=".
    void ParseOptions(const char* commandLine = nullptr);
    // The whole run of the panel; the modal loop's result (-1 when no window can be made).
    int Run();
    // Run's system window: at the position, twice the window width, on top, receiving errors.
    bool CreateMainWindow();

    // ---- the panel's own operations (after KXFwnd's) -----------------------------------------
    virtual void OnInit() {}
    virtual void OnErrorEvent(ErrorRecord* record);
    virtual bool OnKey(int /*character*/) { return false; }

    void OnMessage(const plat::Message& m) override;
    void OnClose();
    void OnKeyDown(uint32_t key);
    void OnChar(int character);
    void OnCommandMessage(int64_t id, intptr_t param);
    void OnErrorMessage(int64_t tag, intptr_t record);

    // ---- pages and widgets -------------------------------------------------------------------
    // The page of that exact name (none: the current page again). On another thread the request
    // is handed to the UI thread, which shows it soon; the caller does not wait.
    void ShowPage(const char* name);
    // Any thread: the id as a command on the UI thread (WM_KXF_COMMAND).
    void PostCommand(int id, intptr_t param = 0);
    // Show or Enable on the pool widget of every listed id, up to a terminating 0.
    void ShowWidgets(int show, int id, ...);
    void EnableWidgets(int enable, int id, ...);
    KXFwidget& operator[](int id);   // the pool widget; the null widget outside the pool

    // ---- the skin ----------------------------------------------------------------------------
    // The skin in use (gui/Skin.h holds its folders); with a window the page is shown again.
    void SetSkin(const char* name);
    void LoadSkinFonts();

    // ---- login and dialogs -------------------------------------------------------------------
    void Login(bool prompt) override;
    // The administrator password's setting: its salted hash as text (Users.h, PasswordHashToText).
    // A text that is not such a hash leaves no administrator password. Never the password itself.
    bool SetAdminPassword(const char* hashText);
    bool EditParm(const char* title, Parm* parm, bool password);
    int InfoBox(const char* text, const char* const* buttons, const char* const* icons = nullptr);
    int ConfirmBox(const char* text, const char* const* buttons, const char* const* icons = nullptr);
    int ShowFault(ErrorRecord* record);
    void ShowLogWindow() override;
    virtual void HideLogWindow();

    // ---- what the keyboard, the dialogs, the log viewer and the monitors fill in -------------
    virtual int RunKeyboardLoop(KXFwnd& owner, const char* title, Parm* parm, bool password);
    // type 0 confirmation, 2 information; the index of the pressed button.
    virtual int RunMessageBox(int type, const char* text, const char* const* buttons, const char* const* icons);
    // The bit of the pressed button.
    virtual int RunFaultBox(ErrorRecord* record);
    // ---- the log viewer and the monitors ------------------------------------------------------
    // The viewer, parked right of the panel in the double-width window.
    void CreateLogWindow();
    KXFlogwnd* LogWindow() const { return m_LogWindow.get(); }
    virtual void ToggleAutoMonitor();    // F1
    virtual void TogglePhaseMonitor();   // F2

    // ---- the panel link ----------------------------------------------------------------------
    KXFwidget* Pool() override { return m_Widgets.get(); }
    int RunKeyboard(KXFwnd& owner, const char* title, Parm* parm) override {
        return RunKeyboardLoop(owner, title, parm, false);
    }

    // ---- fields ------------------------------------------------------------------------------
    // The link's m_Outlines (key B), m_LayoutEdit (0, nothing sets it) and m_LogSwipe (1) are the
    // panel's switches; its m_PanelWidth/Height and grid follow the fields below.
    std::unique_ptr<KXFwidget[]> m_Widgets;     // POOL_SIZE widgets: element N serves the rows with id N
    int16_t m_PosX = 0, m_PosY = 0;             // the window's screen position ("-xpos=", "-ypos=")
    int16_t m_Width = 800, m_Height = 480;      // the panel in pixels; every window's buffers
    int16_t m_Columns = 8, m_Rows = 8;          // the grid
    int16_t m_WindowWidth = 800, m_WindowHeight = 480;
    int16_t m_OriginX = 4, m_OriginY = 4, m_UnitX = 99, m_UnitY = 59;   // grid origin and cell, px
    uint8_t m_ShowCursor = 0;                   // "-showcursor": a mouse is used, the cursor stays
    std::unique_ptr<KXFlogwnd> m_LogWindow;     // the log viewer, from Run on (none until made)
    PasswordHash m_AdminPassword;               // format 0: none, no typed password matches

protected:
    // Any thread: the request waits here until the UI thread takes it.
    void RequestPage(const char* name);
    bool OnUiThread() const { return std::this_thread::get_id() == m_UiThread; }
    // Leaving the program needs EXIT_ACCESS_LEVEL: below it the login is asked for once, and a
    // refusal is logged. `what` names the way out in that line.
    bool AllowExit(const char* what);
    // The cursor shown or hidden; each way at most one step of the window system's counter, so
    // one 'S' always shows it again.
    void SetCursorShown(bool shown);
    void RedrawNow();   // the window presented again at once (after a dialog)

private:
    static void ReceiveError(uint32_t wParam, ErrorRecord* record, void* context);
    void ReceiveError(uint32_t wParam, ErrorRecord* record);
    bool Forget(ErrorRecord* record);   // no longer in flight: true when it was
    void HandleCursorTimer();

    std::thread::id m_UiThread;
    bool m_CursorHidden = false;
    int32_t m_FailedLogins = 0;          // in a row; a success resets it
    int64_t m_LoginBlockedUntilMs = 0;   // clock ms before which no password is checked

    std::mutex m_RequestMutex;           // the page request and the records in flight
    bool m_PageRequested = false;        // a WM_KXF_SHOWPAGE is on its way
    bool m_PageRequestNone = false;      // the request is for the current page again
    char m_RequestedPage[KXFpage::MAX_NAME + 1] = {};
    std::vector<ErrorRecord*> m_InFlight;   // posted to the window, not yet handled
    bool m_Receiving = false;            // the error receiver is installed
};

extern KXFpanel* thePanel;
