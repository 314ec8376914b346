// Raster: regions and the clipped copy, blend, stretch and fill loops.
#include "platform/gfx/Raster.h"

#include <algorithm>
#include <cstring>

namespace plat {

namespace {

// Exact rounding of v / 255 for v in 0..65535.
inline uint32_t Div255(uint32_t v) {
    // Adding v >> 8 turns the division by 256 into one by 255: 127 gives 255 >> 8 = 0, while 128
    // gives (256 + 1) >> 8 = 1.
    v += 128;
    return (v + (v >> 8)) >> 8;
}

// r minus hole, as up to four disjoint rectangles appended to out.
void SubtractOne(const Rect& r, const Rect& hole, std::vector<Rect>& out) {
    Rect h = r.Intersect(hole);
    if (h.Empty()) {
        out.push_back(r);
        return;
    }
    // The bands above and below take the full width; the side pieces are only as high as the hole,
    // so no two overlap. A 10 x 10 square at (0, 0) with a 4 x 4 hole at (3, 3) leaves 30 + 30 +
    // 12 + 12 = 84 pixels.
    if (h.y > r.y) out.push_back({r.x, r.y, r.w, h.y - r.y});
    if (h.Bottom() < r.Bottom()) out.push_back({r.x, h.Bottom(), r.w, r.Bottom() - h.Bottom()});
    if (h.x > r.x) out.push_back({r.x, h.y, h.x - r.x, h.h});
    if (h.Right() < r.Right()) out.push_back({h.Right(), h.y, r.Right() - h.Right(), h.h});
}

} // namespace

void Region::Set(const Rect& r) {
    m_Rects.clear();
    if (!r.Empty()) m_Rects.push_back(r);
}

void Region::Add(const Rect& r) {
    if (r.Empty()) return;
    // The new rectangle minus every part already held, so the parts stay disjoint.
    std::vector<Rect> pieces{r};
    for (const Rect& have : m_Rects) {
        std::vector<Rect> next;
        for (const Rect& p : pieces) SubtractOne(p, have, next);
        pieces.swap(next);
    }
    // The parts already held are not changed. A rectangle they cover completely has no pieces left
    // here and adds nothing.
    m_Rects.insert(m_Rects.end(), pieces.begin(), pieces.end());
}

void Region::Subtract(const Rect& r) {
    if (r.Empty()) return;
    std::vector<Rect> out;
    // Cutting a part only yields pieces inside it, so the region stays disjoint, though one part
    // may become four.
    for (const Rect& have : m_Rects) SubtractOne(have, r, out);
    m_Rects.swap(out);
}

void Region::Intersect(const Rect& r) {
    std::vector<Rect> out;
    for (const Rect& have : m_Rects) {
        Rect c = have.Intersect(r);
        if (!c.Empty()) out.push_back(c);
    }
    m_Rects.swap(out);
}

bool Region::Contains(int x, int y) const {
    for (const Rect& r : m_Rects)
        if (r.Contains(x, y)) return true;
    return false;
}

Rect Region::Bounds() const {
    Rect b;
    for (const Rect& r : m_Rects) b = b.Union(r);
    return b;
}

int64_t Region::Area() const {
    int64_t a = 0;
    // A plain sum is right only because the parts never overlap. One side is widened first so that
    // the product is not worked out in int.
    for (const Rect& r : m_Rects) a += int64_t(r.w) * r.h;
    return a;
}

std::vector<Rect> ClipParts(const Surface& target, const Region* clip, const Rect& area) {
    std::vector<Rect> parts;
    Rect a = area.Intersect(target.Bounds());
    if (a.Empty()) return parts;
    // Null and empty differ: a null clip leaves the whole area, while a region without rectangles
    // falls through to the loop and yields no parts. As a region's parts are disjoint, a blend
    // over the result touches each pixel once.
    if (!clip) {
        parts.push_back(a);
        return parts;
    }
    for (const Rect& r : clip->Rects()) {
        Rect c = r.Intersect(a);
        if (!c.Empty()) parts.push_back(c);
    }
    return parts;
}

uint32_t BlendPixel(uint32_t dst, uint32_t src, int opacity) {
    if (opacity < 255) {
        // A negative opacity counts as 0, which scales the source to 0, so dst comes back
        // unchanged below.
        uint32_t o = uint32_t(std::max(opacity, 0));
        src = (Div255((src >> 24) * o) << 24) | (Div255(((src >> 16) & 0xFF) * o) << 16) |
              (Div255(((src >> 8) & 0xFF) * o) << 8) | Div255((src & 0xFF) * o);
    }
    uint32_t sa = src >> 24;
    if (sa == 255) return src;
    if (src == 0) return dst;
    uint32_t k = 255 - sa;
    uint32_t out = 0;
    // The four bytes are handled alike, alpha included. Half red 0x80800000 over white has k =
    // 127: alpha and red become 128 + 127 = 255, green and blue 0 + 127, giving 0xFFFF7F7F.
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t c = ((src >> shift) & 0xFF) + Div255(((dst >> shift) & 0xFF) * k);
        // A colour byte above its alpha can push the sum past 255; without the cap it would carry
        // into the next channel.
        out |= std::min(c, 255u) << shift;
    }
    return out;
}

namespace {

// Runs body(d, s, n) on each row of the clipped parts of an unscaled blit.
template <typename RowFn>
void EachRow(Surface& dst, const Region* clip, const Surface& src, const Rect& from, Point at, RowFn body) {
    Rect f = from.Intersect(src.Bounds());
    if (f.Empty()) return;
    // What is trimmed off the source's left or top moves the target by as much. With from.x = -2
    // and at.x = 0, f.x is 0 and drawing starts at column 2, so the picture keeps its place.
    Rect to{at.x + (f.x - from.x), at.y + (f.y - from.y), f.w, f.h};
    for (const Rect& p : ClipParts(dst, clip, to)) {
        // Maps each clipped part back to its source position, so a clip hides pixels without
        // shifting the picture.
        int sx = f.x + (p.x - to.x), sy = f.y + (p.y - to.y);
        for (int row = 0; row < p.h; ++row) body(dst.Row(p.y + row) + p.x, src.Row(sy + row) + sx, p.w);
    }
}

} // namespace

void Copy(Surface& dst, const Region* clip, const Surface& src, const Rect& from, Point at) {
    // memmove, because source and target may be the same pixels shifted within a row.
    EachRow(dst, clip, src, from, at,
            [](uint32_t* d, const uint32_t* s, int n) { std::memmove(d, s, size_t(n) * 4); });
}

void CopyOpaque(Surface& dst, const Region* clip, const Surface& src, const Rect& from, Point at) {
    EachRow(dst, clip, src, from, at, [](uint32_t* d, const uint32_t* s, int n) {
        for (int i = 0; i < n; ++i) d[i] = s[i] | 0xFF000000u;
    });
}

void BlendKeyed(Surface& dst, const Region* clip, const Surface& src, const Rect& from, Point at, uint32_t colourKey,
                int opacity) {
    if (opacity <= 0) return;
    opacity = std::min(opacity, 255);
    const uint32_t key = colourKey & 0x00FFFFFFu;
    EachRow(dst, clip, src, from, at, [key, opacity](uint32_t* d, const uint32_t* s, int n) {
        // The alpha is forced to 255 before blending, so the source's own alpha has no effect and
        // opacity alone sets the mix.
        for (int i = 0; i < n; ++i)
            if ((s[i] & 0x00FFFFFFu) != key) d[i] = BlendPixel(d[i], s[i] | 0xFF000000u, opacity);
    });
}

void Blend(Surface& dst, const Region* clip, const Surface& src, const Rect& from, Point at, int opacity) {
    if (opacity <= 0) return;
    opacity = std::min(opacity, 255);
    EachRow(dst, clip, src, from, at, [opacity](uint32_t* d, const uint32_t* s, int n) {
        if (opacity == 255) {
            for (int i = 0; i < n; ++i) {
                uint32_t sp = s[i];
                // Opaque pixels are stored and zero pixels skipped without calling BlendPixel,
                // which would give the same result.
                if ((sp >> 24) == 255) d[i] = sp;
                else if (sp != 0) d[i] = BlendPixel(d[i], sp, 255);
            }
        } else {
            for (int i = 0; i < n; ++i)
                if (s[i] != 0) d[i] = BlendPixel(d[i], s[i], opacity);
        }
    });
}

void Stretch(Surface& dst, const Region* clip, const Surface& src, const Rect& from, const Rect& to, int opacity) {
    if (from.Empty() || to.Empty() || opacity == 0) return;
    // The source rectangle is refused rather than trimmed, because trimming would change the
    // scale. The sampling below relies on it lying wholly inside src.
    if (from.x < 0 || from.y < 0 || from.Right() > src.Width() || from.Bottom() > src.Height()) return;
    // Only the upper end is capped: a negative opacity must stay negative to choose the plain copy
    // below.
    opacity = std::min(opacity, 255);
    for (const Rect& p : ClipParts(dst, clip, to)) {
        // Each target pixel takes the source pixel under its centre.
        std::vector<int> cols(size_t(p.w));
        // The centre of pixel k is (2k + 1) / 2, kept in integers by doubling both sides.
        // Shrinking 4 columns to 2 picks 4 / 4 = 1 and 12 / 4 = 3. Positions count from to.x, not
        // from the clipped part, so every part samples the same picture.
        for (int i = 0; i < p.w; ++i)
            cols[size_t(i)] = from.x + int((int64_t(2 * (p.x + i - to.x) + 1) * from.w) / (2 * int64_t(to.w)));
        for (int row = 0; row < p.h; ++row) {
            int sy = from.y + int((int64_t(2 * (p.y + row - to.y) + 1) * from.h) / (2 * int64_t(to.h)));
            const uint32_t* s = src.Row(sy);
            uint32_t* d = dst.Row(p.y + row) + p.x;
            if (opacity < 0) {
                for (int i = 0; i < p.w; ++i) d[i] = s[cols[size_t(i)]];
            } else {
                for (int i = 0; i < p.w; ++i) {
                    uint32_t sp = s[cols[size_t(i)]];
                    if (sp != 0) d[i] = BlendPixel(d[i], sp, opacity);
                }
            }
        }
    }
}

void Fill(Surface& dst, const Region* clip, const Rect& area, uint32_t pixel) {
    for (const Rect& p : ClipParts(dst, clip, area))
        for (int row = 0; row < p.h; ++row) std::fill_n(dst.Row(p.y + row) + p.x, p.w, pixel);
}

void FillBlend(Surface& dst, const Region* clip, const Rect& area, uint32_t pixel, int opacity) {
    if (opacity <= 0 || pixel == 0) return;
    for (const Rect& p : ClipParts(dst, clip, area))
        for (int row = 0; row < p.h; ++row) {
            uint32_t* d = dst.Row(p.y + row) + p.x;
            for (int i = 0; i < p.w; ++i) d[i] = BlendPixel(d[i], pixel, std::min(opacity, 255));
        }
}

void SetAlpha(Surface& dst, const Rect& area, uint8_t alpha) {
    for (const Rect& p : ClipParts(dst, nullptr, area))
        for (int row = 0; row < p.h; ++row) {
            uint32_t* d = dst.Row(p.y + row) + p.x;
            // The colour is not rescaled, so the pixel is validly premultiplied only while no
            // colour byte exceeds the new alpha; 255 always meets this.
            for (int i = 0; i < p.w; ++i) d[i] = (d[i] & 0x00FFFFFFu) | (uint32_t(alpha) << 24);
        }
}

} // namespace plat
