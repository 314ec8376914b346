// The manual jog screen: the arrows and their jog requests, the ready and sensor LEDs.
#include "app/pages/Diagnostics.h"

#include <atomic>

#include "app/Ids.h"
#include "app/pages/PageAccess.h"
#include "app/pages/PageRows.h"
#include "platform/InitOrder.h"

namespace {

// Declares the jog arrows and LEDs from constant tables and turns arrow presses into request bytes
// in MACHINE. kGroups decides what Build draws, while kArrows tells OnCommand and Update which
// byte belongs to which arrow; the two tables meet through the widget ids. OnCommand is the one
// place that writes a 1. Update writes 0 again at the next refresh when the arrow is no longer
// held or the machine has left Manual, and OnLeave clears the requests when the page goes.
constexpr uint32_t FRAME = 0x1400;      // UI_KIND_FRAME
constexpr uint32_t ARROW = 0x100410;    // UI_KIND_BUTTON | UI_FONT_SMALL | UI_NOTIFY_RELEASE
constexpr uint32_t LED_READY = 0x1149;  // UI_KIND_LED | UI_RIGHT | UI_FONT_TINY, state image 1
constexpr uint32_t LED_SENSOR = 0x114A; // the same with state image 2

// One arrow: its id, the request byte it writes and the presence byte that allows it.
struct JogArrow {
    int32_t id;
    // Pointers to members, so that the table can be constant and is applied to the machine object
    // at each use.
    std::atomic<uint8_t> MACHINE::*request;
    uint8_t MACHINE::*presence;
};
// Both arrows of a group share one presence byte but have separate request bytes. Entries are
// found by id, so their order need not follow kGroups.
const JogArrow kArrows[] = {
    {ID_TAPPETO_LEFT, &MACHINE::m_JogTapBack, &MACHINE::m_PresenceTappeto},
    {ID_TAPPETO_RIGHT, &MACHINE::m_JogTapFwd, &MACHINE::m_PresenceTappeto},
    {ID_TERZO_PASSAGGIO_LEFT, &MACHINE::m_JogTrainoBack, &MACHINE::m_PresenceTraino},
    {ID_TERZO_PASSAGGIO_RIGHT, &MACHINE::m_JogTrainoFwd, &MACHINE::m_PresenceTraino},
    {ID_FALDATORE_LEFT, &MACHINE::m_JogFaldatoreBack, &MACHINE::m_PresenceFaldatore},
    {ID_FALDATORE_RIGHT, &MACHINE::m_JogFaldatoreFwd, &MACHINE::m_PresenceFaldatore},
    {ID_AVVOLGITORE_LEFT, &MACHINE::m_JogAvvolgitoreBack, &MACHINE::m_PresenceAvvolgitore},
    {ID_AVVOLGITORE_RIGHT, &MACHINE::m_JogAvvolgitoreFwd, &MACHINE::m_PresenceAvvolgitore},
};

// A jog group: frame text, the presence that declares it (null: always), its two arrows.
struct JogGroup {
    const char* text;
    // Governs drawing only. The main belt is drawn with null here, yet its arrows still need
    // m_PresenceTappeto in kArrows before they write a request.
    uint8_t MACHINE::*presence;
    int32_t left, right;
    const char* leftName;
    const char* rightName;
};
const JogGroup kGroups[] = {
    {"<Main belt>", nullptr, ID_TAPPETO_LEFT, ID_TAPPETO_RIGHT, "ID_TAPPETO_LEFT", "ID_TAPPETO_RIGHT"},
    {"<3th pass belt>", &MACHINE::m_PresenceTraino, ID_TERZO_PASSAGGIO_LEFT, ID_TERZO_PASSAGGIO_RIGHT,
     "ID_TERZO_PASSAGGIO_LEFT", "ID_TERZO_PASSAGGIO_RIGHT"},
    {"<Winder>", &MACHINE::m_PresenceAvvolgitore, ID_AVVOLGITORE_LEFT, ID_AVVOLGITORE_RIGHT, "ID_AVVOLGITORE_LEFT",
     "ID_AVVOLGITORE_RIGHT"},
    {"<Plaiter>", &MACHINE::m_PresenceFaldatore, ID_FALDATORE_LEFT, ID_FALDATORE_RIGHT, "ID_FALDATORE_LEFT",
     "ID_FALDATORE_RIGHT"},
};

struct Led {
    int32_t id;
    const char* name;
    uint32_t style;
    const char* text;
};
// Build stacks the LEDs from top to bottom in this order.
const Led kLeds[] = {
    {ID_TAPPETO_READY, "ID_TAPPETO_READY", LED_READY, "<Belt Ready>"},
    {ID_TRAINO_READY, "ID_TRAINO_READY", LED_READY, "<3rd pass Ready>"},
    {ID_FALDATORE_READY, "ID_FALDATORE_READY", LED_READY, "<Plaiter Ready>"},
    {ID_AVVOLGITORE_READY, "ID_AVVOLGITORE_READY", LED_READY, "<Winder Ready>"},
    {ID_FTC_STACCO, "ID_FTC_STACCO", LED_SENSOR, "<Stop from belt>"},
    {ID_FINE_CORSA_BALL, "ID_FINE_CORSA_BALL", LED_SENSOR, "<FC Compens.>"},
};

// Px(765) gives 4861. The other coordinates on this page stay below 10, so the two kinds cannot be
// confused.
double Px(int v) { return 4096 + v; }

void StopArrow(MACHINE& m, const JogArrow& a) { (m.*a.request).store(0); }

} // namespace

UI_PAGE_Diagnostics theDiagnosticsPage DRYER_INIT(INIT_PAGE_DIAGNOSTICS);

UI_PAGE_Diagnostics::UI_PAGE_Diagnostics() { Register(this, "Diagnostics"); }

void UI_PAGE_Diagnostics::Build(KXFpage* target) {
    ClearDescriptors();
    IncludePage("MenuParms", ID_DEBUG);
    MACHINE& m = PageMachine();
    const bool paperOnly = m.m_PaperOnly.load() != 0;
    if (!paperOnly) {
        double y = 0.5;
        for (const JogGroup& g : kGroups) {
            // Skipped before y moves on, so an absent group leaves no gap in the column.
            if (g.presence && !(m.*g.presence)) continue;
            AddRow(target, {0, "", nullptr, FRAME, 1.5, y, 2.7, 1.2, g.text});
            AddRow(target, {g.left, g.leftName, "Arrow_left", ARROW, 1.5, y + 0.1, 1.3, 1, ""});
            AddRow(target, {g.right, g.rightName, "Arrow_right", ARROW, 2.9, y + 0.1, 1.3, 1, ""});
            // Each declared group takes 1.7: with all four present the frames start at 0.5, 2.2,
            // 3.9 and 5.6.
            y += 0.1 + 1.6;   // 1.6 below this group's arrows
        }
    }
    AddRow(target, {0, "", nullptr, FRAME, 6.35, 0.5, 1.5, 5.55, "Inputs"});
    if (!paperOnly) {
        // The LEDs are placed from the right edge, so the width is needed; 800 stands in until a
        // panel exists. At 800 they sit at x 765, with y running from 30 to 115 in steps of 17.
        const int width = thePanel ? thePanel->m_Width : 800;
        int k = 0;
        for (const Led& led : kLeds)
            AddRow(target, {led.id, led.name, "[17,17]", led.style, Px(width - 35), Px(30 + 17 * k++), 0, 0, led.text});
    }
}

void UI_PAGE_Diagnostics::OnLeave() {
    // The finger is gone with the page (a switch, the emergency's start page): no request stays.
    PageMachine().ClearJogRequests();
}

void UI_PAGE_Diagnostics::Update(uint8_t /*periodic*/) {
    MACHINE& m = PageMachine();
    // Read once, so that all the arrows are judged by the same mode within one refresh.
    const bool manual = m.m_State.load() == MS_MANUAL;
    for (const JogArrow& a : kArrows) {
        KXFwidget& w = PageWidget(a.id);
        w.Enable(manual);
        // A request whose arrow is no longer held (or outside Manual) is dropped here too.
        if (!manual || !w.m_Pressed) StopArrow(m, a);
    }
    struct DriveLed {
        int32_t id;
        KXFdrv* drive;
    };
    const DriveLed drives[] = {{ID_TAPPETO_READY, m.m_pBelt},
                               {ID_TRAINO_READY, m.m_pThirdPass},
                               {ID_FALDATORE_READY, m.m_pPlaiterPull},
                               {ID_AVVOLGITORE_READY, m.m_pWinder}};
    // A drive that does not exist leaves its LED as it was.
    for (const DriveLed& d : drives)
        if (d.drive) PageWidget(d.id).SetState(d.drive->m_Axis[0].Ready.load());
    // Inverted once per refresh, before both sensor LEDs use it, so they blink in step.
    m_Blink = !m_Blink;
    PageWidget(ID_FTC_STACCO).SetState(m.In(IN_FTC_STOP_PLOTTER) && m_Blink);
    // Inverted input: this LED blinks while the signal is off, the photocell's while it is on.
    PageWidget(ID_FINE_CORSA_BALL).SetState(!m.In(IN_FC_OUT_COMP_UP) && m_Blink);
}

bool UI_PAGE_Diagnostics::OnCommand(int id, bool asynchronous) {
    if (id == ID_BACK) {
        PageShow("MainPage");
        return true;
    }
    for (const JogArrow& a : kArrows) {
        if (a.id != id) continue;
        MACHINE& m = PageMachine();
        // The arrows also report their release, so this runs at both ends of a press; at the
        // release the widget is no longer pressed and a 0 is stored.
        const bool held = PageWidget(id).m_Pressed != 0;
        // Checked only when a command arrives. If Manual is left and entered again with the finger
        // still down, Update has dropped the request and does not set it again.
        const bool allowed = (m.*a.presence) != 0 && m.m_State.load() == MS_MANUAL;
        (m.*a.request).store(held && allowed ? 1 : 0);
        // A refused press counts as handled too and does not reach DefaultCommand.
        return true;
    }
    return DefaultCommand(id, asynchronous);
}
