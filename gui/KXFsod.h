#pragma once
// KXFsod: the crash window. A red window over the whole main panel listing the lines the crash
// filter logged (theCrashLines); a double click on it ends the process with exit code 3 through
// the runtime's normal exit, so whatever started the program starts it again.
#include <cstdint>

#include "platform/gfx/Fonts.h"
#include "platform/ui/WindowTree.h"

class KXFsod : public plat::Window {
public:
    static constexpr uint32_t WM_KXF_CRASH = 0x8000 + 0x4F;   // the panel opens the window on its thread
    static constexpr int LINE_HEIGHT = 18;
    static constexpr int EXIT_CODE = 3;

    // Creates the window over the main panel, paints it and runs its modal loop (it ends only with
    // the process). False when there is no window system or no panel to cover.
    static bool Open();
    // theCrashWindow: hands the window to the UI thread, whose loop still runs when another thread
    // crashed; when the UI thread does not take it (it is the one that crashed and waits), the
    // window is run here. Returns only when no window can be shown.
    static void ShowCrashWindow();
    // The panel's part of the hand-over: the UI thread got WM_KXF_CRASH.
    static void OnCrashMessage();

    void OnMessage(const plat::Message& m) override;
    void Paint(plat::Surface& into) const;   // the window's picture

private:
    plat::Font m_Font;
};
