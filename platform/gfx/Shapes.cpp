// Shapes: cairo paths on a surface's pixels.
#include "platform/gfx/Shapes.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace plat {

namespace {

// A cairo context on the surface's pixels with the clip applied; empty when nothing can be drawn.
class CairoOn {
public:
    CairoOn(Surface& dst, const Region* clip) {
        if (dst.Empty()) return;
        // cairo draws directly into dst's memory, so dst must keep its pixels for as long as this
        // object lives. cairo counts the stride in bytes, hence the * 4.
        m_Surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(dst.Pixels()),
                                                        CAIRO_FORMAT_ARGB32, dst.Width(), dst.Height(),
                                                        dst.Stride() * 4);
        m_Cr = cairo_create(m_Surface);
        cairo_set_antialias(m_Cr, CAIRO_ANTIALIAS_NONE);
        if (clip) {
            // All rectangles go into one path before clipping. Successive cairo_clip calls would
            // intersect, leaving nothing of two disjoint parts.
            for (const Rect& r : clip->Rects()) cairo_rectangle(m_Cr, r.x, r.y, r.w, r.h);
            cairo_clip(m_Cr);
            if (clip->Empty()) m_Ok = false;
        }
    }
    ~CairoOn() {
        // The context goes first, as it draws on the surface; the flush then completes any pending
        // drawing before the caller reads the pixels.
        if (m_Cr) cairo_destroy(m_Cr);
        if (m_Surface) {
            cairo_surface_flush(m_Surface);
            cairo_surface_destroy(m_Surface);
        }
    }
    // A copy would destroy the same cairo objects a second time.
    CairoOn(const CairoOn&) = delete;
    CairoOn& operator=(const CairoOn&) = delete;
    // Null for an empty surface, where no context was made, and for an empty clip; callers must
    // test it before drawing.
    cairo_t* get() const { return m_Ok ? m_Cr : nullptr; }

private:
    cairo_surface_t* m_Surface = nullptr;
    cairo_t* m_Cr = nullptr;
    bool m_Ok = true;
};

// cairo takes straight colour components; our pixels are premultiplied.
void SetColour(cairo_t* cr, uint32_t p) {
    double a = AlphaOf(p) / 255.0;
    if (a <= 0) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        return;
    }
    // Dividing by a undoes the premultiplication: 0x80400000 has red 64 / 255 and alpha 128 / 255,
    // so cairo gets red 0.5. Alpha 0 has left above, as it would divide by zero.
    cairo_set_source_rgba(cr, RedOf(p) / 255.0 / a, GreenOf(p) / 255.0 / a, BlueOf(p) / 255.0 / a, a);
}

void Stroke(cairo_t* cr, const Pen& pen) {
    cairo_set_line_width(cr, pen.width);
    SetColour(cr, pen.colour);
    cairo_stroke(cr);
}

// Fills then strokes the current path (built inset by half the pen so the outline stays inside).
template <typename PathFn>
void Figure(Surface& dst, const Region* clip, const Rect& r, const Pen* pen, const uint32_t* fill, PathFn path) {
    if (r.Empty() || (!fill && (!pen || pen->width <= 0))) return;
    CairoOn c(dst, clip);
    cairo_t* cr = c.get();
    if (!cr) return;
    double inset = (pen && pen->width > 0) ? pen->width / 2.0 : 0.0;
    if (fill) {
        // The path is built anew for fill and outline: cairo_fill clears it, and the outline needs
        // the inset one. The outline comes second, so it lies over the fill's edge.
        path(cr, r.x, r.y, r.w, r.h);
        SetColour(cr, *fill);
        cairo_fill(cr);
    }
    if (pen && pen->width > 0) {
        // A 10-wide figure at 0 with a 2-px pen has its path from 1 to 9, so the line covers 0 to
        // 2 and 8 to 10. A pen as wide as the figure leaves no size; the path functions then add
        // nothing and no outline appears.
        path(cr, r.x + inset, r.y + inset, r.w - 2 * inset, r.h - 2 * inset);
        Stroke(cr, *pen);
    }
}

void EllipsePath(cairo_t* cr, double x, double y, double w, double h) {
    if (w <= 0 || h <= 0) return;
    // The scale may apply only to the path. Restoring before the stroke keeps the pen equally
    // thick all round.
    cairo_save(cr);
    cairo_translate(cr, x + w / 2, y + h / 2);
    cairo_scale(cr, w / 2, h / 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
}

} // namespace

void DrawLine(Surface& dst, const Region* clip, Point from, Point to, const Pen& pen) {
    Point pts[2] = {from, to};
    DrawPolyline(dst, clip, pts, 2, pen);
}

void DrawPolyline(Surface& dst, const Region* clip, const Point* points, int count, const Pen& pen) {
    if (!points || count < 2 || pen.width <= 0) return;
    CairoOn c(dst, clip);
    cairo_t* cr = c.get();
    if (!cr) return;
    // Odd widths on pixel centres so a 1-px line covers whole pixels.
    double half = (pen.width % 2) ? 0.5 : 0.0;
    cairo_move_to(cr, points[0].x + half, points[0].y + half);
    for (int i = 1; i < count; ++i) cairo_line_to(cr, points[i].x + half, points[i].y + half);
    // Square caps add half a width at each end. A 1-px line from x = 2 to 5 runs from 2.5 to 5.5
    // and so covers 2 to 6, both end pixels included.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    Stroke(cr, pen);
}

void DrawRectangle(Surface& dst, const Region* clip, const Rect& r, const Pen* pen, const uint32_t* fill) {
    Figure(dst, clip, r, pen, fill, [](cairo_t* cr, double x, double y, double w, double h) {
        if (w > 0 && h > 0) cairo_rectangle(cr, x, y, w, h);
    });
}

void DrawRoundRect(Surface& dst, const Region* clip, const Rect& r, int ellipseW, int ellipseH, const Pen* pen,
                   const uint32_t* fill) {
    double rx = std::max(0, ellipseW) / 2.0, ry = std::max(0, ellipseH) / 2.0;
    Figure(dst, clip, r, pen, fill, [rx, ry](cairo_t* cr, double x, double y, double w, double h) {
        if (w <= 0 || h <= 0) return;
        // Capped at half the side so that opposite corners never overlap: ellipseW 40 on a 20-wide
        // figure gives ax = 10.
        double ax = std::min(rx, w / 2), ay = std::min(ry, h / 2);
        // A zero radius cannot be used as a cairo scale, as it would put the context into an error
        // state.
        if (ax <= 0 || ay <= 0) {
            cairo_rectangle(cr, x, y, w, h);
            return;
        }
        // Four quarter ellipses joined by the straight sides.
        auto corner = [cr, ax, ay](double cx, double cy, double a0) {
            cairo_save(cr);
            cairo_translate(cr, cx, cy);
            cairo_scale(cr, ax, ay);
            cairo_arc(cr, 0, 0, 1, a0, a0 + M_PI / 2);
            cairo_restore(cr);
        };
        cairo_new_sub_path(cr);
        // The corners must run clockwise from the top right. cairo_arc joins the current point to
        // its start with a line, which draws three of the sides; closing the path adds the top.
        corner(x + w - ax, y + ay, -M_PI / 2);
        corner(x + w - ax, y + h - ay, 0);
        corner(x + ax, y + h - ay, M_PI / 2);
        corner(x + ax, y + ay, M_PI);
        cairo_close_path(cr);
    });
}

void DrawEllipse(Surface& dst, const Region* clip, const Rect& r, const Pen* pen, const uint32_t* fill) {
    Figure(dst, clip, r, pen, fill, EllipsePath);
}

} // namespace plat
