#pragma once
// The skin generator's drawing helpers: a cairo canvas of one picture, the palette of the default
// skin, its panel shapes (nine-slice frames with 12-px corners, fields, LEDs) and icons from the
// icon font. Antialiased: these are pictures, not the panel's exact raster drawing. One thread.
#include <cairo-ft.h>
#include <cairo.h>

#include <cstdint>
#include <string>

namespace skin {

// A colour with straight (not premultiplied) components 0..1.
struct Colour {
    double r = 0, g = 0, b = 0, a = 1;
};
constexpr Colour Hex(uint32_t rgb, double a = 1.0) {
    return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, a};
}

// The palette: grey surfaces, dark ink, colour only for states and alarms.
namespace ink {
constexpr Colour Page = Hex(0xD5D8DB);        // page background
constexpr Colour Face = Hex(0xEDEFF1);        // raised surface, top
constexpr Colour FaceLow = Hex(0xDCDFE2);     // raised surface, bottom
constexpr Colour Edge = Hex(0x5C636B);        // outline of controls
constexpr Colour EdgeSoft = Hex(0x9BA1A8);    // outline of disabled controls, frames
constexpr Colour Text = Hex(0x1E2226);        // text and icons
constexpr Colour Muted = Hex(0x8C939A);       // disabled icons
constexpr Colour Pressed = Hex(0xB4BBC2);     // pressed surface
constexpr Colour Field = Hex(0xFBFCFC);       // value fields
constexpr Colour Select = Hex(0x1F64A8);      // highlight (selection, blinking)
constexpr Colour Alarm = Hex(0xC62828);       // alarms, emergency
constexpr Colour Run = Hex(0x2E7D32);         // running
} // namespace ink

class Canvas {
public:
    Canvas(int w, int h);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    cairo_t* cr() const { return m_Cr; }
    int Width() const { return m_W; }
    int Height() const { return m_H; }
    // Writes the picture as a TIFF with its alpha; false when the file cannot be written.
    bool Save(const std::string& path) const;

private:
    int m_W, m_H;
    cairo_surface_t* m_Surface;
    cairo_t* m_Cr;
};

void SetColour(cairo_t* cr, const Colour& c);
// A rounded rectangle path (radius r) inside (x, y, w, h).
void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r);
// A vertical gradient from `top` to `bottom` over y .. y + h as the source.
void VerticalGradient(cairo_t* cr, double y, double h, const Colour& top, const Colour& bottom);

// The icon font (Material Design icons), opened once.
class IconFont {
public:
    explicit IconFont(const std::string& file);
    ~IconFont();
    bool Valid() const { return m_Face != nullptr; }
    // Draws the glyph of `code` in the square (x, y, size) centred by its ink, in one colour.
    void Draw(cairo_t* cr, uint32_t code, double x, double y, double size, const Colour& c) const;

private:
    void* m_Library = nullptr;   // FT_Library
    void* m_FtFace = nullptr;    // FT_Face
    cairo_font_face_t* m_Face = nullptr;
};

} // namespace skin
