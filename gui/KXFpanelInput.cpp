// KXFpanel, the input part: the panel's messages, the keyboard's keys, closing the window, and
// what other threads post (commands, error records, page requests).
#include <algorithm>
#include <cstdio>

#include "framework/Errors.h"
#include "framework/Log.h"
#include "gui/KXFpanel.h"
#include "platform/ui/WindowTree.h"

namespace {
constexpr int KEY_ESC = 27;
}

// A handled message returns from its case. What breaks out of the switch, such as a timer other
// than the cursor's, goes on to KXFwnd::OnMessage.
void KXFpanel::OnMessage(const plat::Message& m) {
    switch (m.type) {
    case plat::MSG_CHAR: OnChar(int(m.wparam)); return;
    case plat::MSG_KEYDOWN: OnKeyDown(uint32_t(m.wparam)); return;
    case plat::MSG_CLOSE: OnClose(); return;
    case plat::MSG_TIMER:
        if (m.wparam == TIMER_HIDE_CURSOR) {
            HandleCursorTimer();
            return;
        }
        break;
    case WM_KXF_COMMAND: OnCommandMessage(m.wparam, m.lparam); return;
    case WM_KXF_ERROR: OnErrorMessage(m.wparam, m.lparam); return;
    case WM_KXF_SHOWPAGE: {
        char name[KXFpage::MAX_NAME + 1];
        bool none = false;
        {
            std::lock_guard<std::mutex> lock(m_RequestMutex);
            // Without a waiting request the message does nothing. The flag is cleared before the
            // page is shown, so a request made during the switch posts a message of its own.
            if (!m_PageRequested) return;
            m_PageRequested = false;
            none = m_PageRequestNone;
            std::snprintf(name, sizeof name, "%s", m_RequestedPage);
        }
        // Called after the lock is released, from a local copy of the name: ReceiveError and
        // RequestPage take the same mutex and would be held up for the whole page switch.
        ShowPage(none ? nullptr : name);
        return;
    }
    default: break;
    }
    KXFwnd::OnMessage(m);
}

bool KXFpanel::AllowExit(const char* what) {
    if (UserAccessLevel() >= EXIT_ACCESS_LEVEL) return true;
    // Login returns no result, so the level is read again afterwards. A failed login sets it to 0.
    Login(true);
    if (UserAccessLevel() >= EXIT_ACCESS_LEVEL) return true;
    theLog.Printf(0, "%s refused: access level %d needed", what, EXIT_ACCESS_LEVEL);
    return false;
}

void KXFpanel::OnClose() {
    if (!AllowExit("Close")) return;
    if (plat::WindowTree* tree = plat::TheWindowTree()) tree->EndModalLoop(*this, RESULT_EXIT_SHELL);
}

void KXFpanel::OnKeyDown(uint32_t key) {
    if (key != plat::KEY_F1 && key != plat::KEY_F2) return;
    // Unlike AllowExit, a level too low is refused at once, with no login prompt.
    if (UserAccessLevel() < MONITOR_ACCESS_LEVEL) {
        theLog.Printf(0, "Monitor refused: access level %d needed", MONITOR_ACCESS_LEVEL);
        return;
    }
    if (key == plat::KEY_F1) ToggleAutoMonitor();
    else TogglePhaseMonitor();
}

void KXFpanel::OnChar(int character) {
    // A derived panel sees the character first; returning true withholds it from the keys below,
    // ESC included.
    if (OnKey(character)) return;
    switch (character) {
    case KEY_ESC:
        if (AllowExit("ESC"))
            if (plat::WindowTree* tree = plat::TheWindowTree()) tree->EndModalLoop(*this, RESULT_EXIT_SHELL);
        return;
    case 'B':
    case 'b':
        m_Outlines = m_Outlines ? 0 : 1;
        if (m_PageCount > 0) ShowPage(nullptr);
        return;
    case 'H':
    case 'h': SetCursorShown(false); return;
    case 'S':
    case 's': SetCursorShown(true); return;
    default: return;
    }
}

void KXFpanel::OnCommandMessage(int64_t id, intptr_t param) { OnCommand(int(id), param, false); }

void KXFpanel::PostCommand(int id, intptr_t param) {
    if (Exists()) plat::PostToWindow(Id(), WM_KXF_COMMAND, id, param);
}

// ---- error records -------------------------------------------------------------------------

void KXFpanel::OnErrorEvent(ErrorRecord* record) { ShowFault(record); }

void KXFpanel::OnErrorMessage(int64_t tag, intptr_t record) {
    // Not ours: neither handled nor freed.
    if (tag != int64_t(KXF_ERROR_TAG)) return;
    auto* r = reinterpret_cast<ErrorRecord*>(record);
    // Taken off the list before the handling, so that the destructor cannot free the record a
    // second time. It stays valid until OnErrorEvent returns; an override must neither free it nor
    // keep the pointer.
    Forget(r);
    if (r) OnErrorEvent(r);
    FreeErrorRecord(r);
}

void KXFpanel::ReceiveError(uint32_t wParam, ErrorRecord* record, void* context) {
    static_cast<KXFpanel*>(context)->ReceiveError(wParam, record);
}

void KXFpanel::ReceiveError(uint32_t wParam, ErrorRecord* record) {
    if (!record) return;
    // Held across the post: Forget on the UI thread waits until the list is settled, and pop_back
    // removes this record, not one another thread added.
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    // Kept until handled, so a record still queued when the panel goes is freed with it.
    m_InFlight.push_back(record);
    if (!Exists() || !plat::PostToWindow(Id(), WM_KXF_ERROR, int64_t(wParam), reinterpret_cast<intptr_t>(record))) {
        m_InFlight.pop_back();
        FreeErrorRecord(record);
    }
}

bool KXFpanel::Forget(ErrorRecord* record) {
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    auto it = std::find(m_InFlight.begin(), m_InFlight.end(), record);
    if (it == m_InFlight.end()) return false;
    m_InFlight.erase(it);
    return true;
}

// ---- page requests -------------------------------------------------------------------------

void KXFpanel::RequestPage(const char* name) {
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    // Kept apart from the text, because a null name and an empty one both store "".
    m_PageRequestNone = name == nullptr;
    std::snprintf(m_RequestedPage, sizeof m_RequestedPage, "%s", name ? name : "");
    // One message at a time: a later request replaces the one that waits.
    if (m_PageRequested) return;
    // Set only when the post succeeds; otherwise later requests would wait for a message that
    // never comes. With A and then B requested before the UI thread runs, one message arrives and
    // shows B.
    m_PageRequested = Exists() && plat::PostToWindow(Id(), WM_KXF_SHOWPAGE);
}
