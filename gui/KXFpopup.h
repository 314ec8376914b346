#pragma once
// KXFpopup: the list pop-up next to a widget from which the operator picks one of a list of
// texts, in columns of rows, or in one column with a page scroll when the columns do not fit;
// bound to a Parm or not. A dialog window over the panel (gui/KXFdialog.h) on the unblurred
// screen under "KXF/Popup_ground". A press on an item ends the modal loop with the result, a
// press elsewhere (outside the scroll column) with 0. KXFwidget::ChooseFromList runs it.
// UI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "gui/KXFwnd.h"

class Parm;

// Where the pop-up's parts lie: the pure geometry of a list of n items of height r at a widget
// (x, y, w, h) on a panel pw x ph, the title measured tw wide and the widest item iw.
struct PopupLayout {
    int listLeft = 0, listTop = 0, listRight = 0, listBottom = 0;
    int titleLeft = 0, titleTop = 0, titleRight = 0, titleBottom = 0;
    int rows = 0;          // G, rows per column
    int columns = 0;       // C
    int columnWidth = 0;   // CW
    bool scroll = false;   // one column paged, a 40 px scroll column right of the list
    int pages = 1;         // P
};
PopupLayout LayoutPopup(int x, int y, int w, int h, int pw, int ph, int n, int r, int tw, int iw);

class KXFpopup : public KXFwnd {
public:
    static constexpr int SCROLL_WIDTH = 40;   // the scroll column right of the list, px
    static constexpr int TITLE_HEIGHT = 25;
    static constexpr int MAX_TITLE = 99;

    // Builds and shows the pop-up at the widget (over the widget's window). Items ended by null.
    KXFpopup(KXFwidget& widget, const char* title, const char* const* items, Parm* parm, int rowHeight);

    // Creates the pop-up, runs its modal loop, deletes it: with a parameter 1 when the choice
    // changed its value, else 0; without one the chosen index + 1, or 0.
    static int Run(KXFwidget& widget, const char* title, const char* const* items, Parm* parm, int rowHeight);

    void OnCommand(int /*id*/, intptr_t /*param*/, bool /*asynchronous*/) override {}
    void OnMessage(const plat::Message& m) override;
    void Draw();
    void OnLButtonDown(const plat::Message& m);

    // ---- fields ------------------------------------------------------------------------
    Parm* m_Parm = nullptr;
    int32_t m_ListLeft = 0, m_ListTop = 0, m_ListRight = 0, m_ListBottom = 0;
    int32_t m_TitleLeft = 0, m_TitleTop = 0, m_TitleRight = 0, m_TitleBottom = 0;
    wchar_t m_Title[MAX_TITLE + 1] = {};
    std::vector<std::wstring> m_Items;   // translated
    int32_t m_Count = 0;                 // N
    int32_t m_First = 0;                 // first visible item, a multiple of m_Rows
    int32_t m_Rows = 0;                  // G
    int32_t m_Columns = 0;               // C
    int32_t m_RowHeight = 0;             // R
    int32_t m_ColumnWidth = 0;           // CW
    uint8_t m_Scroll = 0;
    int32_t m_Pages = 1;                 // P
};
