// KXFpanel, the main part: construction and end, the geometry and the grid, the command-line
// options, the run from the window's creation to the end of the modal loop, and the skin.
#include "gui/KXFpanel.h"

#include <cstdlib>
#include <cstring>

#include "framework/Errors.h"
#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "gui/KXFlogwnd.h"
#include "gui/Skin.h"
#include "gui/SkinImages.h"
#include "platform/Process.h"
#include "platform/ui/WindowTree.h"

KXFpanel* thePanel = nullptr;

namespace {

// The decimal number right after the option anywhere in the command line; 0 when none follows.
int16_t OptionNumber(const char* commandLine, const char* option, int16_t fallback) {
    const char* at = std::strstr(commandLine, option);
    if (!at) return fallback;
    const long v = std::strtol(at + std::strlen(option), nullptr, 10);
    return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

} // namespace

KXFpanel::KXFpanel() : m_Widgets(new KXFwidget[POOL_SIZE]), m_UiThread(std::this_thread::get_id()) {
    thePanel = this;
    InstallPanelLink(this);
    theSkin.SetSkin("Default", false);
    m_LogSwipe = 1;
    m_Outlines = 0;
    m_LayoutEdit = 0;
    SetGeometry(800, 480, 8, 8);
    ComputeGrid();
}

KXFpanel::~KXFpanel() {
    // No record may arrive while the panel goes: the receiver first, then what is still queued.
    if (m_Receiving) InstallErrorReceiver(nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(m_RequestMutex);
        for (ErrorRecord* r : m_InFlight) FreeErrorRecord(r);
        m_InFlight.clear();
    }
    m_LogWindow.reset();
    if (plat::WindowTree* tree = plat::TheWindowTree(); tree && Exists()) tree->Destroy(*this);
    // The pool goes before the window base, which must not reach its widgets afterwards.
    for (KXFwidget* w : m_WidgetList) w->m_Listed = 0;
    m_WidgetList.clear();
    m_PageCount = 0;
    for (int i = 0; i < KXFpage::REGISTRY_SIZE && thePageRegistry[i]; ++i)
        if (thePageRegistry[i]->m_Host == this) thePageRegistry[i]->m_Host = nullptr;
    m_Widgets.reset();
    if (&ThePanelLink() == this) InstallPanelLink(nullptr);
    if (thePanel == this) thePanel = nullptr;
}

void KXFpanel::SetGeometry(int width, int height, int columns, int rows) {
    m_Width = m_WindowWidth = int16_t(width);
    m_Height = m_WindowHeight = int16_t(height);
    m_Columns = int16_t(columns);
    m_Rows = int16_t(rows);
    m_PanelWidth = width;
    m_PanelHeight = height;
}

void KXFpanel::ComputeGrid() {
    // Guarded: a grid without columns or rows has no cells to divide into.
    const int columns = m_Columns > 0 ? m_Columns : 1;
    const int rows = m_Rows > 0 ? m_Rows : 1;
    m_UnitX = int16_t(m_Width / columns - 1);
    m_UnitY = int16_t(m_Height / rows - 1);
    m_OriginX = int16_t((m_Width - columns * m_UnitX) / 2);
    m_OriginY = int16_t((m_Height - rows * m_UnitY) / 2);
    m_GridUnitX = m_UnitX;
    m_GridUnitY = m_UnitY;
    m_GridOriginX = m_OriginX;
    m_GridOriginY = m_OriginY;
}

void KXFpanel::ParseOptions(const char* commandLine) {
    const std::string& programLine = plat::CommandLine();
    if (!commandLine) commandLine = programLine.c_str();
    theLog.CleanLog();
    if (!std::strstr(commandLine, "-no_logs")) theLog.OpenFile(false);
    if (std::strstr(commandLine, "-showcursor")) m_ShowCursor = 1;
    m_PosX = OptionNumber(commandLine, "-xpos=", m_PosX);
    m_PosY = OptionNumber(commandLine, "-ypos=", m_PosY);
}

int KXFpanel::Run() {
    m_UiThread = std::this_thread::get_id();
    ParseOptions();
    ComputeGrid();

    plat::WindowTree* tree = plat::TheWindowTree();
    if (!CreateMainWindow()) {
        theLog.Printf(0, "Main window could not be created");
        return -1;
    }

    CreateLogWindow();

    // Touch mode: the cursor goes and the hide timer keeps it gone.
    if (!m_ShowCursor) {
        SetTimer(TIMER_HIDE_CURSOR, HIDE_CURSOR_PERIOD_MS);
        SetCursorShown(false);
    }

    LoadSkinFonts();
    LoadStockImages();
    OnInit();
    // Touches reach us as mouse presses from every back-end: no registration for touch input.
    tree->SetFocus(this);
    if (theKXFapp) theKXFapp->StartApplication();
    return tree->RunModalLoop(*this);
}

bool KXFpanel::CreateMainWindow() {
    // Twice the panel's width, so that the parked log viewer lies right of the screen.
    plat::WindowTree* tree = plat::TheWindowTree();
    if (!tree || !CreateWindow(nullptr, {m_PosX, m_PosY, 2 * m_WindowWidth, m_WindowHeight}, 0, true)) return false;
    tree->BringToTop(*this);
    // Posted records reach the window from here on (those posted before are handed over now).
    InstallErrorReceiver(&KXFpanel::ReceiveError, this);
    m_Receiving = true;
    return true;
}

void KXFpanel::SetSkin(const char* name) {
    if (theSkin.SetSkin(name, Exists()) && m_PageCount > 0) SetPage(m_PageStack[0]);
}

void KXFpanel::LoadSkinFonts() { theSkin.LoadSkinFonts(); }

void KXFpanel::SetCursorShown(bool shown) {
    plat::WindowTree* tree = plat::TheWindowTree();
    if (!tree || m_CursorHidden == !shown) return;
    tree->ShowCursor(shown);
    m_CursorHidden = !shown;
}

void KXFpanel::HandleCursorTimer() {
    SetCursorShown(false);
    if (++m_HideCursorTicks >= HIDE_CURSOR_TICKS) KillTimer(TIMER_HIDE_CURSOR);
}

void KXFpanel::RedrawNow() {
    plat::WindowTree* tree = plat::TheWindowTree();
    if (!tree || !Exists()) return;
    tree->Invalidate(*this);
    tree->UpdateNow(*this);
}
