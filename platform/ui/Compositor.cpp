// Compositor: the screen from the layers, bottom to top.
#include "platform/ui/Compositor.h"

#include <algorithm>

namespace plat {

namespace {

// Builds a picture of the screen by filling black and laying the windows' pictures over it in list
// order. Compose does this on the kept screen, ComposeInto on a caller's surface. Both use Draw,
// which clips in screen coordinates and then subtracts the shift: a layer at x 120 with shift 100
// lands at 20.
void Draw(Surface& out, Point shift, const Layer& layer, const Rect& area) {
    if (!layer.picture) return;
    Rect part = layer.visible.Intersect(area);
    if (part.Empty()) return;
    Region clip(part.Offset(-shift.x, -shift.y));
    Point at{layer.origin.x - shift.x, layer.origin.y - shift.y};
    if (layer.layered) BlendKeyed(out, &clip, *layer.picture, layer.picture->Bounds(), at, layer.colourKey, layer.opacity);
    else CopyOpaque(out, &clip, *layer.picture, layer.picture->Bounds(), at);
}

} // namespace

Compositor::Compositor(int width, int height) : m_Screen(width, height) { m_Screen.Clear(0xFF000000u); }

Rect Compositor::Compose(const std::vector<Layer>& layers, const Rect& area) {
    Rect a = area.Intersect(m_Screen.Bounds());
    if (a.Empty()) return {};
    // Clears what the last composition left, which would otherwise show where no layer covers the
    // area or a colour key leaves a hole.
    Fill(m_Screen, nullptr, a, 0xFF000000u);
    for (const Layer& layer : layers) Draw(m_Screen, {0, 0}, layer, a);
    return a;
}

void Compositor::ComposeInto(Surface& out, const std::vector<Layer>& layers, size_t count, const Rect& area) const {
    Rect a = area.Intersect(m_Screen.Bounds());
    Fill(out, nullptr, out.Bounds(), 0xFF000000u);
    if (a.Empty()) return;
    // The shift is the corner of the unclipped area: for an area starting at x -10, screen column
    // 0 lands at column 10.
    for (size_t i = 0; i < std::min(count, layers.size()); ++i) Draw(out, {area.x, area.y}, layers[i], a);
}

} // namespace plat
