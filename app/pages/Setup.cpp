// "Setup": the lines by option set, the refresh that enables the exit and cycle fields, and the
// speed fields that write the drives' jog speeds.
#include "app/pages/Setup.h"

#include "app/Ids.h"
#include "app/pages/PageContext.h"
#include "app/pages/PageRows.h"
#include "automation/KXFdrv.h"
#include "gui/KXFwidget.h"
#include "platform/InitOrder.h"

namespace {

constexpr uint32_t LABEL = UI_RIGHT | UI_FONT_MEDIUM;               // 0x158
constexpr uint32_t VALUE = UI_KIND_VALUE | UI_CENTER | UI_FONT_NONE; // 0x938
constexpr uint32_t UNIT = UI_LEFT | UI_FONT_MEDIUM;                 // 0xD8
// Height of label, field and unit alike; the distance from line to line is LINE_STEP.
constexpr double ROW_H = 0.55;

enum Condition { ALWAYS, NOT_PAPER_ONLY, RELEASE2, RELEASE2_TWO_FIELDS };

// One line: its label, value field and unit (id 0: none), declared when the condition holds.
struct SetupLine {
    // A line whose condition fails takes no space, so the lines below it move up.
    Condition when;
    int32_t labelId;
    const char* labelName;
    int32_t valueId;
    const char* valueName;
    // A width of 0.75 ends at 6, where the unit starts. The two fields of 1.5 reach 6.75 and would
    // cover it, which is why their lines have no unit.
    double valueW;
    const char* text;   // the label's and the value field's text key
    int32_t unitId;
    const char* unitName;
    const char* unit;
};

// Top to bottom as shown. A paper-only machine without release 2 keeps just fans, exhauster and
// buzzer, at one, two and three times LINE_STEP.
const SetupLine kSetupLines[] = {
    {NOT_PAPER_ONLY, ID_TEXT4, "ID_TEXT4", ID_TIPO_USCITA, "ID_TIPO_USCITA", 1.5, "<Exit type>", 0, nullptr, nullptr},
    {NOT_PAPER_ONLY, ID_TEXT1, "ID_TEXT1", ID_CICLO_ASCIUGATURA, "ID_CICLO_ASCIUGATURA", 1.5, "<Drying cycle>", 0,
     nullptr, nullptr},
    {ALWAYS, ID_TEXT7, "ID_TEXT7", ID_VEL_VENTOLE, "ID_VEL_VENTOLE", 0.75, "<Fans speed>", ID_TEXT13, "ID_TEXT13",
     "%"},
    {ALWAYS, ID_TEXT8, "ID_TEXT8", ID_VEL_ESAUSTORI, "ID_VEL_ESAUSTORI", 0.75, "<Exhauster speed>", ID_TEXT14,
     "ID_TEXT14", "%"},
    {NOT_PAPER_ONLY, ID_TEXT10, "ID_TEXT10", ID_K_MOT_TERZO_PASSAGGIO, "ID_K_MOT_TERZO_PASSAGGIO", 0.75,
     "<K. Third pass>", 0, nullptr, nullptr},
    {ALWAYS, ID_TEXT9, "ID_TEXT9", ID_BUZZER_ENABLED, "ID_BUZZER_ENABLED", 0.75, "<Buzzer ON>", 0, nullptr, nullptr},
    {RELEASE2, ID_TEXT11, "ID_TEXT11", ID_TEMPERATURA_1, "ID_TEMPERATURA_1", 0.75, "<Chamber Temperature>", ID_TEXT15,
     "ID_TEXT15", "°C"},
    {RELEASE2_TWO_FIELDS, ID_TEXT12, "ID_TEXT12", ID_TEMPERATURA_2, "ID_TEMPERATURA_2", 0.75,
     "<Chamber Temperature>", ID_TEXT16, "ID_TEXT16", "°C"},
    {RELEASE2, ID_TEXT_FOLD_DIMENSION, "ID_TEXT_FOLD_DIMENSION", ID_FOLD_DIMENSION, "ID_FOLD_DIMENSION", 0.75,
     "<Fold dimension>", ID_TEXT17, "ID_TEXT17", "mm"},
};

// The second temperature needs both release 2 and m_DueCampi; the first needs release 2 alone. An
// unknown value hides the line.
bool Holds(Condition c, const MACHINE& m) {
    switch (c) {
    case ALWAYS: return true;
    case NOT_PAPER_ONLY: return !m.m_PaperOnly.load();
    case RELEASE2: return m.m_Release2.load() != 0;
    case RELEASE2_TWO_FIELDS: return m.m_Release2.load() && m.m_DueCampi;
    }
    return false;
}

} // namespace

UI_PAGE_Setup theSetupPage DRYER_INIT(INIT_PAGE_SETUP);

UI_PAGE_Setup::UI_PAGE_Setup() { Register(this, "Setup"); }

void UI_PAGE_Setup::Build(KXFpage* target) {
    ClearDescriptors();
    IncludePage("MenuSettings", ID_SETUP);
    const MACHINE& m = PageMachine();
    double y = LINE_STEP;
    for (const SetupLine& l : kSetupLines) {
        if (!Holds(l.when, m)) continue;
        AddRow(target, {l.labelId, l.labelName, nullptr, LABEL, 1.25, y, 3.95, ROW_H, l.text});
        AddRow(target, {l.valueId, l.valueName, nullptr, VALUE, 5.25, y, l.valueW, ROW_H, l.text});
        if (l.unitId) AddRow(target, {l.unitId, l.unitName, nullptr, UNIT, 6, y, 1, ROW_H, l.unit});
        // Reached only for a declared line, so y counts the lines shown and not the entries of the
        // table.
        y += LINE_STEP;
    }
}

// Maintenance opens both fields even when the drive they depend on is absent. The exit type has
// two further locks, automatic state and simulation, and simulation holds in maintenance too.
void UI_PAGE_Setup::Update(uint8_t) {
    KXFpanel* panel = PagePanel();
    if (!panel) return;
    const MACHINE& m = PageMachine();
    const int32_t state = m.m_State.load();
    const bool maintenance = state == MS_MAINTENANCE;
    // The running set-up decides, not the presence settings: a presence changed on the
    // parameters page takes effect at the next start, when the drives are made for it.
    const bool plaiter = m.m_pPlaiterPull != nullptr;
    const bool thirdPass = m.m_pThirdPass != nullptr;
    (*panel)[ID_TIPO_USCITA].Enable(state != MS_AUTOMATIC && !m.m_Simulate.load() && (plaiter || maintenance));
    (*panel)[ID_CICLO_ASCIUGATURA].Enable(thirdPass || maintenance);
}

// Scales 100 percent to 1500 and cuts the fraction: 50 gives 750 and 33.3 gives 499, from 499.5.
// The range is not limited here, so 120 would give 1800.
int32_t UI_PAGE_Setup::DriveSpeed(double percent) { return int32_t(percent * 1500.0 / 100.0); }

// Also called by the parameters page, hence static with the machine passed in. During a purge the
// running speeds are left alone, and the new percentage stays in m_VelVentole.
void UI_PAGE_Setup::WriteFanSpeeds(MACHINE& m) {
    if (m.m_PurgeRunning.load()) return;
    // Either fan may be absent; the one that exists still gets its speed.
    for (KXFdrv* fan : {m.m_pFan1, m.m_pFan2})
        if (fan) fan->m_Axis[0].JogSpeed = DriveSpeed(m.m_VelVentole);
}

// Same rule as for the fans, with a single drive that may be missing.
void UI_PAGE_Setup::WriteExhausterSpeed(MACHINE& m) {
    if (m.m_PurgeRunning.load() || !m.m_pExauster) return;
    m.m_pExauster->m_Axis[0].JogSpeed = DriveSpeed(m.m_VelEsaustori);
}

// The speed fields act at once through the writers; commands of the other fields go to
// DefaultCommand.
bool UI_PAGE_Setup::OnCommand(int id, bool asynchronous) {
    if (id == ID_VEL_VENTOLE) {
        WriteFanSpeeds(PageMachine());
        return true;
    }
    if (id == ID_VEL_ESAUSTORI) {
        WriteExhausterSpeed(PageMachine());
        return true;
    }
    return DefaultCommand(id, asynchronous);
}
