// Widget drawing on the mini-skin: sampled pixels where the look is the behaviour (the lock icon,
// the blue variant, LED colours, a hidden widget restored, outlines), recorded calls for the
// places of texts and pictures, and captions compared with the text drawn as the rules say.
#include "GuiRig.h"
#include "platform/Utf8.h"

namespace {

// Tests OR further flags onto this base style. The low bits take the number of the state mark, so
// BUTTON | 2 is a button whose mark has colour 2.
constexpr uint32_t BUTTON = UI_KIND_BUTTON | UI_FONT_MEDIUM | UI_CENTER;

// Fixture for two ways of checking a picture: a test shows rows and samples pixels of the result,
// or it draws one widget again through Record and reads the calls with Texts and BlendOf.
class Drawing : public GuiRig {
protected:
    // Records the calls of exactly one Draw. The recorder is taken off before the return, since
    // the frame would otherwise keep the address of a vector that belongs to this call.
    std::vector<KXFdcCall> Record(KXFwidget& w) {
        std::vector<KXFdcCall> calls;
        window.Frame().SetRecorder(&calls);
        w.Draw();
        window.Frame().SetRecorder(nullptr);
        return calls;
    }
    // Keeps the texts in drawing order, so tests can index them. Calls with TEXT_CALCRECT measure
    // without drawing and would spoil the counts.
    static std::vector<KXFdcCall> Texts(const std::vector<KXFdcCall>& calls) {
        std::vector<KXFdcCall> out;
        for (const KXFdcCall& c : calls)
            if (c.kind == KXFdcCall::TEXT && !(c.format & plat::TEXT_CALCRECT)) out.push_back(c);
        return out;
    }
    // Finds the first blend of a picture by its address, so the caller must pass the very object
    // that was drawn. The result points into calls, which must outlive it; null means the picture
    // was not drawn.
    static const KXFdcCall* BlendOf(const std::vector<KXFdcCall>& calls, const KXFbitmap* bitmap) {
        for (const KXFdcCall& c : calls)
            if (c.kind == KXFdcCall::BLEND && c.bitmap == bitmap) return &c;
        return nullptr;
    }
};

} // namespace

TEST_F(Drawing, AButtonAboveTheUsersLevelIsDisabledWithTheLockWhenTallEnough) {
    // With the user at level 1, UI_ACCESS(2) is above the level and UI_ACCESS(1) is just met, so
    // the first two rows are disabled and the third is not. The first two differ in height, 59
    // against 41 px.
    app.m_AccessLevel = 1;
    ShowRows({Row(40, "ID_TALL", Px(100), Px(100), Px(150), Px(59), BUTTON | UI_ACCESS(2), ""),
              Row(41, "ID_LOW", Px(300), Px(100), Px(150), Px(41), BUTTON | UI_ACCESS(2), ""),
              Row(42, "ID_OPEN", Px(500), Px(100), Px(150), Px(59), BUTTON | UI_ACCESS(1), "")});
    // The lock is blended at opacity 100, so the expected colour is a mix of the disabled frame
    // and the icon, not the icon's own colour.
    const uint32_t lock = plat::BlendPixel(mini::BUTTON_DISABLED, mini::LOCK, 100);
    // The icon's corner at (x + w - 16 - 7, y + 7).
    EXPECT_EQ(Pixel(100 + 150 - 23 + 2, 107 + 2), lock);
    EXPECT_EQ(Pixel(110, 150), mini::BUTTON_DISABLED);
    // The same spot relative to the 41 px button shows plain disabled ground: too low for the
    // lock, yet still disabled.
    EXPECT_EQ(Pixel(300 + 150 - 23 + 2, 107 + 2), mini::BUTTON_DISABLED);
    EXPECT_EQ(Pixel(500 + 150 - 23 + 2, 107 + 2), mini::BUTTON);
    EXPECT_EQ(ScreenPixel(100 + 150 - 23 + 2, 107 + 2), lock);
    app.m_AccessLevel = 0;
}

TEST_F(Drawing, AToggleThatIsOnShowsItsPictureAndCaptionInBlue) {
    uint8_t on = 1;
    // Number 300 is also the row's id below, and that match is what ties the widget to the
    // parameter: the test never sets the widget's state itself.
    Parm parm("", uint8_t(0), uint8_t(0), uint8_t(1), &on, 300);
    parm.SetValue(1);
    // UI_NO_PRESS_TINT holds back the blue from the picture alone; the caption of a toggle that is
    // on still turns blue.
    struct Case {
        uint32_t flags;
        int value;
        uint32_t picture, caption;
    } cases[] = {{0, 1, plat::Rgb(0, 0, 255), plat::Rgb(0, 0, 255)},
                 {UI_NO_PRESS_TINT, 1, mini::ICON, plat::Rgb(0, 0, 255)},
                 {0, 0, mini::ICON, plat::Rgb(0, 0, 0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " at " << c.value);
        // Set before the page is built, so the new widget starts in the state that the parameter
        // gives it.
        parm.SetValue(c.value);
        ShowRows({Row(300, "ID_T", Px(100), Px(100), Px(100), Px(60), BUTTON | c.flags, "", "Icons/Fan")});
        KXFwidget& w = link[300];
        EXPECT_EQ(w.m_State, c.value);
        EXPECT_EQ(Pixel(150, 130), c.picture);   // the picture's middle
        KXFbitmap text(100, 60);
        KXFdc dc(&text);
        // The row has no text, so no ink could be sampled. The check reads the text colour that
        // DrawCaption leaves selected in the context.
        w.DrawCaption(dc, 0, 0, 1);
        EXPECT_EQ(dc.TextColor(), c.caption);
    }
}

TEST_F(Drawing, CaptionColours) {
    // The 2 gives the button a state mark, which then shows the state in place of a blue caption.
    ShowRows({Row(40, "ID_A", Px(100), Px(100), Px(100), Px(60), BUTTON | 2, "A")});
    KXFwidget& w = link[40];
    KXFbitmap text(100, 60);
    KXFdc dc(&text);
    w.m_State = 1;   // with a state mark the caption stays black when on
    w.DrawCaption(dc, 0, 0, 1);
    EXPECT_EQ(dc.TextColor(), plat::Rgb(0, 0, 0));
    // The last argument picks the colour: 1 gave black above, 0 gives grey and -1 gives white.
    w.DrawCaption(dc, 0, 0, 0);
    EXPECT_EQ(dc.TextColor(), plat::Rgb(150, 150, 150));
    w.DrawCaption(dc, 0, 0, -1);
    EXPECT_EQ(dc.TextColor(), plat::Rgb(255, 255, 255));
    // A colour set by the caller wins over the grey that the same argument 0 gave before.
    w.SetTextColor(10, 20, 30);
    w.DrawCaption(dc, 0, 0, 0);
    EXPECT_EQ(dc.TextColor(), plat::Rgb(10, 20, 30));
}

TEST_F(Drawing, AnLedShowsItsStateTimesItsMarkColour) {
    ShowRows({Row(40, "ID_LED", Px(100), Px(100), Px(150), Px(30), UI_KIND_LED | UI_FONT_SMALL | 2, "Led")});
    KXFwidget& led = link[40];
    // The middle of a 17 px LED that is centred in the 30 px height: (30 - 17) / 2 = 6, plus 8 to
    // the middle pixel, gives y = 114.
    const int cx = 100 + 8, cy = 100 + (30 - 17) / 2 + 8;
    led.SetState(1);
    const uint32_t red = Pixel(cx, cy);
    // State 1 times mark 2 picks stock colour 2, and state 0 below picks colour 0. The LED's
    // middle pixel is expected blended at 255 over the background.
    EXPECT_EQ(red, plat::BlendPixel(mini::BACKGROUND, theStockImages.LedRound(17, 2)->At(8, 8), 255));
    // The comparison above would also hold if the stock picture itself had the wrong colour, so
    // these bounds check that colour 2 really is red.
    EXPECT_GT(plat::RedOf(red), 200);
    EXPECT_LT(plat::GreenOf(red), 60);
    led.SetState(0);
    EXPECT_EQ(Pixel(cx, cy), plat::BlendPixel(mini::BACKGROUND, theStockImages.LedRound(17, 0)->At(8, 8), 255));
    // A state whose colour lies beyond the stock LEDs shows the LED off.
    led.SetStateImage(3, 0);
    // State 3 times mark 2 would be colour 6, which the stock does not have, so the off picture is
    // expected.
    EXPECT_EQ(Pixel(cx, cy), plat::BlendPixel(mini::BACKGROUND, theStockImages.LedRound(17, 0)->At(8, 8), 255));
}

TEST_F(Drawing, AButtonMarkAndTheTristateSecondMark) {
    ShowRows({Row(40, "ID_M", Px(100), Px(100), Px(100), Px(60), BUTTON | UI_TRISTATE | 2, "")});
    KXFwidget& w = link[40];
    // Pixel (2, 2) of the mark is sampled at (106, 106), which puts the mark's corner 4 px inside
    // the button. The second mark is the same picture 8 px lower.
    const uint32_t off = plat::BlendPixel(mini::BUTTON, theStockImages.ButtonLed(0)->At(2, 2), 255);
    const uint32_t on = plat::BlendPixel(mini::BUTTON, theStockImages.ButtonLed(2)->At(2, 2), 255);
    EXPECT_EQ(Pixel(106, 106), off);
    EXPECT_EQ(Pixel(106, 114), off);
    w.SetState(1);
    EXPECT_EQ(Pixel(106, 106), on);
    EXPECT_EQ(Pixel(106, 114), off);
    w.SetState(2);   // on already: no change
    EXPECT_EQ(Pixel(106, 114), off);
    // SetStateImage sets the state even from 1, where SetState(2) was ignored. Its 0 leaves the
    // mark colour at 2, as the second mark's colour shows next.
    w.SetStateImage(2, 0);
    EXPECT_EQ(Pixel(106, 114), on);
}

TEST_F(Drawing, AHiddenWidgetIsErasedToTheBackgroundAndKeepsItsOutline) {
    ShowRows({Row(40, "ID_H", Px(100), Px(100), Px(100), Px(60), BUTTON, "")});
    KXFwidget& w = link[40];
    EXPECT_EQ(Pixel(150, 130), mini::BUTTON);
    w.Show(0);
    // Both the frame and the screen are checked: the erased area has to reach the display too, not
    // just the bitmap that the window draws into.
    EXPECT_EQ(Pixel(150, 130), mini::BACKGROUND);
    EXPECT_EQ(ScreenPixel(150, 130), mini::BACKGROUND);
    EXPECT_EQ(ScreenPixel(100, 130), mini::BACKGROUND);
    // Setting the flag draws nothing by itself, so the hidden widget is drawn again. Its outline
    // lies on its own outermost columns, x = 100 and 100 + 100 - 1 = 199, and the inside stays
    // background.
    link.m_Outlines = 1;
    w.Draw();
    EXPECT_EQ(ScreenPixel(100, 130), plat::Rgb(0, 0, 0));
    EXPECT_EQ(ScreenPixel(199, 130), plat::Rgb(0, 0, 0));
    EXPECT_EQ(ScreenPixel(150, 130), mini::BACKGROUND);
    w.Show(1);   // drawn over its outline (a solid frame covers it)
    EXPECT_EQ(ScreenPixel(150, 130), mini::BUTTON);
    // A nameless-looking widget (no text, no picture) shows its row name in outline mode.
    auto texts = Texts(Record(w));
    // The name is the second text of the drawing, after the one for the row's own empty caption.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1].text, L"ID_H");
    EXPECT_EQ(texts[1].format, plat::TEXT_SINGLELINE | plat::TEXT_TOP | plat::TEXT_RIGHT);
    link.m_Outlines = 0;
}

TEST_F(Drawing, AValueFieldPlacesItsBarCaptionAndValue) {
    int32_t number = 42;
    Parm parm("", int32_t(0), int32_t(0), int32_t(100), &number, 300);
    parm.SetValue(42);
    ShowRows({Row(300, "ID_V", Px(100), Px(100), Px(200), Px(60), UI_KIND_VALUE | UI_FONT_SMALL | UI_RIGHT, "Speed")});
    KXFwidget& w = link[300];
    // The bar fills the lower part of the field only: y = 145 lies on it, while y = 125 beside the
    // caption is still background.
    EXPECT_EQ(Pixel(295, 145), mini::FIELD);
    EXPECT_EQ(Pixel(290, 125), mini::BACKGROUND);
    auto texts = Texts(Record(w));
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, L"Speed");
    // The caption is aligned to the bottom of a box that ends at 110 + 20 = 130, half the widget's
    // height. UI_RIGHT does not touch it; that flag moves the value alone.
    EXPECT_EQ(texts[0].to, (plat::Rect{102, 110, 198, 20}));
    EXPECT_EQ(texts[0].format, plat::TEXT_SINGLELINE | plat::TEXT_BOTTOM);
    EXPECT_EQ(texts[1].text, plat::DecodeUtf8(parm.GetText(true)));
    // The value's box starts 2 px below the caption's, ends at the widget's bottom, 132 + 28 =
    // 160, and keeps 8 px free on both sides: 108 to 292 of 100 to 300.
    EXPECT_EQ(texts[1].to, (plat::Rect{108, 132, 184, 28}));
    EXPECT_EQ(texts[1].format, plat::TEXT_SINGLELINE | plat::TEXT_VCENTER | plat::TEXT_RIGHT);
}

TEST_F(Drawing, ScrollThumbLengthAndPositions) {
    ShowRows({Row(20, "ID_BAR", Px(100), Px(300), Px(200), Px(30), UI_KIND_SCROLLBAR, "")});
    KXFwidget& bar = link[20];
    bar.m_ScrollTotal = 10;
    bar.m_ScrollPage = 4;
    // Ten items at four a page give positions 0 to 6. The thumb moves between 27 and 200 - 27 =
    // 173; its 116 px leave 30 px of travel, 5 px a position, so position 3 starts at 27 + 15 =
    // 42.
    for (auto [pos, start] : {std::pair{0, 27}, {3, 42}, {6, 57}}) {
        bar.m_ScrollPos = pos;
        bar.Draw();
        EXPECT_EQ(bar.m_ThumbLen, 116);
        EXPECT_EQ(bar.m_ThumbPos, start);
    }
    auto calls = Record(bar);
    const KXFdcCall* arrow = BlendOf(calls, theStockImages.Find("KXF/Scrollbar_left"));
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(arrow->opacity, 192);
    EXPECT_NE(BlendOf(calls, theStockImages.Find("KXF/Scrollbar_handle_h")), nullptr);
    // Four items or fewer: no thumb and dim arrows.
    bar.m_ScrollTotal = 4;
    // Position 6 is out of range once all items fit on one page, so the test puts it back to 0
    // before drawing.
    bar.m_ScrollPos = 0;
    calls = Record(bar);
    arrow = BlendOf(calls, theStockImages.Find("KXF/Scrollbar_right"));
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(arrow->opacity, 128);
    EXPECT_EQ(BlendOf(calls, theStockImages.Find("KXF/Scrollbar_handle_h")), nullptr);
}

TEST_F(Drawing, CaptionAlignments) {
    // The format lists just the bits that the alignment adds; TEXT_SINGLELINE is common to all
    // cases and is added in the check.
    struct Case {
        uint32_t align;
        unsigned format;
    } cases[] = {
        {UI_BOTTOMLEFT, plat::TEXT_BOTTOM},
        {UI_BOTTOMCENTER, plat::TEXT_BOTTOM | plat::TEXT_CENTER},
        {UI_BOTTOMRIGHT, plat::TEXT_BOTTOM | plat::TEXT_RIGHT},
        {UI_LEFT, plat::TEXT_VCENTER},
        {UI_CENTER, plat::TEXT_VCENTER | plat::TEXT_CENTER},
        {UI_RIGHT, plat::TEXT_VCENTER | plat::TEXT_RIGHT},
        {UI_TOPLEFT, plat::TEXT_TOP},
        {UI_TOPCENTER, plat::TEXT_TOP | plat::TEXT_CENTER},
        {UI_TOPRIGHT, plat::TEXT_TOP | plat::TEXT_RIGHT},
        {UI_LEFT_ELLIPSIS, plat::TEXT_VCENTER | plat::TEXT_END_ELLIPSIS},
        {UI_LEFT_SHRINK, plat::TEXT_VCENTER},
        {0x2C0, plat::TEXT_BOTTOM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.align);
        ShowRows({Row(40, "ID_C", Px(100), Px(100), Px(200), Px(60), UI_KIND_BUTTON | UI_FONT_SMALL | c.align, "Cap")});
        auto texts = Texts(Record(link[40]));
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, L"Cap");
        // The margins are 7 px across and 5 px down, on both sides: 200 - 14 = 186 wide and 60 -
        // 10 = 50 high.
        EXPECT_EQ(texts[0].to, (plat::Rect{107, 105, 186, 50}));   // inside the button's margins
        EXPECT_EQ(texts[0].format, plat::TEXT_SINGLELINE | c.format);
    }
}

TEST_F(Drawing, ATitleAndCaptionAreOneCentredBlockOrTwoLinesAtTheBottomLeft) {
    ShowRows({Row(40, "ID_C", Px(100), Px(100), Px(200), Px(60), UI_KIND_BUTTON | UI_FONT_SMALL | UI_CENTER, "Top\nLow"),
              Row(41, "ID_T", Px(100), Px(200), Px(200), Px(60), UI_KIND_BUTTON | UI_FONT_SMALL | UI_TOPLEFT, "Top\nLow")});
    auto centred = Texts(Record(link[40]));
    ASSERT_EQ(centred.size(), 1u);
    EXPECT_EQ(centred[0].text, L"Top\nLow");
    // TEXT_SINGLELINE is absent here because the line break inside the text has to take effect.
    EXPECT_EQ(centred[0].format, unsigned(plat::TEXT_CENTER));
    const plat::Rect r = centred[0].to;
    // The block's size depends on the font, so its middle is checked rather than its corners; 1 px
    // is allowed for halving an odd size.
    EXPECT_NEAR(r.x + r.w / 2, 200, 1);
    EXPECT_NEAR(r.y + r.h / 2, 130, 1);
    auto lines = Texts(Record(link[41]));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, L"Top");
    // The two boxes start 14 px apart and are 16 px high, so they overlap by 2 px. The lower one
    // ends at 254, near the button's bottom at 260, although the row asks for UI_TOPLEFT.
    EXPECT_EQ(lines[0].to, (plat::Rect{107, 224, 188, 16}));
    EXPECT_EQ(lines[1].text, L"Low");
    EXPECT_EQ(lines[1].to, (plat::Rect{107, 238, 188, 16}));
    EXPECT_EQ(lines[1].format, plat::TEXT_SINGLELINE | plat::TEXT_BOTTOM);
}

TEST_F(Drawing, AShrinkingCaptionTakesTheLargestFontThatFits) {
    const wchar_t* caption = L"Shrinking caption";
    // The widths are measured at run time, so the cases fit whatever font the machine provides.
    auto width = [&](int code) {
        KXFdc dc;
        dc.SelectFont(code);
        return dc.GetTextExtentW(caption).w;
    };
    const int small = width(UI_FONT_SMALL);
    // Small and medium must differ in width, or the first case could not tell which of them was
    // drawn.
    ASSERT_LT(small + 1, width(UI_FONT_MEDIUM));
    struct Case {
        int w;
        int drawnIn;
    } cases[] = {{small + 10, UI_FONT_SMALL}, {small / 2, UI_FONT_TINY}, {width(UI_FONT_BIG) + 10, UI_FONT_BIG}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        ShowRows({Row(40, "ID_S", Px(10), Px(10), Px(c.w), Px(40), UI_FONT_BIG | UI_LEFT_SHRINK, "Shrinking caption")});
        // Both bitmaps start white and equal, so a pixel that differs later can come only from the
        // text.
        KXFbitmap got(c.w, 40), want(c.w, 40);
        got.Clear(plat::Rgb(255, 255, 255));
        want.Clear(plat::Rgb(255, 255, 255));
        KXFdc dc(&got);
        link[40].DrawCaption(dc, 0, 0, 1);
        KXFdc ref(&want);
        // The reference draws the text directly in the expected font, from the left edge of the
        // full box. A wrong font, colour or place would show up as differing pixels.
        ref.SelectFont(c.drawnIn);
        ref.SetTextColor(0, 0, 0);
        plat::Rect r{0, 0, c.w, 40};
        ref.DrawTextW(caption, -1, r, plat::TEXT_SINGLELINE | plat::TEXT_VCENTER);
        int differing = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < c.w; ++x) differing += got.At(x, y) != want.At(x, y);
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(Drawing, APictureSitsCentredOrEightPixelsInAndIsDimWhenDisabled) {
    ShowRows({Row(40, "ID_C", Px(100), Px(100), Px(100), Px(60), UI_KIND_PLAIN | UI_FONT_NONE, "", "Icons/Fan"),
              Row(41, "ID_L", Px(100), Px(200), Px(100), Px(60), BUTTON | UI_ICON_LEFT, "", "Icons/Fan"),
              Row(42, "ID_R", Px(100), Px(300), Px(100), Px(60), BUTTON | UI_ICON_RIGHT, "", "Icons/Fan")});
    // A picture that was not drawn gives an empty rectangle, so the comparison fails with a
    // readable message and no null pointer is followed.
    auto placed = [&](int id) {
        auto calls = Record(link[id]);
        const KXFdcCall* c = BlendOf(calls, link[id].m_Image.get());
        return c ? c->to : plat::Rect{};
    };
    // The picture is 20 x 20: centred, x = 100 + (100 - 20) / 2 = 140. The left icon starts at 100
    // + 8, and the right one at 200 - 8 - 20 = 172.
    EXPECT_EQ(placed(40), (plat::Rect{140, 120, 20, 20}));
    EXPECT_EQ(placed(41), (plat::Rect{108, 220, 20, 20}));
    EXPECT_EQ(placed(42), (plat::Rect{172, 320, 20, 20}));
    link[41].Enable(0);
    auto calls = Record(link[41]);
    const KXFdcCall* dim = BlendOf(calls, link[41].m_Image.get());
    ASSERT_NE(dim, nullptr);
    EXPECT_EQ(dim->opacity, 100);
}

TEST_F(Drawing, ABusyButtonBlinksHighlightedAndAShadowedButtonCastsItsShadow) {
    ShowRows({Row(40, "ID_B", Px(100), Px(100), Px(100), Px(60), BUTTON, ""),
              Row(41, "ID_S", Px(400), Px(100), Px(100), Px(60), BUTTON | UI_SHADOW, "")});
    // The test sets the busy widget and starts the timer itself, so no command has to run; each
    // step of 250 ms then brings one tick.
    window.m_BusyWidget = &link[40];
    window.SetTimer(TIMER_BLINK, 250);
    Step(250);
    EXPECT_EQ(link[40].m_Blink, 1);
    EXPECT_EQ(Pixel(150, 130), mini::BUTTON_PRESSED);   // phase 1: the pressed frame
    Step(250);
    EXPECT_EQ(link[40].m_Blink, 2);
    EXPECT_EQ(Pixel(150, 130), plat::Rgb(250, 250, 150));   // phase 2: the highlighted frame
    window.m_BusyWidget = nullptr;
    // The timer is not stopped from outside: the next tick finds no busy widget and ends it.
    Step(250);
    EXPECT_FALSE(window.HasTimer(TIMER_BLINK));
    // The shadow lies 10 px right of and below the frame: darker ground there, none far away.
    const uint32_t shade = Pixel(400 + 100 + 5, 100 + 30);
    // The shade is compared with the ground and not with an exact colour, which leaves the
    // shadow's strength free.
    EXPECT_LT(plat::RedOf(shade), plat::RedOf(mini::BACKGROUND));
    EXPECT_EQ(Pixel(400 + 100 + 40, 100 + 30), mini::BACKGROUND);
}
