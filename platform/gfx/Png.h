#pragma once
// PNG pictures through libpng: screenshots and test pictures. Written as 8-bit RGBA with the
// alpha taken out of the colour; read back premultiplied. Any thread; no shared state.
#include <string>

#include "platform/gfx/Surface.h"

namespace plat {

bool WritePng(const std::string& path, const Surface& picture);
// False (and `out` emptied) when the file cannot be read as a PNG.
bool ReadPng(const std::string& path, Surface& out);

} // namespace plat
