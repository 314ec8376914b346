// Bicubic resampling of premultiplied pictures (separable: rows first, then columns).
#include "platform/gfx/Resample.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace plat {
namespace {

double Cubic(double t) {
    const double a = -0.5;
    t = std::fabs(t);
    if (t < 1.0) return ((a + 2.0) * t - (a + 3.0)) * t * t + 1.0;
    if (t < 2.0) return (((t - 5.0) * t + 8.0) * t - 4.0) * a;
    return 0.0;
}

// The taps of one target pixel along one axis: first source index and normalised weights.
struct Taps {
    int first = 0;
    std::vector<double> weights;
    double coverage = 0.0;   // the part of the target pixel that lies inside the rectangle
};

// For target pixels begin..end-1 along an axis where the rectangle spans [start, start + len)
// and the source has n pixels.
std::vector<Taps> AxisTaps(int begin, int end, double start, double len, int n) {
    std::vector<Taps> out;
    const double scale = n / len;                    // source pixels per target pixel
    const double support = 2.0 * std::max(1.0, scale);
    const double stretch = std::max(1.0, scale);
    for (int p = begin; p < end; ++p) {
        Taps t;
        const double lo = std::max<double>(p, start), hi = std::min<double>(p + 1, start + len);
        t.coverage = std::max(0.0, hi - lo);
        const double centre = ((lo + hi) * 0.5 - start) * scale - 0.5;   // in source pixels
        const int first = int(std::floor(centre - support)) + 1;
        const int last = int(std::floor(centre + support));
        t.first = first;
        double sum = 0.0;
        for (int i = first; i <= last; ++i) {
            const double wgt = Cubic((i - centre) / stretch);
            t.weights.push_back(wgt);
            sum += wgt;
        }
        if (sum != 0.0)
            for (double& wgt : t.weights) wgt /= sum;
        out.push_back(std::move(t));
    }
    return out;
}

// Rounded into 0..limit: the cubic's overshoot never leaves a byte above its alpha.
uint8_t ToByte(double v, double limit) { return uint8_t(std::lround(std::clamp(v, 0.0, limit))); }

} // namespace

void ResampleBicubic(Surface& dst, const Surface& src, double x, double y, double w, double h) {
    if (src.Empty() || dst.Empty() || !(w > 0.0) || !(h > 0.0)) return;
    const int x0 = std::max(0, int(std::floor(x))), x1 = std::min(dst.Width(), int(std::ceil(x + w)));
    const int y0 = std::max(0, int(std::floor(y))), y1 = std::min(dst.Height(), int(std::ceil(y + h)));
    if (x0 >= x1 || y0 >= y1) return;
    const std::vector<Taps> cols = AxisTaps(x0, x1, x, w, src.Width());
    const std::vector<Taps> rows = AxisTaps(y0, y1, y, h, src.Height());
    const int sw = src.Width(), sh = src.Height(), tw = x1 - x0;

    // Horizontal pass: every source row resampled to the target's columns, 4 channels each.
    std::vector<double> across(size_t(sh) * tw * 4);
    for (int sy = 0; sy < sh; ++sy) {
        const uint32_t* row = src.Row(sy);
        double* out = &across[size_t(sy) * tw * 4];
        for (int c = 0; c < tw; ++c) {
            const Taps& t = cols[c];
            double acc[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const uint32_t p = row[std::clamp(t.first + int(k), 0, sw - 1)];
                const double wgt = t.weights[k];
                acc[0] += wgt * BlueOf(p);
                acc[1] += wgt * GreenOf(p);
                acc[2] += wgt * RedOf(p);
                acc[3] += wgt * AlphaOf(p);
            }
            for (int ch = 0; ch < 4; ++ch) out[c * 4 + ch] = acc[ch];
        }
    }
    // Vertical pass into the target, scaled by the covered part of each pixel.
    for (int r = 0; r < y1 - y0; ++r) {
        const Taps& t = rows[r];
        uint32_t* out = dst.Row(y0 + r) + x0;
        for (int c = 0; c < tw; ++c) {
            double acc[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const double* in = &across[(size_t(std::clamp(t.first + int(k), 0, sh - 1)) * tw + c) * 4];
                for (int ch = 0; ch < 4; ++ch) acc[ch] += t.weights[k] * in[ch];
            }
            const double cover = t.coverage * cols[c].coverage;
            const uint8_t a = ToByte(acc[3] * cover, 255.0);
            const uint8_t b = ToByte(acc[0] * cover, a), g = ToByte(acc[1] * cover, a), rd = ToByte(acc[2] * cover, a);
            out[c] = (uint32_t(a) << 24) | (uint32_t(rd) << 16) | (uint32_t(g) << 8) | b;
        }
    }
}

} // namespace plat
