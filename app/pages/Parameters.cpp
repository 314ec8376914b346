// "Parameters": the groups and rows of the tree, the presence column, "Reconnect" and the tree
// clicks that open and close the groups.
#include "app/pages/Parameters.h"

#include <cstdio>

#include "app/Ids.h"
#include "app/pages/PageContext.h"
#include "app/pages/PageRows.h"
#include "app/pages/Setup.h"
#include "framework/KXFapp.h"
#include "gui/KXFwidget.h"
#include "platform/InitOrder.h"
#include "platform/ui/WindowTree.h"

namespace {

// Build passes this for both style arguments of each row, so it carries only the access level;
// AddParmRow adds the common look with VALUE_STYLE.
constexpr uint32_t FIELD = UI_ACCESS(PARAMETER_ACCESS_LEVEL);
constexpr uint32_t VALUE_STYLE = UI_ALTERNATE_SKIN | UI_SMALL | UI_KIND_VALUE | UI_RIGHT | UI_FONT_NONE;
// Group n uses ID_TREE1 + n - 1, so the distance between the two bases is the limit: one group
// more would take ID_TITLE1 as its icon id.
constexpr int MAX_GROUPS = ID_TITLE1 - ID_TREE1;   // 33 ids each; the tree clicks take 32

// The row names "BASE", "BASE+1", ...: built once, constant afterwards (a row keeps a pointer).
struct RowNames {
    // Sixteen characters hold the longest name built here, "ID_TITLE1+32", which needs 13 with its
    // terminator. A longer base or index would be cut by snprintf, not overflow.
    char tree[MAX_GROUPS][16], title[MAX_GROUPS][16];
    char text[UI_PAGE_Parameters::MAX_ROWS][16], unit[UI_PAGE_Parameters::MAX_ROWS][16];
    RowNames() {
        for (int i = 0; i < MAX_GROUPS; ++i) {
            Name(tree[i], "ID_TREE1", i);
            Name(title[i], "ID_TITLE1", i);
        }
        for (int i = 0; i < UI_PAGE_Parameters::MAX_ROWS; ++i) {
            Name(text[i], "ID_TEXT1", i);
            Name(unit[i], "ID_UNIT1", i);
        }
    }
    // Index 0 gives the bare base and the others a suffix, so 0 becomes "ID_TREE1" and 3 becomes
    // "ID_TREE1+3".
    static void Name(char (&out)[16], const char* base, int i) {
        if (i == 0) std::snprintf(out, sizeof out, "%s", base);
        else std::snprintf(out, sizeof out, "%s+%d", base, i);
    }
};
// The table is built at the first call and lives until the program ends, so the pointers handed to
// the rows stay valid from one build to the next.
const RowNames& Names() {
    static const RowNames names;
    return names;
}

enum Condition { ALWAYS, NOT_PAPER_ONLY, RELEASE2, NOT_PAPER_ONLY_RELEASE2 };

// Both flags are loaded once, so one call judges a single pair of values. A value outside the enum
// falls through to false and its row is left out.
bool Holds(Condition c, const MACHINE& m) {
    const bool paper = m.m_PaperOnly.load() != 0, release2 = m.m_Release2.load() != 0;
    switch (c) {
    case ALWAYS: return true;
    case NOT_PAPER_ONLY: return !paper;
    case RELEASE2: return release2;
    case NOT_PAPER_ONLY_RELEASE2: return !paper && release2;
    }
    return false;
}

// One parameter row of a group: the label and one or two fields (id2 0: one).
struct ParmLine {
    // Tested in addition to the group's own condition: "<Machine>" is built on every machine, yet
    // three of its four lines drop out on a paper-only one.
    Condition when;
    const char* label;
    int id1;
    const char* name1;
    const char* text1;
    // With a second id the two fields share the row, each half as wide; with 0 the name and text
    // that follow are not used.
    int id2;
    const char* name2;
    const char* text2;
};

struct TreeGroup {
    Condition when;
    const char* title;
    const ParmLine* lines;
    // Length of the array behind lines, filled in by Group() from the array type, so adding a line
    // to a table needs no other change.
    int count;
};

const ParmLine kPidSplit[] = {
    {ALWAYS, "Kp/Ki:", 86, "ID_KP_STACCO", "Kp:", 87, "ID_KI_STACCO", "Ki:"},
    {ALWAYS, "<MAX Range Split sens. (mm):>", 109, "ID_MAX_RANGE_STACCO", "<MAX Range Split sens. (mm):>", 0, nullptr,
     nullptr},
};
const ParmLine kPidCompensator[] = {
    {ALWAYS, "Kp/Ki", 103, "ID_KP_BALLERINO", "Kp", 104, "ID_KI_BALLERINO", "Ki"},
    {ALWAYS, "<MAX Range compensator  sens.(mm):>", 110, "ID_MAX_RANGE_BALLERINO",
     "<MAX Range compensator  sens.(mm):>", 0, nullptr, nullptr},
};
const ParmLine kProportionals[] = {
    {ALWAYS, "<K. Main belt:>", 81, "ID_K_MOT_TAPPETO", "<K. Main belt:>", 0, nullptr, nullptr},
    {ALWAYS, "<K. Third pass:>", 82, "ID_K_MOT_TERZO_PASSAGGIO", "<K. Third pass:>", 0, nullptr, nullptr},
    {ALWAYS, "<K. Plaiter:>", 83, "ID_K_MOT_FALDATORE", "<K. Plaiter:>", 0, nullptr, nullptr},
    {ALWAYS, "<K. Winder:>", 84, "ID_K_MOT_AVVOLGITORE", "<K. Winder:>", 0, nullptr, nullptr},
};
// On a paper-only machine just the buzzer line is left, directly under the group's title.
const ParmLine kMachine[] = {
    {NOT_PAPER_ONLY, "<Dryer type:>", 77, "ID_TIPO", "<Dryer type:>", 0, nullptr, nullptr},
    {NOT_PAPER_ONLY, "<Second chamber present:>", 79, "ID_DUE_CAMPI", "", 0, nullptr, nullptr},
    {NOT_PAPER_ONLY, "<Delay fans off (s.):>", 80, "ID_DELAY_FANS_OFF", "", 0, nullptr, nullptr},
    {ALWAYS, "<Buzzer ON:>", 158, "ID_BUZZER_ENABLED", "", 0, nullptr, nullptr},
};
const ParmLine kMachineSpeed[] = {
    {ALWAYS, "<Fans speed %:>", 91, "ID_VEL_VENTOLE", "<Fans speed %:>", 0, nullptr, nullptr},
    {ALWAYS, "<Exhauster speed %:>", 92, "ID_VEL_ESAUSTORI", "<Exhauster speed %:>", 0, nullptr, nullptr},
    {NOT_PAPER_ONLY, "<Belt Jog speed %:>", 93, "ID_VEL_JOG_TAPPETO", "<Belt Jog speed %:>", 0, nullptr, nullptr},
    {NOT_PAPER_ONLY, "<Third Pass Jog speed %:>", 94, "ID_VEL_JOG_TERZO_PASSAGGIO", "<Third Pass Jog speed %:>", 0,
     nullptr, nullptr},
    {NOT_PAPER_ONLY, "<Plaiter Jog speed %:>", 95, "ID_VEL_JOG_FALDATORE", "<Plaiter Jog speed %:>", 0, nullptr,
     nullptr},
    {NOT_PAPER_ONLY, "<Winder Jog speed %:>", 96, "ID_VEL_JOG_AVVOLGITORE", "<Winder Jog speed %:>", 0, nullptr,
     nullptr},
};
// The lines need no condition of their own because the whole group is already bound to RELEASE2 in
// kGroups.
const ParmLine kPendulum[] = {
    {ALWAYS, "<Resolution Puls/mm:>", 98, "ID_PENDULUM_RESOLUTION", "<Resolution Puls/mm:>", 0, nullptr, nullptr},
    {ALWAYS, "<Traino Resolution Puls/mm:>", 99, "ID_PENDULUM_TRAINO_RESOLUTION", "<Traino Resolution Puls/mm:>", 0,
     nullptr, nullptr},
    {ALWAYS, "<K Conversion:>", 100, "ID_PENDULUM_K_CONVERSION", "<K Conversion:>", 0, nullptr, nullptr},
    {ALWAYS, "<Fold dimension mm:>", 101, "ID_FOLD_DIMENSION", "<Fold dimension mm:>", 0, nullptr, nullptr},
    {ALWAYS, "<Acc.dec. move>", 97, "ID_ACC_POS_PENDOLO_FALDATORE", "<Acc.dec. move>", 0, nullptr, nullptr},
};

// Taking the array by reference lets the compiler deduce N; a plain pointer parameter would lose
// the length.
template <size_t N>
constexpr TreeGroup Group(Condition when, const char* title, const ParmLine (&lines)[N]) {
    return {when, title, lines, int(N)};
}
// The order here is the order on screen and decides the group numbers. With all six groups built
// and the longest one open, the tree takes 6 titles + 6 lines = 12 rows, below the limit of 20.
const TreeGroup kGroups[] = {
    Group(NOT_PAPER_ONLY, "<PID Split>", kPidSplit),
    Group(NOT_PAPER_ONLY, "<PID Compensator>", kPidCompensator),
    Group(NOT_PAPER_ONLY, "<K Proportionals>", kProportionals),
    Group(ALWAYS, "<Machine>", kMachine),
    Group(ALWAYS, "<Machine speed>", kMachineSpeed),
    Group(RELEASE2, "<Pendulum Axle>", kPendulum),
};

// The device column, top to bottom as it stands: Reconnect lowest, each toggle above the last.
struct PresenceRow {
    Condition when;
    int id;
    const char* name;
    const char* text;
};
// The Reconnect row must stay first and keep ALWAYS: AddPresenceColumn gives the button style and
// the lowest place to the first row that holds, whatever its id.
const PresenceRow kPresence[] = {
    {ALWAYS, ID_DEV_RECONNECT, "ID_DEV_RECONNECT", "Reconnect"},
    {ALWAYS, ID_PRES_ESAUSTORE, "ID_PRES_ESAUSTORE", "Exhauster:13"},
    {ALWAYS, ID_PRES_VENTOLE, "ID_PRES_VENTOLE", "Fans:12"},
    {NOT_PAPER_ONLY, ID_PRES_AVVOLGITORE, "ID_PRES_AVVOLGITORE", "Winder:11"},
    {NOT_PAPER_ONLY_RELEASE2, ID_PRES_PENDOLO, "ID_PRES_PENDOLO", "Pendulom:9"},
    {NOT_PAPER_ONLY, ID_PRES_FALDATORE, "ID_PRES_FALDATORE", "Plaiter:16"},
    {NOT_PAPER_ONLY, ID_PRES_TRAINO, "ID_PRES_TRAINO", "Third pass.:15"},
    {NOT_PAPER_ONLY, ID_PRES_TAPPETO, "ID_PRES_TAPPETO", "Main Belt:14"},
    {ALWAYS, ID_PRES_RIQ112, "ID_PRES_RIQ112", "RIQ 112:1"},
};
constexpr uint32_t RECONNECT_STYLE =
    UI_ALTERNATE_SKIN | UI_KIND_BUTTON | UI_CENTER | UI_ACCESS(RECONNECT_ACCESS_LEVEL);
constexpr uint32_t TOGGLE_STYLE =
    UI_ALTERNATE_SKIN | UI_KIND_BUTTON | UI_RIGHT | UI_FONT_TINY | 1 | UI_ACCESS(PRESENCE_ACCESS_LEVEL);

// Shifts a pixel position far above the grid values used on this page, so both can travel in the
// same coordinate: pixel 432 is passed as 4528.0.
double Pixels(int px) { return 4096.0 + px; }

} // namespace

UI_PAGE_Parameters theParametersPage DRYER_INIT(INIT_PAGE_PARAMETERS);

UI_PAGE_Parameters::UI_PAGE_Parameters() { Register(this, "Parameters"); }

// Returns false for a closed group as well as for one beyond the limits, and Build skips the lines
// in both cases. Group and row are counted before the limits are tested, so an undeclared group
// still uses up its number.
bool UI_PAGE_Parameters::AddTreeGroup(KXFpage* target, const char* title) {
    const int n = ++m_GroupCount;
    const int r = m_RowCount++;
    if (r >= MAX_ROWS || n > MAX_GROUPS) return false;   // beyond the tree: declared nothing, closed
    // Numbers start at 1, so the value 0 in m_OpenGroup matches no group and leaves the whole tree
    // closed.
    const bool open = n == m_OpenGroup;
    const RowNames& names = Names();
    // Icon and title take their ids from the group number and their height from the row. The third
    // group on row 2 gets ID_TREE1 + 2 at y 1.1 and ID_TITLE1 + 2 at y 1.0.
    AddRow(target, {ID_TREE1 + n - 1, names.tree[n - 1], open ? "Tree_Open" : "Tree_Closed", 0, 1.75,
                    ROW_STEP * r + 0.1, 0, 0, ""});
    AddRow(target, {ID_TITLE1 + n - 1, names.title[n - 1], nullptr, UI_LEFT | UI_FONT_MEDIUM, 2, ROW_STEP * r, 4,
                    0.55, title});
    return open;
}

void UI_PAGE_Parameters::AddParmRow(KXFpage* target, const char* label, int id1, const char* name1, const char* text1,
                                    uint32_t style1, int id2, const char* name2, const char* text2, uint32_t style2,
                                    const char* unit) {
    // Counted even when the row is not declared, in step with AddTreeGroup; both draw from the
    // same counter, so titles and lines never share a row.
    const int r = m_RowCount++;
    if (r >= MAX_ROWS) return;
    const RowNames& names = Names();
    const double y = ROW_STEP * r;
    // Label and unit ids follow the row number, not the group, which keeps them unique within a
    // build. Rows taken by group titles leave gaps in the sequence.
    AddRow(target, {ID_TEXT1 + r, names.text[r], nullptr, UI_RIGHT | UI_FONT_SMALL, 2, y, 2.48, 0.55, label});
    // Either one field of 1.5 or two of 0.75 fill the space from 4.5 to 6, where the unit begins,
    // so the columns line up in both forms.
    if (id2 == 0) {
        AddRow(target, {id1, name1, nullptr, style1 | VALUE_STYLE, 4.5, y, 1.5, 0.5, text1});
    } else {
        AddRow(target, {id1, name1, nullptr, style1 | VALUE_STYLE, 4.5, y, 0.75, 0.5, text1});
        AddRow(target, {id2, name2, nullptr, style2 | VALUE_STYLE, 5.25, y, 0.75, 0.5, text2});
    }
    AddRow(target, {ID_UNIT1 + r, names.unit[r], nullptr, UI_LEFT | UI_FONT_SMALL, 6, y, 1, 0.55, unit});
}

// Works upwards from the bottom in whole pixels, using the panel's cell height and origin, or 59
// and 4 when there is no panel.
void UI_PAGE_Parameters::AddPresenceColumn(KXFpage* target) {
    KXFpanel* panel = PagePanel();
    const int cellH = panel ? panel->m_UnitY : 59, originY = panel ? panel->m_OriginY : 4;
    const MACHINE& m = PageMachine();
    // With those fallback values: 4 + 8 * 59 - int(44.25) = 4 + 472 - 44 = 432.
    int y = originY + 8 * cellH - int(0.75 * cellH);   // 432 px on the 800 x 480 panel
    bool first = true;
    for (const PresenceRow& p : kPresence) {
        // A row that is left out does not move y, so the toggles above it close up without a gap.
        if (!Holds(p.when, m)) continue;
        if (first) {
            AddRow(target, {p.id, p.name, nullptr, RECONNECT_STYLE, 6.8, Pixels(y), 1.2, 0.75, p.text});
            first = false;
        } else {
            // The half cell is cut to whole pixels: a cell of 59 gives steps of 29, so the toggles
            // stand at 403, 374, 345 and so on.
            y -= int(0.5 * cellH);
            AddRow(target, {p.id, p.name, nullptr, TOGGLE_STYLE, 6.8, Pixels(y), 1.2, 0.5, p.text});
        }
    }
}

// Runs again after every tree click, so the old descriptors and both counters are cleared first.
// m_OpenGroup is deliberately not among them: it carries the click into the new build.
void UI_PAGE_Parameters::Build(KXFpage* target) {
    ClearDescriptors();
    m_GroupCount = 0;
    m_RowCount = 0;
    IncludePage("MenuParms", ID_PARAMETERS);
    const MACHINE& m = PageMachine();
    for (const TreeGroup& g : kGroups) {
        if (!Holds(g.when, m)) continue;   // a group not built takes no number
        // The lines of a closed group are not counted, so the next title follows at once. With
        // group 2 open and all groups built, titles stand on rows 0 and 1, its lines on 2 and 3,
        // and group 3 on row 4.
        if (!AddTreeGroup(target, g.title)) continue;
        for (int i = 0; i < g.count; ++i) {
            const ParmLine& l = g.lines[i];
            if (Holds(l.when, m))
                AddParmRow(target, l.label, l.id1, l.name1, l.text1, FIELD, l.id2, l.name2, l.text2, FIELD, "");
        }
    }
    AddPresenceColumn(target);
}

bool UI_PAGE_Parameters::OnCommand(int id, bool asynchronous) {
    KXFpanel* panel = PagePanel();
    switch (id) {
    case ID_BACK:
        if (panel) panel->ShowPage("MainPage");
        return true;
    // The two speed fields share Setup's writers, which read the percentage from the machine and
    // not from the widget, so the new value must be stored there before this command runs.
    case ID_VEL_VENTOLE: UI_PAGE_Setup::WriteFanSpeeds(PageMachine()); return true;
    case ID_VEL_ESAUSTORI: UI_PAGE_Setup::WriteExhausterSpeed(PageMachine()); return true;
    case ID_DEV_RECONNECT:
        // The state goes back to starting before the start page is shown and the modal loop is
        // ended with the restart result.
        if (theKXFapp) theKXFapp->m_AppState = APP_STARTING;
        if (panel) {
            panel->ShowPage("StartupPage");
            if (plat::WindowTree* tree = plat::TheWindowTree()) tree->EndModalLoop(*panel, RESULT_RESTART);
        }
        return true;
    default: return DefaultCommand(id, asynchronous);
    }
}

// Icon and title of a group act alike: ID_TREE1 + 2 and ID_TITLE1 + 2 both give group 3. Zero
// means that the id belongs to neither range.
bool UI_PAGE_Parameters::DefaultCommand(int id, bool) {
    int group = 0;
    if (id >= ID_TREE1 && id < ID_TREE1 + 32) group = id - (ID_TREE1 - 1);
    else if (id >= ID_TITLE1 && id < ID_TITLE1 + 32) group = id - (ID_TITLE1 - 1);
    if (group) {
        // A click on the open group closes it and a click on another replaces it, which is how at
        // most one stays open.
        m_OpenGroup = int16_t(m_OpenGroup == group ? 0 : group);
        // The page is built again over the widgets the dispatch is walking: the window's
        // command dispatch walks its page stack by index, so the rebuilt stack is safe to go on.
        if (KXFpanel* panel = PagePanel()) panel->ShowPage(nullptr);
    }
    return false;   // the menu and the panel ignore these ids
}
