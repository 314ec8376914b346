#pragma once
// A 32-bit pixel surface: premultiplied B,G,R,A bytes in memory, read as 0xAARRGGBB words (the
// layout of SDL's ARGB8888 and cairo's ARGB32), any size, rows `Stride()` pixels apart.
// A surface either owns its pixels or views pixels owned elsewhere (a part of another surface,
// a back-end's frame). Not thread-safe: one thread draws into a surface at a time; threads that
// touch disjoint bytes (the blur's channels) may share one.
#include <cstdint>
#include <vector>

namespace plat {

struct Point {
    int x = 0;
    int y = 0;
};

struct Size {
    int w = 0;
    int h = 0;
    bool operator==(const Size&) const = default;
};

// A rectangle from (x, y), w x h pixels; empty when w or h is 0 or negative.
struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    bool Empty() const { return w <= 0 || h <= 0; }
    int Right() const { return x + w; }
    int Bottom() const { return y + h; }
    // Inside for x <= px < x + w (and y likewise).
    bool Contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
    // The common part; an empty rectangle when they do not meet.
    Rect Intersect(const Rect& o) const;
    // The smallest rectangle holding both (an empty one adds nothing).
    Rect Union(const Rect& o) const;
    Rect Offset(int dx, int dy) const { return {x + dx, y + dy, w, h}; }
    bool operator==(const Rect&) const = default;
};

// 0xAARRGGBB from straight (not premultiplied) bytes; the colour is multiplied by the alpha.
uint32_t PremultipliedArgb(uint8_t a, uint8_t r, uint8_t g, uint8_t b);
// An opaque colour 0xFFRRGGBB.
constexpr uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}
constexpr uint8_t AlphaOf(uint32_t p) { return uint8_t(p >> 24); }
constexpr uint8_t RedOf(uint32_t p) { return uint8_t(p >> 16); }
constexpr uint8_t GreenOf(uint32_t p) { return uint8_t(p >> 8); }
constexpr uint8_t BlueOf(uint32_t p) { return uint8_t(p); }
// Byte offsets of the channels inside a pixel in memory (little-endian words).
enum Channel : int { CHANNEL_BLUE = 0, CHANNEL_GREEN = 1, CHANNEL_RED = 2, CHANNEL_ALPHA = 3 };

class Surface {
public:
    Surface() = default;
    // Owned pixels, all zero (transparent black). A negative size gives an empty surface.
    Surface(int width, int height);
    // A view of pixels owned elsewhere; stride in pixels (0: the width). The owner outlives it.
    Surface(uint32_t* pixels, int width, int height, int stride = 0);
    Surface(const Surface& other);              // a deep copy into owned pixels
    Surface& operator=(const Surface& other);
    Surface(Surface&& other) noexcept;
    Surface& operator=(Surface&& other) noexcept;

    // Owned pixels of a new size, all zero; the old content is dropped.
    void Allocate(int width, int height);
    // A view of a rectangle of this surface (clipped to it); shares the pixels.
    Surface View(const Rect& r);

    int Width() const { return m_Width; }
    int Height() const { return m_Height; }
    int Stride() const { return m_Stride; }          // pixels from one row to the next
    bool Empty() const { return m_Width <= 0 || m_Height <= 0; }
    Rect Bounds() const { return {0, 0, m_Width, m_Height}; }
    Size GetSize() const { return {m_Width, m_Height}; }

    uint32_t* Pixels() { return m_Pixels; }
    const uint32_t* Pixels() const { return m_Pixels; }
    uint32_t* Row(int y) { return m_Pixels + int64_t(y) * m_Stride; }
    const uint32_t* Row(int y) const { return m_Pixels + int64_t(y) * m_Stride; }
    // One pixel; callers keep (x, y) inside (tests and pickers; drawing goes through Raster).
    uint32_t At(int x, int y) const { return Row(y)[x]; }
    void Set(int x, int y, uint32_t p) { Row(y)[x] = p; }
    // Every pixel of the surface set to one value.
    void Clear(uint32_t p = 0);

private:
    std::vector<uint32_t> m_Owned;
    uint32_t* m_Pixels = nullptr;
    int m_Width = 0;
    int m_Height = 0;
    int m_Stride = 0;
};

} // namespace plat
