// contact_sheet: every picture of a skin on one PNG, to look at the skin as a whole. The stock
// pictures in their load order (nine-slices also stretched, as the widgets draw them), the button
// frames in their states with captions and marks, every other picture of the skin folder, and the
// backgrounds reduced.
//   contact_sheet PROGRAMFOLDER OUT.png [SKIN]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/KXFdc.h"
#include "gui/Skin.h"
#include "gui/SkinImages.h"
#include "platform/gfx/Png.h"
#include "platform/gfx/Raster.h"
#include "platform/gfx/Resample.h"

namespace fs = std::filesystem;

namespace {

// Cells wrap 20 pixels short of this width, and the finished PNG is cut in height only, so it
// stays this wide.
constexpr int kWidth = 1600;
constexpr uint32_t kPage = 0xFFD5D8DBu;

// Widens byte by byte without decoding, which suits the ASCII labels and picture names it is
// given.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Lays cells out left to right in rows. m_X and m_Y are the top-left corner of the next cell, and
// m_RowH is the height of the tallest cell in the open row. The surface has a fixed height, and
// main crops it to Used() at the end.
class Sheet {
public:
    Sheet() : m_Surface(kWidth, 5200), m_Dc(&m_Surface) { m_Surface.Clear(kPage); }

    // Closes the open row first, so the heading never lands beside cells. On a new sheet the text
    // box starts at y 20 and the first cell at y 60.
    void Title(const std::string& text) {
        NewRow();
        m_Y += 10;
        m_Dc.SelectFont(0x20);   // BIG
        m_Dc.SetTextColor(0x1E, 0x22, 0x26);
        plat::Rect r{20, m_Y, kWidth - 40, 34};
        m_Dc.DrawTextW(Wide(text), r, plat::TEXT_SINGLELINE | plat::TEXT_VCENTER);
        m_Y += 40;
    }
    // A cell of at least `w` x `h` for a picture and its label below; returns its top-left corner.
    plat::Point Cell(int w, int h, const std::string& label) {
        w = std::max(w, 120);
        // The right margin is 20 as well. Cells 150 wide advance by 166, so nine fit: the ninth
        // ends at 1498, and a tenth would end at 1664, past 1580.
        if (m_X + w > kWidth - 20) NewRow();
        const plat::Point at{m_X, m_Y};
        m_Dc.SelectFont(0x08);   // TINY
        m_Dc.SetTextColor(0x3A, 0x40, 0x46);
        plat::Rect r{m_X, m_Y + h + 4, w, 16};
        m_Dc.DrawTextW(Wide(label), r, plat::TEXT_SINGLELINE | plat::TEXT_END_ELLIPSIS);
        m_X += w + 16;
        // The 24 covers the 4 pixel gap and the 16 pixel label, with 4 to spare. The row takes its
        // tallest cell, so a low picture after a high one cannot shrink it.
        m_RowH = std::max(m_RowH, h + 24);
        return at;
    }
    void NewRow() {
        // m_X beyond 20 means the row holds a cell. On an empty row nothing moves down, so
        // repeated calls add no blank space.
        if (m_X > 20) m_Y += m_RowH + 8;
        m_X = 20;
        m_RowH = 0;
    }
    KXFdc& Dc() { return m_Dc; }
    plat::Surface& Target() { return m_Surface; }
    // Closes the last row, so its pictures and labels count in the height. This moves the cursor:
    // a cell added later starts a new row.
    int Used() { NewRow(); return m_Y + 20; }

private:
    // Must stay declared before m_Dc, which takes its address in the constructor; members are
    // built in this order and destroyed in reverse.
    plat::Surface m_Surface;
    KXFdc m_Dc;
    int m_X = 20, m_Y = 10, m_RowH = 0;
};

// Matches anywhere in the spec, folder part included, and is case-sensitive. In main the answer
// both widens the cell and adds the stretched sample, so the two stay in step.
bool IsNineSlice(const std::string& spec) {
    for (const char* s : {"Button1", "Button2", "InputField", "Rect", "Bevel", "Scrollbar_container", "Popup_frame",
                          "Floating_ground"})
        if (spec.find(s) != std::string::npos) return true;
    return false;
}

void Caption(KXFdc& dc, int font, const std::wstring& text, plat::Rect r, unsigned format, uint8_t grey = 0) {
    dc.SelectFont(font);
    dc.SetTextColor(grey, grey, grey);
    dc.DrawTextW(text, r, format | plat::TEXT_SINGLELINE);
}

// A framed button with an optional picture and caption, as a button widget composes one.
void Button(KXFdc& dc, plat::Rect r, int set, int state, const char* picture, const std::wstring& caption, int mark = -1) {
    dc.DrawButtonFrame(r.x, r.y, r.w, r.h, set, state);
    if (mark >= 0) dc.DrawBitmap(r.x + 4, r.y + 4, theStockImages.ButtonLed(mark), 255);
    if (picture) {
        std::string spec = picture;
        // Pressed buttons use the blue variant, requested by a suffix on the spec, as in
        // "Icon_ModeManual[50,50]#000000FF".
        if (state == 3) spec += "#000000FF";
        const KXFbitmapPtr p = LoadSkinImage(spec, true, false);
        // Centres the picture: one of 50 by 50 on a 99 by 59 frame goes 24 right and 4 down. One
        // higher than the frame gets a negative offset and starts above it. Disabled pictures are
        // drawn fainter, at 100 instead of 255.
        dc.DrawBitmap(r.x + (r.w - p->Width()) / 2, r.y + (r.h - p->Height()) / 2, p.get(), state == 0 ? 100 : 255);
    }
    if (!caption.empty())
        Caption(dc, 0x18, caption, {r.x + 7, r.y + 5, r.w - 14, r.h - 10}, plat::TEXT_CENTER | plat::TEXT_BOTTOM, state ? 0 : 150);
}

// Everything is measured up from the bottom of r: the field takes the lowest 30 pixels and the
// caption the 20 above. With y 130 and height 32 the field starts at 132 and the caption at 112,
// above r itself.
void ValueField(KXFdc& dc, plat::Rect r, const std::wstring& caption, const std::wstring& value) {
    Caption(dc, 0x10, caption, {r.x + 2, r.y + r.h - 50, r.w, 20}, plat::TEXT_BOTTOM);
    dc.DrawNineSlice(r.x, r.y + r.h - 30, r.w, 30, theStockImages.Find("KXF/InputField1_enabled"), 255);
    Caption(dc, 0x18, value, {r.x + 8, r.y + r.h - 28, r.w - 16, 28}, plat::TEXT_CENTER | plat::TEXT_VCENTER);
}

void Led(KXFdc& dc, int x, int y, int colour, const std::wstring& text) {
    dc.DrawBitmap(x, y, theStockImages.LedRound(17, colour), 255);
    // The text box is 21 high and starts 2 above the dot, so a dot 17 high and its text share the
    // middle line y + 8.5.
    Caption(dc, 0x08, text, {x + 20, y - 2, 160, 21}, plat::TEXT_VCENTER);
}

// Positions are fixed for an 800 by 480 page. The small buttons sit on a grid of 99 by 59, so x
// 693 is the eighth column; the bottom ones are two columns wide. The background goes first
// because the rest is drawn over it.
void DrawSamplePage(plat::Surface& page) {
    KXFdc dc(&page);
    dc.DrawBitmap(0, 0, LoadSkinImage("BKGIncorsatura1").get(), -1);
    Button(dc, {0, 0, 99, 59}, 0, 1, "Icon_Lock[50,50]", L"", 2);
    Button(dc, {99, 0, 99, 59}, 0, 3, "Icon_ModeManual[50,50]", L"", 3);
    Button(dc, {198, 0, 99, 59}, 0, 1, "Icon_ModeAuto[44,44]", L"", 1);
    Button(dc, {693, 0, 99, 59}, 0, 0, "Icon_Pause_Line", L"");
    Button(dc, {0, 147, 99, 59}, 0, 1, "Icon_Info", L"");
    Button(dc, {0, 206, 99, 59}, 0, 1, "Icon_Settings", L"");
    Button(dc, {0, 265, 99, 59}, 0, 4, "Icon_Maint", L"");
    Caption(dc, 0x28, L"Automatic", {50, 59, 495, 56}, plat::TEXT_VCENTER);
    ValueField(dc, {218, 130, 70, 32}, L"Fans speed", L"85 %");
    ValueField(dc, {535, 130, 70, 32}, L"Exhauster", L"60 %");
    for (int k = 0; k < 9; ++k) dc.DrawBitmap(247 + 30 * k - 17, 192, LoadSkinImage("Arrow16[64,30]").get(), 255);
    Led(dc, 390, 136, 1, L"");
    Led(dc, 564, 218, 1, L"Belt");
    Led(dc, 564, 286, 2, L"Pull");
    Led(dc, 616, 190, 0, L"Plaiter");
    Caption(dc, 0x18, L"182 \u00b0C", {170, 330, 120, 30}, plat::TEXT_RIGHT | plat::TEXT_BOTTOM);
    Caption(dc, 0x18, L"178 \u00b0C", {400, 330, 120, 30}, plat::TEXT_RIGHT | plat::TEXT_BOTTOM);
    Button(dc, {0, 401, 198, 71}, 1, 1, "arrow-red-right[80,35]", L"", 0);
    Button(dc, {198, 401, 198, 71}, 1, 3, "fan_icon_on[80,80]", L"", 1);
    Button(dc, {396, 401, 198, 71}, 1, 1, "fan_icon_off[64,64]", L"", 0);
    Button(dc, {594, 401, 198, 71}, 1, 4, nullptr, L"Plaiter", 1);
}

void DrawSampleFault(plat::Surface& page) {
    KXFdc dc(&page);
    dc.DrawBitmap(0, 0, theStockImages.Find("KXF/Error_ground"), 255);
    const KXFbitmap* frame = theStockImages.Find("KXF/Error_frame");
    // Centred across the 800 pixel width, but vertically only within the top six button rows, 354
    // pixels.
    const int x = (800 - frame->Width()) / 2, y = (6 * 59 - frame->Height()) / 2;
    // The shadow has to come before the frame that covers its middle.
    dc.DrawShadow(x, y, frame, 10, 0, 0);
    dc.DrawBitmap(x, y, frame, -1);
    Caption(dc, 0x20, L"Fan 1: drive overload", {x + 300, y + 155, 430, 180}, plat::TEXT_CENTER | plat::TEXT_VCENTER);
    Caption(dc, 0x18, L"ALARM_FAN_OVERLOAD", {x + 300, y + 305, 425, 25}, plat::TEXT_RIGHT | plat::TEXT_VCENTER);
    Button(dc, {577, 362, 148, 59}, 0, 1, nullptr, L"Restart");
    Button(dc, {404, 362, 148, 59}, 0, 1, nullptr, L"Maintenance");
}

} // namespace

// Returns 2 for missing arguments, 1 when the folder cannot be entered or the PNG cannot be
// written, and 0 after printing the output path.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: contact_sheet PROGRAMFOLDER OUT.png [SKIN]\n");
        return 2;
    }
    // Made absolute before chdir; otherwise a relative name such as "sheet.png" would end up in
    // the program folder instead of where the user started the tool.
    const std::string out = fs::absolute(argv[2]).string();
    if (chdir(argv[1]) != 0) {
        std::fprintf(stderr, "contact_sheet: no folder %s\n", argv[1]);
        return 1;
    }
    theSkin.SetSkin(argc > 3 ? argv[3] : "Default", false);
    theSkin.LoadSkinFonts();
    LoadStockImages();
    Sheet sheet;
    KXFdc& dc = sheet.Dc();

    sheet.Title("Stock pictures, in load order");
    for (const StockImages::Entry& e : theStockImages.Entries()) {
        const KXFbitmap& p = *e.picture;
        if (p.Width() >= 400) continue;   // the grounds are shown with the backgrounds
        // Room for the picture, at least 60, then a gap of 10 and a stretched sample of 140. A
        // nine-slice 40 wide gets a cell of 210, with the sample starting at 70.
        const int w = IsNineSlice(e.spec) ? std::max(p.Width(), 60) + 150 : p.Width();
        // The label drops the part up to the first slash: "KXF/Error_frame" becomes "Error_frame".
        // Without a slash, npos + 1 wraps to 0 and the whole spec stays. The minimum height of 44
        // fits the stretched sample.
        const plat::Point at = sheet.Cell(w, std::max(p.Height(), 44), e.spec.substr(e.spec.find('/') + 1));
        dc.DrawBitmap(at.x, at.y, &p, 255);
        if (IsNineSlice(e.spec)) dc.DrawNineSlice(at.x + std::max(p.Width(), 60) + 10, at.y, 140, 44, &p, 255);
    }

    sheet.Title("Buttons: disabled, enabled, pressed, highlighted; marks; value fields");
    for (int set = 0; set < 2; ++set)
        for (int s : {0, 1, 3, 4}) {
            // Sets count from 0 in the drawing calls but from 1 in the labels.
            const plat::Point at = sheet.Cell(150, 60, std::string("set ") + char('1' + set) + " " +
                                                         (s == 0 ? "disabled" : s == 1 ? "enabled" : s == 3 ? "pressed" : "hilight"));
            dc.DrawButtonFrame(at.x, at.y, 150, 60, set, s);
            // Disabled buttons show mark 0; otherwise the first set shows mark 1 and the second
            // mark 2. The mark is skipped when there is no picture for it.
            if (const KXFbitmap* led = theStockImages.ButtonLed(s == 0 ? 0 : set == 0 ? 1 : 2)) dc.DrawBitmap(at.x + 4, at.y + 4, led, 255);
            dc.SelectFont(0x18);
            if (s == 0) dc.SetTextColor(150, 150, 150); else dc.SetTextColor(0, 0, 0);
            plat::Rect r{at.x + 7, at.y + 5, 136, 50};
            dc.DrawTextW(L"Start", r, plat::TEXT_CENTER | plat::TEXT_VCENTER | plat::TEXT_SINGLELINE);
        }
    sheet.NewRow();
    for (int set = 1; set <= 2; ++set)
        for (int on = 0; on < 2; ++on) {
            const plat::Point at = sheet.Cell(180, 30, std::string("InputField") + char('0' + set) + (on ? " enabled" : " disabled"));
            dc.DrawNineSlice(at.x, at.y, 180, 30, theStockImages.Find(std::string("KXF/InputField") + char('0' + set) + (on ? "_enabled" : "_disabled")), 255);
            dc.SelectFont(0x18);
            if (on) dc.SetTextColor(0, 0, 0); else dc.SetTextColor(150, 150, 150);
            plat::Rect r{at.x + 8, at.y + 2, 164, 28};
            dc.DrawTextW(L"1250 mm/min", r, plat::TEXT_RIGHT | plat::TEXT_VCENTER | plat::TEXT_SINGLELINE);
        }
    for (int colour = 0; colour < 6; ++colour) {
        const plat::Point at = sheet.Cell(120, 20, "LED " + std::to_string(colour));
        dc.DrawBitmap(at.x, at.y, theStockImages.LedRound(17, colour), 255);
        // Set 2 lower so that a dot of 13 lines up with the middle of one of 17.
        dc.DrawBitmap(at.x + 24, at.y + 2, theStockImages.LedRound(13, colour), 255);
        dc.SelectFont(0x08);
        dc.SetTextColor(0, 0, 0);
        plat::Rect r{at.x + 42, at.y, 80, 17};
        dc.DrawTextW(L"Belt ready", r, plat::TEXT_VCENTER | plat::TEXT_SINGLELINE);
    }

    sheet.Title("Other pictures of the skin (pressed: the blue variant)");
    std::vector<std::string> names;
    for (const auto& f : fs::recursive_directory_iterator(theSkin.m_SkinFolder))
        if (f.path().extension() == ".tif") {
            // The path inside the skin folder without its extension serves as picture name, label
            // and sort key.
            std::string rel = fs::relative(f.path(), theSkin.m_SkinFolder).replace_extension().string();
            // Leaves out what the stock section already shows, and the frame and field pieces
            // recognised by name.
            if (!theStockImages.Get(rel) && rel.find("Button") == std::string::npos && rel.find("Bevel") == std::string::npos &&
                rel.find("InputField") == std::string::npos && rel.find("Rect") == std::string::npos)
                names.push_back(rel);
        }
    // Directory iteration has no defined order; sorting keeps sheets comparable from run to run.
    std::sort(names.begin(), names.end());
    std::vector<std::pair<std::string, KXFbitmapPtr>> big;
    for (const std::string& n : names) {
        const KXFbitmapPtr p = LoadSkinImage(n, true, true);
        if (!p || p->Empty()) continue;
        // The same limit of 400 as in the stock section; wide pictures wait in big for the
        // backgrounds section.
        if (p->Width() >= 400) {
            big.emplace_back(n, p);
            continue;
        }
        const KXFbitmapPtr blue = LoadSkinImage(n + "#000000FF", true, false);
        const plat::Point at = sheet.Cell(p->Width() * 2 + 8, p->Height(), n);
        dc.DrawBitmap(at.x, at.y, p.get(), 255);
        dc.DrawBitmap(at.x + p->Width() + 8, at.y, blue.get(), 255);
    }

    sheet.Title("Backgrounds and dialog grounds (reduced to half, on white)");
    for (const StockImages::Entry& e : theStockImages.Entries())
        if (e.picture->Width() >= 400 && e.spec != "KXF/Keyboard_ground") big.emplace_back(e.spec, e.picture);
    for (const auto& [n, p] : big) {
        const int w = p->Width() / 2, h = p->Height() / 2;
        const plat::Point at = sheet.Cell(w, h, n);
        plat::Surface half(w, h);
        plat::ResampleBicubic(half, *p, 0, 0, w, h);
        // Filled one pixel larger on each side, then covered by white, which leaves a thin
        // outline. The white must be down before the picture so that it shows through transparent
        // parts.
        plat::Fill(sheet.Target(), nullptr, {at.x - 1, at.y - 1, w + 2, h + 2}, 0xFF8C939Au);
        plat::Fill(sheet.Target(), nullptr, {at.x, at.y, w, h}, 0xFFFFFFFFu);
        dc.DrawBitmap(at.x, at.y, &half, 255);
    }

    sheet.Title("In use: a main page and a fault box, drawn from the pictures as the widgets place them");
    {
        const plat::Point at = sheet.Cell(800, 480, "main page (BKGIncorsatura1)");
        plat::Surface page(800, 480);
        DrawSamplePage(page);
        // The page must be copied to the sheet here, because DrawSampleFault then paints over the
        // same surface.
        dc.DrawBitmap(at.x, at.y, &page, -1);
        const plat::Point box = sheet.Cell(780, 480, "fault box (KXF/Error_ground, KXF/Error_frame)");
        DrawSampleFault(page);
        dc.DrawBitmap(box.x, box.y, &page, -1);
    }

    // Taken after the last cell, as this height decides where the sheet is cut.
    const int used = sheet.Used();
    plat::Surface cut(kWidth, used);
    plat::Copy(cut, nullptr, sheet.Target(), {0, 0, kWidth, used}, {0, 0});
    if (!plat::WritePng(out, cut)) {
        std::fprintf(stderr, "contact_sheet: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}
