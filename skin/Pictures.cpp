// The pictures of the default skin: what each one looks like.
#include "skin/Pictures.h"

#include <cmath>
#include <cstdio>

namespace skin {
namespace {

// Icon font code points (Material Design icons).
enum : uint32_t {
    MDI_ALERT = 0xF026, MDI_ALERT_OCTAGON = 0xF029, MDI_ARROW_LEFT = 0xF04D, MDI_ARROW_LEFT_BOLD = 0xF04E,
    MDI_ARROW_RIGHT_BOLD = 0xF055, MDI_AUTORENEW = 0xF06A, MDI_BACKSPACE = 0xF06E, MDI_CHECK = 0xF12C,
    MDI_CHEVRON_DOWN = 0xF140, MDI_CHEVRON_LEFT = 0xF141, MDI_CHEVRON_RIGHT = 0xF142, MDI_CHEVRON_UP = 0xF143,
    MDI_CLOSE = 0xF156, MDI_CURSOR_POINTER = 0xF1B7, MDI_DRAG_HORIZONTAL = 0xF1DC, MDI_DRAG_VERTICAL = 0xF1DD,
    MDI_FAN = 0xF210, MDI_HELP_CIRCLE = 0xF2D7, MDI_INFORMATION = 0xF2FC, MDI_INFORMATION_OUTLINE = 0xF2FD,
    MDI_KEYBOARD_RETURN = 0xF311, MDI_LOCK = 0xF33E, MDI_MENU_DOWN = 0xF35D,
    MDI_PAUSE = 0xF3E4, MDI_POWER = 0xF425, MDI_SETTINGS = 0xF493, MDI_TIMER = 0xF51B, MDI_WRENCH = 0xF5B7,
    MDI_TUNE = 0xF62E,
};

void FillRect(cairo_t* cr, double x, double y, double w, double h, const Colour& c) {
    cairo_rectangle(cr, x, y, w, h);
    SetColour(cr, c);
    cairo_fill(cr);
}

// One control surface: fill from top to bottom, an outline, and optional depth and ring.
struct Look {
    Colour top, bottom, edge;
    double edgeWidth = 1.0;
    double radius = 6.0;
    bool sunken = false;       // pressed: shade at the top inside instead of light
    bool raised = false;       // a light line inside the top, a darker one inside the bottom
    Colour ring{0, 0, 0, 0};   // a highlight ring inside the outline (alpha 0: none)
};

void Surface(cairo_t* cr, double w, double h, const Look& k) {
    const double m = 1.0;   // one pixel of air keeps the outline's antialiasing inside the picture
    RoundRect(cr, m, m, w - 2 * m, h - 2 * m, k.radius);
    VerticalGradient(cr, m, h - 2 * m, k.top, k.bottom);
    cairo_fill_preserve(cr);
    cairo_save(cr);
    cairo_clip_preserve(cr);
    if (k.raised) {
        cairo_set_line_width(cr, 2.0);
        cairo_move_to(cr, 0, m + 1.5);
        cairo_line_to(cr, w, m + 1.5);
        SetColour(cr, Hex(0xFFFFFF, 0.75));
        cairo_stroke(cr);
        cairo_move_to(cr, 0, h - m - 1.5);
        cairo_line_to(cr, w, h - m - 1.5);
        SetColour(cr, Hex(0x000000, 0.10));
        cairo_stroke(cr);
    }
    if (k.sunken) {
        cairo_pattern_t* p = cairo_pattern_create_linear(0, m, 0, m + 6);
        cairo_pattern_add_color_stop_rgba(p, 0, 0, 0, 0, 0.28);
        cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, 0);
        cairo_rectangle(cr, 0, m, w, 6);
        cairo_set_source(cr, p);
        cairo_fill(cr);
        cairo_pattern_destroy(p);
    }
    cairo_restore(cr);
    cairo_new_path(cr);
    RoundRect(cr, m + k.edgeWidth / 2, m + k.edgeWidth / 2, w - 2 * m - k.edgeWidth, h - 2 * m - k.edgeWidth,
              k.radius - k.edgeWidth / 2);
    SetColour(cr, k.edge);
    cairo_set_line_width(cr, k.edgeWidth);
    cairo_stroke(cr);
    if (k.ring.a > 0) {
        const double in = m + k.edgeWidth + 1.5;
        RoundRect(cr, in, in, w - 2 * in, h - 2 * in, std::max(1.0, k.radius - k.edgeWidth - 1.5));
        SetColour(cr, k.ring);
        cairo_set_line_width(cr, 3.0);
        cairo_stroke(cr);
    }
}

// An outline alone (group frames, empty bevels): transparent inside.
void Outline(cairo_t* cr, double w, double h, double radius, double width, const Colour& c) {
    const double in = 1.0 + width / 2;
    RoundRect(cr, in, in, w - 2 * in, h - 2 * in, radius);
    SetColour(cr, c);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
}

// A 3-D edge: light along two sides and dark along the other two (sunken: dark at top-left).
void BevelEdge(cairo_t* cr, double w, double h, bool sunken) {
    const Colour dark = Hex(0x4A5057), light = Hex(0xFFFFFF, 0.9);
    const double in = 1.5;
    cairo_set_line_width(cr, 2.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    cairo_move_to(cr, in, h - in);
    cairo_line_to(cr, in, in);
    cairo_line_to(cr, w - in, in);
    SetColour(cr, sunken ? dark : light);
    cairo_stroke(cr);
    cairo_move_to(cr, w - in, in);
    cairo_line_to(cr, w - in, h - in);
    cairo_line_to(cr, in, h - in);
    SetColour(cr, sunken ? light : dark);
    cairo_stroke(cr);
}

// A saturated red body with shading and a white gloss: recoloured to any hue by its spec.
void LedBody(cairo_t* cr, double x, double y, double w, double h, bool round) {
    const double r = round ? w / 2 : h / 2;
    if (round) {
        cairo_pattern_t* p = cairo_pattern_create_radial(x + w * 0.4, y + h * 0.35, 0, x + w / 2, y + h / 2, w / 2);
        cairo_pattern_add_color_stop_rgb(p, 0, 1.0, 0.0, 0.0);
        cairo_pattern_add_color_stop_rgb(p, 0.75, 0.82, 0.0, 0.0);
        cairo_pattern_add_color_stop_rgb(p, 1, 0.55, 0.0, 0.0);
        cairo_arc(cr, x + w / 2, y + h / 2, w / 2 - 1, 0, 2 * M_PI);
        cairo_set_source(cr, p);
        cairo_fill_preserve(cr);
        cairo_pattern_destroy(p);
    } else {
        RoundRect(cr, x, y, w, h, r);
        VerticalGradient(cr, y, h, Colour{1, 0, 0, 1}, Colour{0.62, 0, 0, 1});
        cairo_fill_preserve(cr);
    }
    cairo_set_source_rgb(cr, 0.38, 0.0, 0.0);
    cairo_set_line_width(cr, round ? 2.0 : 1.0);
    cairo_stroke(cr);
    // The gloss.
    if (round) {
        cairo_save(cr);
        cairo_translate(cr, x + w * 0.42, y + h * 0.30);
        cairo_scale(cr, w * 0.24, h * 0.14);
        cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
        cairo_restore(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.65);
        cairo_fill(cr);
    } else {
        cairo_rectangle(cr, x + r, y + 1.2, w - 2 * r, 1.2);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.55);
        cairo_fill(cr);
    }
}

} // namespace

void Pictures::Save(const Canvas& c, const std::string& name) {
    if (!c.Save(m_Folder + "/" + name + ".tif")) {
        std::fprintf(stderr, "make_skin: cannot write %s.tif\n", name.c_str());
        m_Ok = false;
    }
    m_Written.push_back(name);
}

void Pictures::Glyph(const std::string& name, uint32_t code, int size, const Colour& c, double inset) {
    Canvas k(size, size);
    m_Icons.Draw(k.cr(), code, inset, inset, size - 2 * inset, c);
    Save(k, name);
}

bool Pictures::DrawAll() {
    Buttons();
    Fields();
    Marks();
    Scrollbars();
    Dialogs();
    Icons();
    Backgrounds();
    return m_Ok;
}

void Pictures::Buttons() {
    // Set 1: the plain controls; set 2 (the alternate skin): toggles, a little darker and squarer.
    struct Set {
        Colour top, bottom, edge;
        double radius;
    };
    const Set sets[2] = {{ink::Face, ink::FaceLow, ink::Edge, 6.0}, {Hex(0xE3E6E9), Hex(0xCDD2D7), Hex(0x4B5259), 3.0}};
    for (int s = 0; s < 2; ++s) {
        const Set& set = sets[s];
        const std::string base = "KXF/Button" + std::to_string(s + 1) + "_";
        {
            Canvas c(40, 40);
            Surface(c.cr(), 40, 40, {Hex(0xE7E9EB), Hex(0xE2E4E7), ink::EdgeSoft, 1.0, set.radius});
            Save(c, base + "disabled");
        }
        {
            Canvas c(40, 40);
            Surface(c.cr(), 40, 40, {set.top, set.bottom, set.edge, 1.5, set.radius, false, true});
            Save(c, base + "enabled");
        }
        {
            Canvas c(40, 40);
            Surface(c.cr(), 40, 40, {ink::Pressed, Hex(0xC5CBD1), Hex(0x30353A), 2.0, set.radius, true});
            Save(c, base + "pressed");
        }
        {
            Canvas c(40, 40);
            Surface(c.cr(), 40, 40, {set.top, set.bottom, ink::Select, 2.0, set.radius, false, true, Hex(0x1F64A8, 0.45)});
            Save(c, base + "hilight");
        }
    }
}

void Pictures::Fields() {
    // Value fields (30 px high bars): white and inset; disabled flat grey.
    for (int s = 1; s <= 2; ++s) {
        const double radius = s == 1 ? 3.0 : 2.0;
        const std::string base = "KXF/InputField" + std::to_string(s) + "_";
        {
            Canvas c(40, 30);
            Surface(c.cr(), 40, 30, {Hex(0xE6E8EA), Hex(0xE6E8EA), Hex(0xB3B8BD), 1.0, radius});
            Save(c, base + "disabled");
        }
        {
            Canvas c(40, 30);
            const Colour fill = s == 1 ? ink::Field : Hex(0xF1F4F7);
            Surface(c.cr(), 40, 30, {fill, fill, s == 1 ? Hex(0x6E757C) : Hex(0x4B5259), 1.0, radius, true});
            Save(c, base + "enabled");
        }
    }
    // Group frames: an outline, or the outline over a quiet fill.
    for (int s = 1; s <= 2; ++s) {
        const Colour edge = s == 1 ? Hex(0x8E959C) : ink::Edge;
        const double width = s == 1 ? 1.5 : 2.0, radius = s == 1 ? 6.0 : 4.0;
        const std::string base = "KXF/Rect" + std::to_string(s) + "_";
        {
            Canvas c(40, 40);
            Outline(c.cr(), 40, 40, radius, width, edge);
            Save(c, base + "empty");
        }
        {
            Canvas c(40, 40);
            const Colour fill = s == 1 ? Hex(0xE2E5E8) : Hex(0xCBD0D5);
            Surface(c.cr(), 40, 40, {fill, fill, edge, width, radius});
            Save(c, base + "filled");
        }
    }
    // Bevels: 1 sunken (the field being edited), 2 raised, 3 flat with a strong outline.
    for (int s = 1; s <= 3; ++s) {
        for (int filled = 0; filled < 2; ++filled) {
            Canvas c(40, 40);
            cairo_t* cr = c.cr();
            if (filled) {
                const Colour fill = s == 1 ? ink::Field : s == 2 ? ink::Face : Hex(0xD3D7DB);
                FillRect(cr, 1, 1, 38, 38, fill);
            }
            if (s == 3)
                Outline(cr, 40, 40, 3.0, 2.0, ink::Edge);
            else
                BevelEdge(cr, 40, 40, s == 1);
            Save(c, "KXF/Bevel" + std::to_string(s) + (filled ? "_filled" : "_empty"));
        }
    }
}

void Pictures::Marks() {
    {
        // Drawn at (4, 4) of a button: a little air keeps the mark clear of the frame's corner.
        Canvas c(24, 8);
        LedBody(c.cr(), 3.5, 2, 19, 5.5, false);
        Save(c, "KXF/Button_led");
    }
    for (const char* name : {"KXF/Led_Round", "Led_Round"}) {
        Canvas c(34, 34);
        LedBody(c.cr(), 0, 0, 34, 34, true);
        Save(c, name);
    }
    Glyph("KXF/Button_lock", MDI_LOCK, 18, ink::Text);
    Glyph("KXF/Button_menu", MDI_MENU_DOWN, 18, ink::Text);
    Glyph("KXF/Button_clock", MDI_TIMER, 18, ink::Text);
}

void Pictures::Scrollbars() {
    {
        Canvas c(40, 40);
        Surface(c.cr(), 40, 40, {Hex(0xC3C8CD), Hex(0xCDD2D6), Hex(0x8C939A), 1.0, 6.0, true});
        Save(c, "KXF/Scrollbar_container");
    }
    Glyph("KXF/Scrollbar_handle_h", MDI_DRAG_VERTICAL, 24, ink::Edge);
    Glyph("KXF/Scrollbar_handle", MDI_DRAG_HORIZONTAL, 24, ink::Edge);
    Glyph("KXF/Scrollbar_up", MDI_CHEVRON_UP, 24, ink::Text);
    Glyph("KXF/Scrollbar_down", MDI_CHEVRON_DOWN, 24, ink::Text);
    Glyph("KXF/Scrollbar_left", MDI_CHEVRON_LEFT, 24, ink::Text);
    Glyph("KXF/Scrollbar_right", MDI_CHEVRON_RIGHT, 24, ink::Text);
}

void Pictures::Dialogs() {
    // Grounds: laid over the blurred screen; they dim it (the fault box with a trace of red).
    struct Ground {
        const char* name;
        Colour c;
    };
    for (const Ground& g : {Ground{"KXF/Popup_ground", Hex(0x000000, 0.18)}, Ground{"KXF/Error_ground", Hex(0x3A0A0A, 0.45)},
                            Ground{"KXF/Confirm_ground", Hex(0x101820, 0.38)}, Ground{"KXF/Info_ground", Hex(0x101820, 0.32)}}) {
        Canvas c(800, 480);
        SetColour(c.cr(), g.c);
        cairo_paint(c.cr());
        Save(c, g.name);
    }
    // Frames: a card of 760 x 350; the message sits from x 300, the left band carries the sign.
    struct Frame {
        const char* name;
        Colour band;
        uint32_t sign;
    };
    for (const Frame& f : {Frame{"KXF/Error_frame", ink::Alarm, MDI_ALERT}, Frame{"KXF/Confirm_frame", Hex(0x3A5F85), MDI_HELP_CIRCLE},
                           Frame{"KXF/Info_frame", Hex(0x56697D), MDI_INFORMATION}}) {
        Canvas c(760, 350);
        cairo_t* cr = c.cr();
        RoundRect(cr, 1, 1, 758, 348, 10);
        SetColour(cr, Hex(0xF6F7F8));
        cairo_fill_preserve(cr);
        cairo_save(cr);
        cairo_clip(cr);
        // The kind's colour as a stripe along the left edge and in the sign; the rest stays calm.
        FillRect(cr, 0, 0, 12, 350, f.band);
        FillRect(cr, 12, 0, 268, 350, Hex(0xE9ECEE));
        FillRect(cr, 280, 30, 1.5, 290, Hex(0xC3C8CD));
        cairo_restore(cr);
        RoundRect(cr, 2, 2, 756, 346, 9);
        SetColour(cr, Hex(0x3E444A));
        cairo_set_line_width(cr, 2.0);
        cairo_stroke(cr);
        m_Icons.Draw(cr, f.sign, 76, 105, 140, f.band);
        Save(c, f.name);
    }
    {
        Canvas c(40, 40);
        Surface(c.cr(), 40, 40, {Hex(0xFAFBFB), Hex(0xF3F4F5), ink::Edge, 1.5, 6.0});
        Save(c, "KXF/Popup_frame");
    }
    {
        Canvas c(40, 40);
        Surface(c.cr(), 40, 40, {Hex(0xE8EAEC, 0.97), Hex(0xDDE0E3, 0.97), ink::Edge, 1.5, 10.0});
        Save(c, "KXF/Floating_ground");
    }
    {
        Canvas c(64, 64);
        cairo_t* cr = c.cr();
        SetColour(cr, Hex(0xC4C9CE));
        cairo_paint(cr);
        FillRect(cr, 0, 0, 64, 2, Hex(0x8C939A));
        Save(c, "KXF/Keyboard_ground");
    }
}

void Pictures::Icons() {
    // Dialog and keyboard icons.
    Glyph("KXF/Icon_OK", MDI_CHECK, 64, ink::Text);
    Glyph("KXF/Icon_Cancel", MDI_CLOSE, 64, ink::Text);
    Glyph("KXF/Keyboard_enter", MDI_KEYBOARD_RETURN, 36, ink::Text);
    Glyph("KXF/Keyboard_bks", MDI_BACKSPACE, 36, ink::Text);
    // The screens' picture buttons: dark glyphs (pressed, they turn into their blue variant).
    Glyph("Icon_Lock", MDI_LOCK, 64, ink::Text);
    Glyph("Icon_ModeManual", MDI_CURSOR_POINTER, 64, ink::Text);
    Glyph("Icon_ModeAuto", MDI_AUTORENEW, 64, ink::Text);
    Glyph("Icon_Pause_Line", MDI_PAUSE, 48, ink::Text);
    Glyph("Icon_Info", MDI_INFORMATION_OUTLINE, 48, ink::Text);
    Glyph("Icon_Settings", MDI_SETTINGS, 48, ink::Text);
    Glyph("Icon_Maint", MDI_WRENCH, 48, ink::Text);
    Glyph("Icon_Back", MDI_ARROW_LEFT, 48, ink::Text);
    Glyph("Icon_Parameters", MDI_TUNE, 48, ink::Text);
    Glyph("Arrow_left", MDI_ARROW_LEFT_BOLD, 40, ink::Text);
    Glyph("Arrow_right", MDI_ARROW_RIGHT_BOLD, 40, ink::Text);
    Glyph("Tree_Open", MDI_CHEVRON_DOWN, 28, ink::Text);
    Glyph("Tree_Closed", MDI_CHEVRON_RIGHT, 28, ink::Text);
    Glyph("Arrow16", MDI_CHEVRON_RIGHT, 32, ink::Edge);
    Glyph("fan_icon_on", MDI_FAN, 96, ink::Run);
    Glyph("fan_icon_off", MDI_FAN, 96, ink::Muted);
    Glyph("Maintenance", MDI_WRENCH, 80, ink::Text);
    Glyph("Emergency", MDI_ALERT_OCTAGON, 96, ink::Alarm);
    {
        // The axis initialisation: a power sign in a ring.
        Canvas c(112, 112);
        cairo_t* cr = c.cr();
        cairo_arc(cr, 56, 56, 52, 0, 2 * M_PI);
        SetColour(cr, ink::Text);
        cairo_set_line_width(cr, 5.0);
        cairo_stroke(cr);
        m_Icons.Draw(cr, MDI_POWER, 24, 24, 64, ink::Text);
        Save(c, "Initialize");
    }
    {
        // The simulation button's arrow: a wide arrow in the red its name gives.
        Canvas c(96, 42);
        cairo_t* cr = c.cr();
        cairo_move_to(cr, 4, 13);
        cairo_line_to(cr, 60, 13);
        cairo_line_to(cr, 60, 3);
        cairo_line_to(cr, 92, 21);
        cairo_line_to(cr, 60, 39);
        cairo_line_to(cr, 60, 29);
        cairo_line_to(cr, 4, 29);
        cairo_close_path(cr);
        SetColour(cr, Hex(0xB23A3A));
        cairo_fill(cr);
        Save(c, "arrow-red-right");
    }
}

namespace {

// The line as the main page shows it: chamber, belt, exit, and the return pass of cycle 1.
// exitType: 0 plaiter, 1 winder, -1 none drawn; belt false: paper only.
void Schematic(cairo_t* cr, int exitType, int cycle, bool belt) {
    const Colour structure = Hex(0x8A9198), media = Hex(0x4B5259), fill = Hex(0xDDE0E3);
    // The chamber.
    RoundRect(cr, 225, 128, 300, 150, 10);
    SetColour(cr, fill);
    cairo_fill_preserve(cr);
    SetColour(cr, structure);
    cairo_set_line_width(cr, 2.0);
    cairo_stroke(cr);
    // The belt under the media, with its two rollers.
    if (belt) {
        RoundRect(cr, 150, 226, 420, 22, 11);
        SetColour(cr, Hex(0xC9CDD2));
        cairo_fill_preserve(cr);
        SetColour(cr, structure);
        cairo_stroke(cr);
        for (double x : {161.0, 559.0}) {
            cairo_arc(cr, x, 237, 8, 0, 2 * M_PI);
            SetColour(cr, structure);
            cairo_stroke(cr);
        }
    }
    // The media path.
    cairo_set_line_width(cr, 2.5);
    SetColour(cr, media);
    cairo_move_to(cr, 110, 224);
    cairo_line_to(cr, 590, 224);
    cairo_stroke(cr);
    if (cycle == 1) {
        // The return pass below the chamber.
        const double dash[] = {8.0, 6.0};
        cairo_set_dash(cr, dash, 2, 0);
        cairo_move_to(cr, 590, 224);
        cairo_curve_to(cr, 640, 224, 640, 300, 590, 300);
        cairo_line_to(cr, 160, 300);
        cairo_curve_to(cr, 120, 300, 120, 262, 150, 262);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
    }
    if (exitType == 0) {
        // The plaiter: folds laid on a stack.
        cairo_move_to(cr, 590, 224);
        cairo_line_to(cr, 660, 250);
        for (int k = 0; k < 5; ++k) {
            cairo_line_to(cr, 620, 262 + 12 * k);
            cairo_line_to(cr, 700, 268 + 12 * k);
        }
        cairo_stroke(cr);
        FillRect(cr, 605, 326, 110, 6, structure);
    } else if (exitType == 1) {
        // The winder: the roll and its core.
        cairo_move_to(cr, 590, 224);
        cairo_line_to(cr, 660, 222);
        cairo_stroke(cr);
        cairo_arc(cr, 660, 262, 40, 0, 2 * M_PI);
        SetColour(cr, fill);
        cairo_fill_preserve(cr);
        SetColour(cr, media);
        cairo_stroke(cr);
        cairo_arc(cr, 660, 262, 8, 0, 2 * M_PI);
        SetColour(cr, structure);
        cairo_fill(cr);
    }
}

void PageGround(cairo_t* cr) {
    SetColour(cr, ink::Page);
    cairo_paint(cr);
}

} // namespace

void Pictures::Backgrounds() {
    {
        Canvas c(800, 480);
        PageGround(c.cr());
        Save(c, "KXF/BackGround");
    }
    {
        // The start page: a quiet ground, the line in outline, a band for the status line.
        Canvas c(800, 480);
        cairo_t* cr = c.cr();
        PageGround(cr);
        cairo_save(cr);
        cairo_push_group(cr);
        Schematic(cr, -1, 0, true);
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, 0.35);
        cairo_restore(cr);
        FillRect(cr, 0, 400, 800, 80, Hex(0xC6CACE));
        FillRect(cr, 0, 400, 800, 1.5, Hex(0x9BA1A8));
        Save(c, "BootGround-800x480");
    }
    // The main page: exit type (0 plaiter, 1 winder) by drying cycle (0, 1), and paper only.
    const int variants[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        Canvas c(800, 480);
        PageGround(c.cr());
        Schematic(c.cr(), variants[i][0], variants[i][1], true);
        Save(c, "BKGIncorsatura" + std::to_string(i + 1));
    }
    {
        Canvas c(800, 480);
        PageGround(c.cr());
        Schematic(c.cr(), -1, 0, false);
        Save(c, "BKGSoloCarta");
    }
}

} // namespace skin
