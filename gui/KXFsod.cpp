// KXFsod: the red crash window and its hand-over to the UI thread.
#include "gui/KXFsod.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "framework/Crash.h"
#include "gui/KXFpanel.h"
#include "platform/Utf8.h"
#include "platform/gfx/Text.h"

namespace {

// Set by the UI thread in OnCrashMessage and polled by the crashed thread in ShowCrashWindow, so
// it has to be atomic.
std::atomic<bool> g_Taken{false};   // the UI thread took the window over

constexpr uint32_t kRed = 0xFFA00000u;     // RGB(160, 0, 0)
constexpr uint32_t kWhite = 0xFFFFFFFFu;

} // namespace

void KXFsod::Paint(plat::Surface& into) const {
    into.Clear(kRed);
    // Without a usable font the window stays plain red, and the double click still works.
    if (!m_Font.Valid()) return;
    const int width = into.Width(), height = into.Height();
    // The list ends at the first null entry or at CRASH_LINES, whichever comes first.
    for (int i = 0; i < CRASH_LINES && theCrashLines[i]; ++i) {
        plat::Rect r{0, LINE_HEIGHT * i, width, LINE_HEIGHT};
        plat::DrawText(into, nullptr, m_Font, plat::DecodeUtf8(theCrashLines[i]), r, plat::TEXT_SINGLELINE, kWhite);
    }
    plat::Rect bottom{0, height - LINE_HEIGHT, width, LINE_HEIGHT};
    plat::DrawText(into, nullptr, m_Font, L"DOUBLE-CLICK TO RESTART! ", bottom, plat::TEXT_SINGLELINE | plat::TEXT_RIGHT,
                   kWhite);
}

void KXFsod::OnMessage(const plat::Message& m) {
    plat::WindowTree* tree = plat::TheWindowTree();
    if (m.type == plat::MSG_PAINT && tree) {
        plat::Surface picture(GetRect().w, GetRect().h);
        Paint(picture);
        tree->Present(*this, picture, picture.Bounds());
    } else if (m.type == plat::MSG_LBUTTONDBLCLK) {
        exit(EXIT_CODE);
    }
}

bool KXFsod::Open() {
    plat::WindowTree* tree = plat::TheWindowTree();
    if (!tree || !thePanel || !thePanel->Exists()) return false;
    // Never freed: the window lives until the double click ends the process.
    auto* sod = new KXFsod;
    sod->m_Font = plat::FontLibrary::Instance().Open("Arial", LINE_HEIGHT);
    if (!tree->Create(*sod, thePanel, {0, 0, thePanel->m_Width, thePanel->m_Height}, plat::WINDOW_DBLCLKS, true))
        return false;
    tree->BringToTop(*sod);
    tree->Invalidate(*sod);
    tree->UpdateNow(*sod);
    tree->RunModalLoop(*sod);
    return false;
}

void KXFsod::OnCrashMessage() {
    // Set before Open, which enters the modal loop. Set afterwards, the waiting thread would time
    // out and open a second window.
    g_Taken = true;
    Open();
}

void KXFsod::ShowCrashWindow() {
    if (!plat::TheWindowTree() || !thePanel || !thePanel->Exists()) return;
    // Cleared before the post, since clearing it later could wipe out the UI thread's answer.
    g_Taken = false;
    if (plat::PostToWindow(thePanel->Id(), WM_KXF_CRASH)) {
        // Waits about two seconds at most: 200 rounds of 10 ms.
        for (int i = 0; i < 200 && !g_Taken.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (g_Taken.load())
            for (;;) pause();   // the UI thread shows the window; the double click ends the process
    }
    // Reached when the post failed or nobody answered in time, so this thread runs the window
    // itself.
    Open();
}
