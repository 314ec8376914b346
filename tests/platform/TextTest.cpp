// Fonts and text layout: cell height, kerning, placements by format, ellipsis, private fonts.
#include "platform/gfx/Text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/TempFolder.h"

using namespace plat;

namespace {

Font Sans(int height) { return FontLibrary::Instance().Open("DejaVu Sans", height); }

// The bounding box of the pixels that are not 0.
Rect Ink(const Surface& s) {
    // Starts empty and relies on Union ignoring an empty rectangle; otherwise the box would reach
    // to (0, 0) whatever was drawn. With no ink it stays empty, which callers test for.
    Rect r;
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x)
            if (s.At(x, y)) r = r.Union({x, y, 1, 1});
    return r;
}

} // namespace

TEST(Fonts, HeightIsTheCellHeight) {
    for (int h : {10, 17, 32}) {
        Font f = Sans(h);
        ASSERT_TRUE(f.Valid());
        EXPECT_EQ(f.Height(), h);
        // Ascent and descent share out the whole cell, so lines stacked h apart meet without a gap
        // or an overlap.
        EXPECT_EQ(f.Ascent() + f.Descent(), h);
        EXPECT_GT(f.Ascent(), f.Descent());
        EXPECT_EQ(MeasureText(f, L"Ag").h, h);
    }
    // A height that is not positive gives an invalid font, unlike an unknown family, which falls
    // back to another face.
    EXPECT_FALSE(Sans(0).Valid());
    EXPECT_FALSE(Sans(-5).Valid());
    // The same face at the same height is one font with one glyph cache.
    EXPECT_TRUE(Sans(20) == Sans(20));
}

TEST(Fonts, AnUnknownFamilyGetsTheDefaultFace) {
    Font f = FontLibrary::Instance().Open("No Such Family 123", 20);
    ASSERT_TRUE(f.Valid());
    EXPECT_EQ(f.Height(), 20);
}

TEST(Fonts, PrivateFontsComeFromAFolder) {
    TempFolder dir("fonts");
    ASSERT_TRUE(dir.Made());
    // Borrows the file of an installed font, so the test needs no font data of its own.
    std::string sans = FontLibrary::Instance().MatchFile("DejaVu Sans");
    ASSERT_FALSE(sans.empty());
    std::filesystem::copy_file(sans, dir.File("Panel.ttf"));
    std::filesystem::copy_file(sans, dir.File(".hidden.ttf"));
    std::ofstream(dir.File("readme.txt")) << "not a font";
    std::filesystem::create_directory(dir.File("sub"));
    // Only Panel.ttf counts. The dot name, the text file and the folder are passed over without
    // failing the call, and a missing folder simply adds 0.
    EXPECT_EQ(FontLibrary::Instance().AddPrivateFonts(dir.Path()), 1);
    EXPECT_EQ(FontLibrary::Instance().AddPrivateFonts(dir.File("missing")), 0);
}

TEST(Text, KerningNarrowsPairs) {
    Font f = Sans(40);
    int pair = MeasureLine(f, L"AV").w;
    int apart = MeasureLine(f, L"A").w + MeasureLine(f, L"V").w;
    // The slopes of A and V let the pair move closer together, so it must be narrower than the two
    // letters measured apart.
    EXPECT_LT(pair, apart);
    EXPECT_EQ(MeasureLine(f, L"").w, 0);
}

TEST(Text, PlacementsByFormat) {
    Font f = Sans(20);
    const Rect box{10, 10, 200, 60};
    struct Case {
        unsigned format;
        const char* name;
    } cases[] = {
        {TEXT_SINGLELINE, "top left"},
        {TEXT_SINGLELINE | TEXT_VCENTER, "centre left"},
        {TEXT_SINGLELINE | TEXT_BOTTOM | TEXT_RIGHT, "bottom right"},
        {TEXT_SINGLELINE | TEXT_VCENTER | TEXT_CENTER, "centre"},
    };
    int w = MeasureLine(f, L"Hx").w;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surface s(240, 100);
        Rect r = box;
        // The result is the height of the text, one 20-pixel cell, wherever in the box the format
        // puts it.
        EXPECT_EQ(DrawText(s, nullptr, f, L"Hx", r, c.format, 0xFF000000), 20);
        Rect ink = Ink(s);
        ASSERT_FALSE(ink.Empty());
        // The intersection equals the ink only if no inked pixel lies outside the box.
        EXPECT_TRUE(box.Intersect(ink) == ink);
        // The box spans rows 10 to 69, so the cell starts at 70 - 20 = 50 for bottom, at 10 + (60
        // - 20) / 2 = 30 for centred and at 10 for top.
        int cellTop = (c.format & TEXT_BOTTOM) ? box.Bottom() - 20 : (c.format & TEXT_VCENTER) ? box.y + 20 : box.y;
        int left = (c.format & TEXT_RIGHT) ? box.Right() - w : (c.format & TEXT_CENTER) ? box.x + (200 - w) / 2 : box.x;
        // The ink lies inside the cell of the line, near its left edge.
        EXPECT_GE(ink.y, cellTop);
        EXPECT_LE(ink.Bottom(), cellTop + 20);
        // Letters carry a little blank space at their sides, so the ink starts near the computed
        // edge rather than exactly on it.
        EXPECT_NEAR(ink.x, left, 3);
    }
}

TEST(Text, CalcRectMeasuresWithoutDrawing) {
    Font f = Sans(16);
    Surface s(100, 100);
    Rect r{5, 6, 1, 1};
    // Two lines of 16 make 32. The rectangle keeps its corner even with centring on, and takes the
    // width of the widest line and the height of all lines.
    EXPECT_EQ(DrawText(s, nullptr, f, L"first\nsecond line", r, TEXT_CALCRECT | TEXT_CENTER, 0xFF000000), 32);
    EXPECT_EQ(r.x, 5);
    EXPECT_EQ(r.y, 6);
    EXPECT_EQ(r.w, MeasureLine(f, L"second line").w);
    EXPECT_EQ(r.h, 32);
    EXPECT_TRUE(Ink(s).Empty());
    // Single line: the break is no break, one cell high.
    Rect one{0, 0, 1, 1};
    DrawText(s, nullptr, f, L"a\nb", one, TEXT_CALCRECT | TEXT_SINGLELINE, 0);
    EXPECT_EQ(one.h, 16);
}

TEST(Text, TwoLineCentredBlock) {
    Font f = Sans(16);
    Surface s(200, 100);
    Rect r{0, 0, 200, 100};
    DrawText(s, nullptr, f, L"Title\nA longer caption", r, TEXT_CENTER, 0xFF000000);
    Rect ink = Ink(s);
    int wide = MeasureLine(f, L"A longer caption").w;
    // Lines are centred one by one. The longer second line reaches furthest left, so it alone
    // decides where the ink begins.
    EXPECT_NEAR(ink.x, (200 - wide) / 2, 3);
    EXPECT_GE(ink.y, 0);
    EXPECT_LE(ink.Bottom(), 32);
    EXPECT_GT(ink.Bottom(), 16);   // the second line lies under the first
}

TEST(Text, EndEllipsisFitsTheWidth) {
    Font f = Sans(20);
    std::wstring text = L"A caption much too long for its field";
    int width = 120;
    std::wstring cut = EllipsisFit(f, text, width);
    EXPECT_LE(MeasureLine(f, cut).w, width);
    EXPECT_EQ(cut.substr(cut.size() - 3), L"...");
    // Everything before the three dots must be an unchanged beginning of the text; nothing may be
    // lost from the middle.
    EXPECT_EQ(text.compare(0, cut.size() - 3, cut, 0, cut.size() - 3), 0);
    // Text that already fits comes back as it is, without dots.
    EXPECT_EQ(EllipsisFit(f, L"short", width), L"short");
    Surface s(300, 40);
    Rect r{0, 0, width, 40};
    DrawText(s, nullptr, f, text, r, TEXT_SINGLELINE | TEXT_END_ELLIPSIS, 0xFF000000);
    EXPECT_LE(Ink(s).Right(), width);
}

TEST(Text, ClippedToTheRectangleAndTheRegion) {
    Font f = Sans(30);
    Surface s(200, 60);
    Rect r{0, 0, 40, 60};
    DrawText(s, nullptr, f, L"WWWWWWWW", r, TEXT_SINGLELINE, 0xFFFFFFFF);
    // Eight wide letters at height 30 need far more than 40 pixels, so the rectangle itself must
    // have cut them.
    EXPECT_LE(Ink(s).Right(), 40);
    Surface t(200, 60);
    Region clip(Rect{0, 0, 200, 60});
    clip.Subtract({0, 0, 100, 60});
    Rect all{0, 0, 200, 60};
    // TEXT_NOCLIP lifts only the limit set by the rectangle. The region still holds and leaves
    // just columns 100 to 199 to draw on.
    DrawText(t, &clip, f, L"WWWWWWWW", all, TEXT_SINGLELINE | TEXT_NOCLIP, 0xFFFFFFFF);
    EXPECT_GE(Ink(t).x, 100);
    // No font: nothing drawn, nothing measured.
    Rect none{0, 0, 10, 10};
    // Measuring without a font still writes the rectangle: its width goes from 10 to 0.
    EXPECT_EQ(DrawText(t, nullptr, Font(), L"x", none, TEXT_CALCRECT, 0), 0);
    EXPECT_EQ(none.w, 0);
}
