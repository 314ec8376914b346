#pragma once
// Colouring a premultiplied picture in place, as skin pictures are coloured by their image spec:
// painting one colour through the picture's alpha, and recolouring it to a hue while keeping its
// shading. The arithmetic is the skin's definition, in double precision where it says so, so the
// same spec gives the same bytes everywhere. Any thread; the surface is the caller's.
#include <cstdint>

#include "platform/gfx/Surface.h"

namespace plat {

// Every pixel of alpha A becomes red A x r / 255, green A x g / 255, blue A x b / 255 (integers,
// truncated); the alpha stays. The picture turns into a solid shape of that colour.
void PaintThroughAlpha(Surface& picture, uint8_t r, uint8_t g, uint8_t b);

// The picture's value and saturation under the hue of (r, g, b), its opacity scaled by
// `opacity` (1..255). A colour byte never ends above its pixel's new alpha (it is clamped), so
// every result is a valid premultiplied pixel.
void RecolourToHue(Surface& picture, uint8_t opacity, uint8_t r, uint8_t g, uint8_t b);

} // namespace plat
