#pragma once
// KXFkeyboard: the modal on-screen keyboard that edits one Parm. A numeric keypad for numeric
// parameters, a full keyboard with a lower and an upper layer otherwise; a physical keyboard
// types into it as well. It follows the parameter's edit protocol: BeginEdit when built,
// SetFromText after every key, then Commit (Enter, loop result 1) or CancelEdit (Esc, 0).
// A dialog window over the panel (gui/KXFdialog.h); its keys are heap widgets. UI thread only.
//
// Key ids: 10009 + the character's code for a character key (the space bar is 10041), the
// special keys 10000 to 10008 below, the title label 4999.
//
// Not built: the floating box of panels wider than 1024 px (the keyboard covers the whole
// panel on its grid there too) and the hosting of a parameter's edit page (Parm carries none).
#include <cstdint>

#include "gui/KXFwnd.h"

class Parm;

class KXFkeyboard : public KXFwnd {
public:
    enum : int {
        ID_ENTER = 10000,
        ID_ESC = 10001,
        ID_DEF = 10002,        // keypad only
        ID_BACKSPACE = 10003,
        ID_AC = 10005,         // keypad only
        ID_CAPS_LOCK = 10006,  // full keyboard
        ID_SHIFT_LEFT = 10007,
        ID_SHIFT_RIGHT = 10008,
        ID_CHAR = 10009,       // + the character's code
        ID_TITLE = 4999,
    };
    static constexpr int MAX_TEXT = 99;     // m_Text's room, besides the terminating zero
    static constexpr int MAX_PREFIX = 79;   // m_LogPrefix's room

    // Builds and shows the keyboard over `parent` and begins the edit. The parameter is not owned
    // and must outlive the keyboard.
    KXFkeyboard(KXFwnd& parent, const char* title, Parm* parm, bool password);
    ~KXFkeyboard() override;

    // Creates the keyboard over `owner`, runs its modal loop and deletes it: 1 when the value was
    // accepted, 0 when the edit was cancelled (also when the program quit meanwhile: the edit is
    // cancelled then). The caller redraws its window (KXFpanel::EditParm).
    static int Run(KXFwnd& owner, const char* title, Parm* parm, bool password);

    void OnCommand(int id, intptr_t param, bool asynchronous) override;
    // A typed character (the keys and a physical keyboard): 8 backspace, 13 Enter, 27 Esc.
    void OnChar(uint32_t ch);
    void OnRelease(bool noWidget, int x, int y) override;
    void OnMessage(const plat::Message& m) override;
    // The layer by shift and caps lock, the two keys' states, all redrawn and presented once.
    void UpdateShift();
    // The value field: the display text in the largest font that fits, Max and Min on the
    // keypad, Enter enabled exactly while the text is valid.
    void DrawValue();

    bool Keypad() const;

    // ---- fields ------------------------------------------------------------------------
    uint8_t m_Shift = 0, m_CapsLock = 0;
    uint8_t m_ShiftOnce = 0;            // the next release of the pointer clears shift
    Parm* m_Parm = nullptr;
    const char* m_Title = "";           // the title's text key (not copied)
    int32_t m_Password = 0;             // bullets in the field, no secret in the log
    char m_Text[MAX_TEXT + 1] = {};     // the edited text; the cursor is at its end
    char m_LogPrefix[MAX_PREFIX + 1] = {};   // "<name> changed from <text> to", named parameters only
    uint8_t m_Cursor = 0, m_Length = 0; // both the text's length in bytes
    uint8_t m_Valid = 2;                // the last SetFromText result; 2 at the start (valid)
    int16_t m_BoxX = 0, m_BoxY = 0, m_BoxW = 0, m_BoxH = 0;   // px
    int16_t m_OriginX = 0, m_OriginY = 0;                     // the grid's origin in the box, px
    int16_t m_KeyW = 0, m_KeyH = 0;                           // one key (grid cell), px
    int16_t m_Columns = 0, m_Rows = 0;                        // the box's grid
    int32_t m_ValueFont = 0;            // font code the value was drawn in last (UI_FONT_...)

private:
    void BuildKeypad();
    void BuildFullKeyboard();
    KXFwidget* AddKey(const char* entry, int id, int x, int y, int w, int h, uint32_t style, bool visible);
    void TypeCharacter(char c);
    void Backspace();
    void Changed();   // the text was changed: parsed and shown
    int TextLimit() const;
};
