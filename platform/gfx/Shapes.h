#pragma once
// Vector shapes (lines, pens, polylines, rectangles, round rectangles, ellipses) drawn by cairo
// straight onto a surface's pixels, clipped like the raster routines. Edges are not smoothed, so
// a pure colour stays pure (the pop-ups' colour key relies on that) and 1-px lines fall on whole
// pixels as a panel's plain drawing does. Same threading as the surface drawn on.
#include <cstdint>

#include "platform/gfx/Raster.h"

namespace plat {

// An outline: colour (premultiplied 0xAARRGGBB) and width in pixels; width 0 draws no outline.
struct Pen {
    uint32_t colour = 0xFF000000u;
    int width = 1;
};

// Rectangle-shaped figures cover (x, y) to (x + w, y + h) exclusive: the outline runs on the
// figure's outermost pixels. A null pen draws no outline, a null fill no inside.
void DrawLine(Surface& dst, const Region* clip, Point from, Point to, const Pen& pen);
// Joined straight segments through the points (fewer than 2 points draw nothing).
void DrawPolyline(Surface& dst, const Region* clip, const Point* points, int count, const Pen& pen);
void DrawRectangle(Surface& dst, const Region* clip, const Rect& r, const Pen* pen, const uint32_t* fill);
// Corners are quarter ellipses of ellipseW x ellipseH.
void DrawRoundRect(Surface& dst, const Region* clip, const Rect& r, int ellipseW, int ellipseH, const Pen* pen,
                   const uint32_t* fill);
void DrawEllipse(Surface& dst, const Region* clip, const Rect& r, const Pen* pen, const uint32_t* fill);

} // namespace plat
