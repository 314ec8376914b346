// Painting, hue recolouring and bicubic resampling of premultiplied pictures.
#include "platform/gfx/Colourise.h"
#include "platform/gfx/Resample.h"

#include <gtest/gtest.h>

using namespace plat;

namespace {

Surface One(uint32_t p) {
    Surface s(1, 1);
    s.Set(0, 0, p);
    return s;
}

} // namespace

TEST(Colourise, PaintKeepsAlphaAndTruncates) {
    Surface s = One(PremultipliedArgb(128, 10, 200, 30));
    // The old colour is lost and only the alpha counts: 255 * 128 / 255 = 128, so red becomes
    // 0x80, equal to the alpha.
    PaintThroughAlpha(s, 0xFF, 0x00, 0x00);
    EXPECT_EQ(s.At(0, 0), 0x80800000u);
    Surface t = One(PremultipliedArgb(200, 1, 2, 3));
    PaintThroughAlpha(t, 100, 7, 255);
    // With alpha 200 the channels are 200 * 100 / 255 = 78, 200 * 7 / 255 = 5 and 200. Division
    // binds tighter than the shift, so each channel is cut before it is moved into place.
    EXPECT_EQ(t.At(0, 0), (200u << 24) | (200u * 100 / 255 << 16) | (200u * 7 / 255 << 8) | 200u);
}

TEST(Colourise, RecolourGivesTheDefinedBytes) {
    struct Case {
        uint32_t pixel;
        uint8_t a, r, g, b;
        // The greys are cut, not rounded: 0.9 * 128 = 115.2 gives 115 (0x73), and 0.9 * 255 =
        // 229.5 gives 229 (0xE5).
        uint32_t expected;
    } cases[] = {
        {0xFFFFFFFF, 0x80, 0x80, 0x80, 0x80, 0x80737373},   // grey colour: white becomes 0.9 grey at 128
        {0xFF00FF00, 0xFF, 0xFF, 0x00, 0x00, 0xFFFF0000},   // pure green to pure red
        {0xFFFFFFFF, 0xFF, 0xFF, 0x00, 0x00, 0xFFE5E5E5},   // white has no saturation: grey 229
        {0x00000000, 0xFF, 0x00, 0xEE, 0x00, 0x00000000},   // transparent stays transparent
        {0xFF0000FF, 0xFF, 0x00, 0xFF, 0x00, 0xFF00FF00},   // blue to green
    };
    for (const Case& c : cases) {
        // The casts to int make the bytes print as numbers; a uint8_t would go out as a character.
        SCOPED_TRACE(testing::Message() << std::hex << c.pixel << " #" << int(c.a) << "," << int(c.r) << ","
                                        << int(c.g) << "," << int(c.b));
        Surface s = One(c.pixel);
        RecolourToHue(s, c.a, c.r, c.g, c.b);
        EXPECT_EQ(s.At(0, 0), c.expected);
    }
}

TEST(Colourise, RecolourAlwaysGivesPremultipliedPixels) {
    // Every alpha with saturated and white colours, through opaque and translucent recolours.
    Surface s(256, 4);
    // The column number is the alpha, which lets the check below work out the expected alpha from
    // x alone.
    for (int a = 0; a < 256; ++a) {
        s.Set(a, 0, PremultipliedArgb(uint8_t(a), 255, 255, 255));
        s.Set(a, 1, PremultipliedArgb(uint8_t(a), 255, 0, 0));
        s.Set(a, 2, PremultipliedArgb(uint8_t(a), 40, 200, 90));
        s.Set(a, 3, PremultipliedArgb(uint8_t(a), 0, 0, 0));
    }
    const uint8_t colours[][4] = {{0xFF, 0x00, 0xEE, 0x00}, {0x80, 0x80, 0x80, 0x80}, {0x10, 0xFF, 0xFF, 0xFF},
                                  {0xFF, 0xD0, 0xD0, 0xD1}, {0xC0, 0xFF, 0xFF, 0x00}};
    for (const auto& c : colours) {
        // Recolouring works in place, so each colour starts from a new copy of s.
        Surface t = s;
        RecolourToHue(t, c[0], c[1], c[2], c[3]);
        for (int y = 0; y < t.Height(); ++y)
            for (int x = 0; x < t.Width(); ++x) {
                const uint32_t p = t.At(x, y);
                // In a premultiplied pixel no channel may exceed the alpha. ASSERT stops at the
                // first bad pixel instead of reporting up to 1024 of them.
                ASSERT_LE(RedOf(p), AlphaOf(p)) << x << "," << y;
                ASSERT_LE(GreenOf(p), AlphaOf(p)) << x << "," << y;
                ASSERT_LE(BlueOf(p), AlphaOf(p)) << x << "," << y;
                // The two alphas multiply and the fraction is cut: column 200 with 0x80 gives 200
                // * 128 / 255 = 100.
                ASSERT_EQ(AlphaOf(p), uint32_t(x) * c[0] / 255);
            }
    }
}

TEST(Resample, SameSizeIsAnExactCopy) {
    Surface src(7, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) src.Set(x, y, PremultipliedArgb(uint8_t(x * 36), uint8_t(y * 60), 200, uint8_t(x * y)));
    Surface dst(7, 5);
    ResampleBicubic(dst, src, 0, 0, 7, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(dst.At(x, y), src.At(x, y)) << x << "," << y;
}

TEST(Resample, UniformPictureStaysUniformAtAnyScaleAndCoversOnlyItsRectangle) {
    Surface src(80, 40);
    src.Clear(PremultipliedArgb(255, 90, 120, 150));
    for (double scale : {0.5, 0.37, 2.0, 3.3}) {
        SCOPED_TRACE(scale);
        const int w = int(80 * scale), h = int(40 * scale);
        Surface dst(w + 10, h + 10);
        // The target is 10 pixels larger each way and the picture starts at 5, 5, which leaves a
        // border that must stay 0. The picture's corners keep the full colour, so its edge must
        // not be mixed with transparent surroundings.
        ResampleBicubic(dst, src, 5, 5, w, h);
        EXPECT_EQ(dst.At(5, 5), src.At(0, 0));
        EXPECT_EQ(dst.At(5 + w - 1, 5 + h - 1), src.At(0, 0));
        EXPECT_EQ(dst.At(5 + w / 2, 5 + h / 2), src.At(0, 0));
        EXPECT_EQ(dst.At(4, 5), 0u);
        EXPECT_EQ(dst.At(5 + w, 5 + h - 1), 0u);
    }
}

TEST(Resample, HalfPixelOffsetGivesHalfCoveredEdges) {
    Surface src(4, 4);
    src.Clear(0xFFFFFFFFu);
    Surface dst(6, 4);
    // The picture spans 0.5 to 4.5 across: columns 0 and 4 are half covered, 255 / 2 rounded to
    // 128, columns 1 to 3 fully and column 5 not at all.
    ResampleBicubic(dst, src, 0.5, 0, 4, 4);
    EXPECT_EQ(AlphaOf(dst.At(0, 1)), 128);   // half of the pixel is covered
    EXPECT_EQ(AlphaOf(dst.At(2, 1)), 255);
    EXPECT_EQ(AlphaOf(dst.At(4, 1)), 128);
    EXPECT_EQ(dst.At(5, 1), 0u);
}
