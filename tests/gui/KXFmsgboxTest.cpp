// The message box and the fault box: flags to ordered buttons, the button places, the wrapping
// of the message, its drawing, a press to the result, and the release of a held control when a
// box opens over it.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "DialogRig.h"
#include "framework/Errors.h"
#include "gui/KXFmsgbox.h"

namespace {

// Tests of the box through values it exposes: widgets, rectangles, wrapped lines and recorded
// drawing calls. The helpers below turn a box's widgets and line table into plain vectors, so that
// one comparison checks count, order and content together.
class MsgBox : public DialogRig {
protected:
    // Walks the widgets by position, not by id, so the result also tells the order they were built
    // in. It holds the caption keys as they were passed in.
    static std::vector<std::string> Captions(const KXFmsgbox& box) {
        std::vector<std::string> out;
        for (int i = 0; i < box.WidgetCount(); ++i) out.push_back(box.WidgetAt(i)->m_TextKey);
        return out;
    }
    // The lines of the box's message as wrapped.
    static std::vector<std::wstring> Lines(const KXFmsgbox& box) {
        std::vector<std::wstring> out;
        // A line is only a start and a length within m_Message, with no terminator of its own, so
        // the length has to go into the string. The result holds for the last wrap only: changing
        // m_Message without wrapping again leaves the offsets stale.
        for (int i = 0; i < box.m_LineCount; ++i)
            out.emplace_back(box.m_Message + box.m_LineStart[i], size_t(box.m_LineLength[i]));
        return out;
    }
    static ErrorRecord Record(int32_t flags, const char* message, const char* id) {
        // The value-initialisation zeroes the fields not set here. Both texts are cut to their
        // arrays and terminated by snprintf, so an overlong argument shortens the text instead of
        // overrunning the record.
        ErrorRecord r{};
        r.head.code = 12;
        r.head.flags = flags;
        std::snprintf(r.message, sizeof r.message, "%s", message);
        std::snprintf(r.idText, sizeof r.idText, "%s", id);
        return r;
    }
};

// Caption lists carry no count; the closing nullptr is what ends them, so it must stay last.
const char* const kOk[] = {"Ok", nullptr};

} // namespace

// Pure bit arithmetic, hence no fixture and no window. 0x0212 is 512 + 16 + 2 and gives three
// buttons, lowest bit first. Bits without a button are passed over: 0x0040 and 0x10000 give none,
// and 0xFFFF gives nine, as 64 and the bits from 1024 up add nothing.
TEST(FaultButtons, FlagsGiveTheirButtonsInAscendingOrder) {
    struct Case {
        int32_t flags;
        std::vector<std::string> captions;
        std::vector<int> bits;
    } cases[] = {
        {0x0212, {"<Restart>", "<Maintenance>", "<Reinit>"}, {2, 16, 512}},
        {0x0040, {}, {}},
        {0x10000, {}, {}},
        {0, {}, {}},
        {0x0082, {"<Restart>", "<Restart program>"}, {2, 128}},
        {0x10012 | 0x40, {"<Restart>", "<Maintenance>"}, {2, 16}},
        {0xFFFF,
         {"<Retry>", "<Restart>", "<Power off>", "<Ignore>", "<Maintenance>", "<Continue>", "<Restart program>",
          "<Reset>", "<Reinit>"},
         {1, 2, 4, 8, 16, 32, 128, 256, 512}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        FaultButton out[16];
        const int n = FaultButtons(c.flags, out);
        std::vector<std::string> captions;
        std::vector<int> bits;
        // Only the first n entries are read; the rest of the array is not the function's answer.
        for (int i = 0; i < n; ++i) {
            captions.emplace_back(out[i].caption);
            bits.push_back(out[i].bit);
        }
        EXPECT_EQ(captions, c.captions);
        EXPECT_EQ(bits, c.bits);
    }
}

TEST_F(MsgBox, ButtonsStandAtTheirPlacesAndMoreThanFourStayOnScreen) {
    const char* const ten[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", nullptr};
    // Eleven captions are passed on purpose, to show that the list is cut at ten. ButtonRect takes
    // the count as an argument, so this one box can be asked for the layouts of one to ten
    // buttons.
    KXFmsgbox box(window, KXFmsgbox::TYPE_INFO, "Text", nullptr, ten, nullptr);
    EXPECT_EQ(box.m_ButtonCount, 10);   // the eleventh has no id left
    EXPECT_EQ(box.WidgetCount(), 10);
    // Up to four: 148 x 59 at y 362, from x 577 leftwards by 173.
    const plat::Rect four[4] = {{577, 362, 148, 59}, {404, 362, 148, 59}, {231, 362, 148, 59}, {58, 362, 148, 59}};
    for (int n = 1; n <= 4; ++n)
        for (int i = 0; i < n; ++i) EXPECT_EQ(box.ButtonRect(i, n), four[i]) << n << " " << i;
    // Five to eight: a second row of the same places under the first.
    EXPECT_EQ(box.ButtonRect(4, 6), (plat::Rect{577, 421, 148, 59}));
    // Index 5 of 6 is the second place of the second row: x 577 - 173 = 404, y 362 + 59 = 421.
    EXPECT_EQ(box.ButtonRect(5, 6), (plat::Rect{404, 421, 148, 59}));
    // Nine and ten: rows of five, closer.
    EXPECT_EQ(box.ButtonRect(0, 10), (plat::Rect{577, 362, 138, 59}));
    // The step shrinks from 173 to 143, so the fifth button lands at 577 - 4 * 143 = 5. With the
    // wider step it would start at -115, off the screen.
    EXPECT_EQ(box.ButtonRect(4, 10), (plat::Rect{5, 362, 138, 59}));
    EXPECT_EQ(box.ButtonRect(9, 10), (plat::Rect{5, 421, 138, 59}));
    for (int n : {5, 6, 7, 8, 9, 10})
        for (int i = 0; i < n; ++i) {
            const plat::Rect r = box.ButtonRect(i, n);
            // An intersection equal to the rectangle itself means that it lies wholly on the
            // screen. The inner loop then compares it with the earlier buttons, which covers each
            // pair once.
            EXPECT_TRUE(plat::Rect({0, 0, 800, 480}).Intersect(r) == r) << n << " " << i;
            for (int j = 0; j < i; ++j) EXPECT_TRUE(box.ButtonRect(j, n).Intersect(r).Empty()) << n << " " << i;
        }
    // The widgets are built at those places, ids 10000 + i.
    const KXFwidget& last = box.GetWidget(10009);
    EXPECT_EQ(RectOf(last), box.ButtonRect(9, 10));
    EXPECT_EQ(box.GetWidget(10000).m_Style, uint32_t(UI_KIND_BUTTON | UI_SHADOW | UI_FONT_MEDIUM | UI_CENTER));
}

TEST_F(MsgBox, IconsGoLeftWithTheCaptionRight) {
    const char* const buttons[] = {"No", "Yes", nullptr};
    const char* const icons[] = {"KXF/Keyboard_bks", "KXF/Keyboard_enter", nullptr};
    // Icons pair with captions by index, so the second icon belongs to "Yes", id 10001. Passing an
    // icon list also changes the style: UI_CENTER gives way to UI_ICON_LEFT and UI_RIGHT.
    KXFmsgbox box(window, KXFmsgbox::TYPE_CONFIRM, "Sure?", nullptr, buttons, icons);
    const KXFwidget& yes = box.GetWidget(10001);
    EXPECT_EQ(yes.m_Style, uint32_t(UI_KIND_BUTTON | UI_SHADOW | UI_FONT_MEDIUM | UI_ICON_LEFT | UI_RIGHT));
    EXPECT_STREQ(yes.m_ImageSpec, "KXF/Keyboard_enter");
    EXPECT_EQ(yes.m_W, 148);   // the picture does not size the button
}

TEST_F(MsgBox, WrapsAtBarsNewLinesAndTheLastSpaceThatFits) {
    const char* const none[] = {nullptr};
    KXFmsgbox box(window, KXFmsgbox::TYPE_INFO, "", nullptr, none, nullptr);
    // A width holds only for the font it was measured in, so the font is chosen before the line is
    // measured. Measuring, rather than writing a pixel number, keeps the expected breaks
    // independent of the font's metrics.
    box.Background().SelectFont(UI_FONT_BIG);
    auto wide = [&](const std::wstring& s) { return box.Background().GetTextExtentW(s.c_str()).w; };
    const int w = wide(L"alpha beta gamma");   // exactly one such line fits
    struct Case {
        const wchar_t* message;
        std::vector<std::wstring> lines;
    } cases[] = {
        {L"Short", {L"Short"}},
        {L"Alpha|Beta", {L"Alpha", L"Beta"}},
        {L"Alpha\nBeta", {L"Alpha", L"Beta"}},
        {L"alpha beta gamma", {L"alpha beta gamma"}},
        {L"alpha beta gamma delta", {L"alpha beta gamma", L"delta"}},
        {L"alpha beta gamma delta epsilon|zeta", {L"alpha beta gamma", L"delta epsilon", L"zeta"}},
        {L"alphabetagammadeltaepsilonzeta eta", {L"alphabetagammadeltaepsilonzeta", L"eta"}},
        {L"alphabetagammadeltaepsilonzeta", {L"alphabetagammadeltaepsilonzeta"}},
        {L"1|2|3|4|5|6|7", {L"1", L"2", L"3", L"4", L"5"}},
        {L"", {L""}},
        {L"End|", {L"End", L""}},
    };
    // With room for "alpha beta gamma", adding " delta" is too wide, so the break goes to the
    // space before it, and that space appears on neither line. A word wider than the line is kept
    // whole and runs over. Seven parts stop at five lines, an empty message is still one empty
    // line, and a closing bar adds an empty one.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.message)));
        // wcsncpy fills the rest of the count with zeros, so nothing of the previous case's longer
        // message remains behind a shorter one.
        std::wcsncpy(box.m_Message, c.message, KXFmsgbox::MAX_MESSAGE);
        box.WrapText(w);
        EXPECT_EQ(Lines(box), c.lines);
    }
}

TEST_F(MsgBox, OneLineIsCentredSeveralFillTheUpperFifths) {
    const char* const none[] = {nullptr};
    KXFmsgbox box(window, KXFmsgbox::TYPE_INFO, "", nullptr, none, nullptr);
    std::vector<KXFdcCall> calls;
    // The recorder writes into a local vector that is destroyed before the box, so it is taken off
    // again at the end of the test.
    box.Background().SetRecorder(&calls);
    std::wcscpy(box.m_Message, L"Two|words");
    // DrawMessage wraps the text itself; no WrapText call is needed after the message is changed.
    // Each line gets a fifth of the height, 180 / 5 = 36, so the second starts at 167 + 36 = 203.
    box.DrawMessage(320, 167, 430, 180);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, L"Two");
    EXPECT_EQ(calls[0].to, (plat::Rect{320, 167, 430, 36}));
    EXPECT_EQ(calls[1].text, L"words");
    EXPECT_EQ(calls[1].to, (plat::Rect{320, 203, 430, 36}));
    EXPECT_EQ(calls[1].format, unsigned(plat::TEXT_LEFT | plat::TEXT_VCENTER | plat::TEXT_SINGLELINE));
    // The recorder appends, so the two calls of the first drawing have to go before the next is
    // counted.
    calls.clear();
    std::wcscpy(box.m_Message, L"Short");
    box.DrawMessage(320, 167, 430, 180);
    ASSERT_EQ(calls.size(), 1u);
    // A single line takes the full height of 180 and is raised by 10, from y 167 to 157.
    EXPECT_EQ(calls[0].to, (plat::Rect{320, 157, 430, 180}));
    EXPECT_EQ(calls[0].format, unsigned(plat::TEXT_CENTER | plat::TEXT_VCENTER | plat::TEXT_SINGLELINE));
    box.Background().SetRecorder(nullptr);
}

TEST_F(MsgBox, ALongMessageIsCutOnAWholeCharacter) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "\xC3\xA4";   // 200 times 'ä', 400 bytes
    text += "|tail";
    KXFmsgbox box(window, KXFmsgbox::TYPE_INFO, text.c_str(), nullptr, kOk, nullptr);
    // 405 bytes become 205 characters and the tail survives, so the limit counts decoded
    // characters, not bytes.
    EXPECT_EQ(std::wcslen(box.m_Message), size_t(200 + 5));
    std::string longer(300, 'x');
    KXFmsgbox cut(window, KXFmsgbox::TYPE_INFO, longer.c_str(), nullptr, kOk, nullptr);
    EXPECT_EQ(std::wcslen(cut.m_Message), size_t(KXFmsgbox::MAX_MESSAGE));
    // Without a space or bar there is nowhere to break, so even the longest message stays one
    // line.
    EXPECT_EQ(cut.m_LineCount, 1);
}

TEST_F(MsgBox, TheBoxLiesOnTheBlurredScreenUnderItsGroundAndFrame) {
    KXFmsgbox box(window, KXFmsgbox::TYPE_ERROR, "Message", "#12", kOk, nullptr);
    // Frame of 760 x 350 centred over the six upper rows: (20, 2).
    EXPECT_EQ(box.m_FrameRect, (plat::Rect{20, 2, 760, 350}));
    EXPECT_EQ(box.FrameBitmap().At(400, 100), mini::DIALOG_FRAME);
    // Outside the frame: the panel's grey, darkened by the ground.
    const uint32_t dimmed = box.FrameBitmap().At(5, 470);
    EXPECT_LT(plat::RedOf(dimmed), plat::RedOf(mini::BACKGROUND));
    EXPECT_EQ(plat::AlphaOf(dimmed), 255);
    Step(1);
    EXPECT_EQ(ScreenPixel(400, 100), mini::DIALOG_FRAME);   // shown
}

TEST_F(MsgBox, APressedButtonEndsTheLoopWithItsIndex) {
    const char* const buttons[] = {"No", "Yes", nullptr};
    auto box = std::make_unique<KXFmsgbox>(window, KXFmsgbox::TYPE_CONFIRM, "Sure?", nullptr, buttons, nullptr);
    ScriptTapAt(300, 200, 10);                     // outside the buttons: nothing
    ScriptTap(box->GetWidget(10001), 100);         // "Yes"
    EXPECT_EQ(RunScripted(*box, 200), 1);
    EXPECT_FALSE(box->Visible());
    // The first loop has closed its box, so the next part starts with a new one.
    box = std::make_unique<KXFmsgbox>(window, KXFmsgbox::TYPE_CONFIRM, "Sure?", nullptr, buttons, nullptr);
    ScriptTapAt(300, 200, 10);
    EXPECT_EQ(RunScripted(*box, 100), -1);         // only its buttons close it
    // The same box runs again after its loop gave -1: the end of a script leaves it open and still
    // able to answer.
    ScriptTap(box->GetWidget(10000), 10);
    EXPECT_EQ(RunScripted(*box, 100), 0);
}

TEST_F(MsgBox, TheFaultBoxAnswersThePressedButtonsBit) {
    const ErrorRecord record = Record(0x0212, "<Belt>|<Drive fault>", "#12,U3");
    // The third button from the right is "<Reinit>": its place is known before the box exists.
    const char* const probe[] = {"a", "b", "c", nullptr};
    plat::Rect reinit;
    {
        // RunFault builds its box itself and offers no widget to tap, so the place comes from a
        // probe box with the same number of buttons. The braces destroy the probe before the fault
        // box opens.
        KXFmsgbox places(window, KXFmsgbox::TYPE_ERROR, "", nullptr, probe, nullptr);
        reinit = places.ButtonRect(2, 3);
    }
    ScriptTapAt(reinit.x + reinit.w / 2, reinit.y + reinit.h / 2, 50);
    // The tap falls on index 2 of 3, in the rectangle from (231, 362), thus at (305, 391). The
    // answer is the button's flag bit, 512, and not its index.
    EXPECT_EQ(WithScriptEnd(200, [&] { return KXFmsgbox::RunFault(window, record); }), 512);
}

TEST_F(MsgBox, AFaultWithoutButtonBitsStillHasAWayOut) {
    const ErrorRecord record = Record(0x40 | 0x10000, "No buttons", "#12");
    // The single button stands at the first place.
    ScriptTapAt(577 + 74, 362 + 29, 50);
    bool quit = true;
    EXPECT_EQ(WithScriptEnd(200,
                            [&] {
                                const int bit = KXFmsgbox::RunFault(window, record);
                                // Read as soon as RunFault returns, because the answer 0 alone
                                // does not tell which way the loop ended. The flag starts as true,
                                // so the check also fails if this line is never reached.
                                quit = tree.Quitting();
                                return bit;
                            }),
              0);
    EXPECT_FALSE(quit);   // ended by the button, not by the script's end
}

TEST_F(MsgBox, TheFaultBoxShowsTheRecordsCaptionsRightToLeft) {
    const ErrorRecord record = Record(0x0212, "Message", "#12");
    FaultButton list[16];
    const int n = FaultButtons(record.head.flags, list);
    // One entry more than FaultButtons has room for, all null, so the list is terminated even if
    // sixteen are filled.
    const char* captions[17] = {};
    for (int i = 0; i < n; ++i) captions[i] = list[i].caption;
    KXFmsgbox box(window, KXFmsgbox::TYPE_ERROR, record.message, record.idText, captions, nullptr);
    EXPECT_EQ(Captions(box), (std::vector<std::string>{"<Restart>", "<Maintenance>", "<Reinit>"}));
    EXPECT_GT(box.GetWidget(10000).m_X, box.GetWidget(10001).m_X);   // "<Restart>" rightmost
    EXPECT_GT(box.GetWidget(10001).m_X, box.GetWidget(10002).m_X);
}

TEST_F(MsgBox, AHeldControlIsLetGoWhenABoxOpensOverIt) {
    enum { ID_JOG = 30 };
    bool openedOnPress = false, releasedWhileOpen = false, inBox = false;
    int pressed = -2;
    RowPage& p = ShowRows({Row(ID_JOG, "ID_JOG", Px(100), Px(100), Px(150), Px(80),
                               UI_KIND_BUTTON | UI_FONT_MEDIUM | UI_NOTIFY_RELEASE, "Jog")});
    // The handler is entered twice, the second time nested: the press opens the box, whose modal
    // loop runs inside this call, and the release of the jog arrives from within that loop. inBox
    // tells the two apart and must be set before Run, or the release would not be counted.
    p.handler = [&](int id) {
        if (id != ID_JOG) return false;
        if (dialogLink[ID_JOG].m_Pressed && !inBox) {
            openedOnPress = true;
            inBox = true;
            // The button of the box is tapped while the finger is still on the jog.
            ScriptTapAt(577 + 74, 362 + 29, 200);
            // Bounds the nested loop, so that a box that never closes fails the test instead of
            // hanging it.
            backend.SetTimeLimitMs(Now() + 400);
            pressed = KXFmsgbox::Run(window, KXFmsgbox::TYPE_INFO, "Hold", kOk, nullptr);
            inBox = false;
        } else if (inBox && !dialogLink[ID_JOG].m_Pressed) {
            releasedWhileOpen = true;
        }
        return true;
    };
    Down(Centre(dialogLink[ID_JOG]).x, Centre(dialogLink[ID_JOG]).y);
    Step(2);
    tree.ClearQuit();
    // Moves the limit ten minutes ahead again, since the short one set in the handler would
    // otherwise still apply to later steps.
    backend.SetTimeLimitMs(Now() + 600000);
    EXPECT_TRUE(openedOnPress);
    EXPECT_TRUE(releasedWhileOpen);   // the release notification came while the box was up
    EXPECT_EQ(pressed, 0);
    EXPECT_EQ(dialogLink[ID_JOG].m_Pressed, 0);
    EXPECT_EQ(window.m_Pressed, nullptr);
}

TEST_F(MsgBox, TheScreenUnderTheBoxIsBlurred) {
    // A sharp edge on the page: a button (220 grey) from x 100 on the background (200 grey).
    ShowRows({Row(31, "ID_EDGE", Px(100), Px(380), Px(200), Px(80), UI_KIND_BUTTON, "")});
    Step(1);
    // The sharp edge is asserted first; without it the comparisons below would say nothing about
    // the blur. Row 420 crosses the button at mid-height, y 380 to 460, so only its left edge
    // matters.
    ASSERT_EQ(plat::RedOf(ScreenPixel(99, 420)), 200);
    ASSERT_EQ(plat::RedOf(ScreenPixel(101, 420)), 220);
    KXFmsgbox box(window, KXFmsgbox::TYPE_INFO, "Text", nullptr, kOk, nullptr);
    const plat::Surface& under = box.BackgroundBitmap();
    const int outside = plat::RedOf(under.At(80, 420)), inside = plat::RedOf(under.At(140, 420));
    const int edge = plat::RedOf(under.At(100, 420));
    EXPECT_LT(outside, inside);
    EXPECT_GT(edge, outside);   // the blur mixed the two sides
    EXPECT_LT(edge, inside);
}

TEST_F(MsgBox, OnAWidePanelTheBoxIsCentredAndStaysInside) {
    // The panel size is set before the boxes are built, as they take their place and cell size in
    // the constructor. An 800 x 480 box is centred at (1280 - 800) / 2 = 240 and (720 - 480) / 2 =
    // 120.
    dialogLink.m_PanelWidth = 1280;
    dialogLink.m_PanelHeight = 720;
    KXFmsgbox fault(window, KXFmsgbox::TYPE_ERROR, "Text", nullptr, kOk, nullptr);
    EXPECT_EQ((plat::Rect{fault.m_BoxX, fault.m_BoxY, fault.m_BoxW, fault.m_BoxH}), (plat::Rect{240, 120, 800, 480}));
    EXPECT_EQ(fault.m_CellW, 80);
    EXPECT_EQ(fault.m_Rows, 8);
    // x = trunc(800 - 180) + 240, y = 480 + 120 - 120.
    EXPECT_EQ(fault.ButtonRect(0, 1), (plat::Rect{860, 480, 120, 60}));
    // Other boxes follow the cursor on so wide a panel, kept on the panel.
    plat::InputEvent move;
    move.type = plat::InputEvent::MOUSE_MOVE;
    move.x = 1270;
    move.y = 5;
    backend.Script(Now() + 1, move);
    // The move has to be processed before the next box is built. The cursor at (1270, 5) is too
    // near the corner for a box of this size, so its x is held at 480 and its y at 0.
    Step(2);
    KXFmsgbox info(window, KXFmsgbox::TYPE_INFO, "Text", nullptr, kOk, nullptr);
    EXPECT_EQ(info.m_BoxX, 1280 - 800);
    EXPECT_EQ(info.m_BoxY, 0);
}
