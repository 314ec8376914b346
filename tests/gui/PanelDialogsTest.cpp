// The main panel's dialogs as the screens use them: a parameter edited by touch on the keyboard,
// a fault answered by touch, a confirmation box.
#include <gtest/gtest.h>

#include "DialogRig.h"
#include "framework/Errors.h"
#include "framework/Parm.h"
#include "gui/KXFmsgbox.h"
#include "gui/KXFpanel.h"
#include "gui/Skin.h"

namespace {

class PlainPanel : public KXFpanel {
public:
    void OnCommand(int, intptr_t, bool) override {}
    void OnValueChanged() override { ++changed; }
    int changed = 0;
};

class PanelDialogs : public DialogRig {
protected:
    void SetUp() override {
        DialogRig::SetUp();
        tree.Destroy(window);   // the panel is the only window
        InstallPanelLink(&panel);
        ASSERT_TRUE(panel.CreateMainWindow());
        panel.m_Ready = 1;
        panel.Present();
        tree.RunUntilIdle();
    }
    void TearDown() override {
        tree.Destroy(panel);
        DialogRig::TearDown();
    }
    // The centre of a message box's button i (up to four buttons on 800 x 480).
    static plat::Point Button(int i) { return {577 - i * 173 + 74, 362 + 29}; }

    PlainPanel panel;
};

} // namespace

TEST_F(PanelDialogs, AParameterIsEditedByTouch) {
    Parms registry(nullptr, false);
    int16_t speed = 0;
    Parm parm("Settings.VelVentole", int16_t(40), int16_t(60), int16_t(100), &speed, 0, "%.0lf", &registry);
    parm.SetValue(70);
    ScriptTapAt(202 + 49, 354 + 29, 50);    // "7"
    ScriptTapAt(301 + 49, 236 + 29, 150);   // "2"
    ScriptTapAt(499 + 49, 354 + 59, 250);   // Enter
    EXPECT_TRUE(WithScriptEnd(300, [&] { return panel.EditParm("Fan speed", &parm, false) ? 1 : 0; }));
    EXPECT_EQ(speed, 72);
    EXPECT_EQ(panel.changed, 1);
    EXPECT_FALSE(parm.m_Editing);
    // Cancelled: nothing changes and nothing is told.
    ScriptTapAt(202 + 49, 177 + 29, 50);    // "Esc"
    EXPECT_FALSE(WithScriptEnd(100, [&] { return panel.EditParm("Fan speed", &parm, false) ? 1 : 0; }));
    EXPECT_EQ(speed, 72);
    EXPECT_EQ(panel.changed, 1);
}

TEST_F(PanelDialogs, AFaultIsAnsweredByTouch) {
    ErrorRecord record{};
    record.head.code = 500;
    record.head.flags = ERR_RESTART | ERR_MAINTENANCE | ERR_HEX;
    std::snprintf(record.message, sizeof record.message, "<Belt drive>|<Motor overload>");
    std::snprintf(record.idText, sizeof record.idText, "#500,U3,0x11");
    const plat::Point maintenance = Button(1);
    ScriptTapAt(maintenance.x, maintenance.y, 50);
    EXPECT_EQ(WithScriptEnd(100, [&] { return panel.ShowFault(&record); }), ERR_MAINTENANCE);
}

TEST_F(PanelDialogs, AConfirmationGivesThePressedIndex) {
    const char* const buttons[] = {"No", "Yes", nullptr};
    const plat::Point yes = Button(1);
    ScriptTapAt(yes.x, yes.y, 50);
    EXPECT_EQ(WithScriptEnd(100, [&] { return panel.ConfirmBox("Restore the backup?", buttons); }), 1);
    const plat::Point no = Button(0);
    ScriptTapAt(no.x, no.y, 50);
    EXPECT_EQ(WithScriptEnd(100, [&] { return panel.InfoBox("Done", buttons); }), 0);
}
