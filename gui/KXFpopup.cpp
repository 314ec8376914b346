// KXFpopup: the list pop-up's geometry (columns, rows, scroll mode, kept on the panel), its
// drawing, the press that pages or chooses, and its run for KXFwidget::ChooseFromList.
#include "gui/KXFpopup.h"

#include <algorithm>
#include <memory>

#include "framework/Parm.h"
#include "gui/KXFdialog.h"
#include "gui/KXFwidget.h"
#include "gui/SkinImages.h"
#include "platform/ui/WindowTree.h"

namespace {

// Builds, draws and runs a modal list from which one entry is picked. The constructor translates
// and measures the texts, passes the sizes to LayoutPopup and copies the geometry into its fields,
// which Draw and OnLButtonDown then share. A press either moves m_First by one page and redraws,
// or ends the dialog loop with a result. Run owns the object and destroys it only after that loop
// has returned.
constexpr uint32_t SCROLL_BAR_COLOUR = plat::Rgb(0x7C, 0xA4, 0xD2);
constexpr int ITEM_ROOM = 256;   // characters of one translated item

} // namespace

// Columns are tried first and paging is the fallback. Take ph 600, pw 800, r 40, 30 items and a
// column width of 200: 515 / 40 = 12 rows, so 3 columns. At x = 100 they end at 700 and fit. At x
// = 300 they would end at 900, beyond 770, so the list becomes one column with 3 pages.
PopupLayout LayoutPopup(int x, int y, int w, int /*h*/, int pw, int ph, int n, int r, int tw, int iw) {
    PopupLayout L;
    // Keeps the division by r below defined.
    r = std::max(1, r);
    n = std::max(0, n);
    L.columnWidth = std::max(tw, iw) + 20;
    L.rows = std::min((ph - 85) / r, n);
    // No items: no rows and no columns. Items on a screen too low for one row: one row.
    if (n > 0 && L.rows < 1) L.rows = 1;
    L.columns = L.rows > 0 ? (n + L.rows - 1) / L.rows : 0;
    // Kept before columns are dropped: when paging, each former column becomes one page.
    const int firstColumns = L.columns;
    // A single column is at least as wide as the widget.
    if (L.columns == 1) L.columnWidth = std::max(w, L.columnWidth);

    L.titleLeft = x;
    L.titleTop = y;
    L.titleBottom = y + KXFpopup::TITLE_HEIGHT;
    L.listLeft = x;
    L.listRight = x + L.columns * L.columnWidth;
    while (L.listRight > pw - 30 && L.columns >= 2) {
        --L.columns;
        L.listRight = x + L.columns * L.columnWidth;
    }
    // True only if a column was dropped above, since the first column count had room for every
    // item.
    if (L.rows * L.columns < n) {
        L.scroll = true;
        L.pages = firstColumns;
        L.columns = 1;
        L.listRight = x + L.columnWidth;
    }
    L.listTop = y + KXFpopup::TITLE_HEIGHT;
    L.listBottom = L.listTop + r * L.rows;

    // Kept on the panel, the scroll column included: its buttons are the only way to page.
    const int right = L.listRight + (L.scroll ? KXFpopup::SCROLL_WIDTH : 0);
    // In the example with x = 700, the paged list and its scroll column would end at 940, so
    // everything moves left by 150 and ends at 790.
    if (right > pw - 10) {
        const int dx = right - (pw - 10);
        L.listLeft -= dx;
        L.listRight -= dx;
        L.titleLeft -= dx;
    }
    // With y = 200, the 480 px list would end at 705; it moves up by 135 to end at 570, and the
    // title follows.
    if (L.listBottom > ph - 30) {
        const int dy = L.listBottom - (ph - 30);
        L.listTop -= dy;
        L.listBottom -= dy;
        L.titleTop = L.listTop - KXFpopup::TITLE_HEIGHT;
        L.titleBottom = L.listTop;
    }
    // Set last, because both the paging and the shift change listRight.
    L.titleRight = L.listRight;
    return L;
}

KXFpopup::KXFpopup(KXFwidget& widget, const char* title, const char* const* items, Parm* parm, int rowHeight)
    : m_Parm(parm), m_RowHeight(std::max(1, rowHeight)) {
    // A null list is accepted and gives a pop-up without items.
    for (const char* const* i = items; i && *i; ++i) {
        wchar_t text[ITEM_ROOM] = {};
        TranslateText(*i, text, ITEM_ROOM);
        m_Items.emplace_back(text);
    }
    m_Count = int32_t(m_Items.size());
    TranslateText(title ? title : "", m_Title, MAX_TITLE + 1);

    // The title is measured in the small font and the items in the medium one, as Draw uses them;
    // a font changed in one place only would make the widths wrong.
    m_Frame.SelectFont(UI_FONT_SMALL);
    const int tw = m_Frame.GetTextExtentW(m_Title).w;
    m_Frame.SelectFont(UI_FONT_MEDIUM);
    int iw = 0;
    for (const std::wstring& item : m_Items) iw = std::max(iw, m_Frame.GetTextExtentW(item.c_str()).w);

    const KXFpanelLink& panel = ThePanelLink();
    const PopupLayout L = LayoutPopup(widget.m_X, widget.m_Y, widget.m_W, widget.m_H, panel.m_PanelWidth,
                                      panel.m_PanelHeight, m_Count, m_RowHeight, tw, iw);
    m_ListLeft = L.listLeft;
    m_ListTop = L.listTop;
    m_ListRight = L.listRight;
    m_ListBottom = L.listBottom;
    m_TitleLeft = L.titleLeft;
    m_TitleTop = L.titleTop;
    m_TitleRight = L.titleRight;
    m_TitleBottom = L.titleBottom;
    m_Rows = L.rows;
    m_Columns = L.columns;
    m_ColumnWidth = L.columnWidth;
    m_Scroll = L.scroll ? 1 : 0;
    m_Pages = L.pages;

    if (widget.m_Window) OpenDialogWindow(*this, *widget.m_Window, plat::WINDOW_DBLCLKS);
    // Stays 0 until the background and the first picture are complete.
    m_Ready = 0;
    CreateBackgroundFromDisplay(theStockImages.Find("KXF/Popup_ground"), 0);
    // Without a title the shadow starts at the list, as Draw then leaves the title bar out.
    const int top = m_Title[0] ? m_TitleTop : m_ListTop;
    m_Background.DrawRectShadow(m_ListLeft, top, m_ListRight - m_ListLeft + (m_Scroll ? SCROLL_WIDTH : 0),
                                m_ListBottom - top, 4, 1, 192);
    Draw();
    m_Ready = 1;
    Present();
}

// Rebuilds the whole frame from the current m_First; the caller must call Present afterwards.
void KXFpopup::Draw() {
    RestoreFrame();
    const KXFbitmap* frame = theStockImages.Find("KXF/Popup_frame");
    // A part of no size draws nothing (a nine-slice of size 0 would take the picture's own).
    auto nine = [&](int x, int y, int w, int h, int opacity) {
        if (w > 0 && h > 0) m_Frame.DrawNineSlice(x, y, w, h, frame, opacity);
    };
    auto centred = [&](const char* spec, int x, int y) {
        const KXFbitmap* p = theStockImages.Find(spec);
        if (p) m_Frame.DrawBitmap(x + (SCROLL_WIDTH - p->Width()) / 2, y + (SCROLL_WIDTH - p->Height()) / 2, p, 255);
    };
    const int listH = m_ListBottom - m_ListTop;
    if (m_Scroll) {
        // Overlaps the list by one pixel, so the two frames share an edge.
        const int sx = m_ListRight - 1;
        nine(sx, m_ListTop, SCROLL_WIDTH, SCROLL_WIDTH, 255);
        centred("KXF/Scrollbar_up", sx, m_ListTop);
        nine(sx, m_ListTop + SCROLL_WIDTH, SCROLL_WIDTH, listH - 2 * SCROLL_WIDTH, 255);
        nine(sx, m_ListBottom - SCROLL_WIDTH, SCROLL_WIDTH, SCROLL_WIDTH, 255);
        centred("KXF/Scrollbar_down", sx, m_ListBottom - SCROLL_WIDTH);
        // The bar's track leaves 50 px at each end, a 40 px button and a 10 px gap. A list 480
        // high with 3 pages gives a bar of 380 / 3 = 126, and the second page puts it 176 below
        // the list's top.
        const int barH = (listH - 100) / std::max(1, m_Pages);
        const int barY = m_ListTop + 50 + barH * (m_Rows > 0 ? m_First / m_Rows : 0);
        if (barH > 0) plat::Fill(m_FrameBitmap, nullptr, {m_ListRight + 9, barY, 20, barH}, SCROLL_BAR_COLOUR);
    }
    m_Frame.SetTextBackground(false);
    m_Frame.SetTextColor(0, 0, 0);
    if (m_Title[0]) {
        // The frame reaches over the scroll column to its right edge, while the text below is
        // centred over the list alone.
        nine(m_TitleLeft, m_TitleTop, m_TitleRight - m_TitleLeft + (m_Scroll ? SCROLL_WIDTH - 1 : 0),
             m_TitleBottom - m_TitleTop, 255);
        m_Frame.SelectFont(UI_FONT_SMALL);
        plat::Rect r{m_TitleLeft, m_TitleTop, m_TitleRight - m_TitleLeft, m_TitleBottom - m_TitleTop};
        m_Frame.DrawTextW(m_Title, -1, r, plat::TEXT_CENTER | plat::TEXT_VCENTER | plat::TEXT_SINGLELINE);
    }
    m_Frame.SelectFont(UI_FONT_MEDIUM);
    nine(m_ListLeft, m_ListTop, m_ListRight - m_ListLeft, listH, 255);
    for (int j = 0; j < m_Columns; ++j) {
        for (int k = 0; k < m_Rows; ++k) {
            const int cx = m_ListLeft + j * m_ColumnWidth, cy = m_ListTop + k * m_RowHeight;
            nine(cx, cy, m_ColumnWidth, m_RowHeight, 64);
            // Items run down each column first; cells past the last item keep their frame but get
            // no text.
            const int item = m_First + j * m_Rows + k;
            if (item >= m_Count) continue;
            plat::Rect r{cx + 10, cy, m_ColumnWidth - 20, m_RowHeight - 1};
            m_Frame.DrawTextW(m_Items[size_t(item)], r, plat::TEXT_LEFT | plat::TEXT_VCENTER | plat::TEXT_SINGLELINE);
        }
    }
}

void KXFpopup::OnMessage(const plat::Message& m) {
    // The window is opened with WINDOW_DBLCLKS, so the second of two quick presses arrives as a
    // double click. Without this case, fast paging would lose presses.
    if (m.type == plat::MSG_LBUTTONDOWN || m.type == plat::MSG_LBUTTONDBLCLK) OnLButtonDown(m);
    else KXFwnd::OnMessage(m);
}

void KXFpopup::OnLButtonDown(const plat::Message& m) {
    const int x = m.pt.x, y = m.pt.y;
    m_PressX = x;
    m_PressY = y;
    // The comparisons are strict, so a press exactly on an outer edge counts as outside and closes
    // the pop-up with 0.
    if (m_Scroll && x > m_ListRight && x < m_ListRight + SCROLL_WIDTH && y > m_ListTop && y < m_ListBottom) {
        int first = m_First;
        if (y > m_ListBottom - SCROLL_WIDTH) {
            // Whole pages only, so m_First stays a multiple of m_Rows: 30 items in 12 rows stop at
            // 0, 12 and 24. A press between the two buttons does nothing.
            if (first + m_Rows < m_Count) first += m_Rows;
        } else if (y < m_ListTop + SCROLL_WIDTH) {
            if (first - m_Rows >= 0) first -= m_Rows;
        }
        if (first != m_First) {
            m_First = first;
            Draw();
            Present();
        }
    } else {
        int result = 0;
        if (x > m_ListLeft && x < m_ListRight && y > m_ListTop && y < m_ListBottom && m_Rows > 0) {
            // The inverse of the placing in Draw, where the division by the width must come before
            // the multiplication. An offset of (450, 90) with 200 x 40 cells and 12 rows gives 2 *
            // 12 + 2 = 26. An empty cell fails the next test and closes with 0.
            const int index = (x - m_ListLeft) / m_ColumnWidth * m_Rows + (y - m_ListTop) / m_RowHeight + m_First;
            if (index < m_Count) {
                if (m_Parm) {
                    // Must be asked before SetValue, which would remove the difference.
                    result = m_Parm->DiffersFrom(index) ? 1 : 0;
                    m_Parm->SetValue(index);
                    if (m_Parm->m_Options) {
                        int options = 0;
                        while (m_Parm->m_Options[options]) ++options;
                        // The shown list may be longer than the parameter's own options, so the
                        // index is checked against their count.
                        if (index < options) m_Parm->SetFromText(m_Parm->m_Options[index], false);
                    }
                } else {
                    // Shifted by one, so that 0 is left to mean no choice.
                    result = index + 1;
                }
            }
        }
        EndDialogLoop(*this, result, false);
    }
    // Still uses this object after the loop was told to end, which holds because Run keeps it
    // until RunDialogLoop returns.
    KXFwnd::OnMessage(m);
}

int KXFpopup::Run(KXFwidget& widget, const char* title, const char* const* items, Parm* parm, int rowHeight) {
    // Without an existing widget window or a window tree nothing is shown, and the caller gets the
    // same 0 as for no choice.
    if (!widget.m_Window || !widget.m_Window->Exists() || !plat::TheWindowTree()) return 0;
    auto popup = std::make_unique<KXFpopup>(widget, title, items, parm, rowHeight);
    const int result = RunDialogLoop(*popup);
    popup.reset();
    // A negative loop result also counts as no choice.
    return std::max(0, result);
}

int KXFpanelLink::RunListPopup(KXFwidget& widget, const char* title, const char* const* items, Parm* parm,
                               int rowHeight) {
    return KXFpopup::Run(widget, title, items, parm, rowHeight);
}
