#pragma once
// The construction order of the program's global objects, made explicit in one place.
// GCC constructs objects with a lower init_priority first, across all translation units.
// Use: `Type theThing DRYER_INIT(INIT_LOG);`
#define DRYER_INIT(prio) __attribute__((init_priority(prio)))

enum : int {
    INIT_PLATFORM = 1000,    // clock, command line, process runner defaults
    INIT_MACHINE = 1100,     // theMachine (its KXFauto base)
    INIT_APP = 1200,         // theApp (its KXFapp base)
    INIT_PAGES = 1300,       // the pages, registering by name in this order (thePageRegistry):
    INIT_PAGE_STARTUP = 1301,          // "StartupPage"
    INIT_PAGE_MAIN = 1302,             // "MainPage"
    INIT_PAGE_INFO = 1303,             // "InfoPage"
    INIT_PAGE_MENU_SETTINGS = 1304,    // "MenuSettings"
    INIT_PAGE_SETUP = 1305,            // "Setup"
    INIT_PAGE_SYSTEM_SETTINGS = 1306,  // "SystemSettings"
    INIT_PAGE_MENU_PARMS = 1307,       // "MenuParms"
    INIT_PAGE_DIAGNOSTICS = 1308,      // "Diagnostics"
    INIT_PAGE_PIDS = 1309,             // "Pids"
    INIT_PAGE_MOTION_BELT = 1310,      // "MotionBelt"
    INIT_PAGE_MOTION_EXIT = 1311,      // "MotionExit"
    INIT_PAGE_MOTION_FANS = 1312,      // "MotionFans"
    INIT_PAGE_PARAMETERS = 1313,       // "Parameters"
    INIT_LOG = 1400,         // theLog: the writer thread starts, "Starting log"
    INIT_EMBEDDED = 1500,    // theEmbeddedFlag and the "System" channel
    INIT_WRITEFILTER = 1600, // the write-filter loader
    INIT_MONITORS = 1700,    // the debug monitors
    INIT_FONTS = 1800,       // theFonts
    INIT_FIELDBUS = 1900,    // theFieldBus
    INIT_PARMS = 2000,       // the parameter save event, then theParms
};
