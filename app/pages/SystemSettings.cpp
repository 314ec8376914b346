// "SystemSettings": the three lines, the clock shown in the date and time fields, the language
// choice that rebuilds the page, and the date and time written to the system clock.
#include "app/pages/SystemSettings.h"

#include <cerrno>
#include <ctime>

#include "app/Ids.h"
#include "app/pages/PageContext.h"
#include "app/pages/PageRows.h"
#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "framework/Parm.h"
#include "framework/SysUtil.h"
#include "gui/KXFwidget.h"
#include "platform/Clock.h"
#include "platform/InitOrder.h"
#include "platform/SystemTime.h"

namespace {

constexpr uint32_t LABEL = UI_RIGHT | UI_FONT_MEDIUM;                // 0x158
constexpr uint32_t VALUE = UI_KIND_VALUE | UI_LEFT | UI_FONT_NONE;   // 0x8F8
constexpr uint32_t CLOCK_VALUE = VALUE | UI_ACCESS(CLOCK_ACCESS_LEVEL);

const PageRow kSystemRows[] = {
    {ID_TEXT1, "ID_TEXT1", nullptr, LABEL, 1.45, 0.7, 3, 0.55, "<Language>"},
    {ID_LANGUAGE, "ID_LANGUAGE", nullptr, VALUE, 4.5, 0.7, 2, 0.55, "<Language>"},
    {ID_TEXT2, "ID_TEXT2", nullptr, LABEL, 1.45, 1.4, 3, 0.55, "<Date>"},
    {ID_DATE, "ID_DATE", nullptr, CLOCK_VALUE, 4.5, 1.4, 2, 0.55, "<Date>"},
    {ID_TEXT3, "ID_TEXT3", nullptr, LABEL, 1.45, 2.1, 3, 0.55, "<Time>"},
    {ID_TIME, "ID_TIME", nullptr, CLOCK_VALUE, 4.5, 2.1, 2, 0.55, "<Time>"},
};

// The clock as the system reads it; on the embedded panel it keeps UTC and shows it unconverted.
std::tm ShownTime(int64_t seconds) { return theEmbeddedFlag ? plat::UtcTime(seconds) : plat::LocalTime(seconds); }

// The parameter's value once, then the parameter emptied for the next entry.
double TakeValue(int id) {
    Parm* parm = Parms::ById(id);
    if (!parm) return 0;
    const double v = parm->m_Value;
    parm->SetFromText("", false);
    return v;
}

// The system clock's UTC time with some fields replaced; failures are logged with `what`.
void WriteClock(const std::tm& utc, int milliseconds, const char* what) {
    int error = 0;
    if (!plat::TheSystemTimeSetter().SetUtc({plat::UtcSeconds(utc), milliseconds}, error))
        theLog.Printf(0, "%s: SetSystemTime() failed err=%d", what, error);
}

} // namespace

UI_PAGE_SystemSettings theSystemSettingsPage DRYER_INIT(INIT_PAGE_SYSTEM_SETTINGS);

UI_PAGE_SystemSettings::UI_PAGE_SystemSettings() { Register(this, "SystemSettings"); }

void UI_PAGE_SystemSettings::Build(KXFpage* target) {
    ClearDescriptors();
    IncludePage("MenuSettings", ID_SYSTEM_SETTINGS);
    AddRows(target, kSystemRows);
}

void UI_PAGE_SystemSettings::Update(uint8_t) {
    KXFpanel* panel = PagePanel();
    if (!panel) return;
    const std::tm t = ShownTime(plat::WallNow().seconds);
    char text[40];
    std::strftime(text, sizeof text, "%d/%m/%Y", &t);
    (*panel)[ID_DATE].Printf("%s", text);
    std::strftime(text, sizeof text, "%H:%M:%S", &t);
    (*panel)[ID_TIME].Printf("%s", text);
}

bool UI_PAGE_SystemSettings::OnCommand(int id, bool asynchronous) {
    switch (id) {
    case ID_LANGUAGE: SelectLanguage(); return true;
    case ID_DATE:
        if (theEmbeddedFlag) SetDate();
        return true;
    case ID_TIME:
        if (theEmbeddedFlag) SetTime();
        return true;
    default: return DefaultCommand(id, asynchronous);
    }
}

void UI_PAGE_SystemSettings::SelectLanguage() {
    Parm* parm = Parms::ById(ID_LANGUAGE);
    if (parm && theKXFapp) theKXFapp->SelectLanguage(int(parm->CurrentValue()));
    // Built again, so that every text of the page is translated into the new language.
    if (KXFpanel* panel = PagePanel()) panel->ShowPage(nullptr);
}

void UI_PAGE_SystemSettings::SetDate() {
    const int64_t v = int64_t(TakeValue(ID_DATE));
    if (v == 0) return;   // no date entered
    const std::tm date = plat::LocalTime(v);
    const plat::WallTime now = plat::WallNow();
    std::tm utc = plat::UtcTime(now.seconds);
    utc.tm_mday = date.tm_mday;
    utc.tm_mon = date.tm_mon;
    utc.tm_year = date.tm_year;
    WriteClock(utc, now.milliseconds, "ID_DATE");
}

void UI_PAGE_SystemSettings::SetTime() {
    // No test for 0: midnight is a valid time.
    const int v = int(TakeValue(ID_TIME));
    theLog.Printf(0, "ID_TIME: %d", v);
    const plat::WallTime now = plat::WallNow();
    std::tm utc = plat::UtcTime(now.seconds);
    utc.tm_hour = v / 3600;
    utc.tm_min = (v / 60) % 60;
    utc.tm_sec = v % 60;
    WriteClock(utc, now.milliseconds, "ID_TIME");
}
