// Painting and hue recolouring of premultiplied pictures.
#include "platform/gfx/Colourise.h"

#include <algorithm>

namespace plat {

void PaintThroughAlpha(Surface& picture, uint8_t r, uint8_t g, uint8_t b) {
    for (int y = 0; y < picture.Height(); ++y) {
        uint32_t* row = picture.Row(y);
        for (int x = 0; x < picture.Width(); ++x) {
            const uint32_t a = AlphaOf(row[x]);
            // Multiplying before dividing keeps the precision: alpha 128 with r 200 gives 25600 /
            // 255 = 100. As r, g and b are at most 255, no channel can exceed a.
            row[x] = (a << 24) | ((a * r / 255) << 16) | ((a * g / 255) << 8) | (a * b / 255);
        }
    }
}

void RecolourToHue(Surface& picture, uint8_t opacity, uint8_t r8, uint8_t g8, uint8_t b8) {
    // The colour's hue in sixths, its saturation and value.
    const double r = r8 / 255.0, g = g8 / 255.0, b = b8 / 255.0;
    const double V = std::max({r, g, b}), m = std::min({r, g, b});
    const double S = V == 0.0 ? 0.0 : (V - m) / V;
    double H = 0.0;
    // Black and greys have no hue, and V - m would be a zero divisor. H stays 0 and S is 0, which
    // sends every pixel to the grey branch below.
    if (V != 0.0 && S != 0.0) {
        const double rc = (V - r) / (V - m), gc = (V - g) / (V - m), bc = (V - b) / (V - m);
        if (r == V)
            H = bc - gc;
        else if (g == V)
            H = 2.0 + rc - bc;
        else
            H = 4.0 + gc - rc;
        // A red maximum with more blue than green gives a negative hue: (255, 0, 128) gives about
        // -0.5, which becomes 5.5. The result must stay below 6 for sector to be 0 to 5.
        if (H < 0.0) H += 6.0;
        if (H == 6.0) H = 0.0;
    }
    const int sector = int(H);
    const double f = H - sector;
    const double aa = opacity;

    for (int y = 0; y < picture.Height(); ++y) {
        uint32_t* row = picture.Row(y);
        for (int x = 0; x < picture.Width(); ++x) {
            const uint32_t p = row[x];
            const double A = AlphaOf(p);
            const double rp = RedOf(p) * A / 255 / 255, gp = GreenOf(p) * A / 255 / 255,
                         bp = BlueOf(p) * A / 255 / 255;
            const double vp = std::max({rp, gp, bp}), mp = std::min({rp, gp, bp});
            const double sp = vp == 0.0 ? 0.0 : (vp - mp) / vp;
            // Saturations and values multiply, so a grey pixel stays grey under any colour, and a
            // dark colour darkens the whole picture.
            const double t = sp * S, val = V * vp;
            double out[3];   // red, green, blue
            if (t == 0.0) {
                // Without saturation the mean is doubled and capped: with V = 1 a mean of 0.3
                // gives 0.6, and 0.5 gives 0.9 instead of 1.
                const double grey = std::min(0.9, (rp + gp + bp) / 3 * V * 2);
                out[0] = out[1] = out[2] = grey;
            } else {
                // The usual HSV to RGB step: pp is the lowest channel, q falls and u rises across
                // the sector. With val 0.8, t 0.5 and f 0.25 they are 0.4, 0.7 and 0.5, so sector
                // 0 gives (0.8, 0.5, 0.4).
                const double pp = val * (1 - t), q = val * (1 - t * f), u = val * (1 - t * (1 - f));
                switch (sector) {
                case 0: out[0] = val, out[1] = u, out[2] = pp; break;
                case 1: out[0] = q, out[1] = val, out[2] = pp; break;
                case 2: out[0] = pp, out[1] = val, out[2] = u; break;
                case 3: out[0] = pp, out[1] = q, out[2] = val; break;
                case 4: out[0] = u, out[1] = pp, out[2] = val; break;
                default: out[0] = val, out[1] = pp, out[2] = q; break;
                }
            }
            const uint32_t alpha = uint32_t(A) * opacity / 255;
            uint32_t c[3];
            // The opacity scales the colour as well as the alpha. With pixel alpha 200 and opacity
            // 128 the new alpha is 100; a channel of 0.5 gives 64, and one of 0.9 gives 115, cut
            // to 100.
            for (int i = 0; i < 3; ++i) {
                // Guarded: a channel above the new alpha would be no premultiplied pixel.
                const uint32_t v = uint32_t(std::clamp(out[i], 0.0, 1.0) * 255 * aa / 255);
                c[i] = std::min(v, alpha);
            }
            row[x] = (alpha << 24) | (c[0] << 16) | (c[1] << 8) | c[2];
        }
    }
}

} // namespace plat
