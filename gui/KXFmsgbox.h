#pragma once
// KXFmsgbox: the panel's message box (information and confirmation, up to ten buttons) and,
// built from the same window, the fault box that shows an ErrorRecord with the recovery buttons
// its flags name. A dialog window over the panel (gui/KXFdialog.h): the screen blurred under the
// type's ground picture, the type's frame picture with its shadow, the message wrapped into up to
// five lines, an optional second line, and the buttons 10000 + i as heap widgets. The modal loop
// ends with the index of the pressed button; a box is left only through its buttons.
// UI thread only.
#include <cstdint>

#include "gui/KXFwnd.h"

struct ErrorRecord;

// One fault-box button: its caption (a text key) and the flag bit it answers.
struct FaultButton {
    const char* caption;
    int32_t bit;
};
// The buttons of a record's flags: the low 16 bits in ascending order, only the bits that name
// a button; never more than 16. Returns the count. The two restart bits differ in their texts:
// 2 "<Restart>" (back to the start page), 128 "<Restart program>".
int FaultButtons(int32_t flags, FaultButton out[16]);
// The way out of a fault box whose flags name no button: "Ok", answering no bit (0).
inline constexpr FaultButton FAULT_DEFAULT_BUTTON{"Ok", 0};

class KXFmsgbox : public KXFwnd {
public:
    enum : int { TYPE_CONFIRM = 0, TYPE_ERROR = 1, TYPE_INFO = 2 };
    static constexpr int ID_BUTTON = 10000;   // + the button's index
    static constexpr int MAX_BUTTONS = 10;    // the ids 10000 to 10009; further texts are not shown
    static constexpr int MAX_MESSAGE = 255;   // characters of the translated message; the rest is cut
    static constexpr int MAX_LINES = 5;       // wrapped lines shown; further lines are not drawn

    // Builds and shows the box over `parent`: the message from a text key, the second text (or
    // none), button texts ended by null, icon specs ended by null (or none: no icons).
    KXFmsgbox(KXFwnd& parent, int type, const char* text, const char* second, const char* const* buttons,
              const char* const* icons);

    // Creates the box over `owner`, runs its modal loop and deletes it: the index of the pressed
    // button (-1 when the program quit meanwhile). The caller redraws its window (KXFpanel::InfoBox,
    // KXFpanel::ConfirmBox).
    static int Run(KXFwnd& owner, int type, const char* text, const char* const* buttons, const char* const* icons);
    // The fault box's run (KXFpanel::ShowFault parks the log viewer first and redraws after): the
    // record's message and id text, its buttons (the default one when its flags name none); the
    // bit of the pressed button (0 for the default button or a quit).
    static int RunFault(KXFwnd& owner, const ErrorRecord& record);

    void OnCommand(int id, intptr_t param, bool asynchronous) override;
    // The message cut into lines at '|', new lines and, where a line grows wider than `width`
    // in the background's font, its last space; a single word wider than that stays whole.
    void WrapText(int width);
    // The message wrapped to w: one line centred, several left-aligned in fifths of h.
    void DrawMessage(int x, int y, int w, int h);
    // The pixel rectangle of button i of `count` (rows of four below the frame, five from nine on).
    plat::Rect ButtonRect(int i, int count) const;

    // ---- fields ------------------------------------------------------------------------
    int32_t m_Type = TYPE_INFO;
    wchar_t m_Message[MAX_MESSAGE + 1] = {};
    int16_t m_LineStart[MAX_LINES + 1] = {};    // line starts into m_Message; m_LineCount of them
    int16_t m_LineLength[MAX_LINES + 1] = {};
    int32_t m_LineCount = 0;
    int32_t m_ButtonCount = 0;
    int16_t m_BoxX = 0, m_BoxY = 0, m_BoxW = 0, m_BoxH = 0;   // px
    int16_t m_CellW = 0, m_CellH = 0, m_Rows = 0;
    plat::Rect m_FrameRect;                     // where the frame picture lies
};
