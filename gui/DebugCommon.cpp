// Access level, user and fonts of the log viewer and the debug monitors.
#include "gui/DebugCommon.h"

#include "framework/KXFapp.h"
#include "gui/KXFdc.h"

bool HasAccessLevel(int level) { return theKXFapp && theKXFapp->m_AccessLevel.load() >= level; }

const char* LoggedInUser() {
    if (!theKXFapp || theKXFapp->m_AccessLevel.load() <= 0 || !theKXFapp->m_UserName[0]) return "-";
    return theKXFapp->m_UserName;
}

plat::Font OpenDebugFont(int cellHeight) {
    for (const plat::Font& f : theFonts)
        if (f.Valid()) return plat::FontLibrary::Instance().Open(f.Family(), cellHeight);
    return plat::FontLibrary::Instance().Open("sans-serif", cellHeight);
}
