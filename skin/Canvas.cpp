// The skin generator's canvas, shapes and icon font.
#include "skin/Canvas.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>

#include "platform/gfx/Tiff.h"

namespace skin {

// A new cairo image surface starts fully transparent, so whatever is not drawn on stays
// transparent in the saved picture.
Canvas::Canvas(int w, int h) : m_W(w), m_H(h) {
    m_Surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    m_Cr = cairo_create(m_Surface);
    cairo_set_antialias(m_Cr, CAIRO_ANTIALIAS_GRAY);
}

Canvas::~Canvas() {
    cairo_destroy(m_Cr);
    cairo_surface_destroy(m_Surface);
}

bool Canvas::Save(const std::string& path) const {
    // Drawing still pending in cairo must reach the memory before the pixels are read directly.
    cairo_surface_flush(m_Surface);
    // cairo's ARGB32 is our pixel layout (premultiplied, 0xAARRGGBB words); only the stride differs.
    plat::Surface picture(m_W, m_H);
    const unsigned char* data = cairo_image_surface_get_data(m_Surface);
    const int stride = cairo_image_surface_get_stride(m_Surface);
    for (int y = 0; y < m_H; ++y) std::memcpy(picture.Row(y), data + size_t(y) * stride, size_t(m_W) * 4);
    return plat::WriteTiff(path, picture);
}

void SetColour(cairo_t* cr, const Colour& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    // The radius is limited to half the shorter side: 40 x 20 with r 12 gives 10, so the short
    // ends become half circles.
    r = std::min(r, std::min(w, h) / 2);
    // Without a new sub-path the first arc would be joined by a line to the current point. The
    // arcs run clockwise from the top right, cairo links them with straight edges, and closing
    // adds the top edge.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void VerticalGradient(cairo_t* cr, double y, double h, const Colour& top, const Colour& bottom) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, y, 0, y + h);
    cairo_pattern_add_color_stop_rgba(p, 0, top.r, top.g, top.b, top.a);
    cairo_pattern_add_color_stop_rgba(p, 1, bottom.r, bottom.g, bottom.b, bottom.a);
    cairo_set_source(cr, p);
    // The context holds its own reference to the pattern, so only the local one is dropped here.
    cairo_pattern_destroy(p);
}

// Each handle is stored as soon as it exists, so after a failure halfway the destructor releases
// just what was made, and Valid() is false.
IconFont::IconFont(const std::string& file) {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return;
    m_Library = lib;
    if (FT_New_Face(lib, file.c_str(), 0, &face) != 0) return;
    m_FtFace = face;
    m_Face = cairo_ft_font_face_create_for_ft_face(face, 0);
}

IconFont::~IconFont() {
    // Released in reverse order of creation: the cairo face uses the FreeType face, which belongs
    // to the library.
    if (m_Face) cairo_font_face_destroy(m_Face);
    if (m_FtFace) FT_Done_Face(static_cast<FT_Face>(m_FtFace));
    if (m_Library) FT_Done_FreeType(static_cast<FT_Library>(m_Library));
}

void IconFont::Draw(cairo_t* cr, uint32_t code, double x, double y, double size, const Colour& c) const {
    if (!m_Face) return;
    cairo_save(cr);
    cairo_set_font_face(cr, m_Face);
    // The glyphs sit on a 24-unit grid with 2 units of air; the em is sized so the grid fills the square.
    cairo_set_font_size(cr, size * 24.0 / 20.0);
    // A code the font does not map gives index 0, the font's missing-glyph shape.
    cairo_glyph_t g{FT_Get_Char_Index(static_cast<FT_Face>(m_FtFace), code), 0, 0};
    cairo_text_extents_t ext;
    cairo_glyph_extents(cr, &g, 1, &ext);
    // The bearing is the offset from the glyph origin to its ink. With x 10, size 40, ink width 30
    // and bearing 4 the origin is 11, so the ink spans 15 to 45 with 5 free on each side.
    g.x = x + (size - ext.width) / 2 - ext.x_bearing;
    g.y = y + (size - ext.height) / 2 - ext.y_bearing;
    SetColour(cr, c);
    cairo_show_glyphs(cr, &g, 1);
    cairo_restore(cr);
}

} // namespace skin
