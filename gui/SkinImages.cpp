// Skin pictures: spec parsing, the file search, decode, fit, colouring, composites, the cache
// and the stock pictures.
#include "gui/SkinImages.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "framework/SysUtil.h"
#include "gui/Skin.h"
#include "platform/gfx/Colourise.h"
#include "platform/gfx/Raster.h"
#include "platform/gfx/Resample.h"
#include "platform/gfx/Tiff.h"

// Turns a spec string into a picture: the spec is split into name, size, colour and offset, the
// name is searched as a file, and the decoded pixels are fitted, then coloured. A spec with '+'
// goes to the composite loader, which calls back for each part and blends the results. Two global
// tables share ownership of the pictures: the cache, filled on demand, and the stock table, filled
// in one pass. The search reads theSkin's folders, so they must be set before a load.
ImageCache theImageCache;
StockImages theStockImages;

const char* const kButtonLedColours[5] = {"FFD0D0D1", "FF00FF00", "FFFF0000", "FFFFFF00", "FF0000FF"};
const char* const kLedRoundColours[6] = {"80808080", "FF00EE00", "FFFF0000", "FFFFFF00", "FF0000FF", "FFB0B0B0"};

namespace {
// Indexed by button state; states 1 and 2 have the same name and so the same spec.
const char* const kButtonStates[5] = {"disabled", "enabled", "enabled", "pressed", "hilight"};
} // namespace

namespace {

// Two "%d,%d" numbers at the start of s.
bool TwoNumbers(std::string_view s, int& a, int& b) {
    // sscanf needs a terminated string, which a view does not promise, so a short copy is read.
    const std::string text(s.substr(0, 64));
    return std::sscanf(text.c_str(), "%d,%d", &a, &b) == 2;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

KXFbitmapPtr MakePicture(int w, int h) { return std::make_shared<KXFbitmap>(std::max(0, w), std::max(0, h)); }

} // namespace

ImageSpec ParseImageSpec(std::string_view spec) {
    ImageSpec out;
    const size_t end = spec.find_first_of("[#");
    out.name = std::string(spec.substr(0, end));
    if (const size_t open = spec.find('['); open != std::string_view::npos)
        out.hasSize = TwoNumbers(spec.substr(open + 1), out.width, out.height);
    if (const size_t hash = spec.find('#'); hash != std::string_view::npos) {
        const std::string text(spec.substr(hash + 1, 8));
        unsigned a, r, g, b;
        // All eight digits are required: "#FF00FF00" gives a 255, r 0, g 255, b 0, while a shorter
        // text leaves hasColour false.
        if (text.size() == 8 && std::sscanf(text.c_str(), "%02X%02X%02X%02X", &a, &r, &g, &b) == 4) {
            out.hasColour = true;
            out.a = uint8_t(a), out.r = uint8_t(r), out.g = uint8_t(g), out.b = uint8_t(b);
        }
    }
    if (const size_t paren = spec.find('('); paren != std::string_view::npos)
        out.hasOffset = TwoNumbers(spec.substr(paren + 1), out.x, out.y);
    return out;
}

ImageFit FitImage(int w, int h, int W, int H) {
    ImageFit fit;
    if (w <= 0 || h <= 0) return fit;   // guarded: no picture gives nothing to draw, never w / 0
    // The smaller ratio keeps the proportions and fits both sides: 200 x 100 into 50 x 50 gives s
    // = 0.25, a size of 50 x 25 and an offset of (0, 12.5).
    const double s = std::min(double(W) / w, double(H) / h);
    fit.width = int(w * s);
    fit.height = int(h * s);
    fit.x = float((W - fit.width) * 0.5);
    fit.y = float((H - fit.height) * 0.5);
    return fit;
}

KXFbitmapPtr ImageCache::Find(std::string_view spec) const {
    auto it = std::lower_bound(m_Entries.begin(), m_Entries.end(), spec,
                               [](const Entry& e, std::string_view s) { return std::string_view(e.spec) < s; });
    if (it != m_Entries.end() && it->spec == spec) return it->picture;
    return nullptr;
}

KXFbitmapPtr ImageCache::Insert(std::string_view spec, KXFbitmapPtr picture) {
    // This is both where an equal spec would be and where a new one must go to keep the order that
    // Find's binary search relies on. Duplicates are checked before the capacity, so a full cache
    // still returns the picture it holds.
    auto it = std::lower_bound(m_Entries.begin(), m_Entries.end(), spec,
                               [](const Entry& e, std::string_view s) { return std::string_view(e.spec) < s; });
    if (it != m_Entries.end() && it->spec == spec) return it->picture;
    if (m_Entries.size() >= CAPACITY) return picture;   // guarded: the table never grows past its size
    m_Entries.insert(it, Entry{std::string(spec), picture});
    return picture;
}

std::string FindSkinImageFile(std::string_view name) {
    const std::string file = std::string(name) + ".tif";
    std::string path = theSkin.m_SkinFolder + "/" + file;
    // Each step replaces the path only if the one before found nothing, so the chosen skin wins
    // over the default one. With theEmbeddedFlag set, the "KX-Framework/" steps are skipped.
    if (!Exists(path) && !theEmbeddedFlag) path = "KX-Framework/" + theSkin.m_SkinFolder + "/" + file;
    if (!Exists(path)) path = theSkin.m_DefaultSkinFolder + "/" + file;
    if (!Exists(path) && !theEmbeddedFlag) path = "KX-Framework/" + theSkin.m_DefaultSkinFolder + "/" + file;
    return path;
}

KXFbitmapPtr LoadSkinImage(std::string_view spec, bool useCache, bool optional) {
    if (useCache)
        if (KXFbitmapPtr hit = theImageCache.Find(spec)) return hit;
    // The composite loader stores its own result, so this path enters the cache even when useCache
    // is false; `optional` has no effect on it.
    if (spec.find('+') != std::string_view::npos) return LoadCompositeImage(spec);

    const ImageSpec parsed = ParseImageSpec(spec);
    const std::string path = FindSkinImageFile(parsed.name);
    if (optional && !Exists(path)) return nullptr;
    plat::Surface decoded;
    const bool ok = plat::ReadTiff(path, decoded) && !decoded.Empty();
    if (optional && !ok) return nullptr;

    KXFbitmapPtr picture;
    if (parsed.hasSize) {
        picture = MakePicture(parsed.width, parsed.height);
        const ImageFit fit = FitImage(decoded.Width(), decoded.Height(), parsed.width, parsed.height);
        // After a failed decode nothing is drawn, and the picture keeps the requested size.
        if (ok) plat::ResampleBicubic(*picture, decoded, fit.x, fit.y, fit.width, fit.height);
    } else {
        picture = std::make_shared<KXFbitmap>(std::move(decoded));
    }
    if (parsed.hasColour) {
        // Alpha 0 does not mean invisible here: it selects painting in the given colour through
        // the picture's own alpha instead of the hue change.
        if (parsed.a == 0)
            plat::PaintThroughAlpha(*picture, parsed.r, parsed.g, parsed.b);
        else
            plat::RecolourToHue(*picture, parsed.a, parsed.r, parsed.g, parsed.b);
    }
    // Return what Insert gives back, not the local picture, so callers share the one already kept
    // under this spec.
    if (useCache) return theImageCache.Insert(spec, picture);
    return picture;
}

KXFbitmapPtr LoadCompositeImage(std::string_view spec) {
    std::vector<std::string_view> parts;
    for (size_t i = 0; i < spec.size();) {
        // A missing '+' becomes the end of the spec, which ends the loop after the last part.
        // Empty parts are dropped: "A++B" gives A and B.
        const size_t next = std::min(spec.find('+', i), spec.size());
        if (next > i) parts.push_back(spec.substr(i, next - i));
        i = next + 1;
    }
    // The base must be loaded without the cache, because the later parts are blended straight into
    // it; a cached picture would change for everyone who shares it.
    KXFbitmapPtr base = parts.empty() ? MakePicture(0, 0) : LoadSkinImage(parts[0], false, false);
    for (size_t k = 1; k < parts.size(); ++k) {
        const KXFbitmapPtr part = LoadSkinImage(parts[k], false, false);
        if (!part) continue;
        const ImageSpec p = ParseImageSpec(parts[k]);
        plat::Blend(*base, nullptr, *part, plat::Point{p.hasOffset ? p.x : 0, p.hasOffset ? p.y : 0}, 255);
    }
    return theImageCache.Insert(spec, base);
}

void StockImages::Load() {
    // The new table is built aside and moved in at the end, so look-ups see the old entries until
    // the load is complete.
    std::vector<Entry> next;
    auto add = [&](const std::string& spec, KXFbitmapPtr picture) { next.push_back(Entry{spec, std::move(picture)}); };
    auto load = [&](const std::string& spec) { add(spec, LoadSkinImage(spec, false, false)); };
    char spec[64];

    // Asked for as optional so that a null result can trigger the fallback; either file is stored
    // under "BackGround".
    KXFbitmapPtr background = LoadSkinImage("BackGround", false, true);
    if (!background) background = LoadSkinImage("KXF/BackGround", false, false);
    add("BackGround", background);
    for (const char* s : {"KXF/Popup_ground", "KXF/Popup_frame", "KXF/Scrollbar_container", "KXF/Scrollbar_handle_h",
                          "KXF/Scrollbar_handle", "KXF/Scrollbar_up", "KXF/Scrollbar_down", "KXF/Scrollbar_left",
                          "KXF/Scrollbar_right", "KXF/Error_ground", "KXF/Error_frame", "KXF/Confirm_ground",
                          "KXF/Confirm_frame", "KXF/Info_ground", "KXF/Info_frame"})
        load(s);
    for (int set = 1; set <= 2; ++set)
        for (int state = 0; state < 5; ++state) {
            std::snprintf(spec, sizeof spec, "KXF/Button%d_%s", set, kButtonStates[state]);
            if (state == 2)
                add(spec, next.back().picture);   // state 2 is the enabled picture itself
            else
                load(spec);
        }
    for (const char* colour : kButtonLedColours) {
        std::snprintf(spec, sizeof spec, "KXF/Button_led#%s", colour);
        load(spec);
    }
    for (const char* s : {"KXF/Button_lock", "KXF/Button_menu", "KXF/Button_clock"}) load(s);
    for (int set = 1; set <= 2; ++set)
        for (const char* state : {"disabled", "enabled"}) {
            std::snprintf(spec, sizeof spec, "KXF/InputField%d_%s", set, state);
            load(spec);
        }
    for (int set = 1; set <= 2; ++set)
        for (const char* fill : {"empty", "filled"}) {
            std::snprintf(spec, sizeof spec, "KXF/Rect%d_%s", set, fill);
            load(spec);
        }
    for (int set = 1; set <= 3; ++set)
        for (const char* fill : {"empty", "filled"}) {
            std::snprintf(spec, sizeof spec, "KXF/Bevel%d_%s", set, fill);
            load(spec);
        }
    for (const char* colour : kLedRoundColours)
        for (int size : {17, 13}) {
            std::snprintf(spec, sizeof spec, "KXF/Led_Round[%d,%d]#%s", size, size, colour);
            load(spec);
        }
    KXFbitmapPtr keyboard = LoadSkinImage("KXF/Keyboard_ground", false, true);
    // The page background stands in when the skin has no keyboard picture, so the entry still has
    // one.
    add("KXF/Keyboard_ground", keyboard ? keyboard : background);
    m_Entries = std::move(next);
}

KXFbitmapPtr StockImages::Get(std::string_view spec) const {
    // A linear search in load order; the first match wins, which is harmless for the doubled
    // "enabled" specs as they share a picture.
    for (const Entry& e : m_Entries)
        if (e.spec == spec) return e.picture;
    return nullptr;
}

// The raw pointer owns nothing and relies on the table's reference; a caller that keeps a picture
// across Load or Clear needs Get.
const KXFbitmap* StockImages::Find(std::string_view spec) const { return Get(spec).get(); }

const KXFbitmap* StockImages::Button(int set, int state) const {
    // The range check must come before the state indexes kButtonStates.
    if (set < 1 || set > 2 || state < 0 || state > 4) return nullptr;
    char spec[40];
    std::snprintf(spec, sizeof spec, "KXF/Button%d_%s", set, kButtonStates[state]);
    return Find(spec);
}

const KXFbitmap* StockImages::ButtonLed(int colour) const {
    if (colour < 0 || colour > 4) return nullptr;
    return Find(std::string("KXF/Button_led#") + kButtonLedColours[colour]);
}

const KXFbitmap* StockImages::LedRound(int size, int colour) const {
    if ((size != 17 && size != 13) || colour < 0 || colour > 5) return nullptr;
    char spec[48];
    // The text must match the one built in Load character for character: size 13 and colour 2 give
    // "KXF/Led_Round[13,13]#FFFF0000".
    std::snprintf(spec, sizeof spec, "KXF/Led_Round[%d,%d]#%s", size, size, kLedRoundColours[colour]);
    return Find(spec);
}

void LoadStockImages() {
    theStockImages.Load();
    // The lambda reads the global table at each call, so it also sees pictures from later loads.
    InstallStockLookup([](const std::string& spec) { return theStockImages.Find(spec); });
}
