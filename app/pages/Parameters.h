#pragma once
// "Parameters": the maintenance screen of the tuning parameters and the fitted devices. A tree
// of parameter groups (at most one open, 20 rows at most) beside the maintenance menu, and a
// column of presence toggles under "Reconnect", which restarts the program so that a changed
// presence takes effect. Every tree click rebuilds the page. UI thread.
#include <cstdint>

#include "gui/KXFpage.h"
#include "gui/KXFpanel.h"

// "Reconnect" restarts the program, which is leaving it: the same level as the way out.
inline constexpr int RECONNECT_ACCESS_LEVEL = EXIT_ACCESS_LEVEL;
inline constexpr int PARAMETER_ACCESS_LEVEL = 3;   // every value field of the tree
inline constexpr int PRESENCE_ACCESS_LEVEL = 2;    // every presence toggle

class UI_PAGE_Parameters final : public KXFpage {
public:
    static constexpr int MAX_ROWS = 20;     // rows 0..19 are declared
    static constexpr double ROW_STEP = 0.5; // grid units per row

    UI_PAGE_Parameters();
    bool OnCommand(int id, bool asynchronous) override;
    bool DefaultCommand(int id, bool asynchronous) override;
    void Build(KXFpage* target) override;

    // Counts a group and a row; declares its icon and title when the row is shown. True when
    // it is the open group and its header was declared.
    bool AddTreeGroup(KXFpage* target, const char* title);
    // Counts a row; declares its label, one or two value fields (id2 0: one) and the unit.
    // Each field is named as its parameter's id (a layout file's key).
    void AddParmRow(KXFpage* target, const char* label, int id1, const char* name1, const char* text1, uint32_t style1,
                    int id2, const char* name2, const char* text2, uint32_t style2, const char* unit);

    int16_t m_GroupCount = 0;   // groups declared in this build, numbered from 1
    int16_t m_RowCount = 0;     // rows counted in this build, from 0
    int16_t m_OpenGroup = 0;    // 0: all closed; kept from build to build

private:
    void AddPresenceColumn(KXFpage* target);
};

extern UI_PAGE_Parameters theParametersPage;
