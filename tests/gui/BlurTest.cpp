// The channel blur against a plain triple box blur, its box sizes, and its guards.
#include "gui/Blur.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// A straightforward box blur with clamped indices: horizontal, then vertical, rounded means.
std::vector<int> NaiveBox(const std::vector<int>& v, int w, int h, int r) {
    int n = 2 * r + 1;
    // Adding half the window before dividing rounds to the nearest value: for n = 3 a sum of 5
    // gives 13 / 6 = 2 and a sum of 4 gives 11 / 6 = 1. As n is odd, there are no ties.
    auto mean = [n](int sum) { return (2 * sum + n) / (2 * n); };
    std::vector<int> a(v.size()), b(v.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            // Clamping repeats the edge pixel, so the divisor stays n at the borders and a window
            // wider than the image still works.
            for (int k = -r; k <= r; ++k) sum += v[size_t(y * w + std::clamp(x + k, 0, w - 1))];
            a[size_t(y * w + x)] = mean(sum);
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            // Reads the means already rounded by the horizontal pass. Swapping the passes could
            // change single values, and the test compares exactly.
            for (int k = -r; k <= r; ++k) sum += a[size_t(std::clamp(y + k, 0, h - 1) * w + x)];
            b[size_t(y * w + x)] = mean(sum);
        }
    return b;
}

std::vector<int> NaiveGaussian(std::vector<int> v, int w, int h, int sigma) {
    int sizes[3];
    GaussianBoxSizes(sigma, sizes);
    // A box of width 5 has radius 2, and width 1 has radius 0, which leaves the values as they
    // are. The sizes come from the code under test, so their own test has to vouch for them.
    for (int s : sizes) v = NaiveBox(v, w, h, (s - 1) / 2);
    return v;
}

std::vector<uint32_t> RandomPixels(size_t n, unsigned seed) {
    // A fixed seed gives the same pixels on every run, so a failure can be repeated.
    std::mt19937 rng(seed);
    std::vector<uint32_t> p(n);
    for (auto& x : p) x = rng();
    return p;
}

} // namespace

TEST(Blur, BoxSizesFollowSigma) {
    struct Case {
        // A box of width n has the variance (n * n - 1) / 12, and the three add up to roughly
        // sigma squared: for sigma 10, (360 + 360 + 440) / 12 is about 97 against 100. The widths
        // are odd so that each window has a centre pixel.
        int sigma, a, b, c;
    } cases[] = {{0, 1, 1, 1}, {1, 1, 1, 3}, {2, 3, 3, 5}, {3, 5, 5, 7}, {5, 9, 9, 11}, {7, 13, 13, 15}, {8, 15, 15, 17},
                 {10, 19, 19, 21}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sigma);
        int sizes[3];
        GaussianBoxSizes(c.sigma, sizes);
        EXPECT_EQ(sizes[0], c.a);
        EXPECT_EQ(sizes[1], c.b);
        EXPECT_EQ(sizes[2], c.c);
    }
}

TEST(Blur, MatchesATripleBoxBlurInsideTheRectangleOnly) {
    // The rectangle sits inside a larger buffer; the narrow case is below the window width.
    struct Case {
        int x, y, w, h, sigma, stride;
    } cases[] = {
        {0, 0, 40, 30, 2, 0},  {5, 3, 31, 17, 5, 40}, {2, 1, 6, 5, 5, 12},   {0, 0, 1, 9, 3, 1},
        {1, 2, 45, 33, 8, 50}, {0, 0, 60, 20, 10, 0},  {3, 0, 50, 40, 40, 60}, {0, 0, 30, 25, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " sigma " << c.sigma);
        // The call below still passes the 0 itself, so GaussianBlur has to take it as the width
        // too.
        int stride = c.stride ? c.stride : c.w;
        // The buffer ends with the rectangle's last row, which is why the test for inside needs no
        // lower limit.
        size_t n = size_t(stride) * size_t(c.y + c.h);
        // Different seeds, so that a pixel of temp that was never written does not pass for a
        // copied one.
        std::vector<uint32_t> data = RandomPixels(n, 7), temp = RandomPixels(n, 8);
        const std::vector<uint32_t> before = data, tempBefore = temp;
        // Used as a byte offset here and as a shift by 8 below; the two agree on a little-endian
        // machine.
        const int ch = plat::CHANNEL_GREEN;
        GaussianBlur(reinterpret_cast<uint8_t*>(data.data()) + ch, reinterpret_cast<uint8_t*>(temp.data()) + ch, c.x,
                     c.y, c.w, c.h, c.sigma, c.stride);
        std::vector<int> rect;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) rect.push_back((before[size_t((c.y + y) * stride + c.x + x)] >> 8) & 0xFF);
        std::vector<int> want = NaiveGaussian(rect, c.w, c.h, c.sigma);
        for (int y = 0; y < c.y + c.h; ++y)
            for (int x = 0; x < stride; ++x) {
                size_t i = size_t(y * stride + x);
                bool inside = x >= c.x && x < c.x + c.w && y >= c.y;
                int got = int((temp[i] >> 8) & 0xFF);
                // The result lands in temp. Around the rectangle temp must hold the source's
                // green, not its own old value, so the channel is carried over for the whole
                // buffer.
                int expect = inside ? want[size_t((y - c.y) * c.w + (x - c.x))] : int((before[i] >> 8) & 0xFF);
                ASSERT_EQ(got, expect) << x << "," << y;
                // The other channels of both buffers are never touched.
                ASSERT_EQ(temp[i] & 0xFFFF00FFu, tempBefore[i] & 0xFFFF00FFu);
                // Green is masked out because the blur may use the source's channel as work space.
                ASSERT_EQ(data[i] & 0xFFFF00FFu, before[i] & 0xFFFF00FFu);
            }
    }
}

TEST(Blur, AConstantChannelStaysConstant) {
    std::vector<uint32_t> data(64 * 20, 0x00007700), temp(64 * 20, 0);
    GaussianBlur(reinterpret_cast<uint8_t*>(data.data()) + 1, reinterpret_cast<uint8_t*>(temp.data()) + 1, 0, 0, 64, 20,
                 10, 64);
    // Neither the rounding of six passes nor the clamped borders may shift the value, not even by
    // one.
    for (uint32_t p : temp) ASSERT_EQ(p, 0x00007700u);
}

TEST(Blur, DegenerateInputTouchesNothing) {
    std::vector<uint32_t> data = RandomPixels(100, 1), temp = RandomPixels(100, 2);
    const auto d0 = data, t0 = temp;
    auto* d = reinterpret_cast<uint8_t*>(data.data());
    auto* t = reinterpret_cast<uint8_t*>(temp.data());
    GaussianBlur(d, t, 0, 0, 0, 10, 2, 10);        // no width
    GaussianBlur(d, t, 0, 0, 10, -1, 2, 10);       // negative height
    GaussianBlur(d, t, 0, 0, 10, 10, -1, 10);      // negative radius
    // 5 + 10 columns do not fit into a stride of 10.
    GaussianBlur(d, t, 5, 0, 10, 10, 2, 10);       // wider than the stride allows
    GaussianBlur(d, t, -1, 0, 5, 5, 2, 10);        // outside the buffer
    GaussianBlur(d, t, 0, 0, 10, 10, MAX_BLUR_RADIUS + 1, 10);
    GaussianBlur(nullptr, t, 0, 0, 10, 10, 2, 10);
    // Both buffers are compared whole, so a call that copied the channel before refusing would
    // show up.
    EXPECT_EQ(data, d0);
    EXPECT_EQ(temp, t0);
    EXPECT_EQ(MakeShadowBitmap(nullptr, 2, 192, SHADOW_FROM_ALPHA), nullptr);
    plat::Surface empty;
    EXPECT_EQ(MakeShadowBitmap(&empty, 2, 192, SHADOW_FROM_ALPHA), nullptr);
    plat::Surface one(1, 1);
    EXPECT_EQ(MakeShadowBitmap(&one, -1, 192, SHADOW_FROM_ALPHA), nullptr);
    EXPECT_EQ(MakeShadowBitmap(&one, 2, 192, 7), nullptr);
    EXPECT_EQ(MakeRectShadowBitmap(0, 5, 2, 128), nullptr);
    EXPECT_EQ(MakeRectShadowBitmap(5, 5, MAX_BLUR_RADIUS + 1, 128), nullptr);
}

TEST(Blur, ThreadEntryRunsTheBlurAndAnswersZero) {
    std::vector<uint32_t> data = RandomPixels(30 * 10, 3), temp(30 * 10, 0);
    std::vector<uint32_t> data2 = data, temp2 = temp;
    // The fields stand in the same order as the arguments of GaussianBlur.
    GaussianBlurParams p{reinterpret_cast<uint8_t*>(data.data()), reinterpret_cast<uint8_t*>(temp.data()), 0, 0, 30, 10, 2, 30};
    EXPECT_EQ(GaussianBlurThread(&p), 0);
    GaussianBlur(reinterpret_cast<uint8_t*>(data2.data()), reinterpret_cast<uint8_t*>(temp2.data()), 0, 0, 30, 10, 2, 30);
    EXPECT_EQ(temp, temp2);
}

TEST(Blur, BackgroundOnThreeThreadsEqualsOneAndForcesAlpha) {
    plat::Surface a(120, 70);
    std::vector<uint32_t> noise = RandomPixels(120 * 70, 9);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 120; ++x) a.Set(x, y, noise[size_t(y * 120 + x)]);
    plat::Surface b = a, original = a;
    // The area leaves a border of 10 columns and 5 rows, and the loop below wants the alpha forced
    // there as well.
    BlurBackground(a, {10, 5, 100, 60}, 5, false);
    BlurBackground(b, {10, 5, 100, 60}, 5, true);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 120; ++x) {
            ASSERT_EQ(a.At(x, y), b.At(x, y));
            ASSERT_EQ(plat::AlphaOf(a.At(x, y)), 255);
        }
    // Outside the area only the alpha changes.
    EXPECT_EQ(a.At(2, 2), original.At(2, 2) | 0xFF000000u);
    // Without this check the comparison of a and b would also pass if neither had been blurred.
    EXPECT_NE(a.At(50, 30) & 0xFFFFFF, original.At(50, 30) & 0xFFFFFF);
}

TEST(Blur, ShadowBitmapSizeAndDensity) {
    plat::Surface picture(100, 40);
    picture.Clear(0xFFFFFFFF);
    auto fromAlpha = MakeShadowBitmap(&picture, 10, 192, SHADOW_FROM_ALPHA);
    ASSERT_NE(fromAlpha, nullptr);
    // The margin is three times the radius on each side: 100 + 2 * 30 = 160. The boxes 19, 19 and
    // 21 reach 9 + 9 + 10 = 28 pixels, so the corner stays fully transparent.
    EXPECT_EQ(fromAlpha->Width(), 160);
    EXPECT_EQ(fromAlpha->Height(), 100);
    EXPECT_EQ(fromAlpha->At(0, 0), 0u);
    // Only the colour is checked: the centre is about 20 rows from the picture's edge, within the
    // reach of 28, so its density falls short of 192.
    EXPECT_EQ(fromAlpha->At(80, 50) & 0xFFFFFF, 0u);   // black
    // Far enough inside a large picture the density is the full opacity.
    plat::Surface large(200, 200);
    large.Clear(0xFFFFFFFF);
    auto full = MakeShadowBitmap(&large, 10, 192, SHADOW_FROM_ALPHA);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->At(130, 130), 0xC0000000u);
    // From the brightness: a mid-grey opaque picture gives half the density.
    picture.Clear(0xFF808080);
    auto fromBrightness = MakeShadowBitmap(&picture, 0, 255, SHADOW_FROM_BRIGHTNESS);
    ASSERT_NE(fromBrightness, nullptr);
    // Radius 0 adds no margin, so this is a pixel of the picture itself, and brightness 128 at
    // opacity 255 stays 128.
    EXPECT_EQ(fromBrightness->At(3, 3), 128u << 24);
    auto rect = MakeRectShadowBitmap(20, 10, 2, 128);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->Width(), 32);
    // Boxes 3, 3 and 5 reach 4 pixels. Row 11 therefore draws on rows 7 to 15, all within the
    // rectangle's rows 6 to 15, and gets the full opacity.
    EXPECT_EQ(rect->At(16, 11), 128u << 24);
}
