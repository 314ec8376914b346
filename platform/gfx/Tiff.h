#pragma once
// TIFF pictures through libtiff: read into a premultiplied surface with its top-left pixel first
// (pictures without alpha come out opaque, unassociated alpha is multiplied in); written with
// associated (premultiplied) alpha, as the skin generator and the tests make pictures.
// Any thread; no shared state.
#include <string>

#include "platform/gfx/Surface.h"

namespace plat {

// False (and `out` emptied) when the file cannot be opened or decoded.
bool ReadTiff(const std::string& path, Surface& out);
bool WriteTiff(const std::string& path, const Surface& picture);

} // namespace plat
