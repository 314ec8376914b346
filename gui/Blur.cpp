// Blur: box sizes, the three box passes, shadow bitmaps and the blurred dialog background.
#include "gui/Blur.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/Thread.h"
#include "platform/gfx/Raster.h"

namespace {

// One channel byte of pixel i (4-byte pixels).
inline uint8_t& Ch(uint8_t* base, int64_t i) { return base[i * 4]; }

// The rounded mean of a window of 2r + 1 values (a byte, as the sum is at most 255 x (2r + 1)).
struct Mean {
    double inv;
    explicit Mean(int r) : inv(1.0 / (2 * r + 1)) {}
    uint8_t operator()(int64_t sum) const { return uint8_t(int64_t(double(sum) * inv + 0.5)); }
};

// Horizontal box blur of the rectangle's rows from src into dst, each row's ends extended.
void BoxH(uint8_t* src, uint8_t* dst, int x, int y, int w, int h, int r, int stride) {
    Mean mean(r);
    for (int row = y; row < y + h; ++row) {
        uint8_t* s = src + (int64_t(row) * stride + x) * 4;
        uint8_t* d = dst + (int64_t(row) * stride + x) * 4;
        int64_t fv = Ch(s, 0), lv = Ch(s, w - 1);
        if (w >= 2 * r + 1) {
            // The running sum in three stretches: left edge, inside, right edge.
            int64_t sum = (r + 1) * fv;
            for (int j = 0; j < r; ++j) sum += Ch(s, j);
            for (int j = 0; j <= r; ++j) {
                sum += Ch(s, j + r) - fv;
                Ch(d, j) = mean(sum);
            }
            for (int j = r + 1; j <= w - r - 1; ++j) {
                sum += Ch(s, j + r) - Ch(s, j - r - 1);
                Ch(d, j) = mean(sum);
            }
            for (int j = w - r; j < w; ++j) {
                sum += lv - Ch(s, j - r - 1);
                Ch(d, j) = mean(sum);
            }
        } else {
            // Narrower than the window: the same extended sums with every index held inside.
            auto v = [&](int k) -> int64_t { return Ch(s, std::clamp(k, 0, w - 1)); };
            int64_t sum = 0;
            for (int k = -r - 1; k < r; ++k) sum += v(k);
            for (int j = 0; j < w; ++j) {
                sum += v(j + r) - v(j - r - 1);
                Ch(d, j) = mean(sum);
            }
        }
    }
}

// Vertical box blur of the rectangle's columns from src into dst, each column's ends extended.
// Row by row with one running sum per column, so memory is read in order.
void BoxV(uint8_t* src, uint8_t* dst, int x, int y, int w, int h, int r, int stride) {
    Mean mean(r);
    auto row = [&](uint8_t* base, int k) { return base + (int64_t(y + std::clamp(k, 0, h - 1)) * stride + x) * 4; };
    std::vector<int64_t> sum(size_t(w), 0);
    for (int k = -r - 1; k < r; ++k) {
        uint8_t* s = row(src, k);
        for (int i = 0; i < w; ++i) sum[size_t(i)] += Ch(s, i);
    }
    for (int j = 0; j < h; ++j) {
        uint8_t* add = row(src, j + r);
        uint8_t* drop = row(src, j - r - 1);
        uint8_t* d = dst + (int64_t(y + j) * stride + x) * 4;
        for (int i = 0; i < w; ++i) {
            sum[size_t(i)] += int64_t(Ch(add, i)) - Ch(drop, i);
            Ch(d, i) = mean(sum[size_t(i)]);
        }
    }
}

// One box pass from s to t: the channel of s copied into t for the first y + h rows, the rows
// of the rectangle blurred from t into s, its columns from s back into t.
void BoxPass(uint8_t* s, uint8_t* t, int x, int y, int w, int h, int r, int stride) {
    int64_t n = int64_t(y + h) * stride;
    for (int64_t i = 0; i < n; ++i) Ch(t, i) = Ch(s, i);
    BoxH(t, s, x, y, w, h, r, stride);
    BoxV(s, t, x, y, w, h, r, stride);
}

} // namespace

void GaussianBoxSizes(int sigma, int sizes[3]) {
    int wIdeal = int(std::sqrt(double(4 * sigma * sigma + 1)));   // 12 sigma^2 / 3 + 1
    int wl = wIdeal % 2 == 0 ? wIdeal - 1 : wIdeal;
    int wu = wl + 2;
    double mIdeal = double(12 * sigma * sigma - 3 * wl * wl - 12 * wl - 9) / double(-4 * wl - 4);
    int m = int(mIdeal + 0.5);
    for (int i = 0; i < 3; ++i) sizes[i] = i < m ? wl : wu;
}

void GaussianBlur(uint8_t* data, uint8_t* temp, int x, int y, int w, int h, int radius, int stride) {
    if (stride == 0) stride = w;
    // Guarded: nothing outside the (y + h) rows of `stride` pixels is ever read or written.
    if (!data || !temp || w <= 0 || h <= 0 || x < 0 || y < 0 || stride < x + w) return;
    if (radius < 0 || radius > MAX_BLUR_RADIUS) return;
    int sizes[3];
    GaussianBoxSizes(radius, sizes);
    BoxPass(data, temp, x, y, w, h, (sizes[0] - 1) / 2, stride);
    BoxPass(temp, data, x, y, w, h, (sizes[1] - 1) / 2, stride);
    BoxPass(data, temp, x, y, w, h, (sizes[2] - 1) / 2, stride);
}

int GaussianBlurThread(void* params) {
    auto* p = static_cast<GaussianBlurParams*>(params);
    if (p) GaussianBlur(p->data, p->temp, p->x, p->y, p->w, p->h, p->radius, p->stride);
    return 0;
}

namespace {

// Blurs the alpha channel of a shadow buffer whose alpha is set; the result is a new bitmap.
std::unique_ptr<plat::Surface> BlurShadow(plat::Surface& data, int r) {
    auto out = std::make_unique<plat::Surface>(data.Width(), data.Height());
    GaussianBlur(reinterpret_cast<uint8_t*>(data.Pixels()) + plat::CHANNEL_ALPHA,
                 reinterpret_cast<uint8_t*>(out->Pixels()) + plat::CHANNEL_ALPHA, 0, 0, data.Width(), data.Height(), r,
                 data.Stride());
    return out;
}

// The largest shadow side: keeps (w + 6r) x (h + 6r) bounded.
constexpr int kMaxShadowSide = 16384;

bool ShadowFits(int w, int h, int r) {
    return w > 0 && h > 0 && r >= 0 && r <= MAX_BLUR_RADIUS && w <= kMaxShadowSide - 6 * r &&
           h <= kMaxShadowSide - 6 * r;
}

} // namespace

std::unique_ptr<plat::Surface> MakeShadowBitmap(const plat::Surface* bitmap, int r, int opacity, int mode) {
    if (!bitmap || (mode != SHADOW_FROM_ALPHA && mode != SHADOW_FROM_BRIGHTNESS)) return nullptr;
    int w = bitmap->Width(), h = bitmap->Height();
    if (!ShadowFits(w, h, r)) return nullptr;
    opacity = std::clamp(opacity, 0, 255);
    plat::Surface data(w + 6 * r, h + 6 * r);
    for (int j = 0; j < h; ++j) {
        const uint32_t* src = bitmap->Row(j);
        uint32_t* dst = data.Row(3 * r + j) + 3 * r;
        for (int i = 0; i < w; ++i) {
            uint32_t p = src[i];
            unsigned a = mode == SHADOW_FROM_ALPHA
                             ? unsigned(opacity) * plat::AlphaOf(p) / 255
                             : unsigned(opacity) * (plat::RedOf(p) + plat::GreenOf(p) + plat::BlueOf(p)) / 765;
            dst[i] = uint32_t(a) << 24;
        }
    }
    return BlurShadow(data, r);
}

std::unique_ptr<plat::Surface> MakeRectShadowBitmap(int w, int h, int r, int opacity) {
    if (!ShadowFits(w, h, r)) return nullptr;
    plat::Surface data(w + 6 * r, h + 6 * r);
    plat::Fill(data, nullptr, {3 * r, 3 * r, w, h}, uint32_t(std::clamp(opacity, 0, 255)) << 24);
    return BlurShadow(data, r);
}

void BlurBackground(plat::Surface& pixels, const plat::Rect& area, int radius, bool threaded) {
    plat::Rect a = area.Intersect(pixels.Bounds());
    if (radius > 0 && !a.Empty()) {
        // Two whole copies: the blur reads one and leaves its result in the other.
        plat::Surface buffer(pixels), copy(pixels);
        auto* b = reinterpret_cast<uint8_t*>(buffer.Pixels());
        auto* c = reinterpret_cast<uint8_t*>(copy.Pixels());
        GaussianBlurParams params[3];
        const int channels[3] = {plat::CHANNEL_BLUE, plat::CHANNEL_GREEN, plat::CHANNEL_RED};
        for (int i = 0; i < 3; ++i)
            params[i] = {b + channels[i], c + channels[i], a.x, a.y, a.w, a.h, radius, buffer.Stride()};
        plat::Thread threads[3];
        for (int i = 0; i < 3; ++i) {
            GaussianBlurParams* p = &params[i];
            if (!threaded || !threads[i].Start([p] { GaussianBlurThread(p); }, plat::ThreadPriority::Normal, "blur"))
                GaussianBlurThread(p);
        }
        for (auto& t : threads)
            if (t.Joinable()) t.Join();
        plat::Copy(pixels, nullptr, copy, {0, 0});
    }
    plat::SetAlpha(pixels, pixels.Bounds(), 255);
}
