// KXFkeyboard: the keypad and the full keyboard with their layers, the keys and typed characters,
// the value field, and the run of the keyboard as a modal dialog.
#include "gui/KXFkeyboard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "framework/Log.h"
#include "framework/Parm.h"
#include "gui/KXFdialog.h"
#include "gui/KXFwidget.h"
#include "gui/SkinImages.h"
#include "platform/Utf8.h"
#include "platform/ui/WindowTree.h"

namespace {

constexpr uint32_t KEY_STYLE = UI_KIND_BUTTON | UI_CENTER | UI_FONT_BIG;          // 0x520
constexpr uint32_t CAPS_STYLE = UI_KIND_BUTTON | UI_FONT_SMALL | 1;               // 0x411
constexpr uint32_t SHIFT_STYLE = UI_KIND_BUTTON | UI_FONT_SMALL;                  // 0x410
constexpr uint32_t TITLE_STYLE = UI_CENTER | UI_FONT_HUGE | UI_SHADOW;

// The layer switch pairs these by position; '<' and '>' stand where the apostrophe is, which
// is the same on both layers and has no key of that character.
constexpr const char* kLowerSet = "()qwertyuiop+*!asdfghjkl#<zxcvbnm.-";
constexpr const char* kUpperSet = "[]QWERTYUIOP=%?ASDFGHJKL@>ZXCVBNM:_";
// Every character whose key is disabled when the parameter refuses it.
constexpr const char* kRefusedCheckSet =
    "+-.()*!#<[]=%?@>:_\\/abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

constexpr wchar_t BULLET = L'\u2022';   // the password field's bullet

// A key of the keypad: its entry (a caption, or a picture spec after '/'), its id (0: the id of
// its character) and its size in keys.
struct PadKey {
    const char* entry;
    int id;
    int w, h;
};
const PadKey kPadRows[5][4] = {
    {{"Esc", KXFkeyboard::ID_ESC, 1, 1}, {"Def", KXFkeyboard::ID_DEF, 1, 1}, {"AC", KXFkeyboard::ID_AC, 1, 1},
     {"/KXF/Keyboard_bks", KXFkeyboard::ID_BACKSPACE, 1, 1}},
    {{"1", 0, 1, 1}, {"2", 0, 1, 1}, {"3", 0, 1, 1}, {"-", 0, 1, 1}},
    {{"4", 0, 1, 1}, {"5", 0, 1, 1}, {"6", 0, 1, 1}, {"+", 0, 1, 1}},
    {{"7", 0, 1, 1}, {"8", 0, 1, 1}, {"9", 0, 1, 1}, {"/KXF/Keyboard_enter", KXFkeyboard::ID_ENTER, 1, 2}},
    {{"0", 0, 2, 1}, {".", 0, 1, 1}, {nullptr, 0, 0, 0}, {nullptr, 0, 0, 0}},
};

int CharId(char c) { return KXFkeyboard::ID_CHAR + int(static_cast<unsigned char>(c)); }

// A font code's slot holds a font.
bool HasFont(int code) { return theFonts[(code >> 3) & 7].Valid(); }

} // namespace

KXFkeyboard::KXFkeyboard(KXFwnd& parent, const char* title, Parm* parm, bool password)
    : m_Parm(parm ? parm : &theNullParm), m_Title(title ? title : ""), m_Password(password ? 1 : 0) {
    const bool named = m_Parm->IsNamed();
    if (named) {
        // Bounded by the buffer; a password's text is never written out.
        const std::string prefix = std::string(m_Parm->m_Name) + " changed from " +
                                   (m_Password ? "***" : m_Parm->GetText(true)) + " to";
        const size_t n = plat::Utf8CompleteLength(prefix.c_str(), std::min(prefix.size(), size_t(MAX_PREFIX)));
        std::memcpy(m_LogPrefix, prefix.data(), n);
        m_LogPrefix[n] = 0;
    }

    // The box: the whole panel on its grid.
    const KXFpanelLink& panel = ThePanelLink();
    m_BoxX = 0;
    m_BoxY = 0;
    m_BoxW = int16_t(panel.m_PanelWidth);
    m_BoxH = int16_t(panel.m_PanelHeight);
    m_OriginX = int16_t(panel.m_GridOriginX);
    m_OriginY = int16_t(panel.m_GridOriginY);
    m_KeyW = int16_t(panel.m_GridUnitX);
    m_KeyH = int16_t(panel.m_GridUnitY);
    m_Columns = int16_t(GridCells(panel.m_PanelWidth, panel.m_GridOriginX, panel.m_GridUnitX));
    m_Rows = int16_t(GridCells(panel.m_PanelHeight, panel.m_GridOriginY, panel.m_GridUnitY));

    OpenDialogWindow(*this, parent, 0);
    m_Ready = 0;

    // The screen as it was, unblurred, under the keyboard's ground.
    CreateBackgroundFromDisplay(nullptr, 0);
    m_Background.StretchBitmap(m_BoxX, m_BoxY, m_BoxW, m_BoxH, theStockImages.Find("KXF/Keyboard_ground"), 255);
    RestoreFrame();

    AddWidget(4096 + m_BoxX, 4096 + m_BoxY, 4096 + m_BoxW, 4096 + m_KeyH, m_Title, nullptr, ID_TITLE, "", TITLE_STYLE,
              true);
    if (Keypad()) BuildKeypad();
    else BuildFullKeyboard();

    for (const char* c = kRefusedCheckSet; *c; ++c)
        if (m_Parm->IsRefused(*c)) GetWidget(CharId(*c)).Enable(false);

    const char* text = m_Parm->BeginEdit();
    std::snprintf(m_Text, sizeof m_Text, "%s", text ? text : "");
    m_Text[plat::Utf8CompleteLength(m_Text, std::strlen(m_Text))] = 0;
    m_Length = m_Cursor = uint8_t(std::strlen(m_Text));

    RedrawWidgets();
    DrawValue();
    m_Ready = 1;
    Present();
    if (plat::WindowTree* tree = plat::TheWindowTree(); tree && Exists()) tree->SetFocus(this);
}

KXFkeyboard::~KXFkeyboard() = default;

bool KXFkeyboard::Keypad() const { return m_Parm->m_Numeric; }

KXFwidget* KXFkeyboard::AddKey(const char* entry, int id, int x, int y, int w, int h, uint32_t style, bool visible) {
    // A picture key's entry is its spec after the '/'; the '/' key itself is a character.
    const bool picture = entry[0] == '/' && entry[1] != 0;
    if (id == 0) id = CharId(entry[0]);
    return AddWidget(x < 0 ? -1 : 4096 + x, 4096 + y, 4096 + w, 4096 + h, picture ? "" : entry,
                     picture ? entry : nullptr, id, "", style, visible);
}

void KXFkeyboard::BuildKeypad() {
    const int rowStart = m_BoxX + (m_BoxW - 4 * m_KeyW) / 2;
    for (int r = 0; r < 5; ++r) {
        m_NextX = rowStart;
        const int y = m_BoxY + (r + 3) * m_KeyH;
        for (const PadKey& k : kPadRows[r]) {
            if (!k.entry) break;
            AddKey(k.entry, k.id, -1, y, k.w * m_KeyW, k.h * m_KeyH, KEY_STYLE, true);
        }
    }
}

void KXFkeyboard::BuildFullKeyboard() {
    const int a = m_BoxW / 14;
    const int wide = a * 3 / 2;   // 1.5 keys, truncated
    const int rowStart = m_BoxX + (m_BoxW - 14 * a) / 2;
    auto y = [&](int row) { return m_BoxY + row * m_KeyH; };
    auto chars = [&](const char* keys, int row, bool visible) {
        for (const char* c = keys; *c; ++c) {
            const char entry[2] = {*c, 0};
            AddKey(entry, 0, -1, y(row), a, m_KeyH, KEY_STYLE, visible);
        }
    };

    m_NextX = rowStart;
    AddKey("Esc", ID_ESC, -1, y(3), wide, m_KeyH, KEY_STYLE, true);
    chars("1234567890/", 3, true);
    AddKey("/KXF/Keyboard_bks", ID_BACKSPACE, -1, y(3), wide, m_KeyH, KEY_STYLE, true);

    m_NextX = rowStart;
    chars("()qwertyuiop+*", 4, true);
    m_NextX = rowStart;
    chars("[]QWERTYUIOP=%", 4, false);

    m_NextX = rowStart;
    AddKey("Caps lock", ID_CAPS_LOCK, -1, y(5), wide, m_KeyH, CAPS_STYLE, true);
    int layerStart = m_NextX;
    chars("!asdfghjkl#", 5, true);
    AddKey("/KXF/Keyboard_enter", ID_ENTER, -1, y(5), wide, m_KeyH, KEY_STYLE, true);
    m_NextX = layerStart;
    chars("?ASDFGHJKL@", 5, false);

    m_NextX = rowStart;
    AddKey("Shift", ID_SHIFT_LEFT, -1, y(6), 2 * a, m_KeyH, SHIFT_STYLE, true);
    layerStart = m_NextX;
    chars("'zxcvbnm.-", 6, true);
    AddKey("Shift", ID_SHIFT_RIGHT, -1, y(6), 2 * a, m_KeyH, SHIFT_STYLE, true);
    m_NextX = layerStart;
    chars("'ZXCVBNM:_", 6, false);

    AddKey(" ", 0, int(rowStart + 3.5 * a), y(7), 7 * a, m_KeyH, SHIFT_STYLE, true);
}

int KXFkeyboard::Run(KXFwnd& owner, const char* title, Parm* parm, bool password) {
    if (!parm || !plat::TheWindowTree() || !owner.Exists()) return 0;
    auto keyboard = std::make_unique<KXFkeyboard>(owner, title, parm, password);
    int result = RunDialogLoop(*keyboard);
    // A loop ended by the program's quit leaves no half-done edit behind.
    if (result != 0 && result != 1) {
        if (parm->m_Editing) parm->CancelEdit();
        result = 0;
    }
    keyboard.reset();
    return result;
}

int KXFpanelLink::RunKeyboard(KXFwnd& owner, const char* title, Parm* parm) {
    return KXFkeyboard::Run(owner, title, parm, false);
}

void KXFkeyboard::OnMessage(const plat::Message& m) {
    switch (m.type) {
    case plat::MSG_PAINT:
        // A physical keyboard types here while the keyboard is shown.
        if (plat::WindowTree* tree = plat::TheWindowTree()) tree->SetFocus(this);
        Present();
        return;
    case plat::MSG_CHAR: OnChar(uint32_t(m.wparam)); return;
    case plat::MSG_TIMER: return;   // only a hosted edit page would use a timer
    default: KXFwnd::OnMessage(m); return;
    }
}

void KXFkeyboard::OnCommand(int id, intptr_t /*param*/, bool /*asynchronous*/) {
    switch (id) {
    case ID_ENTER:
        if (m_Valid == 0) return;
        m_Parm->Commit();
        if (m_Parm->IsNamed()) {
            Parms* registry = m_Parm->Registry() ? m_Parm->Registry() : &theParms;
            theLog.Printf(registry->LogChannel(), "%s %s", m_LogPrefix, m_Password ? "***" : m_Parm->GetText(true));
        }
        EndDialogLoop(*this, 1, true);
        return;
    case ID_ESC:
        m_Parm->CancelEdit();
        EndDialogLoop(*this, 0, false);
        return;
    case ID_DEF:
        m_Valid = 1;
        m_Parm->RestoreDefault();   // while editing: the value only, the variable waits for Enter
        DrawValue();
        return;
    case ID_BACKSPACE: Backspace(); return;
    case ID_AC:
        m_Text[0] = 0;
        m_Length = m_Cursor = 0;
        Changed();
        return;
    case ID_CAPS_LOCK:
        m_CapsLock = !m_CapsLock;
        UpdateShift();
        return;
    case ID_SHIFT_LEFT:
    case ID_SHIFT_RIGHT:
        m_Shift = !m_Shift;
        UpdateShift();
        return;
    default: break;
    }
    if (id >= ID_CHAR && id < ID_CHAR + 128) {
        OnChar(uint32_t(id - ID_CHAR));
        if (m_Shift) m_ShiftOnce = 1;
    }
}

int KXFkeyboard::TextLimit() const { return std::clamp(int(m_Parm->m_MaxLength), 0, MAX_TEXT); }

void KXFkeyboard::OnChar(uint32_t ch) {
    if (ch == 8) return Backspace();
    if (ch == 13) return OnCommand(ID_ENTER, 0, false);
    if (ch == 27) return OnCommand(ID_ESC, 0, false);
    // Control characters (tab, line feed, delete) would split a parameter file's line; the keys
    // are plain ASCII, and so is what a physical keyboard may type here.
    if (ch < 32 || ch > 126) return;
    TypeCharacter(char(ch));
}

void KXFkeyboard::TypeCharacter(char c) {
    if (m_Parm->IsRefused(c)) return;
    // A sign only as the first character of a number.
    if ((c == '+' || c == '-') && m_Parm->m_Numeric && m_Length > 0) return;
    // Every character, signs included, within the parameter's length and the buffer.
    if (m_Length >= TextLimit()) return;
    m_Text[m_Length++] = c;
    m_Text[m_Length] = 0;
    m_Cursor = m_Length;
    Changed();
}

void KXFkeyboard::Backspace() {
    if (m_Length == 0) return;
    // A whole character goes, never a part of one.
    size_t n = m_Length - 1;
    while (n > 0 && (static_cast<unsigned char>(m_Text[n]) & 0xC0) == 0x80) --n;
    m_Text[n] = 0;
    m_Length = m_Cursor = uint8_t(n);
    Changed();
}

void KXFkeyboard::Changed() {
    m_Valid = m_Parm->SetFromText(m_Text, false) ? 1 : 0;
    DrawValue();
}

void KXFkeyboard::OnRelease(bool /*noWidget*/, int /*x*/, int /*y*/) {
    if (!m_ShiftOnce) return;
    m_ShiftOnce = 0;
    m_Shift = 0;
    UpdateShift();
}

void KXFkeyboard::UpdateShift() {
    const bool upper = m_Shift != m_CapsLock;
    m_Ready = 0;
    // The layer going away first: hiding erases, and the other layer lies on the same places.
    for (size_t i = 0; kLowerSet[i]; ++i) GetWidget(CharId(upper ? kLowerSet[i] : kUpperSet[i])).Show(false);
    for (size_t i = 0; kLowerSet[i]; ++i) GetWidget(CharId(upper ? kUpperSet[i] : kLowerSet[i])).Show(true);
    GetWidget(ID_CAPS_LOCK).SetState(m_CapsLock);
    GetWidget(ID_SHIFT_LEFT).SetState(m_Shift);
    GetWidget(ID_SHIFT_RIGHT).SetState(m_Shift);
    RedrawWidgets();
    DrawValue();
    m_Ready = 1;
    Present();
}

void KXFkeyboard::DrawValue() {
    const bool keypad = Keypad();
    const int a = keypad ? 4 * m_KeyW : (m_Columns - 2) * m_KeyW;
    const int x = m_BoxX + (m_BoxW - a) / 2;
    const int y = m_BoxY + m_OriginY + m_KeyH;
    const int h = m_KeyH;

    RestoreFrame(x - 10, y - 10, a + 20, h + 20);
    m_Frame.DrawBevel(x, y, a, h, 0, true);

    std::wstring text = plat::DecodeUtf8(m_Parm->GetText(true));
    if (m_Password) text.assign(text.size(), BULLET);

    static const int kFonts[4] = {UI_FONT_HUGE, UI_FONT_BIG, UI_FONT_MEDIUM, UI_FONT_SMALL};
    int font = UI_FONT_TINY;
    for (int code : kFonts) {
        if (!HasFont(code)) continue;
        if (plat::MeasureLine(theFonts[code >> 3], text).w <= a) {
            font = code;
            break;
        }
    }
    m_ValueFont = font;
    m_Frame.SelectFont(font);
    m_Frame.SetTextBackground(false);
    m_Frame.SetTextColor(0, 0, 0);
    plat::Rect field{x + 10, y + 3, a - 30, h - 9};
    m_Frame.DrawTextW(text, field,
                      plat::TEXT_SINGLELINE | plat::TEXT_VCENTER | (keypad ? plat::TEXT_RIGHT : plat::TEXT_LEFT));

    if (keypad && m_Parm->m_Min != m_Parm->m_Max) {
        m_Frame.SelectFont(UI_FONT_SMALL);
        const auto limit = [&](const char* label, double v, int top, int bottom) {
            char number[Parm::TEXT_SIZE] = {};
            if (m_Parm->m_Format && m_Parm->m_Format[0])
                std::snprintf(number, sizeof number, m_Parm->m_Format, v + m_Parm->m_Offset);
            std::wstring line = plat::DecodeUtf8(std::string(label) + number);
            plat::Rect r{x + 10, top, 90, bottom - top};
            m_Frame.DrawTextW(line, r, plat::TEXT_SINGLELINE | plat::TEXT_LEFT);
        };
        limit("Max: ", m_Parm->m_Max, y + 3, y + 21);
        limit("Min: ", m_Parm->m_Min, y + h - 23, y + h - 3);
    }

    Present();
    GetWidget(ID_ENTER).Enable(m_Valid != 0);
}
