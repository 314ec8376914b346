// KXFmsgbox: the box's layout (area, buttons, frame picture, message and second text), the
// wrapping of the message, the message box's run and the fault box.
#include "gui/KXFmsgbox.h"

#include <algorithm>
#include <memory>

#include "framework/Errors.h"
#include "gui/Blur.h"
#include "gui/KXFdialog.h"
#include "gui/KXFwidget.h"
#include "gui/SkinImages.h"
#include "platform/ui/WindowTree.h"

namespace {

// Builds a modal box in the constructor and turns the pressed button into a result. The
// constructor picks the area and cell size, opens the window, adds the buttons, paints picture and
// text into m_Background, copies that to the frame and presents it with the widgets on top. Run
// and RunFault then enter the dialog loop, which OnCommand ends with the button's index; RunFault
// maps the index back to a flag bit through the list that gave the captions. WrapText leaves its
// lines in m_LineStart and m_LineLength, where DrawMessage reads them.
struct TypePictures {
    const char* ground;
    const char* frame;
};
// Indexed by m_Type, so the order must stay that of TYPE_CONFIRM, TYPE_ERROR and TYPE_INFO.
const TypePictures kTypePictures[3] = {
    {"KXF/Confirm_ground", "KXF/Confirm_frame"},
    {"KXF/Error_ground", "KXF/Error_frame"},
    {"KXF/Info_ground", "KXF/Info_frame"},
};

// The row order is free, since FaultButtons sorts by bit. A tenth row would still fit MAX_BUTTONS;
// with more, a record naming them all would lose the buttons of its highest bits.
const FaultButton kFaultTable[] = {
    {"<Retry>", ERR_RETRY},
    {"<Restart>", ERR_RESTART},
    {"<Power off>", ERR_POWER_OFF},
    {"<Ignore>", ERR_IGNORE},
    {"<Maintenance>", ERR_MAINTENANCE},
    {"<Continue>", ERR_CONTINUE},
    {"<Restart program>", ERR_PROGRAM_RESTART},
    {"<Reset>", ERR_RESET},
    {"<Reinit>", ERR_REINIT},
};

constexpr int BLUR_RADIUS = 5;

bool IsBreak(wchar_t c) { return c == L'|' || c == L'\n'; }

} // namespace

// Walking the bits, not the table, gives the ascending order: flags 130 (128 + 2) yield
// "<Restart>", then "<Restart program>".
int FaultButtons(int32_t flags, FaultButton out[16]) {
    int n = 0;
    for (int32_t bit = 1; bit <= 0x8000; bit <<= 1) {
        if (!(flags & bit)) continue;
        for (const FaultButton& b : kFaultTable)
            if (b.bit == bit) out[n++] = b;
    }
    return n;
}

KXFmsgbox::KXFmsgbox(KXFwnd& parent, int type, const char* text, const char* second, const char* const* buttons,
                     const char* const* icons)
    : m_Type(std::clamp(type, 0, 2)) {
    const KXFpanelLink& panel = ThePanelLink();
    const int PW = panel.m_PanelWidth, PH = panel.m_PanelHeight;
    if (PW <= 800) {
        m_BoxX = m_BoxY = 0;
        m_BoxW = int16_t(PW);
        m_BoxH = int16_t(PH);
        m_CellW = int16_t(panel.m_GridUnitX);
        m_CellH = int16_t(panel.m_GridUnitY);
        m_Rows = int16_t(GridCells(PH, panel.m_GridOriginY, panel.m_GridUnitY));
    } else {
        m_BoxW = 800;
        m_BoxH = int16_t(std::min(480, PH));
        m_CellW = 80;
        m_CellH = 60;
        m_Rows = int16_t(m_BoxH / 60);
        int cx = PW / 2, cy = PH / 2;
        plat::WindowTree* tree = plat::TheWindowTree();
        // On panels wider than 1024 px a confirm or info box opens around the cursor, taken
        // relative to the parent; an error box stays centred.
        if (m_Type != TYPE_ERROR && PW > 1024 && tree && parent.Exists()) {
            const plat::Rect at = tree->ScreenRect(parent);
            cx = tree->CursorPos().x - at.x;
            cy = tree->CursorPos().y - at.y;
        }
        // Keeps the whole box on the panel: with PW 1920 and cx 1800, 1800 - 400 = 1400 is cut to
        // 1120; with cx 100, -300 becomes 0.
        m_BoxX = int16_t(std::max(0, std::min(cx - m_BoxW / 2, PW - m_BoxW)));
        m_BoxY = int16_t(std::max(0, std::min(cy - m_BoxH / 2, PH - m_BoxH)));
    }

    OpenDialogWindow(*this, parent, plat::WINDOW_DBLCLKS);
    m_Ready = 0;
    CreateBackgroundFromDisplay(theStockImages.Find(kTypePictures[m_Type].ground), BLUR_RADIUS);

    for (const char* const* b = buttons; b && *b && m_ButtonCount < MAX_BUTTONS; ++b) ++m_ButtonCount;
    // The icon list may be shorter than the button list: after its ending null no further entry is
    // read, and the remaining buttons get centred text without an icon.
    bool iconsLeft = icons != nullptr;
    for (int i = 0; i < m_ButtonCount; ++i) {
        const char* icon = iconsLeft ? icons[i] : nullptr;
        if (!icon) iconsLeft = false;
        uint32_t style = UI_KIND_BUTTON | UI_SHADOW | UI_FONT_MEDIUM;
        style |= icon ? (UI_ICON_LEFT | UI_RIGHT) : UI_CENTER;
        const plat::Rect r = ButtonRect(i, m_ButtonCount);
        // Adding 4096 marks the values as pixels instead of grid units, so x 620 is passed as
        // 4716.
        AddWidget(4096 + r.x, 4096 + r.y, 4096 + r.w, 4096 + r.h, buttons[i], icon, ID_BUTTON + i, "", style, true);
    }

    // The frame picture with its drop shadow, the message and the second text go into the
    // background: erasing a button never takes them away.
    const KXFbitmap* frame = theStockImages.Find(kTypePictures[m_Type].frame);
    const int fw = frame ? frame->Width() : 0, fh = frame ? frame->Height() : 0;
    const int fx = m_BoxX + (m_BoxW - fw) / 2;
    // Centred in the rows above the two button rows: 8 rows of 60 px leave 360, so a picture 300
    // px high starts 30 px below the box's top.
    const int fy = m_BoxY + ((m_Rows - 2) * m_CellH - fh) / 2;
    m_FrameRect = {fx, fy, fw, fh};
    m_Background.DrawShadow(fx, fy, frame, 10, 1, SHADOW_FROM_ALPHA);
    m_Background.DrawBitmap(fx, fy, frame, 255);

    m_Background.SetTextBackground(false);
    m_Background.SetTextColor(0, 0, 0);
    // Must come before DrawMessage, because WrapText measures the message in the font selected
    // here.
    m_Background.SelectFont(UI_FONT_BIG);
    m_Frame.SetTextBackground(false);
    m_Frame.SetTextColor(0, 0, 0);
    m_Frame.SelectFont(UI_FONT_BIG);
    TranslateText(text ? text : "", m_Message, MAX_MESSAGE + 1);
    DrawMessage(fx + 300, fy + 165, 430, 180);
    if (second) {
        wchar_t line[MAX_MESSAGE + 1] = {};
        TranslateText(second, line, MAX_MESSAGE + 1);
        m_Background.SelectFont(UI_FONT_MEDIUM);
        plat::Rect r{fx + 300, fy + 305, 425, 25};
        m_Background.DrawTextW(line, -1, r, plat::TEXT_RIGHT | plat::TEXT_VCENTER | plat::TEXT_SINGLELINE);
        m_Background.SelectFont(UI_FONT_BIG);
    }
    // The background has to be complete by now: it is copied to the frame first, and the buttons
    // are then drawn over it.
    RestoreFrame();

    RedrawWidgets();
    m_Ready = 1;
    Present();
}

// Button 0 is the rightmost and the others follow to its left. Five per row from nine on keeps ten
// buttons within two rows, the height reserved below the picture.
plat::Rect KXFmsgbox::ButtonRect(int i, int count) const {
    const int perRow = count > 8 ? 5 : 4;
    const int x0 = int(m_BoxW - m_CellW * 2.25) + m_BoxX;
    const int y0 = m_BoxH + m_BoxY - 2 * m_CellH;
    int step = int(m_CellW * 1.75), w = int(m_CellW * 1.5);
    if (perRow == 5) {
        // Five to a row: closer together and a little narrower, the leftmost still on the box.
        step = std::min(step, (x0 - m_BoxX - 4) / 4);
        // Leaves a gap of at least 5 px. In an 800 px box with 100 px cells x0 is 575, step drops
        // from 175 to 142 and w from 150 to 137, and the leftmost button starts at 7.
        w = std::min(w, step - 5);
    }
    const int row = i / perRow, col = i % perRow;
    return {x0 - col * step, y0 + row * m_CellH, w, m_CellH};
}

void KXFmsgbox::OnCommand(int id, intptr_t /*param*/, bool /*asynchronous*/) {
    if (id < ID_BUTTON || id >= ID_BUTTON + MAX_BUTTONS) return;
    EndDialogLoop(*this, id - ID_BUTTON, true);
}

// Greedy wrap: the text since start is measured at each space, break or end. If "AB CD" fits but
// "AB CD EF" does not, the line ends at the second space and "EF" starts the next. An empty
// message gives one empty line, and two breaks in a row give an empty line between them.
void KXFmsgbox::WrapText(int width) {
    m_LineCount = 0;
    const int length = int(std::wcslen(m_Message));
    int start = 0, lastSpace = -1;
    auto emit = [&](int from, int to) {
        if (m_LineCount >= MAX_LINES) return;
        m_LineStart[m_LineCount] = int16_t(from);
        m_LineLength[m_LineCount] = int16_t(to - from);
        ++m_LineCount;
    };
    for (int i = start; i <= length && m_LineCount < MAX_LINES;) {
        const wchar_t c = i < length ? m_Message[i] : 0;
        if (c == L' ' || c == 0 || IsBreak(c)) {
            const int w = m_Background.GetTextExtentW(m_Message + start, i - start).w;
            if (w > width && lastSpace >= start) {
                // The earlier space becomes the break; the scan goes on from there.
                emit(start, lastSpace);
                // The space itself is dropped. Each pass through here moves start forward, so the
                // rescan cannot loop for ever.
                start = i = lastSpace + 1;
                lastSpace = -1;
                continue;
            }
            if (c == 0) {
                emit(start, i);
                break;
            }
            if (c == L' ') lastSpace = i;
            else {
                emit(start, i);
                start = i + 1;
                lastSpace = -1;
            }
        }
        ++i;
    }
    // An ending entry of zeros; the arrays have MAX_LINES + 1 places so that it fits after five
    // lines.
    m_LineStart[m_LineCount] = 0;
    m_LineLength[m_LineCount] = 0;
}

void KXFmsgbox::DrawMessage(int x, int y, int w, int h) {
    WrapText(w);
    if (m_LineCount == 1) {
        plat::Rect r{x, y - 10, w, h};
        m_Background.DrawTextW(m_Message + m_LineStart[0], m_LineLength[0], r,
                               plat::TEXT_CENTER | plat::TEXT_VCENTER | plat::TEXT_SINGLELINE);
        return;
    }
    for (int k = 0; k < m_LineCount; ++k) {
        // With h 180 each line gets 36 px, filled from the top, so five lines use the whole
        // height.
        plat::Rect r{x, y + k * (h / 5), w, h / 5};
        m_Background.DrawTextW(m_Message + m_LineStart[k], m_LineLength[k], r,
                               plat::TEXT_LEFT | plat::TEXT_VCENTER | plat::TEXT_SINGLELINE);
    }
}

int KXFmsgbox::Run(KXFwnd& owner, int type, const char* text, const char* const* buttons, const char* const* icons) {
    if (!plat::TheWindowTree() || !owner.Exists()) return -1;
    auto box = std::make_unique<KXFmsgbox>(owner, type, text, nullptr, buttons, icons);
    const int result = RunDialogLoop(*box);
    box.reset();
    return result;
}

int KXFmsgbox::RunFault(KXFwnd& owner, const ErrorRecord& record) {
    FaultButton list[16];
    int n = FaultButtons(record.head.flags, list);
    // Flags that name no button would leave the operator no way out.
    if (n == 0) list[n++] = FAULT_DEFAULT_BUTTON;
    if (!plat::TheWindowTree() || !owner.Exists()) return 0;
    // One place more than the list can fill, so the captions always end with the null that the
    // constructor counts up to.
    const char* captions[17] = {};
    for (int i = 0; i < n; ++i) captions[i] = list[i].caption;
    auto box = std::make_unique<KXFmsgbox>(owner, TYPE_ERROR, record.message, record.idText, captions, nullptr);
    const int result = RunDialogLoop(*box);
    box.reset();
    // The range check also catches the -1 of a quit, which must not index the list.
    return result >= 0 && result < n ? list[result].bit : 0;
}
