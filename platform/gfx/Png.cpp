// Png: libpng's simplified reader and writer on straight RGBA rows.
#include "platform/gfx/Png.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace plat {

// Converts between a surface's premultiplied words and the straight RGBA byte rows that libpng's
// simplified calls take. Both directions go through a temporary buffer packed at w * 4 bytes a
// row, since a surface's rows may lie further apart. Writing divides the alpha out before libpng
// sees the bytes; reading multiplies it back in once decoding has finished. Reading must keep
// libpng's order: begin fills in the size, the size is checked, the format is set, then finish
// decodes.
bool WritePng(const std::string& path, const Surface& picture) {
    if (picture.Empty()) return false;
    int w = picture.Width(), h = picture.Height();
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = picture.Row(y);
        uint8_t* o = rgba.data() + size_t(y) * size_t(w) * 4;
        for (int x = 0; x < w; ++x) {
            uint32_t p = row[x];
            unsigned a = AlphaOf(p);
            // Rounded division: c = 64 at a = 128 gives (16320 + 64) / 128 = 128. Alpha 0 would
            // divide by zero, so it gives 0; the cap catches a colour byte above its alpha.
            auto un = [a](unsigned c) { return uint8_t(a ? std::min(255u, (c * 255 + a / 2) / a) : 0); };
            o[x * 4 + 0] = un(RedOf(p));
            o[x * 4 + 1] = un(GreenOf(p));
            o[x * 4 + 2] = un(BlueOf(p));
            o[x * 4 + 3] = uint8_t(a);
        }
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(w);
    image.height = uint32_t(h);
    image.format = PNG_FORMAT_RGBA;
    bool ok = png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

bool ReadPng(const std::string& path, Surface& out) {
    // Emptied first, so that each failing return leaves no old picture behind.
    out = Surface();
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Bounded so that the pixel count stays well inside memory and int arithmetic.
    if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
        png_image_free(&image);
        return false;
    }
    // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from it.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    int w = int(image.width), h = int(image.height);
    out.Allocate(w, h);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = rgba.data() + size_t(y) * size_t(w) * 4;
        uint32_t* row = out.Row(y);
        for (int x = 0; x < w; ++x) row[x] = PremultipliedArgb(s[x * 4 + 3], s[x * 4], s[x * 4 + 1], s[x * 4 + 2]);
    }
    png_image_free(&image);
    return true;
}

} // namespace plat
