// Blur: box sizes, the three box passes, shadow bitmaps and the blurred dialog background.
#include "gui/Blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/Thread.h"
#include "platform/gfx/Raster.h"

namespace {

// The rounded mean of a window of n = 2r + 1 bytes, truncate(sum / n + 0.5). As n is odd no sum
// lies half-way, and the mean is floor((sum + r) / n), done as a multiply and a shift:
// - narrow boxes (3 .. 15): 16-bit sums and the high half of a 16-bit product, exact because
//   (sum + r) < 256 n keeps the product's error under 1 / n;
// - boxes up to kWideBox: 32-bit sums, floor((2 sum + n) x mul / 2^24), exact for every sum up
//   to 255 n while n is at most kWideBox;
// - wider ones divide.
constexpr int kNarrowBox = 15;
constexpr int kWideBox = 127;

struct Mean {
    uint32_t n, r, mul16, mul24;
    explicit Mean(int radius)
        : n(uint32_t(2 * radius + 1)), r(uint32_t(radius)), mul16((65536u + n - 1) / n),
          mul24(uint32_t(((1u << 24) + 2 * n - 1) / (2 * n))) {}
    bool Narrow() const { return n >= 3 && n <= uint32_t(kNarrowBox); }
    uint8_t operator()(uint32_t sum) const {
        if (n <= uint32_t(kWideBox)) return uint8_t(((2 * sum + n) * mul24) >> 24);
        return uint8_t((2 * sum + n) / (2 * n));
    }
};

// Running sums of one extended row (indices held inside the row): p[k] = v[-r] + .. + v[k - r - 1].
template <typename Sum>
void RowPrefix(const uint8_t* s, Sum* p, int w, int r) {
    Sum sum = 0;
    int k = 0;
    p[0] = 0;
    for (; k < r; ++k) p[k + 1] = sum = Sum(sum + s[0]);
    for (int i = 0; i < w; ++i, ++k) p[k + 1] = sum = Sum(sum + s[i]);
    for (int e = 0; e < r; ++e, ++k) p[k + 1] = sum = Sum(sum + s[w - 1]);
}

// The same with 16-bit sums, eight at a time: a scan inside each group of eight (add the group
// shifted by one, two and four places), then the running total of the groups before.
using U16x8 = uint16_t __attribute__((vector_size(16)));
using U8x8 = uint8_t __attribute__((vector_size(8)));

void RowPrefix16(const uint8_t* s, uint16_t* p, int w, int r) {
    uint16_t sum = 0;
    int k = 0;
    p[0] = 0;
    for (; k < r; ++k) p[k + 1] = sum = uint16_t(sum + s[0]);
    const U16x8 zero = {};
    U16x8 carry = zero + sum;
    int i = 0;
    for (; i + 8 <= w; i += 8, k += 8) {
        U8x8 bytes;
        std::memcpy(&bytes, s + i, 8);
        U16x8 x = __builtin_convertvector(bytes, U16x8);
        x += __builtin_shuffle(zero, x, U16x8{0, 8, 9, 10, 11, 12, 13, 14});
        x += __builtin_shuffle(zero, x, U16x8{0, 1, 8, 9, 10, 11, 12, 13});
        x += __builtin_shuffle(zero, x, U16x8{0, 1, 2, 3, 8, 9, 10, 11});
        x += carry;
        std::memcpy(p + k + 1, &x, sizeof x);
        carry = __builtin_shuffle(x, U16x8{7, 7, 7, 7, 7, 7, 7, 7});
    }
    sum = carry[0];
    for (; i < w; ++i, ++k) p[k + 1] = sum = uint16_t(sum + s[i]);
    for (int e = 0; e < r; ++e, ++k) p[k + 1] = sum = uint16_t(sum + s[w - 1]);
}

// The means of one row from its running sums: out[j] = mean(p[j + n] - p[j]). 16-bit sums may
// wrap: their differences (at most 255 n) are still exact.
void RowMeans16(const uint16_t* __restrict lo, const uint16_t* __restrict hi, uint8_t* __restrict out, int w,
                uint16_t r, uint16_t mul) {
    int j = 0;
#if defined(__SSE2__)
    const __m128i vr = _mm_set1_epi16(short(r)), vm = _mm_set1_epi16(short(mul));
    for (; j + 16 <= w; j += 16) {
        auto mean = [&](int at) {
            __m128i d = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + at)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + at)));
            return _mm_mulhi_epu16(_mm_add_epi16(d, vr), vm);
        };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(mean(j), mean(j + 8)));
    }
#endif
    for (; j < w; ++j) {
        uint16_t m = uint16_t(uint16_t(hi[j] - lo[j]) + r);
        out[j] = uint8_t((uint32_t(m) * uint32_t(mul)) >> 16);
    }
}

// One row of the narrow column pass: the 16-bit running sums move down by a row (add the row
// entering the window, drop the one leaving it) and give the row's means.
void ColumnStep16(uint16_t* __restrict sum, const uint8_t* __restrict add, const uint8_t* __restrict drop,
                  uint8_t* __restrict out, int w, uint16_t r, uint16_t mul) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), vr = _mm_set1_epi16(short(r)), vm = _mm_set1_epi16(short(mul));
    for (; i + 16 <= w; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + i));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(drop + i));
        __m128i* sp = reinterpret_cast<__m128i*>(sum + i);
        __m128i s0 = _mm_sub_epi16(_mm_add_epi16(_mm_loadu_si128(sp), _mm_unpacklo_epi8(a, zero)),
                                   _mm_unpacklo_epi8(d, zero));
        __m128i s1 = _mm_sub_epi16(_mm_add_epi16(_mm_loadu_si128(sp + 1), _mm_unpackhi_epi8(a, zero)),
                                   _mm_unpackhi_epi8(d, zero));
        _mm_storeu_si128(sp, s0);
        _mm_storeu_si128(sp + 1, s1);
        __m128i q0 = _mm_mulhi_epu16(_mm_add_epi16(s0, vr), vm), q1 = _mm_mulhi_epu16(_mm_add_epi16(s1, vr), vm);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(q0, q1));
    }
#endif
    for (; i < w; ++i) {
        uint16_t s = uint16_t(sum[i] + add[i] - drop[i]);
        sum[i] = s;
        out[i] = uint8_t((uint32_t(uint16_t(s + r)) * uint32_t(mul)) >> 16);
    }
}

void RowMeans32(const uint32_t* __restrict lo, const uint32_t* __restrict hi, uint8_t* __restrict out, int w,
                const Mean& mean) {
    if (mean.n <= uint32_t(kWideBox)) {
        const uint32_t n = mean.n, mul = mean.mul24;
        for (int j = 0; j < w; ++j) out[j] = uint8_t(((2 * (hi[j] - lo[j]) + n) * mul) >> 24);
    } else {
        for (int j = 0; j < w; ++j) out[j] = mean(hi[j] - lo[j]);
    }
}

// Rows blurred from src to dst (planes of w x h bytes), each row's ends extended: the window of
// output j is v[j - r] .. v[j + r], summed as the difference of two running sums of the row.
void BoxH(const uint8_t* src, uint8_t* dst, int w, int h, int r, std::vector<uint32_t>& scratch) {
    const Mean mean(r);
    const size_t len = size_t(w) + size_t(2 * r) + 1;
    if (mean.n == 1) {
        std::copy_n(src, size_t(w) * size_t(h), dst);
        return;
    }
    scratch.resize(len);
    for (int row = 0; row < h; ++row) {
        const uint8_t* s = src + int64_t(row) * w;
        uint8_t* d = dst + int64_t(row) * w;
        if (mean.Narrow()) {
            auto* p = reinterpret_cast<uint16_t*>(scratch.data());
            RowPrefix16(s, p, w, r);
            RowMeans16(p, p + mean.n, d, w, uint16_t(r), uint16_t(mean.mul16));
        } else {
            uint32_t* p = scratch.data();
            RowPrefix(s, p, w, r);
            RowMeans32(p, p + mean.n, d, w, mean);
        }
    }
}

// One row of the wide column pass (32-bit sums).
template <typename Fn>
void ColumnStep32(uint32_t* __restrict sum, const uint8_t* __restrict add, const uint8_t* __restrict drop,
                  uint8_t* __restrict out, int w, Fn mean) {
    for (int i = 0; i < w; ++i) {
        uint32_t s = sum[i] + add[i] - drop[i];
        sum[i] = s;
        out[i] = mean(s);
    }
}

// Columns blurred from src to dst, each column's ends extended: row by row with one running sum
// per column, so memory is read in order. step(sums, entering row, leaving row, output row).
template <typename Sum, typename Step>
void Columns(const uint8_t* src, uint8_t* dst, int w, int h, int r, Sum* sm, Step step) {
    auto row = [&](int k) { return src + int64_t(std::clamp(k, 0, h - 1)) * w; };
    std::fill_n(sm, w, Sum(0));
    for (int k = -r - 1; k < r; ++k) {
        const uint8_t* s = row(k);
        for (int i = 0; i < w; ++i) sm[i] = Sum(sm[i] + s[i]);
    }
    for (int j = 0; j < h; ++j) step(sm, row(j + r), row(j - r - 1), dst + int64_t(j) * w);
}

void BoxV(const uint8_t* src, uint8_t* dst, int w, int h, int r, std::vector<uint32_t>& scratch) {
    const Mean mean(r);
    if (mean.n == 1) {
        std::copy_n(src, size_t(w) * size_t(h), dst);
        return;
    }
    scratch.resize(size_t(w));
    if (mean.Narrow()) {
        const uint16_t rr = uint16_t(r), mul = uint16_t(mean.mul16);
        Columns(src, dst, w, h, r, reinterpret_cast<uint16_t*>(scratch.data()),
                [=](uint16_t* sm, const uint8_t* add, const uint8_t* drop, uint8_t* out) {
                    ColumnStep16(sm, add, drop, out, w, rr, mul);
                });
    } else if (mean.n <= uint32_t(kWideBox)) {
        const uint32_t n = mean.n, mul = mean.mul24;
        Columns(src, dst, w, h, r, scratch.data(), [=](uint32_t* sm, const uint8_t* add, const uint8_t* drop, uint8_t* out) {
            ColumnStep32(sm, add, drop, out, w, [n, mul](uint32_t s) { return uint8_t(((2 * s + n) * mul) >> 24); });
        });
    } else {
        Columns(src, dst, w, h, r, scratch.data(), [=](uint32_t* sm, const uint8_t* add, const uint8_t* drop, uint8_t* out) {
            ColumnStep32(sm, add, drop, out, w, mean);
        });
    }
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
    // Each pass copies its source's channel into its target for the first y + h rows before it
    // blurs the rectangle, so outside the rectangle the result is the data's channel as it was.
    auto copySpan = [&](int row, int from, int to) {
        const uint8_t* s = data + int64_t(row) * stride * 4;
        uint8_t* t = temp + int64_t(row) * stride * 4;
        for (int i = from; i < to; ++i) t[i * 4] = s[i * 4];
    };
    for (int row = 0; row < y; ++row) copySpan(row, 0, stride);
    for (int row = y; row < y + h; ++row) {
        copySpan(row, 0, x);
        copySpan(row, x + w, stride);
    }
    // The rectangle's channel as a plane of bytes: the three passes (rows, then columns, each
    // into the other plane) work there, and the result goes into temp. The data buffer is
    // scratch to the caller; its channel is left as it was.
    // The planes stay with the thread between calls: fresh ones would cost page faults each time.
    thread_local std::vector<uint8_t> a, b;
    thread_local std::vector<uint32_t> sums, prefix;
    a.resize(size_t(w) * size_t(h));
    b.resize(a.size());
    for (int row = 0; row < h; ++row) {
        const uint8_t* s = data + (int64_t(y + row) * stride + x) * 4;
        uint8_t* p = a.data() + int64_t(row) * w;
        for (int i = 0; i < w; ++i) p[i] = s[i * 4];
    }
    for (int size : sizes) {
        int r = (size - 1) / 2;
        BoxH(a.data(), b.data(), w, h, r, prefix);
        BoxV(b.data(), a.data(), w, h, r, sums);
    }
    for (int row = 0; row < h; ++row) {
        uint8_t* t = temp + (int64_t(y + row) * stride + x) * 4;
        const uint8_t* p = a.data() + int64_t(row) * w;
        for (int i = 0; i < w; ++i) t[i * 4] = p[i];
    }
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
        // Two whole copies: the blur reads one and leaves its result in the other. Kept by the
        // thread between calls, as fresh ones would cost page faults each time.
        thread_local plat::Surface buffer, copy;
        buffer = pixels;
        copy = pixels;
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
