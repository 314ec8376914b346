// Surface: owned and viewed pixel storage, rectangle arithmetic.
#include "platform/gfx/Surface.h"

#include <algorithm>
#include <utility>

namespace plat {

// Holds the rectangle arithmetic and the pixel storage it bounds. Pixels are reached through
// m_Pixels and m_Stride, whether they lie in m_Owned or belong to another owner, so allocating,
// copying and moving must set pointer, size and stride together. View clips with Intersect and
// shares its parent's pixels. Allocating or assigning to the parent may replace its storage, so
// earlier views must not be used afterwards.
Rect Rect::Intersect(const Rect& o) const {
    if (Empty() || o.Empty()) return {};
    int l = std::max(x, o.x), t = std::max(y, o.y);
    int r = std::min(Right(), o.Right()), b = std::min(Bottom(), o.Bottom());
    if (r <= l || b <= t) return {};
    return {l, t, r - l, b - t};
}

Rect Rect::Union(const Rect& o) const {
    if (o.Empty()) return Empty() ? Rect{} : *this;
    if (Empty()) return o;
    int l = std::min(x, o.x), t = std::min(y, o.y);
    int r = std::max(Right(), o.Right()), b = std::max(Bottom(), o.Bottom());
    return {l, t, r - l, b - t};
}

uint32_t PremultipliedArgb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    // Rounds to the nearest byte: 200 at alpha 128 gives (25600 + 127) / 255 = 100, and alpha 255
    // returns c unchanged.
    auto mul = [a](uint8_t c) { return uint32_t((c * a + 127) / 255); };
    return (uint32_t(a) << 24) | (mul(r) << 16) | (mul(g) << 8) | mul(b);
}

Surface::Surface(int width, int height) { Allocate(width, height); }

// A null pointer forces a zero size, so row loops never reach it.
Surface::Surface(uint32_t* pixels, int width, int height, int stride)
    : m_Pixels(pixels), m_Width(pixels ? std::max(width, 0) : 0), m_Height(pixels ? std::max(height, 0) : 0),
      m_Stride(stride > 0 ? stride : std::max(width, 0)) {}

Surface::Surface(const Surface& other) { *this = other; }

Surface& Surface::operator=(const Surface& other) {
    if (this == &other) return *this;
    // Into owned storage of its own (reusing what this surface owned; a view's pixels stay).
    std::vector<uint32_t> copy;
    if (m_Pixels == m_Owned.data()) copy.swap(m_Owned);
    copy.resize(size_t(other.m_Width) * size_t(other.m_Height));
    // Copied row by row because the source's rows may lie apart; the copy is packed, so its stride
    // becomes its width.
    for (int y = 0; y < other.m_Height; ++y)
        std::copy_n(other.Row(y), other.m_Width, copy.data() + size_t(y) * other.m_Width);
    m_Owned = std::move(copy);
    m_Width = other.m_Width;
    m_Height = other.m_Height;
    m_Stride = other.m_Width;
    m_Pixels = m_Owned.empty() ? nullptr : m_Owned.data();
    return *this;
}

Surface::Surface(Surface&& other) noexcept { *this = std::move(other); }

Surface& Surface::operator=(Surface&& other) noexcept {
    if (this == &other) return *this;
    // Tells an owner from a view before the vector is moved: an owner's pointer is taken from the
    // moved storage, a view's is carried over.
    bool owned = !other.m_Owned.empty() && other.m_Pixels == other.m_Owned.data();
    m_Owned = std::move(other.m_Owned);
    m_Pixels = owned ? m_Owned.data() : other.m_Pixels;
    m_Width = other.m_Width;
    m_Height = other.m_Height;
    m_Stride = other.m_Stride;
    other.m_Owned.clear();
    other.m_Pixels = nullptr;
    other.m_Width = other.m_Height = other.m_Stride = 0;
    return *this;
}

void Surface::Allocate(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    // One zero side makes both zero, so 5 x 0 becomes 0 x 0.
    if (width == 0 || height == 0) width = height = 0;
    m_Owned.assign(size_t(width) * size_t(height), 0u);
    m_Pixels = m_Owned.empty() ? nullptr : m_Owned.data();
    m_Width = width;
    m_Height = height;
    m_Stride = width;
}

Surface Surface::View(const Rect& r) {
    Rect c = r.Intersect(Bounds());
    if (c.Empty()) return Surface();
    // The parent's stride is kept, as the view's next row is still a whole parent row away.
    return Surface(Row(c.y) + c.x, c.w, c.h, m_Stride);
}

void Surface::Clear(uint32_t p) {
    // Filling row by row leaves the pixels beside a view untouched.
    for (int y = 0; y < m_Height; ++y) std::fill_n(Row(y), m_Width, p);
}

} // namespace plat
