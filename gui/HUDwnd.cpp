// The debug monitors' base: opening and closing, painting the frame, the title-bar buttons, the
// close spot, the drag and the refresh.
#include "gui/HUDwnd.h"

#include <cstdio>

#include "gui/DebugCommon.h"
#include "platform/Utf8.h"

namespace {
// Runs a small pop-up window that is drawn into an off-screen buffer and then presented. Open
// makes the window, fonts and buffer before drawing is let through. A paint message or a drag
// redraws frame, labels and values, while the refresh timer redraws just the values over what the
// buffer already holds. Drawing the title-bar buttons records their spans, and a later press is
// matched against those spans, so the last full painting decides what a press hits.
plat::Window* g_Panel = nullptr;
}

void HUDwnd::SetPanel(plat::Window* panel) { g_Panel = panel; }

HUDwnd::HUDwnd() = default;

HUDwnd::~HUDwnd() {
    if (plat::WindowTree* tree = plat::TheWindowTree(); tree && Exists()) tree->Destroy(*this);
}

void HUDwnd::DrawValues(KXFdc&) {}
void HUDwnd::DrawLabels(KXFdc&) {}
void HUDwnd::OnClick(unsigned, plat::Point) {}
void HUDwnd::OnButton(int) {}

bool HUDwnd::Open(int x, int y, int w, int h, const char* caption) {
    if (IsOpen()) return true;
    plat::WindowTree* tree = plat::TheWindowTree();
    if (!tree || w <= 0 || h <= 0) return false;
    m_Width = w;
    m_Height = h;
    snprintf(m_Caption, sizeof m_Caption, "%s", caption ? caption : "");
    const plat::Rect screen = tree->Screen().Bounds();
    // With x = -10, w = 250 and a screen 1920 wide, the window starts at 1660 and ends 10 pixels
    // short of the right edge.
    if (x < 0) x = screen.w + x - w;
    if (y < 0) y = screen.h + y - h;
    if (!tree->Create(*this, nullptr, {x, y, w, h}, plat::WINDOW_TOPMOST, true)) return false;
    tree->SetLayered(*this, 0x000000, 240);
    m_LargeFont = OpenDebugFont(14);
    m_SmallFont = OpenDebugFont(10);
    ReadRects();
    // Set after the window, fonts and buffer are made, because PaintAll and Repaint draw whenever
    // IsOpen holds.
    m_Open = 1;
    m_Dragging = 0;
    tree->SetTimer(*this, TIMER_REFRESH, 500);
    if (g_Panel && g_Panel->Exists()) tree->SetFocus(g_Panel);
    return true;
}

void HUDwnd::Close() {
    // Tests m_Open and not IsOpen, so the fonts and buffer are still released, and OnClose still
    // runs, when the window itself is already gone.
    if (!m_Open) return;
    OnClose();
    if (plat::WindowTree* tree = plat::TheWindowTree(); tree && Exists()) tree->Destroy(*this);
    m_Open = 0;
    m_Dragging = 0;
    m_LargeFont = {};
    m_SmallFont = {};
    m_Buffer = {};
}

void HUDwnd::Resize(int w, int h) {
    plat::WindowTree* tree = plat::TheWindowTree();
    if (!IsOpen() || !tree || w <= 0 || h <= 0) return;
    const plat::Rect r = GetRect();
    tree->Move(*this, {r.x, r.y, w, h});
    // Must come before PaintAll, which draws into the buffer and the client rectangle that are
    // brought to the new size here.
    ReadRects();
    PaintAll();
}

void HUDwnd::SetRefresh(unsigned periodMs) {
    if (plat::WindowTree* tree = plat::TheWindowTree(); tree && IsOpen()) tree->SetTimer(*this, TIMER_REFRESH, periodMs);
}

void HUDwnd::ReadRects() {
    const plat::Rect r = GetRect();
    m_Client = {0, 0, r.w, r.h};
    m_Title = {0, 0, r.w, 15};
    if (m_Buffer.Width() != r.w || m_Buffer.Height() != r.h) m_Buffer.Allocate(r.w, r.h);
}

plat::Rect HUDwnd::ScreenRect() const { return GetRect(); }

void HUDwnd::PresentBuffer() {
    if (plat::WindowTree* tree = plat::TheWindowTree(); tree && Exists()) tree->Present(*this, m_Buffer, m_Buffer.Bounds());
}

void HUDwnd::Repaint() {
    if (!IsOpen()) return;
    KXFdc dc(&m_Buffer);
    dc.SetFont(m_LargeFont);
    dc.SetTextColor(255, 255, 255);
    // The opaque grey behind the text wipes the old value, since nothing else is cleared on this
    // path.
    dc.SetTextBackground(true, m_GreyBrush);
    m_FullRepaint = false;
    DrawValues(dc);
    PresentBuffer();
}

void HUDwnd::PaintAll() {
    if (!IsOpen()) return;
    m_SpanCount = 0;   // the buttons record their spans again
    KXFdc dc(&m_Buffer);
    // Black equals the key given to SetLayered, so the corners left outside the rounded frame stay
    // transparent.
    m_Buffer.Clear(plat::Rgb(0, 0, 0));
    const plat::Pen grey{m_GreyBrush, 1};
    dc.DrawRoundRect(m_Client, 15, 15, &grey, &m_GreyBrush);
    const uint32_t dark = plat::Rgb(40, 40, 40);
    const plat::Pen darkPen{dark, 1};
    dc.DrawRoundRect(m_Title, 15, 15, &darkPen, &dark);
    // Squares off the lower corners of the rounded title bar, leaving just the upper ones round.
    dc.FillRect({0, 8, m_Width, 8}, dark);
    dc.DrawEllipse({5, 2, 11, 11}, &m_FramePen, &m_WhiteBrush);
    dc.SetFont(m_LargeFont);
    dc.SetTextColor(255, 255, 255);
    dc.SetTextBackground(false);
    plat::Rect caption{20, 1, m_Client.Right() - 40, 19};
    dc.DrawTextW(plat::DecodeUtf8(m_Caption), caption, m_CaptionFormat | plat::TEXT_SINGLELINE);
    dc.SetTextBackground(true, m_GreyBrush);
    m_FullRepaint = true;
    DrawLabels(dc);
    DrawValues(dc);
    PresentBuffer();
}

// Walks from the last label to the first, placing each box to the left of the previous one. labels
// and lit must both hold count entries. Text colour and background are left as the values need
// them.
void HUDwnd::DrawTitleButtons(KXFdc& dc, const char* const* labels, const bool* lit, int count) {
    const plat::Font keep = dc.GetFont();
    dc.SetFont(m_SmallFont);
    dc.SetTextBackground(false);
    int right = m_Width - 10;
    for (int i = count - 1; i >= 0; --i) {
        const int w = dc.GetTextExtent(labels[i]).w + 8;
        const int left = right - w;
        const plat::Rect box{left, 2, w, 12};
        if (lit[i]) {
            const uint32_t fill = plat::Rgb(200, 200, 200);
            dc.FillRect(box, fill);
            // Nearly black on purpose: pure black would match the colour key and make the letters
            // transparent.
            dc.SetTextColor(1, 1, 1);
        } else {
            const plat::Pen white{m_WhiteBrush, 1};
            dc.DrawRectangle(box, &white, nullptr);
            dc.SetTextColor(255, 255, 255);
        }
        plat::Rect text{left, 3, w, 11};
        dc.DrawTextW(plat::DecodeUtf8(labels[i]), text, plat::TEXT_CENTER | plat::TEXT_SINGLELINE);
        // Spans reach one pixel beyond the box on both sides. With right = 240 and w = 30 the span
        // is 209 to 241, and the next one ends at 209; the shared pixel goes to the right-hand
        // button, which OnPress finds first.
        if (m_SpanCount < MAX_SPANS) {
            m_Spans[m_SpanCount][0] = int16_t(left - 1);
            m_Spans[m_SpanCount][1] = int16_t(right + 1);
            ++m_SpanCount;
        }
        right = left - 2;
    }
    dc.SetFont(keep);
    dc.SetTextColor(255, 255, 255);
    dc.SetTextBackground(true, m_GreyBrush);
}

bool HUDwnd::ButtonSpan(int index, int& left, int& right) const {
    // Spans are stored right to left, so the index is mirrored: of three buttons, index 0 is span
    // 2, the leftmost.
    const int32_t i = m_SpanCount - index - 1;
    if (index < 0 || i < 0 || i >= m_SpanCount) return false;
    left = m_Spans[i][0];
    right = m_Spans[i][1];
    return true;
}

void HUDwnd::OnMessage(const plat::Message& m) {
    plat::WindowTree* tree = plat::TheWindowTree();
    switch (m.type) {
    case plat::MSG_PAINT: PaintAll(); break;
    case plat::MSG_TIMER:
        if (m.wparam == TIMER_REFRESH) Repaint();
        break;
    case plat::MSG_LBUTTONDOWN: OnPress(m.keyFlags, m.pt); break;
    case plat::MSG_MOUSEMOVE:
        if (m_Dragging && tree && Exists()) {
            const plat::Rect r = GetRect();
            // The point is relative to the window, which moves during the drag, so it is turned
            // into screen coordinates first. A window at x = 100 grabbed at 30 with the mouse now
            // at 35 gives 135 - 30 = 105.
            const plat::Point screen{r.x + m.pt.x, r.y + m.pt.y};
            m_LastDrag = screen;
            tree->Move(*this, {screen.x - m_DragOrigin.x, screen.y - m_DragOrigin.y, r.w, r.h});
            PaintAll();
        }
        break;
    case plat::MSG_LBUTTONUP:
    case plat::MSG_INPUT_LOST:
        m_Dragging = 0;
        if (tree && tree->GetCapture() == this) tree->ReleaseCapture();
        break;
    default: break;
    }
}

void HUDwnd::OnPress(unsigned flags, plat::Point p) {
    if (p.y >= TITLE_ZONE) {
        OnClick(flags, p);
        return;
    }
    // The close spot is tested before the buttons, and a press that hits neither starts a drag.
    if (p.x < 20) {
        Close();
        return;
    }
    for (int32_t i = 0; i < m_SpanCount; ++i) {
        if (m_Spans[i][0] <= p.x && p.x <= m_Spans[i][1]) {
            OnButton(m_SpanCount - i - 1);
            return;
        }
    }
    m_DragOrigin = p;
    m_Dragging = 1;
    if (plat::WindowTree* tree = plat::TheWindowTree()) tree->SetCapture(this);
}
