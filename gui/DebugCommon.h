#pragma once
// What the log viewer and the debug monitors share: the access level their buttons and clicks
// need (checked at every use, so a logout takes effect at once), the logged-in user for the log
// lines of what was changed, and their plain fonts. UI thread.
#include "platform/gfx/Fonts.h"

// The level of the log viewer's buttons and of every change made from a monitor (forcing,
// debug levels, dumps, trace flags, statistics resets).
inline constexpr int DEBUG_ACCESS_LEVEL = 4;

// True while the logged-in user has the level (no application object: nobody is logged in).
bool HasAccessLevel(int level);
// The logged-in user's name, "-" when nobody is.
const char* LoggedInUser();
// The monitors' plain font at a cell height: the skin's first caption face when the skin gave
// one, else the system's match for a sans-serif face.
plat::Font OpenDebugFont(int cellHeight);
