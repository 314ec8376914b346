// KXFpanel, the login part: the login prompt and the log-out, the administrator password, and the
// panel's dialogs (the keyboard on a parameter, the message boxes, the fault box: the toolkit's
// KXFkeyboard and KXFmsgbox unless a derived panel runs its own), the log viewer and the F1/F2
// monitors.
//
// The typed password lives only in a temporary parameter that no registry holds; its texts are
// wiped before it goes. Passwords are never logged. After a failed login no password is checked
// for a while (LOGIN_DELAY_MS, doubling), which slows down guessing at the panel.
#include <cstdio>
#include <cstring>
#include <string.h>

#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "framework/Parm.h"
#include "gui/DebugKeys.h"
#include "gui/KXFkeyboard.h"
#include "gui/KXFlogwnd.h"
#include "gui/KXFmsgbox.h"
#include "gui/KXFpanel.h"
#include "platform/Clock.h"
#include "platform/ui/WindowTree.h"

namespace {

// The texts of a parameter that held a secret, wiped so that nothing keeps a copy.
void Wipe(Parm& parm) {
    explicit_bzero(parm.m_Text, sizeof parm.m_Text);
    explicit_bzero(parm.m_BackupText, sizeof parm.m_BackupText);
    explicit_bzero(parm.m_TextForm, sizeof parm.m_TextForm);
    explicit_bzero(parm.m_DefaultText, sizeof parm.m_DefaultText);
}

int64_t NowMs() { return plat::TicksToMs(plat::PerfCounter()); }

} // namespace

bool KXFpanel::SetAdminPassword(const char* hashText) {
    PasswordHash hash;
    const bool ok = hashText && PasswordHashFromText(hashText, hash) && hash.format == PASSWORD_FORMAT_PBKDF2;
    m_AdminPassword = ok ? hash : PasswordHash{};
    return ok;
}

void KXFpanel::Login(bool prompt) {
    KXFapp* app = theKXFapp;
    if (!app) return;
    if (!prompt) {
        app->m_UserName[0] = 0;
        app->m_AccessLevel = 0;
        if (m_PageCount > 0) ShowPage(nullptr);
        return;
    }

    // An unnamed text parameter of no registry: nothing can find it or save it.
    Parm password{Parm::NullTag{}};
    password.m_Format = "%s";
    password.m_MaxLength = int32_t(MAX_PASSWORD);
    if (!EditParm("Enter password", &password, true)) {
        Wipe(password);
        return;
    }

    int level = 0;
    const int64_t now = NowMs();
    if (now < m_LoginBlockedUntilMs) {
        app->m_UserName[0] = 0;
        theLog.Printf(0, "Login refused for %lld ms after failed attempts",
                      static_cast<long long>(m_LoginBlockedUntilMs - now));
    } else if (m_AdminPassword.format != 0 && VerifyPassword(password.m_Text, m_AdminPassword)) {
        level = ADMIN_ACCESS_LEVEL;
        std::snprintf(app->m_UserName, sizeof app->m_UserName, "%s", ADMIN_USER_NAME);
    } else {
        app->m_UserName[0] = 0;
        level = app->CheckPassword(app->m_UserName, password.m_Text);
        if (level <= 0) {
            ++m_FailedLogins;
            const int shift = m_FailedLogins - 1 < 5 ? m_FailedLogins - 1 : 5;
            const int64_t delay = LOGIN_DELAY_MS << shift;
            m_LoginBlockedUntilMs = now + (delay < LOGIN_MAX_DELAY_MS ? delay : LOGIN_MAX_DELAY_MS);
        }
    }
    Wipe(password);
    if (level > 0) m_FailedLogins = 0;
    app->m_AccessLevel = int8_t(level > 0 ? level : 0);
    if (level > 0) theLog.Printf(0, "Logged as '%s' with access level %d", app->m_UserName, level);
    else theLog.Printf(0, "Access denied, authentication failed");
    if (m_PageCount > 0) ShowPage(nullptr);
}

bool KXFpanel::EditParm(const char* title, Parm* parm, bool password) {
    const bool accepted = RunKeyboardLoop(*this, title, parm, password) != 0;
    if (accepted) OnValueChanged();
    RedrawNow();
    return accepted;
}

int KXFpanel::InfoBox(const char* text, const char* const* buttons, const char* const* icons) {
    const int pressed = RunMessageBox(2, text, buttons, icons);
    RedrawNow();
    return pressed;
}

int KXFpanel::ConfirmBox(const char* text, const char* const* buttons, const char* const* icons) {
    const int pressed = RunMessageBox(0, text, buttons, icons);
    RedrawNow();
    return pressed;
}

int KXFpanel::ShowFault(ErrorRecord* record) {
    HideLogWindow();
    const int bit = RunFaultBox(record);
    RedrawNow();
    return bit;
}

void KXFpanel::CreateLogWindow() {
    plat::WindowTree* tree = plat::TheWindowTree();
    const int screenWidth = tree ? tree->Screen().Width() : m_Width;
    m_LogWindow = std::make_unique<KXFlogwnd>(*this, m_Width, m_Height, screenWidth, m_PosX);
}

void KXFpanel::ShowLogWindow() {
    if (m_LogWindow) m_LogWindow->Show();
}

void KXFpanel::HideLogWindow() {
    if (m_LogWindow) m_LogWindow->Hide();
}

void KXFpanel::ToggleAutoMonitor() { ToggleDebugMonitorByKey(plat::KEY_F1); }

void KXFpanel::TogglePhaseMonitor() { ToggleDebugMonitorByKey(plat::KEY_F2); }

// ---- the dialogs ---------------------------------------------------------------------------

int KXFpanel::RunKeyboardLoop(KXFwnd& owner, const char* title, Parm* parm, bool password) {
    return KXFkeyboard::Run(owner, title, parm, password);
}

int KXFpanel::RunMessageBox(int type, const char* text, const char* const* buttons, const char* const* icons) {
    return KXFmsgbox::Run(*this, type, text, buttons, icons);
}

int KXFpanel::RunFaultBox(ErrorRecord* record) { return record ? KXFmsgbox::RunFault(*this, *record) : 0; }
