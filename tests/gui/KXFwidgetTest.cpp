// The widget model: creation geometry, activation, scroll steps and the thumb drag, the
// layout-edit drag, and the setters.
#include "GuiRig.h"
#include "platform/Utf8.h"

namespace {

constexpr uint32_t BUTTON = UI_KIND_BUTTON | UI_FONT_MEDIUM | UI_CENTER;

// Fixture for tests that look at the widget's fields and at the logged commands rather than at
// pixels.
class Widgets : public GuiRig {
protected:
    // The caption's extent in a font code, as creation measures it.
    static plat::Size Measure(const char* text, int fontCode) {
        KXFdc dc;
        dc.SelectFont(fontCode);
        // The decoded string is a temporary, which lives until the end of this expression, long
        // enough for the call that reads it.
        return dc.GetTextExtentW(plat::DecodeUtf8(text).c_str());
    }
};

} // namespace

TEST_F(Widgets, CreationGeometry) {
    const plat::Size ok = Measure("Okay", UI_FONT_MEDIUM), tiny = Measure("Okay", UI_FONT_TINY);
    // The small LED case needs a text lower than 13 px, so that the expected height comes from the
    // LED and not from the text.
    ASSERT_LT(tiny.h, 13);
    // Coordinates are grid cells unless wrapped in Px: column 1.5 gives x = 152 and one cell is 99
    // x 59 px. A width or height of 0 lets the text, the picture or the cell decide. nextX is kept
    // apart from the width because they can differ: a 20 px picture without caption still moves
    // the next place on by 99.
    struct Case {
        const char* what;
        double x, y, w, h;
        uint32_t style;
        const char* text;
        const char* image;
        plat::Rect expected;
        int nextX;
    } cases[] = {
        {"grid position", 1.5, 2, 1, 1, BUTTON, "", nullptr, {152, 122, 99, 59}, 251},
        {"pixels", Px(17), Px(30), Px(40), Px(20), BUTTON, "", nullptr, {17, 30, 40, 20}, 57},
        {"label fits its text", Px(10), Px(10), 0, 0, UI_FONT_MEDIUM, "Okay", nullptr,
         {10, 10, ok.w + 10, ok.h}, 10 + ok.w + 10},
        {"button fits its text and 4 more", Px(10), Px(10), 0, 1, BUTTON, "Okay", nullptr,
         {10, 10, ok.w + 14, 59}, 10 + ok.w + 14},
        {"no caption, no size: one cell", Px(10), Px(10), 0, 0, BUTTON, "", nullptr, {10, 10, 99, 59}, 109},
        {"a picture's size, the next place from the cell", Px(10), Px(10), 0, 0, UI_KIND_PLAIN, "", "Icons/Fan",
         {10, 10, 20, 20}, 109},
        {"a picture's size, the next place from the caption", Px(10), Px(10), 0, 0, UI_FONT_MEDIUM, "Okay",
         "Icons/Fan", {10, 10, 20, 20}, 10 + ok.w + 10},
        {"LED left of its text", Px(500), Px(10), 0, 0, UI_KIND_LED | UI_FONT_MEDIUM | UI_BOTTOMLEFT, "Okay",
         nullptr, {500, 10, ok.w + 27, std::max(ok.h, 17)}, 500 + ok.w + 10},
        {"LED right of its text ends 17 px right of x", Px(500), Px(10), 0, 0,
         UI_KIND_LED | UI_FONT_MEDIUM | UI_RIGHT, "Okay", nullptr, {500 + 17 - (ok.w + 27), 10, ok.w + 27, std::max(ok.h, 17)},
         500 + ok.w + 10},
        {"small LED", Px(500), Px(10), 0, 0, UI_KIND_LED | UI_SMALL | UI_FONT_TINY, "Okay", nullptr,
         {500, 10, tiny.w + 27, std::max(tiny.h, 13)}, 500 + tiny.w + 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShowRows({Row(40, "ID_W", c.x, c.y, c.w, c.h, c.style, c.text, c.image)});
        KXFwidget& w = link[40];
        EXPECT_EQ((plat::Rect{w.m_X, w.m_Y, w.m_W, w.m_H}), c.expected);
        // The window remembers where the next row would start. For an LED this is the caption's
        // width plus 10, less than the widget's own width of the caption plus 27.
        EXPECT_EQ(window.m_NextX, c.nextX);
    }
    // Relative placement: after the previous widget's right edge, below its bottom.
    ShowRows({Row(40, "ID_A", 1, 1, 1, 1, BUTTON, "A"), Row(41, "ID_B", -1, -1, 1, 1, BUTTON, "B")});
    // A coordinate of -1 means "follow the previous row", and the two widgets touch without a gap.
    EXPECT_EQ(link[41].m_X, link[40].m_X + link[40].m_W);
    EXPECT_EQ(link[41].m_Y, link[40].m_Y + link[40].m_H);
    EXPECT_EQ(link[40].m_MarginX, 7);
    EXPECT_EQ(link[40].m_MarginY, 5);
    EXPECT_STREQ(link[40].m_Name, "ID_A");
}

TEST_F(Widgets, TheTextSplitsAtItsFirstLineBreak) {
    ShowRows({Row(40, "ID_A", 1, 1, 1, 1, BUTTON, "Top\nMiddle\nEnd"), Row(41, "ID_B", 1, 2, 1, 1, BUTTON, "One")});
    EXPECT_STREQ(link[40].m_Title, L"Top");
    // Later line breaks stay in the caption. A text without a break goes to the caption as a whole
    // and leaves the title empty, as the second row shows.
    EXPECT_STREQ(link[40].m_Caption, L"Middle\nEnd");
    EXPECT_STREQ(link[41].m_Title, L"");
    EXPECT_STREQ(link[41].m_Caption, L"One");
}

TEST_F(Widgets, AStateMarkBeyondTheStockColoursIsRefused) {
    ShowRows({Row(40, "ID_A", 1, 1, 1, 1, BUTTON | 6, "A"), Row(41, "ID_B", 1, 2, 1, 1, BUTTON | 3, "B")});
    // A mark of 6 is cleared from the style at creation, while the widget itself is still made.
    EXPECT_EQ(link[40].m_Style & UI_STATE_MARK_MASK, 0u);
    EXPECT_EQ(link[40].m_HasStateImage, 0);
    EXPECT_EQ(link[41].m_Style & UI_STATE_MARK_MASK, 3u);
    link[41].SetStateImage(1, 7);
    // The colour 7 is refused and the old mark 3 stays, but the state passed in the same call is
    // still taken.
    EXPECT_EQ(link[41].m_Style & UI_STATE_MARK_MASK, 3u);
    EXPECT_EQ(link[41].m_State, 1);
}

TEST_F(Widgets, Activation) {
    static const char* const options[] = {"<Off>", "<Slow>", "<Fast>", nullptr};
    // One table covers the paths of a tap: login, dialog, toggle or plain command. The four counts
    // at the end also prove what must not happen, such as a command after a cancelled dialog.
    // expectValue counts only in rows with a parameter.
    struct Case {
        const char* what;
        uint32_t style;
        int parm;          // 0 none, 1 a number 0..10, 2 an option list
        int value;         // the parameter before
        int userLevel;
        int enabled;
        int dialogResult;  // keyboard or pop-up
        int expectValue;
        int logins, dialogs, commands, changes;
    } cases[] = {
        {"plain button", BUTTON, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0},
        {"disabled", BUTTON, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"above the user's level: login", BUTTON | UI_ACCESS(2), 0, 0, 1, 1, 0, 0, 1, 0, 0, 0},
        {"at the user's level", BUTTON | UI_ACCESS(2), 0, 0, 2, 1, 0, 0, 0, 0, 1, 0},
        {"value field without a parameter", UI_KIND_VALUE, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0},
        {"value field, keyboard accepted", UI_KIND_VALUE, 1, 3, 0, 1, 1, 7, 0, 1, 1, 1},
        {"value field, keyboard cancelled", UI_KIND_VALUE, 1, 3, 0, 1, 0, 3, 0, 1, 0, 0},
        {"value field, options chosen", UI_KIND_VALUE, 2, 0, 0, 1, 1, 2, 0, 1, 1, 1},
        {"button with options chosen", BUTTON, 2, 0, 0, 1, 2, 1, 0, 1, 1, 1},
        {"button with options cancelled", BUTTON, 2, 1, 0, 1, 0, 1, 0, 1, 0, 0},
        {"toggle at 0", BUTTON, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1},
        {"toggle at 5", BUTTON, 1, 5, 0, 1, 0, 0, 0, 0, 1, 1},
        {"tristate at 1", BUTTON | UI_TRISTATE, 1, 1, 0, 1, 0, 2, 0, 0, 1, 1},
        {"tristate at 2", BUTTON | UI_TRISTATE, 1, 2, 0, 1, 0, 0, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The parameter gets the address of one of these two variables, so they are declared
        // before it and outlive it.
        int32_t number = c.value;
        uint8_t choice = uint8_t(c.value);
        std::unique_ptr<Parm> parm;
        if (c.parm == 1) parm = std::make_unique<Parm>("", int32_t(0), int32_t(0), int32_t(10), &number, 300);
        if (c.parm == 2) parm = std::make_unique<Parm>("", uint8_t(0), uint8_t(0), uint8_t(2), &choice, 300, options);
        if (parm) parm->SetValue(c.value);
        // The level is set before the page is built, so the widget is created and tapped under the
        // same level.
        app.m_AccessLevel = int8_t(c.userLevel);
        link.logins.clear();
        link.keyboardTitles.clear();
        link.popupTitles.clear();
        // Both dialogs get the same result, since a case opens one of them at most. A value field
        // takes its value from keyboardValue or popupChoice. A button takes it from the pop-up's
        // result, which counts from 1: result 2 chooses option 1, and 0 means cancelled.
        link.keyboardResult = c.dialogResult;
        link.keyboardValue = 7;
        link.popupResult = c.dialogResult;
        link.popupChoice = 2;
        ShowRows({Row(300, "ID_W", 1, 1, 2, 1, c.style, "<Speed>")});
        link[300].Enable(c.enabled);
        // Cleared after the page is built and the widget enabled, so the counts hold the tap's own
        // entries.
        log.clear();
        TapAt(Centre(link[300]).x, Centre(link[300]).y);
        EXPECT_EQ(int(link.logins.size()), c.logins);
        EXPECT_EQ(int(link.keyboardTitles.size() + link.popupTitles.size()), c.dialogs);
        EXPECT_EQ(Count("command 300"), c.commands);
        EXPECT_EQ(Count("changed"), c.changes);
        if (parm) {
            // A plain toggle turns any value but 0 into 0, so 5 becomes 0 and not 6. A tristate
            // goes from 1 to 2 and from 2 back to 0.
            EXPECT_EQ(int(parm->m_Value), c.expectValue);
        }
        if (!link.keyboardTitles.empty()) {
            EXPECT_EQ(link.keyboardTitles[0], "<Speed>");
        }
        if (!link.popupTitles.empty()) {
            EXPECT_EQ(link.popupRowHeight, 35);
        }
        if (c.parm == 2 && c.dialogs) {
            // A value field hands its parameter to the pop-up, while a button keeps it back and
            // sets the value from the result.
            EXPECT_EQ(link.popupHadParm, (c.style & UI_KIND_MASK) == UI_KIND_VALUE);
        }
        if ((c.style & UI_KIND_MASK) == UI_KIND_VALUE && parm) {
            // The shown text must match the parameter after a cancelled dialog too, not just after
            // a change.
            EXPECT_STREQ(link[300].m_ValueText, parm->GetText(true));
        }
        // The page is taken off while the parameter still exists; parm is destroyed at the end of
        // this round.
        window.SetPage(nullptr);
    }
    app.m_AccessLevel = 0;
}

TEST_F(Widgets, HoldRulesFollowTheParameter) {
    int32_t number = 0;
    Parm parm("", int32_t(0), int32_t(0), int32_t(10), &number, 300);
    // UI_HOLD_TO_SET asks for a hold while the value is 0, UI_HOLD_TO_CLEAR while it is not. Both
    // together ask for it at either value.
    struct Case {
        uint32_t flags;
        int value;
        bool hold;
    } cases[] = {{UI_HOLD_TO_SET, 0, true},   {UI_HOLD_TO_SET, 1, false},
                 {UI_HOLD_TO_CLEAR, 0, false}, {UI_HOLD_TO_CLEAR, 1, true},
                 {UI_HOLD_TO_SET | UI_HOLD_TO_CLEAR, 0, true}, {UI_HOLD_TO_SET | UI_HOLD_TO_CLEAR, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " at " << c.value);
        parm.SetValue(c.value);
        ShowRows({Row(300, "ID_W", 1, 1, 2, 1, BUTTON | c.flags, "Hold")});
        log.clear();
        Press(link[300]);
        EXPECT_EQ(window.HasTimer(TIMER_HOLD), c.hold);
        // The finger is still down here, so a widget that needs no hold must have acted on the
        // press itself.
        EXPECT_EQ(Count("command 300"), c.hold ? 0 : 1);
        Release(link[300]);
    }
}

TEST_F(Widgets, ScrollStepsStopAtTheEnds) {
    ShowRows({Row(20, "ID_BAR", Px(100), Px(300), Px(200), Px(30), UI_KIND_SCROLLBAR, "")});
    KXFwidget& bar = link[20];
    bar.m_ScrollTotal = 10;
    bar.m_ScrollPage = 4;
    // Drawing computes the thumb's place and length, which decide what part of the bar a press
    // hits, so it must come before the first tap.
    bar.Draw();
    auto tapAlong = [&](int d) {
        TapAt(bar.m_X + d, bar.m_Y + 15);
        Step(300);
    };
    // The cases follow on from each other. The thumb covers 27 + 5 * position and 116 px on: at
    // position 1 it ends at 148, so a tap at 169 pages by 4 to 5; the next would reach 9 and stops
    // at 6. Going back, 40 lies before the thumb at 52 and gives 1, and 31 lies before 32 and
    // stops at 0. Taps at 190, 20 and 10 hit the arrows, which step by 1.
    struct Case {
        int d;   // offset along the bar
        int pos;
    } cases[] = {{190, 1}, {169, 5}, {169, 6}, {190, 6}, {20, 5}, {40, 1}, {31, 0}, {10, 0}};
    for (const Case& c : cases) {
        log.clear();
        const int before = bar.m_ScrollPos;
        tapAlong(c.d);
        SCOPED_TRACE(testing::Message() << "at " << c.d << " from " << before);
        EXPECT_EQ(bar.m_ScrollPos, c.pos);
        // A tap that cannot move the bar any further sends no command.
        EXPECT_EQ(Count("command 20"), before != c.pos ? 1 : 0);
    }
    // With no more items than a page, the bar takes no press.
    bar.m_ScrollTotal = 4;
    bar.m_ScrollPos = 0;
    tapAlong(190);
    EXPECT_EQ(bar.m_ScrollPos, 0);
}

TEST_F(Widgets, TheThumbDragsAndABarTooShortForItsThumbDoesNot) {
    ShowRows({Row(20, "ID_BAR", Px(100), Px(300), Px(200), Px(30), UI_KIND_SCROLLBAR, ""),
              Row(21, "ID_SHORT", Px(100), Px(400), Px(60), Px(30), UI_KIND_SCROLLBAR, "")});
    KXFwidget& bar = link[20];
    bar.m_ScrollTotal = 10;
    bar.m_ScrollPage = 4;
    bar.Draw();
    // The thumb covers 27 to 143, so the press at 40 takes hold of it.
    ASSERT_EQ(bar.m_ThumbPos, 27);
    Down(bar.m_X + 40, bar.m_Y + 15);
    Step(1);
    EXPECT_EQ(bar.m_ScrollPart, SCROLL_THUMB);
    Move(bar.m_X + 55, bar.m_Y + 15);   // 15 px of a 30 px travel for 6 positions
    Step(1);
    EXPECT_EQ(bar.m_ScrollPos, 3);
    Move(bar.m_X + 190, bar.m_Y + 15);
    Step(1);
    // The finger is now 150 px from where it went down, far more than the 30 px of travel, and the
    // position stops at the last one, 6.
    EXPECT_EQ(bar.m_ScrollPos, 6);
    // The release lies far outside the bar and must still end the drag.
    Up(0, 0);
    Step(1);
    EXPECT_EQ(bar.m_ScrollPart, SCROLL_NONE);

    KXFwidget& small = link[21];
    small.m_ScrollTotal = 10;
    small.m_ScrollPage = 4;
    small.Draw();
    Down(small.m_X + 30, small.m_Y + 15);
    Step(1);
    ASSERT_EQ(small.m_ScrollPart, SCROLL_THUMB);
    Move(small.m_X + 50, small.m_Y + 15);
    Step(1);
    // With 27 px kept free at each end, a 60 px bar has 6 px left and the thumb no room to travel.
    // The press does take the thumb, but moving 20 px changes nothing.
    EXPECT_EQ(small.m_ScrollPos, 0);
    Up(0, 0);
    Step(1);
}

TEST_F(Widgets, TheLayoutEditDragWritesRoundedGridValuesIntoTheRow) {
    // The drag writes into the page's own rows, so the test keeps the page and reads m_Descriptors
    // back from it.
    RowPage& p = ShowRows({Row(40, "ID_A", 2, 2, 1, 1, BUTTON, "A")});
    KXFwidget& w = link[40];
    ASSERT_EQ(w.m_X, 202);
    // Ctrl-press inside: a move, 50 px to the right.
    Down(w.m_X + 20, w.m_Y + 20, plat::KEYFLAG_CONTROL);
    Step(1);
    EXPECT_EQ(w.m_EditMode, EDIT_MOVE);
    Move(w.m_X + 70, w.m_Y + 20);
    Step(1);
    Up(w.m_X + 70, w.m_Y + 20);
    Step(1);
    // A column is 100 px wide, so 50 px add 0.5 to the 2 in the row.
    EXPECT_DOUBLE_EQ(p.m_Descriptors[0].x, 2.5);
    EXPECT_DOUBLE_EQ(p.m_Descriptors[0].y, 2.0);
    EXPECT_EQ(w.m_X, 202);   // the widget itself stays until the page is built again
    EXPECT_EQ(w.m_EditMode, EDIT_NONE);
    EXPECT_EQ(Count("command 40"), 0);
    // Ctrl-press in the bottom-right 10 x 10: a resize, 99 px wider.
    Down(w.m_X + w.m_W - 5, w.m_Y + w.m_H - 5, plat::KEYFLAG_CONTROL);
    Step(1);
    EXPECT_EQ(w.m_EditMode, EDIT_RESIZE);
    Move(w.m_X + w.m_W - 5 + 99, w.m_Y + w.m_H - 5);
    Step(1);
    // 99 + 99 = 198 px are two cells of 99. This is read before the release, so the row is already
    // written while the finger moves.
    EXPECT_DOUBLE_EQ(p.m_Descriptors[0].w, 2.0);
    EXPECT_DOUBLE_EQ(p.m_Descriptors[0].h, 1.0);
    Up(0, 0);
    Step(1);
}

TEST_F(Widgets, Setters) {
    ShowRows({Row(40, "ID_V", 1, 1, 2, 1, UI_KIND_VALUE | UI_FONT_SMALL, "Value"),
              Row(41, "ID_L", 1, 2, 2, 1, UI_FONT_SMALL, "Label"), Row(42, "ID_S", 1, 3, 2, 1, BUTTON, "S")});
    KXFwidget& value = link[40];
    KXFwidget& label = link[41];
    // Printf returns the length of the text it wrote: "1500 rpm" has 8 characters.
    EXPECT_EQ(value.Printf("%d rpm", 1500), 8);
    EXPECT_STREQ(value.m_ValueText, "1500 rpm");
    std::string longText(200, 'x');
    value.SetText(longText.c_str());
    // A text that is too long is cut to 79 characters and still ends with its zero.
    EXPECT_EQ(std::strlen(value.m_ValueText), 79u);
    // A text from outside is never a format.
    label.SetText("100% %s %n");
    EXPECT_STREQ(label.m_TextKey, "100% %s %n");
    EXPECT_STREQ(label.m_Caption, L"100% %s %n");
    label.SetText(longText.c_str());
    // The key keeps up to 159 characters and the caption shown keeps 79, so the same text is cut
    // at two different lengths.
    EXPECT_EQ(std::strlen(label.m_TextKey), 159u);
    EXPECT_EQ(std::wcslen(label.m_Caption), 79u);

    KXFwidget& s = link[42];
    s.SetState(1);
    s.SetState(2);
    // A widget that is on ignores another state but 0, so 1 does not become 2. From 0 either can
    // be set.
    EXPECT_EQ(s.m_State, 1);
    s.SetState(0);
    s.SetState(2);
    EXPECT_EQ(s.m_State, 2);
    s.Enable(0);
    EXPECT_EQ(s.m_Enabled, 0);
    s.SetImage("Icons/Fan");
    ASSERT_TRUE(s.m_Image);
    EXPECT_EQ(s.m_Image->Width(), 20);
    // Null is a valid argument here and takes the picture away.
    s.SetImage(nullptr);
    EXPECT_FALSE(s.m_Image);
    s.SetTextColor(1, 2, 3);
    EXPECT_EQ(s.m_ColourOverride, 1);
    EXPECT_EQ(s.m_TextColour[2], 3);
    // Setters on a widget of no page change nothing visible.
    window.SetPage(nullptr);
    s.Show(0);
    // The widget still exists in the pool, but with no page to show it, Show(0) leaves its visible
    // flag at 1.
    EXPECT_EQ(s.m_Visible, 1);
}
