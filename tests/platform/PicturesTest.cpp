// TIFF and PNG pictures: alpha, premultiplication and orientation survive a round trip.
#include "platform/gfx/Png.h"
#include "platform/gfx/Tiff.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/TempFolder.h"

using namespace plat;

namespace {

// Distinct corners, a half-transparent pixel and a transparent one.
Surface Sample() {
    // Width and height differ and each corner has its own value, so a flipped, mirrored or turned
    // picture cannot compare equal. The half-transparent pixel shows whether the colour channels
    // come back premultiplied.
    Surface s(5, 3);
    s.Clear(0xFF102030);
    s.Set(0, 0, 0xFFFF0000);
    s.Set(4, 0, 0xFF00FF00);
    s.Set(0, 2, 0xFF0000FF);
    s.Set(2, 1, PremultipliedArgb(128, 255, 128, 0));
    s.Set(4, 2, 0);
    return s;
}

void ExpectSame(const Surface& a, const Surface& b) {
    // The sizes are asserted first because a failure returns from this helper, so the loop does
    // not read b outside its bounds.
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) EXPECT_EQ(a.At(x, y), b.At(x, y)) << x << "," << y;
}

} // namespace

TEST(Pictures, TiffRoundTripKeepsPremultipliedAlphaTopLeft) {
    TempFolder dir("tiff");
    Surface in = Sample(), out;
    ASSERT_TRUE(WriteTiff(dir.File("p.tif"), in));
    ASSERT_TRUE(ReadTiff(dir.File("p.tif"), out));
    ExpectSame(in, out);
}

TEST(Pictures, PngRoundTripKeepsPremultipliedAlpha) {
    TempFolder dir("png");
    Surface in = Sample(), out;
    ASSERT_TRUE(WritePng(dir.File("p.png"), in));
    ASSERT_TRUE(ReadPng(dir.File("p.png"), out));
    ExpectSame(in, out);
}

TEST(Pictures, BrokenOrMissingFilesGiveEmptySurfaces) {
    TempFolder dir("pic");
    std::ofstream(dir.File("bad.tif")) << "II*\0garbage";
    std::ofstream(dir.File("bad.png")) << "\x89PNG but not really";
    // Starts with a real size, so Empty() after the failed read proves that ReadTiff cleared the
    // old picture.
    Surface out(3, 3);
    EXPECT_FALSE(ReadTiff(dir.File("bad.tif"), out));
    EXPECT_TRUE(out.Empty());
    EXPECT_FALSE(ReadTiff(dir.File("none.tif"), out));
    EXPECT_FALSE(ReadPng(dir.File("bad.png"), out));
    EXPECT_FALSE(ReadPng(dir.File("none.png"), out));
    // A surface without pixels cannot be written; both writers must report this with false.
    EXPECT_FALSE(WritePng(dir.File("empty.png"), Surface()));
    EXPECT_FALSE(WriteTiff(dir.File("empty.tif"), Surface()));
}
