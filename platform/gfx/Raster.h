#pragma once
// Raster operations on surfaces: clip regions, opaque copies, source-over blends with a constant
// opacity, nearest-neighbour stretches, fills and alpha forcing. Every routine clips first (to the
// target, the source and the clip region) and returns on an empty result, so callers never
// pre-check: an empty or negative rectangle draws nothing. A null clip means the whole target.
// The byte arithmetic here is exact and our own; vector shapes are in Shapes.h.
#include <cstdint>
#include <vector>

#include "platform/gfx/Surface.h"

namespace plat {

// A set of pixels as disjoint rectangles: a rectangle with holes is its parts around the holes.
class Region {
public:
    Region() = default;                       // no pixels
    explicit Region(const Rect& r) { Set(r); }
    void Clear() { m_Rects.clear(); }
    void Set(const Rect& r);                  // exactly this rectangle
    void Add(const Rect& r);                  // union
    void Subtract(const Rect& r);             // cut a hole
    void Intersect(const Rect& r);            // keep only what lies inside r
    bool Empty() const { return m_Rects.empty(); }
    bool Contains(int x, int y) const;
    Rect Bounds() const;
    int64_t Area() const;
    const std::vector<Rect>& Rects() const { return m_Rects; }

private:
    std::vector<Rect> m_Rects;
};

// The parts of `area` that a clip leaves on a target (null clip: the target's bounds).
std::vector<Rect> ClipParts(const Surface& target, const Region* clip, const Rect& area);

// Source-over of one premultiplied pixel onto another with a constant opacity 0..255 applied to
// the whole source pixel first (colour and alpha), rounded to the nearest byte.
uint32_t BlendPixel(uint32_t dst, uint32_t src, int opacity);

// Opaque copy of src's rectangle `from` to `at` in dst: every byte, alpha included.
void Copy(Surface& dst, const Region* clip, const Surface& src, const Rect& from, Point at);
inline void Copy(Surface& dst, const Region* clip, const Surface& src, Point at) {
    Copy(dst, clip, src, src.Bounds(), at);
}
// Source-over blend of src's rectangle `from` at `at` with constant opacity (0 draws nothing,
// values outside 0..255 are taken as the nearest end).
void Blend(Surface& dst, const Region* clip, const Surface& src, const Rect& from, Point at, int opacity);
inline void Blend(Surface& dst, const Region* clip, const Surface& src, Point at, int opacity) {
    Blend(dst, clip, src, src.Bounds(), at, opacity);
}
// Nearest-neighbour stretch of src's rectangle `from` onto `to`, blended (opacity 0..255) or
// copied opaque (opacity below 0). A source or target part of no size draws nothing.
void Stretch(Surface& dst, const Region* clip, const Surface& src, const Rect& from, const Rect& to, int opacity);
// Fills a rectangle with one premultiplied pixel value (opaque fill: the value replaces the bytes).
void Fill(Surface& dst, const Region* clip, const Rect& area, uint32_t pixel);
// Blends one premultiplied colour over a rectangle (a translucent fill).
void FillBlend(Surface& dst, const Region* clip, const Rect& area, uint32_t pixel, int opacity = 255);
// Screen composition: the colour of src's pixels made opaque (alpha 255), as a screen shows a
// window's picture.
void CopyOpaque(Surface& dst, const Region* clip, const Surface& src, const Rect& from, Point at);
// A layered window over what is below: pixels whose colour (alpha ignored) is the colour key
// are not drawn, the others are blended as opaque colour at the constant opacity.
void BlendKeyed(Surface& dst, const Region* clip, const Surface& src, const Rect& from, Point at, uint32_t colourKey,
                int opacity);
// Sets the alpha byte of every pixel of the rectangle, leaving the colour bytes.
void SetAlpha(Surface& dst, const Rect& area, uint8_t alpha);

} // namespace plat
