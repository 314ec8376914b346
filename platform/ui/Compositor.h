#pragma once
// Compositor: keeps the screen (800 x 480 on the panel) and composes it from the windows'
// pictures in z-order, bottom to top: plain windows opaque, layered ones through their colour
// key at their constant opacity; nothing shows black. It reads pictures, it never draws them.
// UI thread only.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gfx/Raster.h"

namespace plat {

// One window's share of the screen, as the window tree lists them bottom to top.
struct Layer {
    const Surface* picture = nullptr;   // the window's picture, window-sized
    Point origin;                       // screen position of the picture's (0, 0)
    Rect visible;                       // screen part it may show: its rectangle within its parents'
    bool layered = false;
    uint32_t colourKey = 0;             // layered: colour (0xRRGGBB) not drawn
    int opacity = 255;                  // layered: constant opacity
};

class Compositor {
public:
    explicit Compositor(int width = 800, int height = 480);
    const Surface& Screen() const { return m_Screen; }
    Rect Bounds() const { return m_Screen.Bounds(); }
    // Recomposes the area of the screen from the layers; returns the part of the screen changed.
    Rect Compose(const std::vector<Layer>& layers, const Rect& area);
    // Composes the first `count` layers over black into out (out's (0, 0) = the area's corner):
    // what the screen shows under a window that is not drawn yet.
    void ComposeInto(Surface& out, const std::vector<Layer>& layers, size_t count, const Rect& area) const;

private:
    Surface m_Screen;
};

} // namespace plat
