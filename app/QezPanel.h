#pragma once
// QezPanel: the dryer's main panel. The framework's panel with the application's six background
// pictures, "StartupPage" as its first page, the recovery after each answer of the fault box, the
// commands no page handles and the copy of the two set points into the PID controllers after a
// parameter edit. UI thread only, except OnValueChanged, which the boot also calls once.
#include <atomic>
#include <cstdint>

#include "gui/KXFpanel.h"
#include "gui/SkinImages.h"

class MACHINE;

class QezPanel : public KXFpanel {
public:
    static constexpr int BACKGROUNDS = 6;
    // The buttons of a fault record that names none: "<Restart>" (2) and "<Maintenance>" (16).
    static constexpr int32_t DEFAULT_FAULT_BUTTONS = 18;

    QezPanel() = default;
    ~QezPanel() override = default;

    void OnInit() override;
    void OnValueChanged() override;
    void OnTick(uint8_t periodic) override;
    bool OnKey(int character) override;
    void OnCommand(int id, intptr_t param, bool asynchronous) override;
    void OnErrorEvent(ErrorRecord* record) override;
    void OnMessage(const plat::Message& m) override;   // the crash window's hand-over, then the panel's

    // KXFpanel::InfoBox with the one button "Ok"; returns 0.
    int ShowMessage(const char* textKey);
    // KXFpanel::ConfirmBox with "No" and "Yes"; 1 for Yes, 0 for No.
    int AskYesNo(const char* textKey);

    // The set points of "PID stacco" and "PID ballerino" from the machine's settings.
    void CopySetPoints(MACHINE& machine) { CopySetPointsOf(machine); }
    static void CopySetPointsOf(MACHINE& machine);

    // The action of the fault box's pressed button (its flag bit).
    void ActOnFaultButton(int bit);

    using KXFpanel::RedrawNow;

    const char* m_BackgroundNames[BACKGROUNDS] = {};
    KXFbitmapPtr m_Backgrounds[BACKGROUNDS];

    // Set while a fault box is open (process-wide: one fault box at a time).
    static std::atomic<uint8_t> s_FaultBoxOpen;

private:
    MACHINE& Machine();
    void EndLoop(int result);
};
