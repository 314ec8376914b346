// The main page: declarations by settings, the background, the refresh of the synoptic and the
// operator's commands.
#include "app/pages/MainPage.h"

#include "app/Ids.h"
#include "app/pages/PageSupport.h"
#include "framework/Parm.h"
#include "gui/KXFwidget.h"
#include "machine/Machine.h"
#include "platform/InitOrder.h"

// Declares the operator's main screen from row tables and settings, refreshes it from the
// machine's state, and turns button commands into machine state, flags and drive speeds. Build
// chooses the rows by dryer type, number of fields, present drives and application state; Update
// then repeats several of those conditions to decide which widgets it fills. A mode command goes
// through SetMode, which changes the machine and has the page shown again. While a chamber purge
// runs, the fan and exhauster speeds and the heating outputs are left alone by the commands here.
UI_PAGE_MainPage theMainPage DRYER_INIT(INIT_PAGE_MAIN);

namespace {

constexpr uint32_t kToggle = UI_ALTERNATE_SKIN | UI_KIND_BUTTON | UI_FONT_MEDIUM | 1;
constexpr uint32_t kLed1 = UI_KIND_LED | 1;

// Takes the place of kModeRows, so Stop, Manual, Automatic and the line pause are not declared in
// maintenance.
const PageRow kMaintenanceRows[] = {
    {ID_EXIT_MAINTENANCE, "ID_EXIT_MAINTENANCE", nullptr, UI_KIND_BUTTON | UI_CENTER | UI_FONT_MEDIUM, 0, 0, 2, 1,
     "Exit maintenance"},
};

const PageRow kModeRows[] = {
    {ID_STOP, "ID_STOP", "Icon_Lock[50,50]", UI_KIND_BUTTON | 2, 0, 0, 1, 1, ""},
    {ID_PAUSE, "ID_PAUSE", "Icon_ModeManual[50,50]", UI_KIND_BUTTON | 3, 1, 0, 1, 1, ""},
    {ID_PLAY, "ID_PLAY", "Icon_ModeAuto[44,44]", UI_KIND_BUTTON | 1, 2, 0, 1, 1, ""},
    {ID_PAUSE_LINE, "ID_PAUSE_LINE", "Icon_Pause_Line", UI_KIND_BUTTON, 7, 0, 1, 1, ""},
};

const PageRow kEntryRows[] = {
    {ID_INFO, "ID_INFO", "Icon_Info", UI_KIND_BUTTON, 0, 2.5, 1, 1, ""},
    {ID_SETUP, "ID_SETUP", "Icon_Settings", UI_KIND_BUTTON, 0, 3.5, 1, 1, ""},
    {ID_DEBUG, "ID_DEBUG", "Icon_Maint", UI_KIND_BUTTON, 0, 4.5, 1, 1, ""},
    {ID_TEXT32, "ID_TEXT32", nullptr, UI_LEFT | UI_FONT_SMALL, 2.15, 1.9, 0.95, 0.3, "<Fans speed>"},
    {ID_VEL_VENTOLE, "ID_VEL_VENTOLE", nullptr, UI_KIND_VALUE | UI_CENTER | UI_FONT_NONE, 2.2, 2.2, 0.7, 0.55,
     "<Fans speed>"},
    {ID_TEXT31, "ID_TEXT31", nullptr, UI_LEFT | UI_FONT_SMALL, 5.2, 1.9, 1.1, 0.3, "<Exhauster speed>"},
    {ID_VEL_ESAUSTORI, "ID_VEL_ESAUSTORI", nullptr, UI_KIND_VALUE | UI_CENTER | UI_FONT_NONE, 5.4, 2.2, 0.7, 0.55,
     "<Exhauster speed>"},
};

const PageRow kGasRows[] = {
    {ID_SVUOTAMENTO_CAMERA_OK, "ID_SVUOTAMENTO_CAMERA_OK", "[17,17]", kLed1, 3, 0, 2.45, 0.5, ""},
    {ID_SVUOTAMENTO_CAMERA_IN_CORSO, "ID_SVUOTAMENTO_CAMERA_IN_CORSO", "[17,17]", kLed1, 3, 0.5, 2.45, 0.5, ""},
};

const PageRow kSimulateRow = {ID_SIMULATE, "ID_SIMULATE", "arrow-red-right[80,35]", kToggle, 0, 6.8, 2, 1.2,
                              "<Simulation>"};

const PageRow kField2Rows[] = {
    {ID_CAMPO_2, "ID_CAMPO_2", nullptr, kToggle, 4, 6.8, 2, 1.2, "2"},   // image by the field's state
    {ID_VENT2_TIME, "ID_VENT2_TIME", nullptr, UI_CENTER | UI_FONT_SMALL, 4.8, 6.54, 0.5, 0.3, ""},
};

const PageRow kStatusRows[] = {
    {ID_STATUS, "ID_STATUS", nullptr, UI_SHADOW | UI_LEFT_SHRINK | UI_FONT_HUGE, 0.5, 1, 5, 0.95, ""},
};

const PageRow kIndicatorRows[] = {
    {ID_PRESS_1, "ID_PRESS_1", "[17,17]", kLed1, 3.95, 2.3, 0.3, 0.3, ""},
    {ID_PRESS_2, "ID_PRESS_2", "[17,17]", kLed1, 3.55, 2.7, 0.3, 0.3, ""},
    {ID_PRESS_3, "ID_PRESS_3", "[17,17]", kLed1, 4.35, 2.7, 0.3, 0.3, ""},
    {ID_TAPPETO_READY, "ID_TAPPETO_READY", "[17,17]", kLed1, 5.7, 3.7, 0.3, 0.3, ""},
    {ID_TRAINO_READY, "ID_TRAINO_READY", "[17,17]", kLed1, 5.7, 4.85, 0.3, 0.3, ""},
    {ID_AVVOLGITORE_READY, "ID_AVVOLGITORE_READY", "[17,17]", kLed1, 6.22, 3.9, 0.3, 0.3, ""},
};
// Kept apart from the other indicators because it is declared only when the plaiter has a drive.
const PageRow kPlaiterRow = {ID_FALDATORE_READY, "ID_FALDATORE_READY", "[17,17]", kLed1, 7.34, 1.9, 0.3, 0.3, ""};
const PageRow kLateLedRows[] = {
    {ID_ESAUSTORE_READY, "ID_ESAUSTORE_READY", "[17,17]", kLed1, 4.12, 1.73, 0.3, 0.3, ""},
    {ID_VENTOLE1_READY, "ID_VENTOLE1_READY", "[17,17]", kLed1, 3.95, 2.7, 0.3, 0.3, ""},
    {ID_BRUCIATORE_OK, "ID_BRUCIATORE_OK", "[17,17]", kLed1, 3, 2.55, 0.3, 0.3, "frr"},
    {ID_FTC_STACCO, "ID_FTC_STACCO", "[17,17]", UI_KIND_LED | 2, 1.05, 4.15, 0.3, 0.3, ""},
};

// Indexed in step with the ids: Build pairs entry k - 1 with ID_ARROW_1 + k - 1, so the nine ids
// must be consecutive.
const char* const kArrowNames[9] = {"ID_ARROW_1", "ID_ARROW_2", "ID_ARROW_3", "ID_ARROW_4", "ID_ARROW_5",
                                     "ID_ARROW_6", "ID_ARROW_7", "ID_ARROW_8", "ID_ARROW_9"};

constexpr uint32_t kTempFrame = UI_KIND_FRAME | UI_FILLED | UI_SHADOW;
constexpr uint32_t kTempText = UI_BOTTOMRIGHT | UI_FONT_MEDIUM;

// Returns string literals, so the pointer stays valid after the row that carries it is gone.
const char* FanIcon(bool on, bool big) {
    if (big) return on ? "fan_icon_on[80,80]" : "fan_icon_off[80,80]";
    return on ? "fan_icon_on[64,64]" : "fan_icon_off[64,64]";
}

// Asked before a command touches the fans, the exhauster or the heating outputs, which must stay
// as they are during a purge.
bool PurgeRuns() { return AppMachine().m_PurgeRunning.load() != 0; }

// The drive's axis 0 jog speed for a percentage of a variable-speed drive's full speed.
void SetJogSpeed(KXFdrv* drive, int16_t percent) {
    // A drive that is not fitted is ignored, so callers need not test for it.
    if (drive) drive->m_Axis[0].JogSpeed.store(PercentToDriveUnits(percent, MACHINE::VSD_FULL_SPEED));
}

// An LED of a drive's readiness; a drive that does not exist keeps the LED's declared look.
void DriveLed(KXFpanel& panel, int id, KXFdrv* drive) {
    // Ready selects 1 and not ready 2. The LED therefore changes its image and not its on/off
    // state.
    if (drive) panel[id].SetStateImage(1, drive->m_Axis[0].Ready.load() ? 1 : 2);
}

// The same 1 and 2 as for the drives: 1 while the input is on, 2 while it is off.
void InputLed(KXFpanel& panel, int id, int input) { panel[id].SetStateImage(1, AppMachine().In(input) ? 1 : 2); }

} // namespace

UI_PAGE_MainPage::UI_PAGE_MainPage() { Register(this, "MainPage"); }

int UI_PAGE_MainPage::BackgroundIndex() {
    MACHINE& m = AppMachine();
    // Comes before the exit and cycle settings, which play no part for a paper-only dryer.
    if (m.m_PaperOnly.load()) return 5;
    const int exit = m.m_TipoUscita, cycle = m.m_Ciclo;
    // Either setting above 1 has no picture, for example exit type 2.
    if (exit > 1 || cycle > 1) return -1;
    // Exit 0 gives 1 or 2 by the cycle, and exit 1 gives 3 or 4. Together with 5 above, index 0 is
    // never returned.
    return 1 + 2 * exit + cycle;
}

void UI_PAGE_MainPage::PaintBackground(KXFwnd* host) {
    if (!host) return;
    const int index = BackgroundIndex();
    QezPanel* panel = AppPanel();
    // The panel keeps ownership of the image; only a plain pointer is lent for the drawing. With
    // no valid index or no panel this step is skipped, but the frame below is still restored.
    if (index >= 0 && panel) host->DrawBackgroundImage(panel->m_Backgrounds[index].get());
    host->RestoreFrame(0, 0, 0, 0);
}

// Starts from an empty list, so it can run again after a mode or settings change without doubling
// rows. The settings are read here, and a later change to them alters the set of widgets only at
// the next build.
void UI_PAGE_MainPage::Build(KXFpage* target) {
    MACHINE& m = AppMachine();
    target->ClearDescriptors();
    const bool twoFields = m.m_DueCampi != 0;
    const bool release2 = m.m_Release2.load() != 0;
    // With two fields the buttons cover 2 to 4 and 4 to 6; with one field its button covers the
    // whole of 2 to 6.
    const double w = twoFields ? 2 : 4;        // the field-1 button takes the second field's place
    // Puts the 0.7 wide temperature box about the middle of the field-1 button: 3.65 + 0.35 is 4
    // with one field, and 2.705 + 0.35 is about 3 with two.
    const double x1 = twoFields ? 2.705 : 3.65;

    // Without an application object the normal mode buttons are declared.
    if (theKXFapp && theKXFapp->m_AppState.load() == APP_MAINTENANCE) AddRows(target, kMaintenanceRows);
    else AddRows(target, kModeRows);
    AddRows(target, kEntryRows);
    // Update tests the same m_Tipo before it writes to the purge indicators; the two conditions
    // must stay alike.
    if (m.m_Tipo == 0) AddRows(target, kGasRows);
    AddRow(target, kSimulateRow);
    if (twoFields) {
        // The table is constant, so a copy takes the icon that fits the field's present state.
        PageRow field2 = kField2Rows[0];
        field2.image = FanIcon(m.m_Campo[1].On != 0, false);
        AddRow(target, field2);
        AddRow(target, kField2Rows[1]);
    }
    AddRow(target, {ID_CAMPO_1, "ID_CAMPO_1", FanIcon(m.m_Campo[0].On != 0, true), kToggle, 2, 6.8, w, 1.2,
                    "1"});
    // Follows the button's width: x is 2.8 with two fields and 3.8 with one.
    AddRow(target, {ID_VENT1_TIME, "ID_VENT1_TIME", nullptr, UI_CENTER | UI_FONT_SMALL, 2 + w / 2 - 0.2, 6.54, 0.5,
                    0.3, ""});
    // One button serves both exits. Only its label changes: exit type 1 names the winder, any
    // other value the plaiter.
    AddRow(target, {ID_ENABLE_PID_BALLERINO, "ID_ENABLE_PID_BALLERINO", nullptr,
                    UI_ALTERNATE_SKIN | UI_KIND_BUTTON | UI_CENTER | UI_FONT_MEDIUM | 1, 6, 6.8, 2, 1.2,
                    m.m_TipoUscita == 1 ? "<Winder>" : "<Plaiter>"});
    AddRows(target, kStatusRows);
    // The x positions run from 2.5 for the first arrow to 4.9 for the ninth, 0.3 apart.
    for (int k = 1; k <= 9; ++k)
        KXFpage::AddDescriptors(target, 1, 0, 0, 2.5 + 0.3 * (k - 1), 3.25, 0, 0, "Arrow16[64,30]", 0,
                                ID_ARROW_1 + k - 1, kArrowNames[k - 1], "", nullptr);
    AddRows(target, kIndicatorRows);
    if (m.m_pPlaiterPull) AddRow(target, kPlaiterRow);
    AddRows(target, kLateLedRows);
    // The boxes exist only with this option, and Update checks it again before printing into them.
    // The text "123" is there until the first printed value replaces it.
    if (release2) {
        AddRow(target, {0, "", nullptr, kTempFrame, x1, 6.3, 0.7, 0.15, ""});
        AddRow(target, {ID_TEXT_VAL_LETTO_TEMPERATURA_1, "ID_TEXT_VAL_LETTO_TEMPERATURA_1", nullptr, kTempText, x1,
                        6.08, 0.7, 0.5, "123"});
        if (twoFields) {
            AddRow(target, {0, "", nullptr, kTempFrame, 4.7, 6.3, 0.7, 0.15, ""});
            AddRow(target, {ID_TEXT_VAL_LETTO_TEMPERATURA_2, "ID_TEXT_VAL_LETTO_TEMPERATURA_2", nullptr, kTempText,
                            4.7, 6.08, 0.7, 0.5, "123"});
        }
    }
}

// Copies the machine's state into the widgets, and besides that writes one thing back: the
// simulation flag. Without a panel there is nothing to address, so neither the widgets nor the
// blink and arrow phases move.
void UI_PAGE_MainPage::Update(uint8_t /*periodic*/) {
    QezPanel* host = AppPanel();
    if (!host) return;
    KXFpanel& panel = *host;
    MACHINE& m = AppMachine();
    // The loop thread can change the mode during a refresh. One copy keeps the mode buttons, the
    // simulation button and the belt arrows in agreement.
    const int32_t state = m.m_State.load();
    const bool twoFields = m.m_DueCampi != 0;
    const int fields = twoFields ? 2 : 1;

    // 1. Mode buttons.
    panel[ID_STOP].SetState(state == MS_STOP);
    panel[ID_PLAY].Enable(1);
    panel[ID_PLAY].SetState(state == MS_AUTOMATIC);
    panel[ID_PAUSE].SetState(state == MS_MANUAL);

    // 2. The chamber purge of a gas dryer and its count-downs.
    if (m.m_Tipo == 0) {
        KXFwidget& running = panel[ID_SVUOTAMENTO_CAMERA_IN_CORSO];
        running.SetState(m.m_PurgeRunning.load());
        // Whole seconds, rounded down: 12500 ms into the purge leaves 57500 ms and shows [057].
        // When no purge runs the text carries no number.
        if (m.m_PurgeRunning.load())
            running.Printf("<Empty chamber in progress> [%03d]", int((PURGE_MS - m.m_PurgeTimer.ElapsedMs()) / 1000));
        else
            running.SetText("<Empty chamber in progress>");
        KXFwidget& purged = panel[ID_SVUOTAMENTO_CAMERA_OK];
        purged.SetState(m.m_ChamberPurged.load());
        purged.Printf("<Empty chamber OK> [%03d]", int((EXHAUSTER_OFF_MS - m.m_ExhausterOffTimer.ElapsedMs()) / 1000));
    }

    // 3. Status line.
    panel[ID_STATUS].SetText(m.StatusText().c_str());

    // 4-6. Heating fields: the fans' minimum off time, the icon, the toggle.
    for (int i = 0; i < fields; ++i) {
        // Relies on ID_CAMPO_2 following ID_CAMPO_1 directly.
        KXFwidget& button = panel[ID_CAMPO_1 + i];
        // The division drops the fraction: 1200 ms after the timer's start 3800 ms remain and "03"
        // shows. From 4001 ms on the result is 0, so RDY appears within the last second.
        const int64_t s = (FAN_OFF_MS - m.m_FanOffTimer[i].ElapsedMs()) / 1000;
        // An enabled burner shows RDY whatever the timer says.
        if (s <= 0 || m.m_BurnerEnable[i].load()) button.SetText("RDY");
        else button.Printf("%02d", int(s));
        // Set at each refresh, so the icon follows the On flag even when no build happens in
        // between.
        button.SetImage(FanIcon(m.m_Campo[i].On != 0, false));
        button.RefreshValue();
    }
    panel[ID_CAMPO_2].Show(twoFields);
    panel[ID_CAMPO_1].SetState(m.m_Campo[0].On);
    if (twoFields) panel[ID_CAMPO_2].SetState(m.m_Campo[1].On);

    // 7. Simulation, only in Manual; leaving Manual ends it.
    panel[ID_SIMULATE].SetState(m.m_Simulate.load());
    panel[ID_SIMULATE].Enable(state == MS_MANUAL);
    // The command that toggles the simulation does not look at the mode; outside Manual its effect
    // lasts only until this line runs.
    if (state != MS_MANUAL) m.m_Simulate.store(0);

    // 8. What a paper-only dryer has not.
    const bool line = m.m_PaperOnly.load() == 0;
    for (int id : {ID_SIMULATE, ID_ENABLE_PID_BALLERINO, ID_TAPPETO_READY, ID_TRAINO_READY, ID_AVVOLGITORE_READY,
                   ID_FALDATORE_READY, ID_FTC_STACCO})
        panel[id].Show(line);

    // 9. Burner.
    if (m.m_Tipo == 0) panel[ID_BRUCIATORE_OK].SetState(m.In(IN_BURNER_ON));

    // 10. Measured temperatures.
    if (m.m_Release2.load()) {
        panel[ID_TEXT_VAL_LETTO_TEMPERATURA_1].Printf("T:%5d°C", int(m.m_MeasuredTemp[0].load()));
        if (twoFields) panel[ID_TEXT_VAL_LETTO_TEMPERATURA_2].Printf("T:%5d°C", int(m.m_MeasuredTemp[1].load()));
    }

    // 11. Belt arrows: in Automatic three of the nine show, one step further at each refresh.
    const bool automatic = state == MS_AUTOMATIC;
    // Runs 1, 2, 3, 0 and stands still outside Automatic, so the pattern goes on from where it
    // stopped.
    if (automatic) m_ArrowPhase = (m_ArrowPhase + 1) % 4;
    // Counted from 0, phase 0 shows arrows 0, 4 and 8, and phase 1 shows 1 and 5, because 9 lies
    // past the end. Outside Automatic all nine are hidden.
    for (int k = 0; k < 9; ++k)
        panel[ID_ARROW_1 + k].Show(automatic && (k == m_ArrowPhase || k == m_ArrowPhase + 4 || k == m_ArrowPhase + 8));

    // 12. Drive readiness.
    DriveLed(panel, ID_TAPPETO_READY, m.m_pBelt);
    DriveLed(panel, ID_TRAINO_READY, m.m_pThirdPass);
    DriveLed(panel, ID_FALDATORE_READY, m.m_pPlaiterPull);
    DriveLed(panel, ID_AVVOLGITORE_READY, m.m_pWinder);
    DriveLed(panel, ID_ESAUSTORE_READY, m.m_pExauster);
    // Only the first fan's drive is shown, though speed commands go to both fans.
    DriveLed(panel, ID_VENTOLE1_READY, m.m_pFan1);

    // 13. The separation photocell blinks while it reports.
    m_Blink = !m_Blink;
    // Off whenever the input is off, whatever the blink phase.
    panel[ID_FTC_STACCO].SetState(m.In(IN_FTC_STOP_PLOTTER) && m_Blink);

    // 14. Pressure switches.
    InputLed(panel, ID_PRESS_1, IN_PRESS1_EXHAUST);
    InputLed(panel, ID_PRESS_2, IN_PRESS2_FAN_DX);
    InputLed(panel, ID_PRESS_3, IN_PRESS3_FAN_SX);
}

// The state and text are stored before the page is shown again, so a refresh that follows already
// finds the new mode. The beep does not depend on a panel being there.
void UI_PAGE_MainPage::SetMode(int32_t state, const char* status, int32_t beeps) {
    MACHINE& m = AppMachine();
    m.SetState(state);
    m.SetStatusText(status);
    if (AppPanel()) AppPanel()->ShowPage(nullptr);   // built again from the current settings
    m.Beep(beeps);
}

// The argument is 0 or 1, the index into m_Campo. Switching on only sets the flag and does not
// touch the outputs here; switching off also cuts the heating at once.
void UI_PAGE_MainPage::ToggleField(int field) {
    MACHINE& m = AppMachine();
    CampoState& campo = m.m_Campo[field];
    campo.On = campo.On ? 0 : 1;
    // A purge keeps the heating outputs as they are: it owns them until it ends.
    if (!campo.On && !PurgeRuns()) {
        // The output is cleared together with the Heating flag, so the flag does not claim heat
        // after the output has gone off.
        m.SetHeating(field, 0);
        campo.Heating.store(0);
    }
}

// Returns true for each id handled here, even when a purge or a missing panel keeps it from having
// an effect.
bool UI_PAGE_MainPage::OnCommand(int id, bool asynchronous) {
    MACHINE& m = AppMachine();
    switch (id) {
    case ID_PLAY: SetMode(MS_AUTOMATIC, "<Automatic>", 1); return true;
    case ID_PAUSE: SetMode(MS_MANUAL, "<Manual>", 2); return true;
    case ID_STOP: SetMode(MS_STOP, "Stop", 0); return true;
    // Only raises the flag; nothing on this page lowers it again.
    case ID_PAUSE_LINE: m.m_PauseLinePulse.store(1); return true;
    case ID_INFO: if (AppPanel()) AppPanel()->ShowPage("InfoPage"); return true;
    case ID_SETUP: if (AppPanel()) AppPanel()->ShowPage("Setup"); return true;
    case ID_SIMULATE: m.m_Simulate.store(m.m_Simulate.load() ? 0 : 1); return true;
    case ID_CAMPO_1: ToggleField(0); return true;
    case ID_CAMPO_2: ToggleField(1); return true;
    case ID_VEL_VENTOLE:
        // During a purge the new percentage stays in m_VelVentole and is not passed to the drives
        // from here.
        if (!PurgeRuns()) {
            SetJogSpeed(m.m_pFan1, m.m_VelVentole);
            SetJogSpeed(m.m_pFan2, m.m_VelVentole);
        }
        return true;
    case ID_VEL_ESAUSTORI:
        // The same rule for the exhauster, with its own percentage and a single drive.
        if (!PurgeRuns()) SetJogSpeed(m.m_pExauster, m.m_VelEsaustori);
        return true;
    // A touch on the measured temperature opens the editor for the ID_TEMPERATURA_1 parameter, not
    // for the reading itself.
    case ID_TEXT_VAL_LETTO_TEMPERATURA_1:
        if (AppPanel()) AppPanel()->EditParm("<Field 1 temp.°C>", Parms::ById(ID_TEMPERATURA_1), false);
        return true;
    case ID_TEXT_VAL_LETTO_TEMPERATURA_2:
        if (AppPanel()) AppPanel()->EditParm("<Field 2 temp.°C>", Parms::ById(ID_TEMPERATURA_2), false);
        return true;
    // Takes the ids without a case above, among them the maintenance entry and the winder or
    // plaiter toggle.
    default: return DefaultCommand(id, asynchronous);
    }
}
