#pragma once
// Resampling a picture into a rectangle of another at any scale and at fractional offsets: a
// separable bicubic filter (a = -0.5), widened when shrinking so that every source pixel counts,
// on premultiplied pixels. Pixels that the rectangle covers only in part take that part of the
// result, so a picture placed at a half pixel gets soft edges instead of a lost row.
// Any thread; the two surfaces are the caller's.
#include "platform/gfx/Surface.h"

namespace plat {

// Draws the whole of `src` into (x, y, w, h) of `dst` (fractional pixels), replacing the pixels
// it covers; the rest of dst is left alone. Nothing happens for an empty source or a rectangle of
// no size. Results are rounded and clamped so that no colour byte exceeds its alpha.
void ResampleBicubic(Surface& dst, const Surface& src, double x, double y, double w, double h);

} // namespace plat
