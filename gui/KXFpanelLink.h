#pragma once
// KXFpanelLink: the main panel as the windows and widgets below it see it: the panel's size and
// grid, its switches (outlines, layout editing, the log-viewer swipe), its widget pool, and the
// panel operations that a window or a widget starts (the log viewer, the login prompt, the
// keyboard and the list pop-up). KXFpanel implements it and installs itself; until one is
// installed a default link serves: 800 x 480 with the 8 x 8 grid, no pool, switches off but the
// swipe, no log viewer, a login that changes nothing, and the toolkit's own keyboard and list
// pop-up over the widget's window (gui/KXFkeyboard.cpp, gui/KXFpopup.cpp). UI thread only; the
// installed link is not owned.
#include <cstdint>

class KXFwnd;
class KXFwidget;
class Parm;

class KXFpanelLink {
public:
    static constexpr int POOL_SIZE = 2048;   // widget N serves the descriptor rows with id N

    KXFpanelLink() = default;
    virtual ~KXFpanelLink() = default;
    KXFpanelLink(const KXFpanelLink&) = delete;
    KXFpanelLink& operator=(const KXFpanelLink&) = delete;

    // The panel's size (every window's buffers) and grid: cell unitX x unitY px from the origin.
    int m_PanelWidth = 800, m_PanelHeight = 480;
    int m_GridOriginX = 4, m_GridOriginY = 4, m_GridUnitX = 99, m_GridUnitY = 59;
    uint8_t m_Outlines = 0;     // widgets drawn with a black outline, nameless ones with their name
    uint8_t m_LayoutEdit = 0;   // every press starts a layout-edit drag
    uint8_t m_LogSwipe = 1;     // the right-to-left swipe may open the log viewer

    // The pool of POOL_SIZE widgets that page switches build from, or none (heap widgets then).
    virtual KXFwidget* Pool() { return nullptr; }
    // The log viewer slides in over the panel.
    virtual void ShowLogWindow() {}
    // The login prompt (prompt true), or the log-out (false).
    virtual void Login(bool /*prompt*/) {}
    // The on-screen keyboard on the parameter, titled by the text key, run as a modal loop over
    // `owner`; its result: 1 accepted, 0 cancelled.
    virtual int RunKeyboard(KXFwnd& owner, const char* title, Parm* parm);
    // The list pop-up at the widget (KXFwidget::ChooseFromList gives its arguments and result).
    virtual int RunListPopup(KXFwidget& widget, const char* title, const char* const* items, Parm* parm,
                             int rowHeight);
};

// The installed link (the default one when none is installed).
KXFpanelLink& ThePanelLink();
// Installs the panel's link (nullptr: the default one again).
void InstallPanelLink(KXFpanelLink* link);
