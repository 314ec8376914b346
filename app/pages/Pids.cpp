// The PID page: the two columns of rows, the live values, the integral resets and the encoders.
#include "app/pages/Pids.h"

#include "app/Ids.h"
#include "app/pages/PageAccess.h"
#include "app/pages/PageRows.h"
#include "platform/InitOrder.h"
#include "platform/Process.h"

namespace {

constexpr uint32_t FRAME = 0x1400;        // UI_KIND_FRAME
constexpr uint32_t LABEL = 0;
// The bit 0x400000 that sets this apart from SHOWN is the access level, and RESET carries the same
// one.
constexpr uint32_t PARM = 0x402978;       // UI_KIND_VALUE | UI_SMALL | UI_RIGHT | UI_FONT_NONE, level 2
constexpr uint32_t SHOWN = 0x2978;        // the same without an access level
constexpr uint32_t DISPLAY = 0x140;       // UI_RIGHT
constexpr uint32_t ENABLE = 0x481;        // UI_KIND_BUTTON | UI_BOTTOMRIGHT, state image 1
constexpr uint32_t RESET = 0x400408;      // UI_KIND_BUTTON | UI_FONT_TINY, level 2

// One line of a column: label, field and an optional third widget (id 0: none).
struct PidLine {
    // The row tables fill these members by position, so their order must not change without the
    // tables.
    const char* label;
    int32_t field;
    const char* fieldName;
    uint32_t fieldStyle;
    const char* fieldText;
    // The defaults let a line without a third widget end after fieldText; the zero id is what
    // AddColumn tests.
    int32_t third = 0;
    const char* thirdName = nullptr;
    uint32_t thirdStyle = 0;
    // Given per line because the third widget varies: the PID button is 0.5 by 0.75, the reset
    // button 0.8 by 0.5 and the upper integral limit 0.9 by 0.4.
    double thirdW = 0, thirdH = 0;
    const char* thirdText = nullptr;
};

// Twelve lines here and ten in the other table, plus one encoder label per column, use exactly the
// 24 entries of kLabelNames. A further line in either table needs a further name there.
const PidLine kSplitLines[] = {
    {"Setpoint", ID_SETPOINT_STACCO, "ID_SETPOINT_STACCO", PARM, "Setpoint", ID_ENABLE_PID_STACCO,
     "ID_ENABLE_PID_STACCO", ENABLE, 0.5, 0.75, "PID"},
    {"Setpoint %", ID_DEBUG_PID_STACCO_SET, "ID_DEBUG_PID_STACCO_SET", SHOWN, "Setpoint %"},
    {"Input %", ID_DEBUG_PID_STACCO_IN, "ID_DEBUG_PID_STACCO_IN", DISPLAY, ""},
    {"Error %", ID_DEBUG_PID_STACCO_ERR, "ID_DEBUG_PID_STACCO_ERR", DISPLAY, ""},
    {"Output %", ID_DEBUG_PID_STACCO_OUT, "ID_DEBUG_PID_STACCO_OUT", DISPLAY, ""},
    {"Prop. %", ID_DEBUG_PID_STACCO_PROP, "ID_DEBUG_PID_STACCO_PROP", DISPLAY, ""},
    {"Kp", ID_KP_STACCO, "ID_KP_STACCO", PARM, "Kp"},
    {"Int. %", ID_DEBUG_PID_STACCO_INT, "ID_DEBUG_PID_STACCO_INT", DISPLAY, "", ID_R_INTEGRATIVA_STACCO,
     "ID_R_INTEGRATIVA_STACCO", RESET, 0.8, 0.5, "Reset Integ.%"},
    {"Ki", ID_KI_STACCO, "ID_KI_STACCO", PARM, "Ki"},
    {"ff. %", ID_DEBUG_PID_STACCO_FF, "ID_DEBUG_PID_STACCO_FF", DISPLAY, ""},
    {"Kff", ID_K_MOT_TAPPETO, "ID_K_MOT_TAPPETO", PARM, "Kff"},
    {"Int. Min/Max", ID_I_STACCO_MIN, "ID_I_STACCO_MIN", PARM, "<Min I PID Stacco>", ID_I_STACCO_MAX,
     "ID_I_STACCO_MAX", PARM, 0.9, 0.4, "<Max I PID Stacco>"},
};

// Two lines shorter than the split table, as it has no feed-forward value and no Kff. The encoder
// line still stands level with the other column's because its height is fixed.
const PidLine kCompensatorLines[] = {
    {"Setpoint", ID_SETPOINT_BALLERINO, "ID_SETPOINT_BALLERINO", PARM, "Setpoint mm", ID_ENABLE_PID_BALLERINO,
     "ID_ENABLE_PID_BALLERINO", ENABLE, 0.5, 0.75, "PID"},
    {"Setpoint %", ID_DEBUG_PID_BALLERINO_SET, "ID_DEBUG_PID_BALLERINO_SET", PARM, "Setpoint %"},
    {"Input %", ID_DEBUG_PID_BALLERINO_IN, "ID_DEBUG_PID_BALLERINO_IN", DISPLAY, ""},
    {"Error %", ID_DEBUG_PID_BALLERINO_ERR, "ID_DEBUG_PID_BALLERINO_ERR", DISPLAY, ""},
    {"Output %", ID_DEBUG_PID_BALLERINO_OUT, "ID_DEBUG_PID_BALLERINO_OUT", DISPLAY, ""},
    {"Prop. %", ID_DEBUG_PID_BALLERINO_PROP, "ID_DEBUG_PID_BALLERINO_PROP", DISPLAY, ""},
    {"Kp", ID_KP_BALLERINO, "ID_KP_BALLERINO", PARM, "Kp"},
    {"Int. %", ID_DEBUG_PID_BALLERINO_INT, "ID_DEBUG_PID_BALLERINO_INT", DISPLAY, "", ID_R_INTEGRATIVA_BALLERINO,
     "ID_R_INTEGRATIVA_BALLERINO", RESET, 0.8, 0.5, "Reset Integ.%"},
    {"Ki", ID_KI_BALLERINO, "ID_KI_BALLERINO", PARM, "Ki"},
    {"Int. Min/Max", ID_I_BALLERINO_MIN, "ID_I_BALLERINO_MIN", PARM, "<Min Int.>", ID_I_BALLERINO_MAX,
     "ID_I_BALLERINO_MAX", PARM, 0.9, 0.4, "<Max Int.>"},
};

// The label names are the literal texts "ID_LABEL1+0" .. "ID_LABEL1+23".
const char* const kLabelNames[] = {
    "ID_LABEL1+0",  "ID_LABEL1+1",  "ID_LABEL1+2",  "ID_LABEL1+3",  "ID_LABEL1+4",  "ID_LABEL1+5",
    "ID_LABEL1+6",  "ID_LABEL1+7",  "ID_LABEL1+8",  "ID_LABEL1+9",  "ID_LABEL1+10", "ID_LABEL1+11",
    "ID_LABEL1+12", "ID_LABEL1+13", "ID_LABEL1+14", "ID_LABEL1+15", "ID_LABEL1+16", "ID_LABEL1+17",
    "ID_LABEL1+18", "ID_LABEL1+19", "ID_LABEL1+20", "ID_LABEL1+21", "ID_LABEL1+22", "ID_LABEL1+23",
};

// Label is a reference, so the second column continues the ids where the first stopped: the split
// column takes 0 to 12 and the compensator 13 to 23.
template <size_t N>
void AddColumn(KXFpage* target, double x0, const char* title, const PidLine (&lines)[N], int& label,
               int32_t encoder, const char* encoderName) {
    // The frame is declared ahead of the widgets that lie inside it and carries the column title
    // as its text. It has id 0 because no code addresses it.
    AddRow(target, {0, "", nullptr, FRAME, x0, 0.5, 2.7, 5.35, title});
    // Lines are 0.4 apart from 0.6, so the twelfth starts at 5.0 and ends at 5.4, inside the frame
    // that ends at 5.85. A thirteenth would still fit, a fourteenth would not.
    double y = 0.6;
    for (const PidLine& l : lines) {
        AddRow(target, {ID_LABEL1 + label, kLabelNames[label], nullptr, LABEL, x0, y, 0.9, 0.4, l.label});
        ++label;
        // The whole style is compared, so only pure display fields are narrowed to 0.8; the fields
        // with a value style, SHOWN among them, keep 0.9.
        const double w = l.fieldStyle == DISPLAY ? 0.8 : 0.9;
        AddRow(target, {l.field, l.fieldName, nullptr, l.fieldStyle, x0 + 0.9, y, w, 0.4, l.fieldText});
        // The third widget starts at x0 + 1.8, where a 0.9 wide field ends, so the two touch
        // without overlapping.
        if (l.third)
            AddRow(target, {l.third, l.thirdName, nullptr, l.thirdStyle, x0 + 1.8, y, l.thirdW, l.thirdH, l.thirdText});
        y += 0.4;
    }
    // Placed at 5.9 whatever the number of lines, just under the lower edge of the frame.
    AddRow(target, {ID_LABEL1 + label, kLabelNames[label], nullptr, LABEL, x0, 5.9, 0.9, 0.4, "Pos Encoder :"});
    ++label;
    AddRow(target, {encoder, encoderName, nullptr, DISPLAY, x0 + 0.9, 5.9, 0.8, 0.4, ""});
}

// The live numbers of one controller; the analog input is its measure.
void ShowController(const Pid& pid, const AnalogInput& input, int32_t set, int32_t in, int32_t err, int32_t out,
                    int32_t prop, int32_t integral) {
    // Each value is loaded on its own while the loop thread keeps writing, so the numbers of one
    // refresh may belong to neighbouring controller cycles.
    PageWidget(set).Printf("%.2f", pid.setPoint.load());
    // Comes from the analog input passed in by the caller, not from the controller, so it must be
    // the channel that belongs to this pid.
    PageWidget(in).Printf("%.2f", input.Value());
    PageWidget(err).Printf("%.2f", pid.error.load());
    PageWidget(out).Printf("%.2f", pid.result.load());
    PageWidget(prop).Printf("%.2f", pid.pTerm.load());
    PageWidget(integral).Printf("%.2f", pid.integral.load());
}

// Without a drive the field is left untouched and keeps its last text; it is not set to zero.
void ShowPosition(int32_t id, KXFdrv* drive) {
    if (drive) PageWidget(id).Printf("%d", int(drive->m_Axis[0].ActualPosition.load()));
}

} // namespace

UI_PAGE_Pids thePidsPage DRYER_INIT(INIT_PAGE_PIDS);

UI_PAGE_Pids::UI_PAGE_Pids() { Register(this, "Pids"); }

void UI_PAGE_Pids::Build(KXFpage* target) {
    ClearDescriptors();
    IncludePage("MenuParms", ID_PIDS);
    // Starts at 0 in every build, so a label keeps the same id and name each time the page is
    // built.
    int label = 0;
    AddColumn(target, 1.5, "PID Split (out on belt speed)", kSplitLines, label, ID_DEBUG_ENCODER_STACCO,
              "ID_DEBUG_ENCODER_STACCO");
    AddColumn(target, 4.8, "PID Compensator (out on fold/win)", kCompensatorLines, label, ID_DEBUG_ENCODER_BALLERINO,
              "ID_DEBUG_ENCODER_BALLERINO");
}

// Refreshes only the display fields. The controller values come first because the encoder part can
// be skipped by the early return.
void UI_PAGE_Pids::Update(uint8_t /*periodic*/) {
    MACHINE& m = PageMachine();
    ShowController(m.m_PidStacco, m.m_Analog[2], ID_DEBUG_PID_STACCO_SET, ID_DEBUG_PID_STACCO_IN,
                   ID_DEBUG_PID_STACCO_ERR, ID_DEBUG_PID_STACCO_OUT, ID_DEBUG_PID_STACCO_PROP,
                   ID_DEBUG_PID_STACCO_INT);
    // Written here and not in ShowController because only the split column has a feed-forward
    // line.
    PageWidget(ID_DEBUG_PID_STACCO_FF).Printf("%.2f", m.m_PidStacco.ffTerm.load());
    ShowController(m.m_PidBallerino, m.m_Analog[4], ID_DEBUG_PID_BALLERINO_SET, ID_DEBUG_PID_BALLERINO_IN,
                   ID_DEBUG_PID_BALLERINO_ERR, ID_DEBUG_PID_BALLERINO_OUT, ID_DEBUG_PID_BALLERINO_PROP,
                   ID_DEBUG_PID_BALLERINO_INT);
    // With this option the controller values above still refresh, but both encoder fields stay as
    // they are.
    if (plat::HasOption("-no_auto")) return;
    ShowPosition(ID_DEBUG_ENCODER_STACCO, m.m_pBelt);
    // The exit type picks the drive whose position stands under the compensator: 0 the plaiter
    // pull, 1 the winder. Any other type leaves the field unchanged.
    if (m.m_TipoUscita == 0) ShowPosition(ID_DEBUG_ENCODER_BALLERINO, m.m_pPlaiterPull);
    else if (m.m_TipoUscita == 1) ShowPosition(ID_DEBUG_ENCODER_BALLERINO, m.m_pWinder);
}

bool UI_PAGE_Pids::OnCommand(int id, bool asynchronous) {
    MACHINE& m = PageMachine();
    switch (id) {
    case ID_BACK: PageShow("MainPage"); return true;
    // Clears only the accumulated integral; gains, limits and set point stay, and the controller
    // goes on integrating from zero.
    case ID_R_INTEGRATIVA_STACCO: m.m_PidStacco.integral.store(0); return true;
    case ID_R_INTEGRATIVA_BALLERINO: m.m_PidBallerino.integral.store(0); return true;
    default: return DefaultCommand(id, asynchronous);
    }
}
