// The drawing context: blits, nine-slice parts, stock frames, clip, fonts, text calls, shadows.
#include "gui/KXFdc.h"

#include <gtest/gtest.h>

#include <map>

#include "gui/Blur.h"

using plat::Rect;

namespace {

KXFbitmap Solid(int w, int h, uint32_t p) {
    KXFbitmap b(w, h);
    b.Clear(p);
    return b;
}

// Installs stock pictures by spec for one test and notes what was asked.
class StockFixture : public testing::Test {
protected:
    void SetUp() override {
        // Requests are noted even when no picture matches. The returned pointers stay valid while
        // a test adds more pictures, since std::map does not move its elements.
        InstallStockLookup([this](const std::string& spec) -> const KXFbitmap* {
            asked.push_back(spec);
            auto it = pictures.find(spec);
            return it == pictures.end() ? nullptr : &it->second;
        });
    }
    // The lookup captures this fixture, so it must be removed before the fixture is destroyed.
    void TearDown() override { InstallStockLookup(nullptr); }
    std::map<std::string, KXFbitmap> pictures;
    std::vector<std::string> asked;
};

} // namespace

TEST(KXFdc, NineSliceOfItsOwnSizeIsOneBlit) {
    KXFbitmap target(200, 200), frame = Solid(40, 40, 0xFF102030);
    KXFdc dc(&target);
    std::vector<KXFdcCall> calls;
    dc.SetRecorder(&calls);
    dc.DrawNineSlice(5, 6, 40, 40, &frame, 255);
    dc.DrawNineSlice(50, 6, 0, 0, &frame, -1);   // 0 stands for the own size; negative: a copy
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, KXFdcCall::BLEND);
    EXPECT_EQ(calls[0].to, (Rect{5, 6, 40, 40}));
    EXPECT_EQ(calls[1].kind, KXFdcCall::COPY);
    EXPECT_EQ(calls[1].to, (Rect{50, 6, 40, 40}));
}

TEST(KXFdc, NineSliceKeepsTwelvePixelCorners) {
    KXFbitmap target(200, 200), frame = Solid(40, 40, 0xFF102030);
    KXFdc dc(&target);
    std::vector<KXFdcCall> calls;
    dc.SetRecorder(&calls);
    // The 40-pixel source splits into 12 + 16 + 12. The target splits into 12 + 76 + 12 across and
    // 12 + 6 + 12 down, which puts the far corners at x = 10 + 100 - 12 = 98 and y = 20 + 30 - 12
    // = 38.
    dc.DrawNineSlice(10, 20, 100, 30, &frame, -5);
    // The order is part of the check: four corners, left and right sides, top and bottom edges,
    // then the centre.
    const struct {
        Rect from, to;
    } want[] = {
        {{0, 0, 12, 12}, {10, 20, 12, 12}},     {{28, 0, 12, 12}, {98, 20, 12, 12}},
        {{0, 28, 12, 12}, {10, 38, 12, 12}},    {{28, 28, 12, 12}, {98, 38, 12, 12}},
        {{0, 12, 12, 16}, {10, 32, 12, 6}},     {{28, 12, 12, 16}, {98, 32, 12, 6}},
        {{12, 0, 16, 12}, {22, 20, 76, 12}},    {{12, 28, 16, 12}, {22, 38, 76, 12}},
        {{12, 12, 16, 16}, {22, 32, 76, 6}},
    };
    ASSERT_EQ(calls.size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].kind, KXFdcCall::BLEND);
        EXPECT_EQ(calls[i].from, want[i].from);
        EXPECT_EQ(calls[i].to, want[i].to);
        EXPECT_EQ(calls[i].opacity, 255);   // a negative opacity counts as 255
    }
    // The whole target rectangle is covered, nothing outside it.
    EXPECT_EQ(target.At(10, 20), 0xFF102030u);
    // The last pixel inside is (10 + 100 - 1, 20 + 30 - 1), so x = 110 below is the first column
    // outside.
    EXPECT_EQ(target.At(109, 49), 0xFF102030u);
    EXPECT_EQ(target.At(60, 35), 0xFF102030u);
    EXPECT_EQ(target.At(110, 49), 0u);
    EXPECT_EQ(target.At(9, 20), 0u);
}

TEST(KXFdc, NineSliceUnder24PixelsShowsOnlyTheCorners) {
    KXFbitmap target(100, 100), frame = Solid(40, 40, 0xFFFFFFFF);
    KXFdc dc(&target);
    // The middle would be 20 - 24 = -4 pixels wide. The far corners start at 20 - 12 = 8, so they
    // overlap the near ones in pixels 8 to 11 and together reach pixel 19.
    dc.DrawNineSlice(0, 0, 20, 20, &frame, 255);
    // Corners overlap; the edges and centre (negative sizes) draw nothing, so only 4 x 12 x 12
    // corners in a 20 x 20 square: everything in it is covered by a corner.
    EXPECT_EQ(target.At(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(target.At(19, 19), 0xFFFFFFFFu);
    EXPECT_EQ(target.At(20, 10), 0u);
    KXFdc none(&target);
    none.DrawNineSlice(0, 0, 50, 50, nullptr, 255);   // no bitmap: nothing
}

TEST(KXFdc, DrawBitmapCopiesOrBlends) {
    // Colours are premultiplied: this is red at about half opacity, with the red channel already
    // scaled to 0x80.
    KXFbitmap half = Solid(2, 2, 0x80800000);
    KXFbitmap a = Solid(4, 4, 0xFF0000FF), b = Solid(4, 4, 0xFF0000FF);
    KXFdc copy(&a), blend(&b);
    copy.DrawBitmap(1, 1, &half, -1);
    blend.DrawBitmap(1, 1, &half, 255);
    EXPECT_EQ(a.At(1, 1), 0x80800000u);    // overwritten, alpha included
    // The blue below keeps 255 - 128 = 127 parts, giving 0x7F; red adds 0x80, and alpha is 0x80 +
    // 0x7F = 0xFF.
    EXPECT_EQ(b.At(1, 1), 0xFF80007Fu);    // blended by the picture's alpha
    EXPECT_EQ(a.At(0, 0), 0xFF0000FFu);
    blend.DrawBitmap(0, 0, nullptr, 255);
    KXFbitmap s = Solid(4, 4, 0);
    KXFdc st(&s);
    // Unlike DrawBitmap, a negative opacity here does not mean a copy. Blending onto an empty
    // target gives the source value itself, and (3, 3) shows that the 2 x 2 picture was stretched
    // to the far corner.
    st.StretchBitmap(0, 0, 4, 4, &half, -1, false);   // negative: 255, blended
    EXPECT_EQ(s.At(3, 3), 0x80800000u);
    KXFbitmap t = Solid(4, 4, 0);
    KXFdc sk(&t);
    sk.StretchBitmap(0, 0, 4, 4, &half, 255, true);    // skip: nothing
    EXPECT_EQ(t.At(3, 3), 0u);
}

TEST(KXFdc, ClipReplaceSubtractAndRemove) {
    KXFbitmap target(20, 20), white = Solid(20, 20, 0xFFFFFFFF);
    KXFdc dc(&target);
    dc.SetClip(0, 0, 10, 10, CLIP_REPLACE);
    // The clip is now the 10 x 10 square with a hole over pixels 2 to 4. The three points checked
    // lie in the square, in the hole and outside both.
    dc.SetClip(2, 2, 3, 3, CLIP_SUBTRACT);
    dc.DrawBitmap(0, 0, &white, 255);
    EXPECT_EQ(target.At(1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(target.At(3, 3), 0u);
    EXPECT_EQ(target.At(12, 12), 0u);
    // A width of 0 removes any clip whatever the other arguments.
    dc.SetClip(3, 3, 0, 99, CLIP_SUBTRACT);
    EXPECT_EQ(dc.Clip(), nullptr);
    dc.DrawBitmap(0, 0, &white, 255);
    EXPECT_EQ(target.At(3, 3), 0xFFFFFFFFu);
    // Subtracting without a clip cuts the rectangle out of the whole target.
    KXFbitmap t2(20, 20);
    KXFdc dc2(&t2);
    // The hole covers pixels 5 to 9 in both directions; the rest of the target stays drawable.
    dc2.SetClip(5, 5, 5, 5, CLIP_SUBTRACT);
    dc2.DrawBitmap(0, 0, &white, 255);
    EXPECT_EQ(t2.At(6, 6), 0u);
    EXPECT_EQ(t2.At(15, 15), 0xFFFFFFFFu);
}

TEST_F(StockFixture, BevelsAndButtonFramesNameTheirStockPictures) {
    // This is the one picture that exists. The other requests are still noted but find nothing and
    // draw nothing.
    pictures.emplace("KXF/Button2_pressed", Solid(30, 30, 0xFF00FF00));
    KXFbitmap target(100, 100);
    KXFdc dc(&target);
    // The index is one less than the number in the name: 0 asks for Bevel1 and 2 for Bevel3, while
    // 3 is out of range and asks for nothing.
    dc.DrawBevel(0, 0, 50, 50, 0, false);
    dc.DrawBevel(0, 0, 50, 50, 2, true);
    // States 1 and 2 both map to the enabled picture, which is why it appears twice in the
    // expected list.
    for (int state = 0; state <= 4; ++state) dc.DrawButtonFrame(0, 0, 50, 50, 0, state);
    dc.DrawButtonFrame(10, 10, 30, 30, 1, 3);
    dc.DrawButtonFrame(0, 0, 50, 50, 2, 1);   // no third set: nothing asked
    dc.DrawBevel(0, 0, 50, 50, 3, true);
    const std::vector<std::string> want = {"KXF/Bevel1_empty",      "KXF/Bevel3_filled",    "KXF/Button1_disabled",
                                           "KXF/Button1_enabled",   "KXF/Button1_enabled",  "KXF/Button1_pressed",
                                           "KXF/Button1_hilight",   "KXF/Button2_pressed"};
    EXPECT_EQ(asked, want);
    // The picture is 30 x 30, so it lands at (10, 10) in its own size; the clear pixel at (9, 9)
    // shows that the larger frames drew nothing.
    EXPECT_EQ(target.At(10, 10), 0xFF00FF00u);
    EXPECT_EQ(target.At(9, 9), 0u);
}

TEST(KXFdc, SelectFontKeepsTheCurrentFontForAnEmptySlot) {
    theFonts[3] = plat::FontLibrary::Instance().Open("DejaVu Sans", 24);
    theFonts[4] = plat::Font();
    KXFdc dc;
    // The slot is in bits 3 to 5: 0x18 >> 3 = 3 and 0x20 >> 3 = 4. In the style word below, 0x1418
    // & 0x38 is 0x18, so slot 3 again.
    dc.SelectFont(0x18);   // medium, slot 3
    EXPECT_EQ(dc.GetFont().Height(), 24);
    dc.SelectFont(0x20);   // big, slot 4: empty
    EXPECT_EQ(dc.GetFont().Height(), 24);
    dc.SelectFont(0x0418 | 0x1000);   // a whole style word: only bits 3-5 count
    EXPECT_EQ(dc.GetFont().Height(), 24);
    EXPECT_EQ(dc.GetTextExtent("Hx").h, 24);
    // The literal is split because C is a hex digit and would otherwise be read as part of the
    // \xB0 escape. Equal widths show that the two bytes count as one degree sign.
    EXPECT_EQ(dc.GetTextExtent("\xC2\xB0" "C").w, dc.GetTextExtentW(L"\u00B0C").w);   // UTF-8 in
    EXPECT_EQ(dc.GetTextExtentW(L"Hxyz", 2).w, dc.GetTextExtentW(L"Hx").w);
    // The font slots are global, so the slot is emptied again to keep the font from reaching later
    // tests.
    theFonts[3] = plat::Font();
}

TEST(KXFdc, TextCallsAreRecordedWithRectangleAndFlags) {
    KXFbitmap target(200, 50);
    KXFdc dc(&target);
    std::vector<KXFdcCall> calls;
    dc.SetRecorder(&calls);
    Rect r{5, 5, 150, 30};
    unsigned format = plat::TEXT_SINGLELINE | plat::TEXT_VCENTER | plat::TEXT_RIGHT;
    dc.SetTextColor(0, 0, 255);
    // For a single line the return value is the font height, not the height of the rectangle.
    EXPECT_EQ(dc.DrawTextW(L"Caption", -1, r, format), dc.GetFont().Height());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, KXFdcCall::TEXT);
    EXPECT_EQ(calls[0].text, L"Caption");
    EXPECT_EQ(calls[0].to, (Rect{5, 5, 150, 30}));
    EXPECT_EQ(calls[0].format, format);
    // Glyph edges may be mixed with the background, so the scan looks for at least one pixel of
    // the full text colour instead of a fixed position.
    bool blue = false;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 200; ++x) blue |= target.At(x, y) == 0xFF0000FFu;
    EXPECT_TRUE(blue);
    // An opaque background fills the text's cell before the text.
    KXFbitmap t2(200, 50);
    KXFdc dc2(&t2);
    dc2.SetTextBackground(true, plat::Rgb(128, 128, 128));
    Rect r2{0, 0, 200, 50};
    dc2.DrawTextW(L"x", 1, r2, plat::TEXT_SINGLELINE);
    // The background fills the cell of the "x" and not the whole rectangle, so (100, 0) stays
    // clear although r2 covers it.
    EXPECT_EQ(t2.At(0, 0), plat::Rgb(128, 128, 128));
    EXPECT_EQ(t2.At(100, 0), 0u);
}

TEST(KXFdc, ShadowOfAPictureLiesWhereTheRadiusPutsIt) {
    KXFbitmap target(300, 200), picture = Solid(100, 40, 0xFFFFFFFF);
    KXFdc dc(&target);
    std::vector<KXFdcCall> calls;
    dc.SetRecorder(&calls);
    dc.DrawShadow(50, 50, &picture, 10, 1, SHADOW_FROM_ALPHA);
    ASSERT_EQ(calls.size(), 1u);
    // The blur adds 3 radii on each side: 100 + 60 = 160 wide and 40 + 60 = 100 high. The origin
    // moves out by 30 and back by the radius, 50 - 30 + 10 = 30.
    EXPECT_EQ(calls[0].to, (Rect{30, 30, 160, 100}));
    // Densest under (60, 60) to (160, 100): black, nothing far outside.
    int best = 0;
    Rect densest;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) {
            int a = plat::AlphaOf(target.At(x, y));
            // A higher alpha restarts the rectangle at that pixel, and an equal one widens it, so
            // densest ends up bounding all pixels with the highest alpha.
            if (a > best) best = a, densest = {x, y, 1, 1};
            else if (a == best) densest = densest.Union({x, y, 1, 1});
        }
    EXPECT_GT(best, 128);
    EXPECT_LE(best, 192);
    // Intersecting leaves densest unchanged only if it lies wholly within the picture's area
    // shifted by the radius.
    EXPECT_EQ(densest.Intersect({60, 60, 100, 40}), densest);
    EXPECT_EQ(target.At(110, 80) & 0xFFFFFF, 0u);
    EXPECT_EQ(target.At(31, 31), 0u);
    // At the corner of the shifted area the blur mixes in empty surroundings, so the alpha is
    // partial.
    EXPECT_LT(plat::AlphaOf(target.At(60, 60)), 192);
    EXPECT_GT(plat::AlphaOf(target.At(60, 60)), 0);
    // A negative sign makes a halo centred on the picture.
    calls.clear();
    dc.DrawShadow(50, 50, &picture, 10, -1, SHADOW_FROM_ALPHA);
    // The halo has the same size without the shift by the radius: 50 - 30 = 20.
    EXPECT_EQ(calls[0].to, (Rect{20, 20, 160, 100}));
    calls.clear();
    dc.DrawRectShadow(10, 10, 40, 20, 5, 0, 128);
    ASSERT_EQ(calls.size(), 1u);
    // The same sums with radius 5: 40 + 30 = 70, 20 + 30 = 50, and an origin of 10 - 15 + 5 = 0.
    EXPECT_EQ(calls[0].to, (Rect{0, 0, 70, 50}));
    // Degenerate: nothing drawn.
    calls.clear();
    dc.DrawShadow(0, 0, nullptr, 10, 1, SHADOW_FROM_ALPHA);
    dc.DrawRectShadow(0, 0, 0, 10, 5, 0, 128);
    EXPECT_TRUE(calls.empty());
}

TEST(KXFdc, ShapesKeepToTheClip) {
    KXFbitmap target(40, 40);
    KXFdc dc(&target);
    dc.SetClip(0, 0, 20, 40, CLIP_REPLACE);
    uint32_t grey = plat::Rgb(128, 128, 128);
    // Both shapes span the full 40-pixel width while the clip ends at x = 20, so each is checked
    // once on either side of that edge. The points at y = 20 keep clear of the rounded corners.
    dc.DrawRoundRect({0, 0, 40, 40}, 15, 15, nullptr, &grey);
    dc.FillRect({0, 38, 40, 2}, plat::Rgb(1, 1, 1));
    EXPECT_EQ(target.At(10, 20), grey);
    EXPECT_EQ(target.At(30, 20), 0u);
    EXPECT_EQ(target.At(5, 39), plat::Rgb(1, 1, 1));
    EXPECT_EQ(target.At(25, 39), 0u);
    KXFdc none;
    // No result is checked here; the test just needs the call to return.
    none.FillRect({0, 0, 5, 5}, grey);   // no target: nothing
}
