// Raster routines and shapes against hand-computed pixels.
#include "platform/gfx/Raster.h"
#include "platform/gfx/Shapes.h"

#include <gtest/gtest.h>

using namespace plat;

namespace {

// Adds each comparison as 0 or 1. Tests pair an exact count with a few single pixels, so a routine
// that paints outside its area fails even where no single pixel is checked.
int CountPixels(const Surface& s, uint32_t value) {
    int n = 0;
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x) n += s.At(x, y) == value;
    return n;
}

Surface Solid(int w, int h, uint32_t p) {
    Surface s(w, h);
    s.Clear(p);
    return s;
}

} // namespace

// Sources carry colour already multiplied by alpha, so 0x80800000 is half-opaque full red. Over
// opaque blue the blue keeps 255 - 128 = 127 = 0x7F. At opacity 128 the source shrinks to alpha
// and red 64 = 0x40 and the blue keeps 255 - 64 = 191 = 0xBF.
TEST(Raster, BlendIsSourceOverWithConstantOpacity) {
    struct Case {
        uint32_t dst, src;
        int opacity;
        uint32_t want;
    } cases[] = {
        {0xFF0000FF, 0x80800000, 255, 0xFF80007F},   // half red over opaque blue
        {0xFF0000FF, 0x80800000, 128, 0xFF4000BF},   // the source first scaled to alpha 64
        {0xFF0000FF, 0xFFFFFFFF, 255, 0xFFFFFFFF},   // opaque source replaces
        {0x00000000, 0x80404040, 255, 0x80404040},   // onto transparent: the source itself
        {0xFF123456, 0x00000000, 255, 0xFF123456},   // transparent source: nothing
        {0xFF123456, 0xFFFFFFFF, 0, 0xFF123456},     // opacity 0: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.dst << " " << c.src << " " << std::dec << c.opacity);
        Surface d = Solid(3, 2, c.dst), s = Solid(2, 2, c.src);
        // The 2x2 source at (1, 0) covers columns 1 and 2 of both rows in the 3x2 target, which
        // leaves column 0 as the untouched control.
        Blend(d, nullptr, s, {1, 0}, c.opacity);
        EXPECT_EQ(d.At(1, 1), c.want);
        EXPECT_EQ(d.At(2, 0), c.want);
        EXPECT_EQ(d.At(0, 0), c.dst);   // outside the blit
    }
}

TEST(Raster, CopyOverwritesAlphaAndClipsToBothSurfaces) {
    Surface d = Solid(4, 4, 0xFF0000FF), s = Solid(3, 3, 0x20102030);
    // Only 2x2 of the 3x3 source fits between (2, 2) and the corner of the 4x4 target, hence four
    // copied pixels.
    Copy(d, nullptr, s, {2, 2});
    EXPECT_EQ(d.At(3, 3), 0x20102030u);
    EXPECT_EQ(d.At(2, 2), 0x20102030u);
    EXPECT_EQ(d.At(1, 1), 0xFF0000FFu);
    EXPECT_EQ(CountPixels(d, 0x20102030u), 4);
    // A source rectangle partly outside the source copies only its inside part, in place.
    Surface e = Solid(4, 4, 0);
    // The rectangle spans source columns and rows -1 to 1. Source pixel 0 lies one step into it
    // and so lands on target pixel 1; row 0 and column 0 of the target stay as they were.
    Copy(e, nullptr, s, {-1, -1, 3, 3}, {0, 0});
    EXPECT_EQ(e.At(0, 0), 0u);
    EXPECT_EQ(e.At(1, 1), 0x20102030u);
    EXPECT_EQ(CountPixels(e, 0x20102030u), 4);
}

TEST(Raster, EmptyOrNegativeRectanglesDrawNothing) {
    Surface d = Solid(8, 8, 0xFF000000), s = Solid(4, 4, 0xFFFFFFFF);
    const Rect bad[] = {{0, 0, 0, 4}, {0, 0, 4, 0}, {0, 0, -3, 4}, {2, 2, -1, -1}};
    for (const Rect& r : bad) {
        Fill(d, nullptr, r, 0xFFFFFFFF);
        Stretch(d, nullptr, s, s.Bounds(), r, 255);
        // Here the bad rectangle is the source side; a stretch has to survive that without
        // dividing by its zero or negative size.
        Stretch(d, nullptr, s, r, {0, 0, 8, 8}, 255);
        Blend(d, nullptr, s, r, {0, 0}, 255);
        Copy(d, nullptr, s, r, {0, 0});
    }
    Blend(d, nullptr, s, {100, 100}, 255);     // wholly outside the target
    // The 4x4 source would end at column and row -6, so nothing overlaps and all 64 pixels keep
    // their black.
    Blend(d, nullptr, s, {-10, -10}, 255);
    EXPECT_EQ(CountPixels(d, 0xFF000000), 64);
}

TEST(Raster, StretchTakesTheNearestSourcePixel) {
    Surface s(2, 2);
    s.Set(0, 0, 0xFF000001);
    s.Set(1, 0, 0xFF000002);
    s.Set(0, 1, 0xFF000003);
    s.Set(1, 1, 0xFF000004);
    Surface d(4, 6);
    Stretch(d, nullptr, s, s.Bounds(), {0, 0, 4, 6}, -1);
    // Each source pixel grows to a block 2 wide and 3 high. Target (2, 3) expects 1 + 1 + 2 = 4,
    // the lower right source pixel.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(d.At(x, y), 0xFF000001u + (x >= 2) + 2 * (y >= 3)) << x << "," << y;
    // A shrink takes every other pixel: the one under each target pixel's centre.
    Surface wide(6, 1);
    for (int x = 0; x < 6; ++x) wide.Set(x, 0, 0xFF000000u + x);
    Surface narrow(3, 1);
    // The scale is 2, so the centres of target pixels 0, 1 and 2 fall at source positions 1, 3 and
    // 5.
    Stretch(narrow, nullptr, wide, wide.Bounds(), narrow.Bounds(), 255);
    EXPECT_EQ(narrow.At(0, 0), 0xFF000001u);
    EXPECT_EQ(narrow.At(1, 0), 0xFF000003u);
    EXPECT_EQ(narrow.At(2, 0), 0xFF000005u);
}

TEST(Raster, ClipRegionWithAHoleKeepsTheHole) {
    Region clip(Rect{1, 1, 8, 8});
    // The hole takes columns 3 to 6 and rows 3 to 4, so (4, 4) is out while (4, 5), just below it,
    // is still in.
    clip.Subtract({3, 3, 4, 2});
    EXPECT_EQ(clip.Area(), 64 - 8);
    EXPECT_FALSE(clip.Contains(4, 4));
    EXPECT_TRUE(clip.Contains(4, 5));
    Surface d(10, 10);
    Fill(d, &clip, {0, 0, 10, 10}, 0xFFFFFFFF);
    EXPECT_EQ(CountPixels(d, 0xFFFFFFFF), 56);
    EXPECT_EQ(d.At(3, 3), 0u);
    EXPECT_EQ(d.At(6, 4), 0u);
    EXPECT_EQ(d.At(7, 4), 0xFFFFFFFFu);
    EXPECT_EQ(d.At(0, 0), 0u);
    // Adding a rectangle that overlaps keeps the parts disjoint (no pixel counted twice).
    clip.Add({0, 0, 5, 5});
    // The added square shares 4x4 = 16 pixels with the original one, but 4 of those lay in the
    // hole and were not yet part of the region. The true overlap is 12, giving 56 + 25 - 12 = 69.
    EXPECT_EQ(clip.Area(), 56 + 25 - 16 + 4);
    Surface e(10, 10);
    // A half-transparent colour exposes overlapping parts: a pixel blended twice would gain a
    // higher alpha and drop out of the count.
    FillBlend(e, &clip, {0, 0, 10, 10}, 0x80800000);
    EXPECT_EQ(CountPixels(e, 0x80800000), clip.Area());
    // An empty region draws nothing at all.
    Region none;
    Surface f(4, 4);
    // A null clip means no limit, whereas a pointer to an empty region lets nothing through; the
    // two must not be confused.
    Fill(f, &none, f.Bounds(), 0xFFFFFFFF);
    EXPECT_EQ(CountPixels(f, 0), 16);
}

TEST(Raster, SetAlphaLeavesTheColour) {
    Surface d = Solid(3, 3, 0x10203040);
    // The rectangle runs past the 3x3 surface and is clipped to its lower right 2x2 pixels.
    SetAlpha(d, {1, 1, 5, 5}, 255);
    EXPECT_EQ(d.At(0, 0), 0x10203040u);
    EXPECT_EQ(d.At(2, 2), 0xFF203040u);
}

TEST(Raster, ViewsDrawIntoTheirParent) {
    Surface parent(6, 6);
    // The requested 10x10 is cut to the 4x4 that lies inside the parent. The stride stays 6
    // because the rows are still the parent's.
    Surface view = parent.View({2, 2, 10, 10});
    EXPECT_EQ(view.Width(), 4);
    EXPECT_EQ(view.Stride(), 6);
    Fill(view, nullptr, {0, 0, 1, 1}, 0xFFFFFFFF);
    EXPECT_EQ(parent.At(2, 2), 0xFFFFFFFFu);
    Surface copy = view;   // a deep copy of the view's pixels only
    EXPECT_EQ(copy.Stride(), 4);
    EXPECT_EQ(copy.At(0, 0), 0xFFFFFFFFu);
}

TEST(Shapes, OutlinesAndFillsLieOnWholePixels) {
    Surface d(20, 20);
    Pen pen{0xFFFF0000, 1};
    // The outline lies inside the rectangle, on columns 2 to 11 and rows 2 to 7. Two rows of 10
    // plus two sides of the 4 rows between make 28 pixels, with no corner counted twice.
    DrawRectangle(d, nullptr, {2, 2, 10, 6}, &pen, nullptr);
    EXPECT_EQ(d.At(2, 2), 0xFFFF0000u);
    EXPECT_EQ(d.At(11, 7), 0xFFFF0000u);
    EXPECT_EQ(d.At(6, 2), 0xFFFF0000u);
    EXPECT_EQ(d.At(12, 2), 0u);          // the right edge is exclusive
    EXPECT_EQ(d.At(5, 5), 0u);           // no fill
    EXPECT_EQ(CountPixels(d, 0xFFFF0000u), 2 * 10 + 2 * 4);

    Surface e(20, 20);
    uint32_t grey = 0xFF808080;
    // Pen and fill are passed by pointer and null leaves that part out, so this draws a filled
    // ellipse without an outline.
    DrawEllipse(e, nullptr, {0, 0, 20, 20}, nullptr, &grey);
    EXPECT_EQ(e.At(10, 10), grey);
    EXPECT_EQ(e.At(0, 0), 0u);
    // No smoothing: every pixel is either the colour or untouched.
    EXPECT_EQ(CountPixels(e, grey) + CountPixels(e, 0), 400);

    Surface f(10, 10);
    // Both end points belong to the line, and a width of 1 leaves the rows above and below empty.
    DrawLine(f, nullptr, {1, 4}, {8, 4}, Pen{0xFFFFFFFF, 1});
    EXPECT_EQ(f.At(1, 4), 0xFFFFFFFFu);
    EXPECT_EQ(f.At(8, 4), 0xFFFFFFFFu);
    EXPECT_EQ(f.At(4, 3), 0u);
    EXPECT_EQ(f.At(4, 5), 0u);
}

TEST(Shapes, RespectTheClipRegion) {
    Surface d(10, 10);
    Region clip(Rect{0, 0, 10, 10});
    // This leaves columns 5 to 9. The points checked as empty below lie on the shape, so only the
    // clip can have kept them clear.
    clip.Subtract({0, 0, 5, 10});
    uint32_t white = 0xFFFFFFFF;
    DrawRoundRect(d, &clip, {0, 0, 10, 10}, 4, 4, nullptr, &white);
    EXPECT_EQ(d.At(2, 5), 0u);
    EXPECT_EQ(d.At(7, 5), white);
    // The path runs right along row 1 and then down column 9, so the last check falls on the
    // second segment.
    Point pts[] = {{0, 1}, {9, 1}, {9, 8}};
    Surface e(10, 10);
    DrawPolyline(e, &clip, pts, 3, Pen{white, 1});
    EXPECT_EQ(e.At(2, 1), 0u);
    EXPECT_EQ(e.At(6, 1), white);
    EXPECT_EQ(e.At(9, 6), white);
}
